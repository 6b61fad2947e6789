// Parsing word sequences against "LBG1" grammar images: a depth-first
// search with backtracking over a stack of entered rules, then a walk of
// that stack that writes the parse text.
#include "gparse/yqgprocess.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using gparse::GpArray;

constexpr uint32_t kLow24 = 0x00FFFFFFu;
constexpr uint32_t kRepeatBits = 0x0F000000u;
constexpr uint32_t kFurtherWord = 0x08000000u;
// State of an entry: kMandatory + n is a required pass with n more required after it, kChoice + n
// marks a point where up to n optional passes may still start, and a plain n is an optional pass
// now running with n more allowed after it. 0 is a last or only pass.
constexpr int32_t kMandatory = 0x40000000;
constexpr int32_t kChoice = 0x20000000;
constexpr uint32_t kVoid = 0xA0000001u;
constexpr uint32_t kNamedEntry = 0x90u;
constexpr uint32_t kAnonEntry = 0x91u;
constexpr uint32_t kPackageTableLimit = 0x10000;
constexpr int kHeaderBytes = 76;  // through H18
constexpr int kRootExtra = 4;     // entry word, root reference, 0, 0x10000000
constexpr int kWordRuleWords = 4;
// An entry word, a token that stands for the word of the reference that entered the rule, and two
// end words. A word with repeat bits is parsed as a repeated reference to this rule.
constexpr uint32_t kWordRule[kWordRuleWords] = {0x91000000u, 0xF0000000u, 0, 0};

