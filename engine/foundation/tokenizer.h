#pragma once

// Token helpers that understand quoted tokens and never split a double-byte
// character of the current code page.
//
// Quoted token: one that begins with a character of the caller's quote set
// and runs to the next single occurrence of that character; inside it the
// character written twice stands for one.

// Returns the next token of the text at cursor and advances cursor; null when
// no token is left (cursor is then null too, or stays null). The text is
// changed in place: delimiters and closing quotes become NULs and doubled
// quotes are collapsed, so tokens point into the caller's text. quotes may be
// null (no quoted tokens).
char* stretok(char*& cursor, const char* delims, const char* quotes);

// Number of tokens stretok would return for text; text is not changed.
int stretokn(const char* text, const char* delims, const char* quotes);

// Writes text into out wrapped in quote, with every quote inside doubled. Returns
// text itself when it needs no quoting (not empty, does not start with quote,
// holds no blank), else out. out always receives the quoted form and must
// hold 2 * strlen(text) + 3 bytes.
const char* strquote(const char* text, char* out, char quote);
