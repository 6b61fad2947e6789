/*
 * String functions that step through text by character, so that the second byte of a double-byte
 * character is not mistaken for a character of its own. zv_set_cp chooses the lead-byte limits and
 * the lower-case table and stores them in a session, or through SessionContext's static functions
 * when none is given. The searches and comparisons read them back; on single-byte pages several
 * hand over to the C library. Functions without a session parameter use the static settings.
 */
#include "foundation/codepage.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/morvind.h"
#include "foundation/session_context.h"

namespace {

using uchar = unsigned char;

// Two inclusive lead-byte ranges, as low and high pairs. A first entry of 256 is above any byte,
// so no byte is a lead byte and IsDoubleByte is false.
constexpr int kSingleByteLimits[4] = {256, 0, 0, 0};
// The gap from 0xA0 to 0xDF holds single-byte characters.
constexpr int kLimits932[4] = {0x81, 0x9F, 0xE0, 0xFC};
// One range only: the second starts at 0x100, out of a byte's reach.
constexpr int kLimitsWide[4] = {0x81, 0xFE, 0x100, 0};

struct LangCodePage {
  const char* lang;
  uint32_t codepage;
};
// LANG values that select a code page; compared exactly.
constexpr LangCodePage kLangTable[] = {
    {"Ja_JP", kCodePage932}, {"Zh_CN", kCodePage936},      {"Zh_TW", kCodePage950},
    {"Ko_KR", kCodePage949}, {"ja_JP.sjis", kCodePage932},
};

const int* LimitsOf(SessionContext* s) {
  return s ? s->dbcsLimits() : SessionContext::getDBCS_Limits();
}
const uchar* TableOf(SessionContext* s) {
  return s ? s->tolower() : SessionContext::getzv_tolower_();
}

inline bool IsLead(const int* lim, uchar b) {
  int v = b;
  // With the 932 limits, 0x83 passes by the first range and 0xE5 by the second, while 0xB1 lies
  // between them and is a single byte.
  return v >= lim[0] && (v <= lim[1] || (lim[2] <= v && v <= lim[3]));
}
inline bool IsDoubleByte(const int* lim) { return lim[0] < 256; }

// Bytes of the character at p: 1 or 2, or 0 at the end of the text (a lead
// byte followed by NUL ends it too).
inline int CharLen(const int* lim, const uchar* p) {
  if (*p == 0) return 0;
  if (IsLead(lim, *p)) return p[1] ? 2 : 0;
  return 1;
}

// Both length and bytes must agree: a set holding the pair 0x83 0x5C does not contain a lone 0x5C.
bool InSet(const int* lim, const uchar* ch, int len, const uchar* set) {
  for (const uchar* q = set;;) {
    int l = CharLen(lim, q);
    if (l == 0) return false;
    if (l == len && q[0] == ch[0] && (len == 1 || q[1] == ch[1])) return true;
    q += l;
  }
}

// Leading run of characters whose set membership equals want.
std::size_t SpanDbcs(const int* lim, const uchar* text, const uchar* set, bool want) {
  // With want true this is strspn, with false strcspn. The result counts bytes and always falls on
  // a character boundary.
  const uchar* p = text;
  for (;;) {
    int l = CharLen(lim, p);
    if (l == 0 || InSet(lim, p, l, set) != want) break;
    p += l;
  }
  return static_cast<std::size_t>(p - text);
}

const char* StrchrDbcs(const int* lim, const char* text, int c) {
  const uchar want = static_cast<uchar>(c);
  const uchar* p = reinterpret_cast<const uchar*>(text);
  for (;;) {
    // As with strchr, searching for 0 finds the terminator.
    if (*p == 0) return want == 0 ? reinterpret_cast<const char*>(p) : nullptr;
    int l = CharLen(lim, p);
    if (l == 0) return nullptr;  // dangling lead byte ends the text
    // Only single-byte characters can match, so a lead byte passed as c is not found.
    if (l == 1 && *p == want) return reinterpret_cast<const char*>(p);
    p += l;
  }
}

// Code page, table and limits change together; a mix of two pages would split characters wrongly.
void SetTarget(SessionContext* s, uint32_t cp, const uchar* table, const int* limits) {
  if (s) {
    s->setCodepage(cp);
    s->setTolower(table);
    s->setDbcsLimits(limits);
  } else {
    SessionContext::set_codepage(cp);
    SessionContext::setzv_tolower_(table);
    SessionContext::setDBCS_Limits(limits);
  }
}

// SPCH_CODEPAGE wins over LANG; text that atoi turns into 0 counts as not set. With neither usable
// the page is 1252.
uint32_t CodePageFromEnvironment() {
  uint32_t cp = 0;
  if (const char* v = getreg("SPCH_CODEPAGE")) cp = static_cast<uint32_t>(std::atoi(v));
  if (cp == 0) {
    if (const char* lang = getreg("LANG")) {
      for (const auto& row : kLangTable) {
        if (std::strcmp(lang, row.lang) == 0) {
          cp = row.codepage;
          break;
        }
      }
    }
  }
  return cp == 0 ? kCodePage1252 : cp;
}

// Where zv_strtok goes on; one position for the whole process, so two texts cannot be split in
// turns.
char* g_token_pos = nullptr;

}  // namespace