uint32_t LoadLe(const unsigned char* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

uint32_t HeaderWord(const unsigned char* image, int index) { return LoadLe(image + 4 * index); }

// The token at position i of the handle's token space; 0 outside it.
inline uint32_t Tok(const fsgHandle* h, int64_t i) {
  // The two positions from defLen on fall in neither range and read as 0, so a last rule without
  // its own end words still ends there and has no further alternative.
  if (i >= 0 && i < h->defLen) return LoadLe(h->network + 4 * i);
  const int64_t k = i - h->ownBase;
  if (k >= 0 && k < h->ownLen) return h->own[k];
  return 0;
}

inline uint32_t Top4(uint32_t t) { return t >> 28; }
inline int RepeatKind(uint32_t t) { return static_cast<int>((t >> 24) & 7); }

const char* StringOf(const fsgHandle* h, uint32_t n) {
  return n < static_cast<uint32_t>(h->nStrings) ? h->strings[n] : "";
}

// First token of the rule that reference t enters.
int32_t RuleStart(const fsgHandle* h, uint32_t t) {
  const uint32_t index = t & kLow24;
  switch (Top4(t)) {
    case 0x1:
      // An index outside the table leads to defLen, where the two zeros read as an empty rule.
      return index < static_cast<uint32_t>(h->nStrings) ? h->named[index] : h->defLen;
    case 0x4:
      return h->ownBase + h->prefix + kRootExtra + 1;
    default:
      return index < static_cast<uint32_t>(h->nAnon) ? h->anon[index] : h->defLen;
  }
}

int32_t RootReferencePos(const fsgHandle* h) { return h->ownBase + 1 + h->prefix; }

// A repetition bound behind the reference at pos (0 min, 1 max).
int32_t Bound(const fsgHandle* h, int32_t pos, int which) {
  const uint32_t t = Tok(h, pos);
  // The bounds follow the reference, one word later when kFurtherWord is set. A word of the wrong
  // kind is reported, but its low 24 bits still count as the bound.
  const uint32_t w = Tok(h, int64_t{pos} + 1 + ((t & kFurtherWord) ? 1 : 0) + which);
  if (Top4(w) != 0x7) {
    std::fprintf(stderr,
                 which == 0 ? "HUH? expected min repeat value but found %x ?\n"
                            : "HUH? expected max repeat value but found %x ?\n",
                 w);
  }
  return static_cast<int32_t>(w & kLow24);
}

// Appends an entry for the rule of the reference at a's position; its
// index, or -1 when the stack may not grow.
int32_t Append(fsgHandle* h, int32_t a, int32_t p) {
  GpArray<parsRul>& st = h->stack;
  if (st.Count() >= gparse::kStackLimit) return -1;
  // Entry a must still stand on the reference: ret keeps this position, and both backUp and
  // buildParse rely on it.
  const int32_t at = st[a].pos;
  const parsRul e{a, at, RuleStart(h, Tok(h, at)), p, 0};
  if (!st.Push(e)) return -1;
  return st.Count() - 1;
}

// Follows a finished pass of state s, or is called by Push when no pass is required. A required
// pass still due is entered at once. Otherwise the new entry only marks a choice and a goes on
// behind the reference, so fewer passes are tried first and backUp adds one at a time. Bounds 2 to
// 5 give kMandatory + 1, kMandatory + 0, kChoice + 3, then as backUp resumes: 2, kChoice + 2, 1,
// kChoice + 1, 0.
int32_t PushRpt(fsgHandle* h, int32_t a, int32_t s, int32_t p) {
  const int32_t e = Append(h, a, p);
  if (e < 0) return -1;
  GpArray<parsRul>& st = h->stack;
  int32_t n = s & static_cast<int32_t>(kLow24);
  if ((s & kMandatory) && n != 0) {
    st[e].state = kMandatory + (n - 1);
    return e;
  }
  if (s & kMandatory) {
    const uint32_t t = Tok(h, st[a].pos);
    switch (RepeatKind(t)) {
      case 1:
        n = 1;
        break;
      case 2:
      case 3:
        // In effect no upper limit: 16777215 passes, about as many as a search may take steps.
        n = static_cast<int32_t>(kLow24);
        break;
      case 4: {
        const int32_t low = Bound(h, st[a].pos, 0);
        const int32_t high = Bound(h, st[a].pos, 1);
        n = high > low ? high - low : 0;
        break;
      }
      default:
        std::fprintf(stderr, "HUH? missing rpt flags in rule %x?\n", t);
        n = 0;
        break;
    }
  }
  st[e].state = kChoice + n;
  ++st[a].pos;
  return a;
}

int32_t Push(fsgHandle* h, int32_t x, int32_t p) {
  const uint32_t t = Tok(h, h->stack[x].pos);
  int32_t m = 1;
  bool single = false;
  switch (RepeatKind(t)) {
    case 3:
      m = 1;
      break;
    case 1:
    case 2:
      m = 0;
      break;
    case 4:
      m = Bound(h, h->stack[x].pos, 0);
      break;
    default:
      single = true;
      break;
  }
  // Kinds 1 and 2, and a minimum of 0, may match nothing at all, so the search first goes on
  // behind the reference.
  if (!single && m == 0) return PushRpt(h, x, kMandatory, p);
  const int32_t e = Append(h, x, p);
  if (e < 0) return -1;
  h->stack[e].state = single ? 0 : kMandatory + (m - 1);
  return e;
}

// Resumes the topmost entry that has a choice left; its index (the bottom
// entry at worst), with *p at its start.
int32_t backUp(fsgHandle* h, int32_t& p, int64_t* steps) {
  GpArray<parsRul>& st = h->stack;
  // Rules that have ended keep their entries, standing on their end word, so the scan from the top
  // also reopens finished rules and passes.
  int32_t i = st.Count() - 1;
  for (; i >= 0; --i) {
    ++*steps;
    parsRul& e = st[i];
    if (e.state & kChoice) {
      const int32_t n = e.state & static_cast<int32_t>(kLow24);
      if (n > 0) {
        e.state = n - 1;
        break;
      }
      continue;
    }
    int64_t pos = e.pos;
    // A single 0 separates alternatives and a second one ends the rule, so a nonzero word behind
    // the next 0 starts another alternative.
    while (Tok(h, pos) != 0) {
      ++pos;
      ++*steps;
    }
    ++pos;
    if (Tok(h, pos) != 0) {
      e.pos = static_cast<int32_t>(pos);
      break;
    }
  }
  if (i < 0) i = 0;  // not for a consistent stack: the bottom always resumes
  // Everything pushed after the resumed entry belongs to the derivation given up. Its ancestors
  // may have moved past their references since, so each is set back to the one that leads here.
  st.Resize(i + 1);
  for (int32_t c = i; st[c].parent >= 0; c = st[c].parent) {
    st[st[c].parent].pos = st[c].ret;
    ++*steps;
  }
  p = st[i].start;
  return i;
}

// The parse text grows to needed + 512 + needed / 8.
class ParseText {
 public:
  ParseText() : data_(static_cast<char*>(std::malloc(1000))), capacity_(1000) { failed_ = data_ == nullptr; }
  ~ParseText() { std::free(data_); }
  ParseText(const ParseText&) = delete;
  ParseText& operator=(const ParseText&) = delete;

  void Append(const char* text, std::size_t length) {
    if (failed_) return;
    const std::size_t needed = length_ + length + 1;
    if (needed > gparse::kParseTextLimit) {
      failed_ = true;
      return;
    }
    if (needed > capacity_) {
      const std::size_t grown = needed + 512 + needed / 8;
      char* bigger = static_cast<char*>(std::realloc(data_, grown));
      if (bigger == nullptr) {
        failed_ = true;
        return;
      }
      data_ = bigger;
      capacity_ = grown;
    }
    std::memcpy(data_ + length_, text, length);
    length_ += length;
  }
  void Append(const char* text) { Append(text, std::strlen(text)); }
  void Quoted(const char* word) {
    Append("\"", 1);
    Append(word);
    Append("\"", 1);
  }
  void Fail() { failed_ = true; }
  char* Release() {
    if (failed_) return nullptr;
    data_[length_] = '\0';
    char* text = data_;
    data_ = nullptr;
    return text;
  }

 private:
  char* data_;
  std::size_t capacity_;
  std::size_t length_ = 0;
  bool failed_ = false;
};

// Replays the finished derivation from the start of each chosen alternative. Entries lie in the
// order their references were met, so the next reference is matched with entry walked + 1.
// Rewinding must come first, because the search left finished rules on their end words. The walk
// brings them back there, so the search can go on afterwards.
char* buildParse(fsgHandle* h) {
  GpArray<parsRul>& st = h->stack;
  const int32_t last = st.Count() - 1;
  for (int32_t i = 0; i <= last; ++i) {
    int64_t pos = st[i].pos;
    for (;;) {
      // An alternative starts behind an end word or a rule's entry word. The bottom entry goes
      // back to the start of the prefix copied into own, so tags there are written ahead of the
      // root rule.
      const uint32_t before = Tok(h, pos - 1) >> 24;
      if (before == 0 || before == kNamedEntry || before == kAnonEntry) break;
      --pos;
    }
    st[i].pos = static_cast<int32_t>(pos);
  }
  ParseText text;
  const char* format = StringOf(h, static_cast<uint32_t>(h->format));
  const std::size_t format_length = std::strlen(format);
  text.Append(" ", 1);
  text.Append(format, format_length);
  int32_t cur = 0;
  int32_t walked = 0;
  int64_t steps = 0;
  for (;;) {
    if (++steps > gparse::kSearchStepLimit) {
      text.Fail();
      break;
    }
    parsRul& e = st[cur];
    const uint32_t t = Tok(h, e.pos);
    if (cur == 0 && t == 0) break;
    const uint32_t top = Top4(t);
    if ((top == 0x4 && (t & kRepeatBits) == 0) || top == 0xF) {
      const uint32_t word = top == 0xF ? Tok(h, e.ret) & kLow24 : t & kLow24;
      text.Quoted(StringOf(h, word));
      ++e.pos;
    } else if (top == 0x3) {
      const char* sub = "?";
      if (*h->cursor != nullptr) sub = *h->cursor++;
      if (sub[0] == ' ' && std::strncmp(sub + 1, format, format_length) == 0) sub += 1 + format_length;
      text.Append(sub);
      ++e.pos;
    } else if (top == 0x5) {
      text.Append("{!{", 3);
      text.Append(StringOf(h, t & kLow24));
      text.Append(gparse::kTagClose, 4);
      ++e.pos;
    } else if (top == 0x1 || top == 0x2 || top == 0x4) {
      if (walked >= last) {  // no entry for it: the derivation went elsewhere
        ++e.pos;
        continue;
      }
      ++walked;
      if (st[walked].state & kChoice) {
        ++e.pos;
      } else {
        if (top == 0x1) {
          text.Append("(", 1);
          text.Append(StringOf(h, t & kLow24));
        }
        cur = walked;
      }
    } else if (t == 0) {
      const int32_t ended = cur;
      cur = e.parent;
      // Only references to named rules put brackets in the text; anonymous rules and repeated
      // words write just their content.
      if (Top4(Tok(h, st[cur].pos)) == 0x1) text.Append(")", 1);
      // With a state left, the next entry belongs to the same reference, so the parent stays on
      // it.
      if (st[ended].state == 0) ++st[cur].pos;
    } else {
      ++e.pos;
    }
  }
  if (walked != last) std::printf(" ??? walked %d of %d stack entries ??\n", walked, last);
  // The walk left the bottom entry on the 0 behind the root reference; the search expects it on
  // the reference itself.
  --st[0].pos;
  return text.Release();
}

// Starts at 1 because 0 means not found and also ends a list of numbers. Among equal strings the
// lowest number wins.
int32_t WordNumber(const fsgHandle* h, const char* word) {
  for (int32_t i = 1; i < h->nStrings; ++i)
    if (h->compare(h->strings[i], word) == 0) return i;
  return 0;
}

// The strings themselves lie in the image and are not freed. Tables not yet built are null, so a
// half-built handle can come here too.
void FreeTables(fsgHandle* h) {
  std::free(h->strings);
  std::free(h->named);
  std::free(h->anon);
  std::free(h->own);
  h->strings = nullptr;
  h->named = nullptr;
  h->anon = nullptr;
  h->own = nullptr;
}

// Finds the image inside a package: its bytes, or a result of yqgpOpen.
int LocateImage(const unsigned char** bytes, uint32_t* size) {
  const unsigned char* b = *bytes;
  const uint32_t n = *size;
  if (n < 8 || std::memcmp(b, "PKG1", 4) != 0 || LoadLe(b + 4) >= kPackageTableLimit) {
    if (n < 12 || std::memcmp(b + 8, "LBG1", 4) != 0) return YQGP_NOT_IMAGE;
    return YQGP_OPENED;
  }
  const uint32_t table = LoadLe(b + 4);
  if (table > n) return YQGP_NOT_IMAGE;
  // Entry i takes 8 bytes at 8 * i: a tag and the end offset of its part. A part begins where the
  // one before it ends, the first right behind the table. For entry 2 the begin offset is read at
  // byte 12 and the end at byte 20.
  for (uint32_t i = 1; 8 * i + 8 <= table; ++i) {
    if (std::memcmp(b + 8 * i, "bgf", 4) != 0) continue;
    const uint32_t begin = i == 1 ? table : LoadLe(b + 8 * i - 4);
    const uint32_t end = LoadLe(b + 8 * i + 4);
    if (end <= begin || end > n) return YQGP_NOT_IMAGE;
    *bytes = b + begin;
    *size = end - begin;
    if (*size < 12 || std::memcmp(*bytes + 8, "LBG1", 4) != 0) return YQGP_NO_LBG1;
    return YQGP_OPENED;
  }
  return YQGP_NOT_IMAGE;
}

// Reference-like tokens name an index of a table: is it inside?
bool TokenInTables(uint32_t t, uint32_t strings, uint32_t anons) {
  const uint32_t index = t & kLow24;
  switch (Top4(t)) {
    case 0x1:
    case 0x3:
    case 0x4:
    case 0x5:
      return index < strings;
    case 0x2:
      return index < anons;
    default:
      return true;
  }
}

// Builds the tables of an image of n bytes into h; false when the image
// is inconsistent with itself or with n.
bool BuildTables(fsgHandle* h, const unsigned char* image, uint32_t n) {
  if (n < static_cast<uint32_t>(kHeaderBytes)) return false;
  const uint32_t net_at = HeaderWord(image, 1);
  const uint32_t net_words = HeaderWord(image, 3);
  const uint32_t strings = HeaderWord(image, 6);
  const uint32_t root = HeaderWord(image, 7);
  const int32_t trailing = static_cast<int32_t>(HeaderWord(image, 17));
  const uint32_t format = HeaderWord(image, 12);
  const uint32_t language = HeaderWord(image, 18) != 0 ? HeaderWord(image, 18) : HeaderWord(image, 13);
  if (net_at > n || net_words > (n - net_at) / 4) return false;
  const uint32_t strings_at = net_at + 4 * net_words;
  // Each string takes at least its terminator, so a count above the bytes left cannot be right.
  // The check also bounds the tables allocated below.
  if (strings == 0 || strings > n - strings_at) return false;
  if (format >= strings || language >= strings) return false;
  int64_t def_len = net_words;
  // A positive header word 17 cuts two words per unit off the end: 100 words with a value of 5
  // leave 90.
  if (trailing > 0) def_len -= 2 * int64_t{trailing};
  if (def_len < 1) return false;
  // Header, network and strings stay pointers into the image, which must outlive the handle.
  h->header = image;
  h->network = image + net_at;
  h->defLen = static_cast<int32_t>(def_len);
  h->nStrings = static_cast<int32_t>(strings);
  h->format = static_cast<int32_t>(format);
  h->language = static_cast<int32_t>(language);
  h->languageValue = static_cast<int32_t>(HeaderWord(image, 9));

  h->strings = static_cast<const char**>(std::malloc(sizeof(char*) * strings));
  h->named = static_cast<int32_t*>(std::calloc(strings, sizeof(int32_t)));
  if (h->strings == nullptr || h->named == nullptr) return false;
  const char* s = reinterpret_cast<const char*>(image + strings_at);
  const char* end = reinterpret_cast<const char*>(image + n);
  for (uint32_t i = 0; i < strings; ++i) {
    const void* nul = std::memchr(s, '\0', static_cast<std::size_t>(end - s));
    if (nul == nullptr) return false;
    h->strings[i] = s;
    s = static_cast<const char*>(nul) + 1;
  }

  int32_t anons = 0;
  int32_t prefix = -1;
  for (int32_t i = 0; i < h->defLen; ++i) {
    const uint32_t top = Tok(h, i) >> 24;
    if (top == kAnonEntry) ++anons;
    if (prefix < 0 && (top == kNamedEntry || top == kAnonEntry)) prefix = i;
  }
  if (prefix < 0) return false;
  h->nAnon = anons;
  h->prefix = prefix;
  if (anons > 0) {
    h->anon = static_cast<int32_t*>(std::calloc(static_cast<std::size_t>(anons), sizeof(int32_t)));
    if (h->anon == nullptr) return false;
  }

  // Starts as if two end words had just passed, so the word at prefix counts as a rule's entry.
  int zeros = 2;
  for (int32_t i = prefix; i < h->defLen; ++i) {
    const uint32_t w = Tok(h, i);
    if (w == 0) {
      ++zeros;
      continue;
    }
    if (zeros == 2) {
      const uint32_t index = w & kLow24;
      if ((w >> 24) == kNamedEntry) {
        if (index >= strings) return false;
        h->named[index] = i + 1;
      } else if ((w >> 24) == kAnonEntry) {
        if (index >= static_cast<uint32_t>(anons)) return false;
        h->anon[index] = i + 1;
      } else {
        std::printf("Unexpected token %x after 2 end-tokens\n", w);
      }
    }
    zeros = 0;
  }
  for (int32_t i = 0; i < h->defLen; ++i) {
    const uint32_t t = Tok(h, i);
    if (!TokenInTables(t, strings, static_cast<uint32_t>(anons))) return false;
    const uint32_t top = Top4(t);
    // The maximum of an explicit repetition lies at i + 2, or at i + 3 with a further word, and
    // must be inside the network.
    if ((top == 0x1 || top == 0x2 || top == 0x4) && RepeatKind(t) == 4 &&
        int64_t{i} + 2 + ((t & kFurtherWord) ? 1 : 0) >= h->defLen)
      return false;
  }

  const bool anon_root = (root >> 24) == kAnonEntry;
  if ((root & kLow24) >= (anon_root ? static_cast<uint32_t>(anons) : strings)) return false;
  // Leaves the two positions that Tok reads as 0 between the network and the handle's own words.
  h->ownBase = h->defLen + 2;
  // The last word of the root network, behind the reference and its 0, looks like one more
  // alternative of the bottom entry. Once all else is spent backUp therefore resumes there and
  // returns index 0, which ends the search.
  h->ownLen = prefix + kRootExtra + kWordRuleWords;
  h->own = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * static_cast<std::size_t>(h->ownLen)));
  if (h->own == nullptr) return false;
  uint32_t* w = h->own;
  *w++ = 0x91000000u;
  for (int32_t i = 0; i < prefix; ++i) *w++ = Tok(h, i);
  *w++ = (root & kLow24) | (anon_root ? 0x20000000u : 0x10000000u);
  *w++ = 0;
  *w++ = 0x10000000u;
  for (uint32_t word : kWordRule) *w++ = word;
  return true;
}

}  // namespace

