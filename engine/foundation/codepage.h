#pragma once

#include <cstddef>
#include <cstdint>

class SessionContext;

// Engine code page and the string functions that respect it.
//
// Where a function takes a SessionContext*, null means the current context,
// or the process-wide values when none is current. Functions without one
// always use the current context (or the process-wide values).
//
// In a double-byte code page (932, 936, 949, 950) a lead byte and the byte
// after it form one character; a lead byte followed by the terminating NUL
// ends the text. Searches match only at character starts, and a two-byte
// member of a set matches only the same two bytes. In a single-byte page the
// search functions behave like their standard counterparts.

// Supported code pages.
enum : uint32_t {
  kCodePage850 = 850,
  kCodePage1252 = 1252,
  kCodePage932 = 932,
  kCodePage936 = 936,
  kCodePage949 = 949,
  kCodePage950 = 950,
};

// zv_set_cp results.
enum : int { kCpUnsupported = 0, kCpSingleByte = 1, kCpDoubleByte = 2 };

// Sets the code page (0: from SPCH_CODEPAGE, else from LANG, else 1252),
// with its lower-casing table and lead-byte limits. An unsupported page
// leaves the code page at 0 with the ASCII table and single-byte limits.
int zv_set_cp(uint32_t codepage, SessionContext* session = nullptr);
// The code page; when still 0, sets it from the environment first.
uint32_t zv_get_cp(SessionContext* session = nullptr);
// 1 when b is a lead byte of the current code page, else 0.
int dbcsleadbyte(unsigned char b);

// First / last single-byte character equal to c, or null.
const char* zv_strchr(const char* text, int c, SessionContext* session = nullptr);
char* zv_strchr(char* text, int c, SessionContext* session = nullptr);
const char* zv_strrchr(const char* text, int c);
char* zv_strrchr(char* text, int c);
// Length in bytes of the leading run of characters in / not in set.
std::size_t zv_strspn(const char* text, const char* set);
std::size_t zv_strcspn(const char* text, const char* set);
// First character of text that is in set, or null.
const char* zv_strpbrk(const char* text, const char* set);
char* zv_strpbrk(char* text, const char* set);
// Next token, or null; a null text continues after the previous token. Keeps
// its own position (not shared with strtok); writes NUL over the delimiter
// after each token. Not thread-safe.
char* zv_strtok(char* text, const char* delimiters);
// Lower-cases single-byte characters in place; returns text.
char* zv_strlwr(char* text, SessionContext* session = nullptr);
// Case-insensitive comparison of at most n bytes: difference of the first
// differing bytes (single-byte characters lower-cased), 0 when equal.
int zv_strnicmp(const char* a, const char* b, int n, SessionContext* session = nullptr);
int zv_stricmp(const char* a, const char* b, SessionContext* session = nullptr);
// Plain byte-wise comparison.
int zv_strcmp(const char* a, const char* b);