int zv_set_cp(uint32_t codepage, SessionContext* session) {
  if (codepage == 0) codepage = CodePageFromEnvironment();
  const uchar* ascii = SessionContext::getzv_tolower_C();
  SetTarget(session, codepage, ascii, kSingleByteLimits);
  switch (codepage) {
    case kCodePage850:
      SetTarget(session, codepage, SessionContext::getzv_tolower_850(), kSingleByteLimits);
      return kCpSingleByte;
    case kCodePage1252:
      SetTarget(session, codepage, SessionContext::getzv_tolower_1252(), kSingleByteLimits);
      return kCpSingleByte;
    case kCodePage932:
      SetTarget(session, codepage, ascii, kLimits932);
      return kCpDoubleByte;
    case kCodePage936:
    case kCodePage949:
    case kCodePage950:
      SetTarget(session, codepage, ascii, kLimitsWide);
      return kCpDoubleByte;
    default:
      // Storing 0 marks the page as not chosen, so the next zv_get_cp consults the environment
      // again. Text is then handled as single-byte.
      SetTarget(session, 0, ascii, kSingleByteLimits);
      return kCpUnsupported;
  }
}

uint32_t zv_get_cp(SessionContext* session) {
  uint32_t cp = session ? session->codepage() : SessionContext::get_codepage();
  // The page is chosen on first use. The result is still 0 if the environment names an unsupported
  // page.
  if (cp == 0) {
    zv_set_cp(0, session);
    cp = session ? session->codepage() : SessionContext::get_codepage();
  }
  return cp;
}

int dbcsleadbyte(unsigned char b) { return IsLead(SessionContext::getDBCS_Limits(), b) ? 1 : 0; }

const char* zv_strchr(const char* text, int c, SessionContext* session) {
  const int* lim = LimitsOf(session);
  if (!IsDoubleByte(lim)) return std::strchr(text, c);
  return StrchrDbcs(lim, text, c);
}

char* zv_strchr(char* text, int c, SessionContext* session) {
  return const_cast<char*>(zv_strchr(static_cast<const char*>(text), c, session));
}

const char* zv_strrchr(const char* text, int c) {
  const int* lim = SessionContext::getDBCS_Limits();
  const uchar want = static_cast<uchar>(c);
  // Below 0x40 no double-byte page has trail bytes, so a plain backward
  // search cannot land inside a character.
  if (!IsDoubleByte(lim) || want < 0x40) return std::strrchr(text, c);
  // A trail byte may equal want, and going backward cannot tell it from a single-byte character.
  // The walk therefore runs forward and remembers the last match.
  const uchar* last = nullptr;
  for (const uchar* p = reinterpret_cast<const uchar*>(text);;) {
    int l = CharLen(lim, p);
    if (l == 0) break;
    if (l == 1 && *p == want) last = p;
    p += l;
  }
  return reinterpret_cast<const char*>(last);
}

char* zv_strrchr(char* text, int c) {
  return const_cast<char*>(zv_strrchr(static_cast<const char*>(text), c));
}

std::size_t zv_strspn(const char* text, const char* set) {
  const int* lim = SessionContext::getDBCS_Limits();
  if (!IsDoubleByte(lim)) return std::strspn(text, set);
  return SpanDbcs(lim, reinterpret_cast<const uchar*>(text), reinterpret_cast<const uchar*>(set),
                  true);
}

