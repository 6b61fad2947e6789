/*
 * Splits text into tokens in place and does the reverse, wrapping a text in quotes. stretok and
 * stretokn follow the same rules, one writing NULs into the text and the other only reading, so a
 * change to one must be mirrored in the other. A token that opens with a quote but does not close
 * cleanly before a delimiter or the end is handled as a plain one, quote included.
 */
#include "foundation/tokenizer.h"

#include <cstring>

#include "foundation/codepage.h"

namespace {

bool IsQuote(const char* quotes, char c) {
  return quotes != nullptr && c != '\0' &&
         zv_strchr(quotes, static_cast<unsigned char>(c)) != nullptr;
}

bool AtDelimiter(const char* p, const char* delims) {
  return *p != '\0' && zv_strspn(p, delims) > 0;
}

// Bytes of the character at d, a delimiter found by zv_strpbrk: a
// double-byte delimiter is passed whole.
std::size_t DelimiterLength(const char* d) {
  // The test of d[1] keeps the cursor from stepping over the terminator when a lead byte ends the
  // text.
  return dbcsleadbyte(static_cast<unsigned char>(d[0])) && d[1] != '\0' ? 2 : 1;
}

// Plain token from start: cut at the first delimiter.
char* PlainToken(char* start, char*& cursor, const char* delims) {
  char* d = zv_strpbrk(start, delims);
  if (d != nullptr) {
    // The length has to be taken before the NUL overwrites the lead byte.
    std::size_t len = DelimiterLength(d);
    *d = '\0';
    cursor = d + len;
  } else {
    cursor = nullptr;
  }
  return start;
}

}  // namespace

char* stretok(char*& cursor, const char* delims, const char* quotes) {
  if (cursor == nullptr) return nullptr;
  char* p = cursor + zv_strspn(cursor, delims);
  if (*p == '\0') {
    cursor = nullptr;
    return nullptr;
  }
  if (!IsQuote(quotes, *p)) return PlainToken(p, cursor, delims);

  const char q = *p;
  char* scan = p + 1;
  for (;;) {
    char* r = zv_strchr(scan, static_cast<unsigned char>(q));
    if (r == nullptr) return PlainToken(p, cursor, delims);
    // A doubled quote is collapsed by shifting the tail, NUL included, one byte left: "a""b"
    // becomes "a"b", and the scan resumes at b so the kept quote is not taken for the closing one.
    if (r[1] == q) {
      std::memmove(r + 1, r + 2, std::strlen(r + 2) + 1);
      scan = r + 1;
      continue;
    }
    char* after = r + 1;
    *r = '\0';
    if (*after == '\0' || AtDelimiter(after, delims)) {
      // The cursor stays on the delimiter; the next call skips it, or finds the end and returns
      // null.
      cursor = after;
      return p + 1;
    }
    *r = q;  // text glued to the closing quote: not a quoted token after all
    return PlainToken(p, cursor, delims);
  }
}

int stretokn(const char* text, const char* delims, const char* quotes) {
  int count = 0;
  const char* p = text;
  while (p != nullptr) {
    p += zv_strspn(p, delims);
    if (*p == '\0') break;
    ++count;
    if (IsQuote(quotes, *p)) {
      const char q = *p;
      const char* scan = p + 1;
      const char* next = nullptr;
      bool quoted = false;
      for (;;) {
        const char* r = zv_strchr(scan, static_cast<unsigned char>(q));
        if (r == nullptr) break;
        // Steps over both quotes where stretok would collapse them.
        if (r[1] == q) {
          scan = r + 2;
          continue;
        }
        if (r[1] == '\0' || AtDelimiter(r + 1, delims)) {
          quoted = true;
          next = r + 1;
        }
        break;
      }
      if (quoted) {
        p = next;
        continue;
      }
    }
    const char* d = zv_strpbrk(p, delims);
    p = d != nullptr ? d + DelimiterLength(d) : nullptr;
  }
  return count;
}

const char* strquote(const char* text, char* out, char quote) {
  char* w = out;
  *w++ = quote;
  const char* s = text;
  while (quote != '\0') {
    const char* r = zv_strchr(s, static_cast<unsigned char>(quote));
    if (r == nullptr) break;
    // Each run is copied up to and including its quote, and then a second quote is added, so a"b
    // becomes "a""b".
    std::size_t n = static_cast<std::size_t>(r - s) + 1;
    std::memcpy(w, s, n);
    w += n;
    *w++ = quote;
    s = r + 1;
  }
  std::size_t rest = std::strlen(s);
  std::memcpy(w, s, rest);
  w += rest;
  *w++ = quote;
  *w = '\0';

  // A quote further inside does not force quoting, since stretok gives meaning only to one that
  // opens a token.
  bool needs = text[0] == '\0' || text[0] == quote || zv_strchr(text, ' ') != nullptr;
  return needs ? out : text;
}