fsgHandle::~fsgHandle() { FreeTables(this); }

extern "C" int yqgpOpen(const void* image, int size, int options, fsgHandle** handle) {
  if (image == nullptr || handle == nullptr || size < 0) return YQGP_NOT_IMAGE;
  const unsigned char* bytes = static_cast<const unsigned char*>(image);
  uint32_t n = static_cast<uint32_t>(size);
  if (int rc = LocateImage(&bytes, &n); rc != YQGP_OPENED) return rc;
  fsgHandle* h = new (std::nothrow) fsgHandle;
  if (h == nullptr) return YQGP_NOT_IMAGE;
  h->options = options;
  h->compare = (options & YQGP_NOCASE) ? strcasecmp : std::strcmp;
  if (!BuildTables(h, bytes, n)) {
    delete h;
    return YQGP_NOT_IMAGE;
  }
  *handle = h;
  return YQGP_OPENED;
}

extern "C" void yqgpClose(fsgHandle* handle) { delete handle; }

// In the search cur is the entry being read and p the number of words matched so far. cur becomes
// 0 when backUp has nothing else left and -1 when the stack cannot grow; both end the loop. After
// the first parse the search goes on only to learn whether the words could be continued, which
// sets more.
extern "C" int yqgpMatchN(fsgHandle* h, const int* numbers, const char* const* subparses, int* more,
                          char** parse) {
  static const char* const kNoSubparses[] = {nullptr};
  if (parse != nullptr) *parse = nullptr;
  int ignored = 0;
  if (more == nullptr) more = &ignored;
  if (h == nullptr || numbers == nullptr || numbers[0] == 0) {
    *more = 0;
    return 0;
  }
  // With YQGP_FIRST more is nonzero from the start, so the first parse stops the search.
  h->more = h->options & YQGP_FIRST;
  h->cursor = subparses != nullptr ? subparses : kNoSubparses;
  GpArray<parsRul>& st = h->stack;
  st.Resize(0);
  const int32_t root_ref = RootReferencePos(h);
  if (!st.Push(parsRul{-1, root_ref + 2, root_ref, 0, 0})) {
    *more = 0;
    return 0;
  }
  int32_t p = 0;
  char* text = nullptr;
  int64_t steps = 0;
  int32_t cur = Push(h, 0, p);
  while (cur > 0) {
    if (++steps > gparse::kSearchStepLimit) break;
    const uint32_t t = Tok(h, st[cur].pos);
    const uint32_t top = Top4(t);
    bool back = false;
    bool stop = false;
    if (top == 0x3 || (top == 0x4 && (t & kRepeatBits) == 0) || top == 0xF) {
      const int32_t word = static_cast<int32_t>(top == 0xF ? Tok(h, st[cur].ret) & kLow24 : t & kLow24);
      if (numbers[p] != 0 && numbers[p] == word) {
        ++p;
        ++st[cur].pos;
      } else if (numbers[p] != 0) {
        back = true;
      } else {
        // The grammar wants a word where the input ends, so a longer input could go on from here.
        h->more = 1;
        if (text != nullptr)
          stop = true;
        else
          back = true;
      }
    } else if (top == 0x4) {
      cur = Push(h, cur, p);
    } else if (top == 0x1 || top == 0x2) {
      const uint32_t key = t & ~kRepeatBits;
      // The same rule entered again with no word consumed since could nest until the stack limit.
      // For a = a "x" | "x" the inner a is refused and the outer one goes on to its second
      // alternative. Parents start no later than their children, so the walk may stop at the first
      // other start.
      for (int32_t a = cur; a > 0 && st[a].start == p; a = st[a].parent) {
        ++steps;
        if ((Tok(h, st[a].ret) & ~kRepeatBits) == key) {
          back = true;
          break;
        }
      }
      if (!back) cur = Push(h, cur, p);
    } else if (t == 0) {
      // Copied because PushRpt may move the entries.
      const parsRul e = st[cur];
      // An optional pass that consumed nothing is given up; it could otherwise repeat at the same
      // word up to the pass limit.
      if (p == e.start && e.state != 0 && (e.state & kMandatory) == 0) {
        back = true;
      } else if (e.state != 0) {
        cur = PushRpt(h, e.parent, e.state, p);
      } else {
        cur = e.parent;
        if (cur != 0) {
          ++st[cur].pos;
        } else if (numbers[p] != 0) {
          back = true;
        } else {
          if (text == nullptr) {
            text = buildParse(h);
            if (text == nullptr) break;
          }
          if (h->more != 0)
            stop = true;
          else
            back = true;
        }
      }
    } else if (t == kVoid) {
      back = true;
    } else {
      ++st[cur].pos;
    }
    if (stop) break;
    if (back) cur = backUp(h, p, &steps);
  }
  *more = h->more;
  if (parse != nullptr) {
    *parse = text;
  } else {
    std::free(text);
  }
  return text != nullptr ? 1 : 0;
}