std::size_t zv_strcspn(const char* text, const char* set) {
  const int* lim = SessionContext::getDBCS_Limits();
  if (!IsDoubleByte(lim)) return std::strcspn(text, set);
  return SpanDbcs(lim, reinterpret_cast<const uchar*>(text), reinterpret_cast<const uchar*>(set),
                  false);
}

const char* zv_strpbrk(const char* text, const char* set) {
  const int* lim = SessionContext::getDBCS_Limits();
  if (!IsDoubleByte(lim)) return std::strpbrk(text, set);
  std::size_t n = SpanDbcs(lim, reinterpret_cast<const uchar*>(text),
                           reinterpret_cast<const uchar*>(set), false);
  const uchar* p = reinterpret_cast<const uchar*>(text) + n;
  // The span also stops at the terminator or a dangling lead byte, which both mean that nothing
  // was found.
  return CharLen(lim, p) ? reinterpret_cast<const char*>(p) : nullptr;
}

char* zv_strpbrk(char* text, const char* set) {
  return const_cast<char*>(zv_strpbrk(static_cast<const char*>(text), set));
}

// Writes into text; pass null to go on with the same one. "a,,b" split at "," gives "a" and leaves
// ",b"; the next call skips the comma and gives "b", and the one after returns null.
char* zv_strtok(char* text, const char* delimiters) {
  char* p = text ? text : g_token_pos;
  if (!p) return nullptr;
  p += zv_strspn(p, delimiters);
  const int* lim = SessionContext::getDBCS_Limits();
  // Only delimiters were left, so there is no empty token and the saved position is dropped.
  if (CharLen(lim, reinterpret_cast<const uchar*>(p)) == 0) {
    g_token_pos = nullptr;
    return nullptr;
  }
  char* end = p + zv_strcspn(p, delimiters);
  // The delimiter may be a double-byte character: resume after all of it.
  if (int l = CharLen(lim, reinterpret_cast<const uchar*>(end)); l != 0) {
    *end = '\0';
    g_token_pos = end + l;
  } else {
    g_token_pos = nullptr;  // end of text (or a dangling lead byte)
  }
  return p;
}

char* zv_strlwr(char* text, SessionContext* session) {
  const int* lim = LimitsOf(session);
  const uchar* table = TableOf(session);
  uchar* p = reinterpret_cast<uchar*>(text);
  for (;;) {
    int l = CharLen(lim, p);
    if (l == 0) break;
    // Double-byte characters stay as they are: the second byte of 0x83 0x41 looks like 'A' but
    // must not be lowered.
    if (l == 1) *p = table[*p];
    p += l;
  }
  return text;
}

// n counts bytes, not characters; a double-byte character that starts within n is compared whole.
// The result has the sign of the first difference.
int zv_strnicmp(const char* a, const char* b, int n, SessionContext* session) {
  const int* lim = LimitsOf(session);
  const uchar* table = TableOf(session);
  const uchar* pa = reinterpret_cast<const uchar*>(a);
  const uchar* pb = reinterpret_cast<const uchar*>(b);
  for (int i = 0; i < n;) {
    uchar ca = pa[i], cb = pb[i];
    if (!IsLead(lim, ca)) {
      // The sign follows the lowered bytes, not the original ones.
      int la = table[ca], lb = table[cb];
      if (la != lb) return la - lb;
      if (ca == 0) return 0;
      ++i;
    } else {
      // Double-byte characters are compared byte by byte without case folding.
      if (ca != cb) return int{ca} - int{cb};
      uchar ta = pa[i + 1], tb = pb[i + 1];
      if (ta != tb) return int{ta} - int{tb};
      // Both texts end in the same dangling lead byte; stepping on by two would pass the
      // terminator.
      if (ta == 0) return 0;
      i += 2;
    }
  }
  return 0;
}

int zv_stricmp(const char* a, const char* b, SessionContext* session) {
  // INT_MAX serves as no limit; the terminator ends the comparison.
  return zv_strnicmp(a, b, INT_MAX, session);
}

// No folding and no character steps, so the code page plays no part.
int zv_strcmp(const char* a, const char* b) { return std::strcmp(a, b); }
