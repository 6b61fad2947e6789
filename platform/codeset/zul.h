#pragma once

// Stand-in for the outside code-set library, over glibc iconv. Code sets are
// named by code-page number in decimal ("850", "1252", "932", "936", "949",
// "950"); the default code set is the locale's, UTF-8 when unset.

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zul_cs zul_cs;

void zul_set_dir(const char* dir);
// Current message-catalogue search list, ':'-separated; never null.
const char* zul_get_nlspath(void);
void zul_prepend_nlspath(const char* pattern);
// Process-wide default; never freed by the caller.
zul_cs* zul_get_def_cs(void);
// Null when the code page is unknown.
zul_cs* zul_cs_new(const char* codepage);
void zul_cs_free(zul_cs* cs);
// Converts len bytes of text (-1: up to its NUL) to UTF-8 in out, always
// NUL-terminated within size. Bytes that cannot be converted become '?'.
// Returns the bytes written (without the NUL), or -1 on bad arguments.
int zul_to_utf8(zul_cs* cs, const char* text, int len, char* out, int size);

#ifdef __cplusplus
}
#endif