extern "C" int yqgpMatch(fsgHandle* h, int count, const char* const* words, int* more, char** parse) {
  int ignored = 0;
  if (more == nullptr) more = &ignored;
  if (h == nullptr) {
    *more = 0;
    return 0;
  }
  *more = h->options & YQGP_FIRST;
  if (count < 0 || (count > 0 && words == nullptr)) count = 0;
  int stride = 1;
  if ((h->options & YQGP_STRIDE) && (h->options >> YQGP_STRIDE_SHIFT) > 1) stride = h->options >> YQGP_STRIDE_SHIFT;
  // Skipped words only shorten the list, so count + 1 slots hold it and its closing 0.
  int* numbers = static_cast<int*>(std::malloc(sizeof(int) * (static_cast<std::size_t>(count) + 1)));
  if (numbers == nullptr) return 0;
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const char* word = words[static_cast<std::size_t>(i) * static_cast<std::size_t>(stride)];
    if (word == nullptr || word[0] == '\0') continue;
    int number = WordNumber(h, word);
    if (number == 0 && (h->options & YQGP_SPOKEN) && word[1] == '\0') {
      if (word[0] == '*') {
        number = WordNumber(h, "star");
      } else if (word[0] == '#') {
        number = WordNumber(h, "pound");
      } else {
        break;  // the list ends at any other unknown one-character word
      }
    }
    if (number == 0) {
      std::free(numbers);
      return 0;
    }
    numbers[n++] = number;
  }
  numbers[n] = 0;
  // Without sub-parses each token of kind 3 is written as a question mark.
  const int rc = yqgpMatchN(h, numbers, nullptr, more, parse);
  std::free(numbers);
  return rc;
}

extern "C" int yqgpFind(fsgHandle* h, const char* word) {
  if (h == nullptr || word == nullptr) return 0;
  return WordNumber(h, word);
}

extern "C" void yqgpDelete(char* text) { std::free(text); }

extern "C" int yqgpLanguage(fsgHandle* h, const char** name) {
  if (h == nullptr) return 0;
  if (name != nullptr) *name = h->strings[h->language];
  return h->languageValue;
}

// For a package this is the image found inside it, not the start of the caller's bytes.
extern "C" const void* yqgpBgHead(fsgHandle* h) { return h != nullptr ? h->header : nullptr; }
