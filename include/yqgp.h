#pragma once

// Grammar-image parsing and semantic-tag expansion (libyqgp.so).
//
// A handle parses word sequences against a compiled "LBG1" grammar image,
// bare or as the "bgf" entry of a "PKG1" package. The handle points into
// the caller's image, which must stay unchanged in memory until
// yqgpClose. A handle serves one parse at a time; separate handles are
// independent, and nothing here keeps writable global state.
//
// Texts returned through `parse` and by a successful expansion belong to
// the caller and are freed with yqgpDelete. Failure messages of the
// expansion are constant texts the caller must not free.

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsgHandle fsgHandle;

// Options of yqgpOpen.
#define YQGP_NOCASE 1      // words compare without regard to case
#define YQGP_SPOKEN 2      // yqgpMatch: "*" and "#" retry as "star" and "pound";
                           // any other unknown one-character word ends the list
#define YQGP_STRIDE 4      // yqgpMatch: the words are records of (options >> 16)
                           // pointers each, the spelling pointer first
#define YQGP_FIRST 8       // stop at the first complete parse
#define YQGP_STRIDE_SHIFT 16

// Results of yqgpOpen.
#define YQGP_OPENED 0
#define YQGP_NOT_IMAGE 1   // not a grammar image, a damaged one, or a
                           // package without a non-empty "bgf" entry
#define YQGP_NO_LBG1 3     // the package's "bgf" entry is not a grammar image

// Opens the image of `size` bytes. Every table, string and index of the
// image is checked against `size`; a damaged image gives YQGP_NOT_IMAGE.
// *handle is written only on success.
int yqgpOpen(const void* image, int size, int options, fsgHandle** handle);
// Frees the handle and all it owns; null is ignored.
void yqgpClose(fsgHandle* handle);

// Looks up `count` words (a null or empty text is skipped) and parses
// them. 0 when a word is unknown (*parse not written) or the words form no
// sentence (*parse null); 1 with the parse text in *parse. *more: nonzero
// when the words also begin a longer sentence (8 under YQGP_FIRST when the
// search stopped at the first parse).
int yqgpMatch(fsgHandle* handle, int count, const char* const* words, int* more, char** parse);
// Parses a 0-terminated list of word numbers. `subparses` is a
// null-terminated list of texts taken in order by embedded words ("?" once
// it is spent); null stands for an empty list. Results as yqgpMatch.
int yqgpMatchN(fsgHandle* handle, const int* numbers, const char* const* subparses, int* more,
               char** parse);
// The number of the first string equal to word (1 and up), or 0.
int yqgpFind(fsgHandle* handle, const char* word);
// Frees a parse text or a generated script text; null is ignored.
void yqgpDelete(char* text);
// Sets *name to the grammar's language (a text inside the image) and
// returns the image's language value.
int yqgpLanguage(fsgHandle* handle, const char** name);
// The start of the grammar image.
const void* yqgpBgHead(fsgHandle* handle);

// Turns a parse text into script text by its tag format. 1 with a new
// text in *result; 0 with a constant message in *result.
int yqgpExpand(const char* parse, char** result);

#ifdef __cplusplus
}

// The two generators behind yqgpExpand, given the text behind the tag
// format: "semantics/1.0" and "ECMAScript-ActionTags/1.0". Results as
// yqgpExpand.
int expandsi(char const* text, char*& result);
int expandat(char const* text, char*& result);
#endif
