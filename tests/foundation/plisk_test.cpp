/*
 * Tests plisk in both directions as a dictionary coder with 12-bit codes: 0 ends the stream, 1 to
 * 256 are a byte value plus one, 257 is reserved, and 258 to 4095 name entries that each join two
 * consecutive codes. Generated inputs go through Compress and Expand and must come back unchanged,
 * while hand-built code lists go through Pack straight into the expander. When the entry codes run
 * out, both directions must recycle the same entry at the same step. ReferenceCompressor keeps the
 * same dictionary in plain containers, and its codes must pack to the bytes that plisk writes.
 */
#include "foundation/plisk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes FromHex(const std::string& hex) {
  Bytes out;
  // Steps over two digits and one separator at a time; an empty string gives no bytes.
  for (size_t i = 0; i + 1 < hex.size(); i += 3) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The 12-bit codes in a stream, most significant bit first.
std::vector<int> Codes(const Bytes& s) {
  std::vector<int> codes;
  for (size_t bit = 0; bit + 12 <= s.size() * 8; bit += 12) {
    const size_t i = bit / 8;
    // A code starts on a byte or in the middle of one. From 04 20 43 the first is 0x042, 'A' plus
    // one, and the second 0x043. A tail shorter than 12 bits is left out by the loop condition.
    codes.push_back(bit % 8 == 0 ? (s[i] << 4 | s[i + 1] >> 4) : ((s[i] & 0xF) << 8 | s[i + 1]));
  }
  return codes;
}

// Packs codes the way the compressor does: the last half byte is dropped.
Bytes Pack(const std::vector<int>& codes) {
  Bytes out;
  uint32_t acc = 0;
  int bits = 0;
  for (int c : codes) {
    acc = (acc << 12) | static_cast<uint32_t>(c);
    bits += 12;
    // Zero or four bits wait here between codes. The codes 0x042, 0x043 and 0 make 36 bits and
    // come out as 04 20 43 00, the last four bits being lost, which does no harm when the final
    // code is 0.
    while (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
    acc &= (1u << bits) - 1;
  }
  return out;
}

// The cast comes first, so that a char above 0x7F doesn't turn negative; the plus one leaves 0
// free for the end code.
int ByteCode(char c) { return static_cast<uint8_t>(c) + 1; }

Bytes Compress(const Bytes& in) {
  // At worst each byte costs one 12-bit code, or 3/2 bytes; the 8 extra bytes hold the end code.
  Bytes out(in.size() * 3 / 2 + 8);
  const int n = plisk(kPliskCompress, static_cast<int>(in.size()), in.data(),
                      static_cast<int>(out.size()), out.data());
  EXPECT_GE(n, 0);
  // A negative n would convert to a huge size, so a failure gives an empty result instead.
  out.resize(n < 0 ? 0 : n);
  return out;
}

// Expands into exactly `cap` bytes; *result receives plisk's return value.
Bytes Expand(const Bytes& in, int cap, int* result) {
  Bytes out(cap);
  *result = plisk(kPliskExpand, static_cast<int>(in.size()), in.data(), cap, out.data());
  // Still cap bytes long when fewer were produced, so the caller must take the count from *result.
  return out;
}

void ExpectRoundTrip(const Bytes& in) {
  const Bytes z = Compress(in);
  // Even an empty input compresses to three bytes, so an empty result means that plisk failed.
  ASSERT_FALSE(z.empty());
  int n = 0;
  const Bytes back = Expand(z, static_cast<int>(in.size()), &n);
  ASSERT_EQ(n, static_cast<int>(in.size()));
  ASSERT_TRUE(back == in) << "round trip differs";
  // With room to spare, the count must come from the end of the stream and not from the capacity.
  Expand(z, static_cast<int>(in.size()) + 100, &n);
  EXPECT_EQ(n, static_cast<int>(in.size()));
}

Bytes RandomBytes(uint32_t seed, size_t n, int alphabet) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>('a' + rng() % alphabet);
  // For the full byte range the letters are replaced by raw generator output. The first loop has
  // still advanced the generator, so skipping it would change the data a seed gives.
  if (alphabet >= 256) {
    for (auto& x : b) x = static_cast<uint8_t>(rng());
  }
  return b;
}

Bytes PseudoText(uint32_t seed, size_t n) {
  static const char* const kWords[] = {
      "the",   "speech", "engine", "user",  "vocabulary", "word",  "of",     "and", "to",
      "score", "frame",  "audio",  "model", "language",   "a",     "client", "in",  "session",
      "is",    "with",   "result", "alter", "phrase",     "topic", "enroll", "for", "that"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    s += kWords[rng() % (sizeof kWords / sizeof *kWords)];
    s += rng() % 9 == 0 ? ".\n" : " ";
  }
  // Cuts the last word, so that the size is exactly n.
  s.resize(n);
  return FromText(s);
}

TEST(Plisk, CompressesToTheKnownStreams) {
  const struct {
    std::string in;
    // Read in threes, the ABABABAB stream is 042 043 102 102 102 000: the bytes A and B, entry 258
    // (AB) three times, and the end code.
    std::string stream;
  } cases[] = {
      {"", "00 00 00"},
      {"A", "04 20 00"},
      {"AB", "04 20 43 00"},
      {"ABABABAB", "04 20 43 10 21 02 10 20 00"},
      {"aaaaaaaaaa", "06 20 62 10 21 03 10 30 00"},
      {"abcabcabcabc", "06 20 63 06 41 02 10 41 04 06 40 00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compress(FromText(c.in)), FromHex(c.stream)) << '"' << c.in << '"';
    int n = 0;
    // Expands the written stream, not the compressor's result, so a matching error in both
    // directions can't hide.
    const Bytes back = Expand(FromHex(c.stream), static_cast<int>(c.in.size()), &n);
    EXPECT_EQ(n, static_cast<int>(c.in.size()));
    EXPECT_EQ(back, FromText(c.in));
  }
}

TEST(Plisk, LongRunGrowsUnitsLikeFibonacciUpToTheLookaheadLimit) {
  const Bytes in(6000, 'a');
  const Bytes z = Compress(in);
  // The units up to 1597 cover 4180 bytes. The next would be 2584, over the 2047 limit, so 1597
  // repeats, and 144, 55, 21 and 3 complete the 6000.
  EXPECT_EQ(z.size(), 34u);
  // Units 1, 1, 2, 3, 5 .. 1597 are codes 'a', 'a', 258, 259 .. 272; then
  // 1597 again, 144 (267), 55 (265), 21 (263), 3 (259) and the end code.
  std::vector<int> expect = {ByteCode('a'), ByteCode('a')};
  for (int c = 258; c <= 272; ++c) expect.push_back(c);
  for (int c : {272, 267, 265, 263, 259, 0}) expect.push_back(c);
  ASSERT_EQ(expect.size(), 23u);
  std::vector<int> got = Codes(z);
  // Codes returns 22 whole codes from 34 bytes, and resize appends a 0 in place of the cut end
  // code.
  got.resize(23);  // 23 codes fill 34.5 bytes; the half byte is not written
  EXPECT_EQ(got, expect);
  ExpectRoundTrip(in);
}

TEST(Plisk, ExpandsStreamsThatStopAtACodeBoundary) {
  const struct {
    std::string stream;
    std::string out;
  } cases[] = {
      {"04 20 43", "AB"},     // no end code at all
      {"04 20 43 00", "AB"},  // end code cut to eight zero bits
      {"00 00 00", ""},      {"", ""},
      {"04 20 00 00", "A"},  // bytes after the end code are ignored
  };
  for (const auto& c : cases) {
    // Not 0, which is a right answer for two of the streams.
    int n = -1;
    const Bytes back = Expand(FromHex(c.stream), 16, &n);
    EXPECT_EQ(n, static_cast<int>(c.out.size())) << c.stream;
    // The buffer has 16 bytes, so only the part that was written is compared.
    EXPECT_EQ(Bytes(back.begin(), back.begin() + c.out.size()), FromText(c.out));
  }
}

TEST(Plisk, SmallCapacityStoresThePrefixAndReportsTheShortfall) {
  Bytes out(6, 0xEE);
  const Bytes ab = FromText("AB");
  // A shortfall is the capacity minus the size needed: AB takes four bytes, so 2 - 4 is -2. The
  // bytes that fit are stored and the rest stay 0xEE.
  EXPECT_EQ(plisk(kPliskCompress, 2, ab.data(), 2, out.data()), -2);
  EXPECT_EQ(out, (Bytes{0x04, 0x20, 0xEE, 0xEE, 0xEE, 0xEE}));

  // Capacity 0 needs no output buffer, so this call measures the size.
  EXPECT_EQ(plisk(kPliskCompress, 2, ab.data(), 0, nullptr), -4);

  const Bytes z = FromHex("04 20 43 10 21 02 10 20 00");
  std::fill(out.begin(), out.end(), 0xEE);
  EXPECT_EQ(plisk(kPliskExpand, static_cast<int>(z.size()), z.data(), 3, out.data()), 3 - 8);
  EXPECT_EQ(out, (Bytes{'A', 'B', 'A', 0xEE, 0xEE, 0xEE}));

  // A cut inside a long entry still stores exactly the prefix.
  const Bytes run(6000, 'r');
  const Bytes zr = Compress(run);
  Bytes big(4000, 0xEE);
  // The units before it give 2583 bytes and the next one has 1597, so the capacity ends 418 bytes
  // into that entry.
  EXPECT_EQ(plisk(kPliskExpand, static_cast<int>(zr.size()), zr.data(), 3001, big.data()),
            3001 - 6000);
  EXPECT_EQ(Bytes(big.begin(), big.begin() + 3001), Bytes(3001, 'r'));
  EXPECT_EQ(big[3001], 0xEE);
}

TEST(Plisk, RoundTrips) {
  std::vector<Bytes> inputs = {
      Bytes(1, 0),
      Bytes(100000, 'a'),           // units capped at 2047 bytes
      RandomBytes(1, 200000, 256),  // far more than 4096 distinct pairs: recycling
      RandomBytes(2, 60000, 4),     // heavy branching: the node pool runs out
      RandomBytes(3, 30000, 2),
      PseudoText(4, 300000),
  };
  // Run lengths go from 0 to 4999, so many pass the 2047-byte unit limit.
  Bytes runs;
  std::mt19937 rng(9);
  while (runs.size() < 150000) runs.insert(runs.end(), rng() % 5000, static_cast<uint8_t>(rng()));
  inputs.push_back(runs);
  Bytes all_bytes;
  // The first pass meets each byte value once; the later ones can reuse the pairs it defined.
  for (int r = 0; r < 3; ++r) {
    for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<uint8_t>(b));
  }
  inputs.push_back(all_bytes);
  for (const Bytes& in : inputs) ExpectRoundTrip(in);
}

TEST(Plisk, CompressedSizeNeverExceedsTwelveBitsPerByte) {
  const Bytes in = RandomBytes(5, 50000, 256);
  // Twelve bits per byte is 75000 bytes here, and three more leave room for the end code. A stream
  // that needed more would give a negative n.
  Bytes out(in.size() * 3 / 2 + 3);
  const int n = plisk(kPliskCompress, static_cast<int>(in.size()), in.data(),
                      static_cast<int>(out.size()), out.data());
  EXPECT_GT(n, 0);
  EXPECT_LE(n, static_cast<int>(out.size()));
}

// Expander streams built by hand: 3839 byte codes define every entry code
// 258..4095 in order, so the next step must recycle.
std::vector<int> FillDictionary(std::string* text) {
  std::vector<int> codes;
  for (int i = 0; i < 3839; ++i) {
    // The letters run from c to y, so they stay clear of the a, b and Q used around them. Only
    // byte codes are sent, so no entry refers to another.
    const char c = static_cast<char>('c' + i % 23);
    codes.push_back(ByteCode(c));
    *text += c;
  }
  return codes;
}

TEST(Plisk, RecyclingTakesTheOldestUnreferencedEntry) {
  // 'a' 'b' 258 defines 258 = ab and 259 = (b, 258); 258 stays referenced.
  std::vector<int> codes = {ByteCode('a'), ByteCode('b'), 258};
  std::string expect = "abab";
  std::string fill;
  std::vector<int> more = FillDictionary(&fill);
  more.resize(3836);  // 2 + 3836 = 3838 definitions
  fill.resize(3836);
  codes.insert(codes.end(), more.begin(), more.end());
  expect += fill;
  // Recycles 259 (not 258, which 260 refers to); 259 becomes (last, Q).
  codes.push_back(ByteCode('Q'));
  expect += "Q";
  // Recycles 260 = (258, c); 258 is still defined and means "ab".
  codes.push_back(258);
  // 260 held the last reference to 258, as 259 has already gone. The new 260, (Q, 258), takes it
  // up again.
  expect += "ab";
  // Recycles 261; 259 is the new entry.
  codes.push_back(259);
  // 259 first meant bab; now it is the last fill letter and Q.
  expect += fill.back();
  expect += "Q";
  codes.push_back(0);

  int n = 0;
  const Bytes out = Expand(Pack(codes), static_cast<int>(expect.size()), &n);
  ASSERT_EQ(n, static_cast<int>(expect.size()));
  EXPECT_EQ(out, FromText(expect));
}

TEST(Plisk, ARecycledCodeIsNoLongerDefined) {
  std::string text;
  std::vector<int> codes = FillDictionary(&text);
  std::vector<int> ok = codes;
  ok.push_back(259);  // recycles 258; 259 (second and third bytes) still stands
  ok.push_back(0);
  int n = 0;
  // 8000 is more than the 3841 bytes produced, so n is the true length.
  Expand(Pack(ok), 8000, &n);
  EXPECT_EQ(n, 3839 + 2);

  codes.push_back(258);  // the step recycles 258 itself
  const Bytes bad = Pack(codes);
  Bytes out(8000, 0);
  EXPECT_EQ(plisk(kPliskExpand, static_cast<int>(bad.size()), bad.data(), 8000, out.data()),
            kPliskCorrupt);
}

TEST(Plisk, DamagedStreamsAreRejectedWithoutOverrun) {
  const struct {
    const char* why;
    // In the case with 260, the codes before it define 258 and 259 only; 260 is the entry that
    // this very step would create, so it can't be read yet.
    std::vector<int> codes;
    std::string raw;  // used instead of codes when set
  } cases[] = {
      {"first code reserved", {257, 0}, ""},
      {"first code an entry", {258, 0}, ""},
      {"reserved code later", {0x42, 0x43, 257, 0}, ""},
      {"entry not yet defined", {0x42, 0x43, 258, 260, 0}, ""},
      {"entry far past the free list", {0x42, 4095}, ""},
      {"stray bits after the last code", {}, "04 20 43 10"},
      {"stray half byte", {}, "04 20 43 10 25"},
  };
  for (const auto& c : cases) {
    // Eight leftover zero bits pass as a cut end code, but 04 20 43 10 leaves 0x10. With 25 added,
    // the third code is 258 and a lone half byte of 5 remains.
    const Bytes in = c.raw.empty() ? Pack(c.codes) : FromHex(c.raw);
    Bytes out(64, 0xEE);
    EXPECT_EQ(plisk(kPliskExpand, static_cast<int>(in.size()), in.data(), 8, out.data()),
              kPliskCorrupt)
        << c.why;
    // The capacity given is 8, so the other 56 bytes must keep their fill.
    EXPECT_EQ(Bytes(out.begin() + 8, out.end()), Bytes(56, 0xEE)) << c.why;
  }
}

TEST(Plisk, ExplodingEntriesStopAtTheCapacity) {
  // Each code names the entry defined just before it, so lengths grow like
  // Fibonacci numbers: the full output would be astronomically long.
  std::vector<int> codes = {ByteCode('x'), ByteCode('x')};
  for (int c = 258; c < 4000; ++c) codes.push_back(c);
  const Bytes in = Pack(codes);
  Bytes out(1024 + 16, 0xEE);
  const int n = plisk(kPliskExpand, static_cast<int>(in.size()), in.data(), 1024, out.data());
  EXPECT_LT(n, 0);
  // The true shortfall is far too large for an int, yet the result must stay negative and distinct
  // from the corrupt code.
  EXPECT_NE(n, kPliskCorrupt);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 1024), Bytes(1024, 'x'));
  EXPECT_EQ(Bytes(out.begin() + 1024, out.end()), Bytes(16, 0xEE));
}

TEST(Plisk, BadArgumentsAreRefused) {
  uint8_t buf[4] = {};
  EXPECT_EQ(plisk(kPliskCompress, -1, buf, 4, buf), kPliskBadArgs);
  EXPECT_EQ(plisk(kPliskExpand, 4, buf, -1, buf), kPliskBadArgs);
  EXPECT_EQ(plisk(kPliskExpand, 4, nullptr, 4, buf), kPliskBadArgs);
  EXPECT_EQ(plisk(kPliskCompress, 4, buf, 4, nullptr), kPliskBadArgs);
  // Empty input may come with null pointers; the three bytes it needs are reported as 0 - 3.
  EXPECT_EQ(plisk(kPliskCompress, 0, nullptr, 0, nullptr), -3);
}

// ---------------------------------------------------------------------------
// A slow compressor written from the format rules alone: the dictionary as a
// map of strings, and the node pool counted as the compact trie's node count
// (indexed strings plus the longest common prefixes of neighbours in sorted
// order). Its codes must equal the real compressor's bit for bit.

class ReferenceCompressor {
 public:
  // Emits the longest match at each step and defines an entry from the previous and current codes.
  // Empty input gives 0 twice, which packs to the three zero bytes of the known stream.
  std::vector<int> Run(const Bytes& input) {
    in_ = std::string(input.begin(), input.end());
    // Filled downwards, because codes are taken from the back and 258 must come first.
    for (int c = 4095; c >= 258; --c) free_.push_back(c);
    std::vector<int> out;
    size_t pos = 0;
    auto [prev, prev_len] = Longest(pos);
    out.push_back(prev);
    size_t prev_start = pos;
    pos += prev_len;
    for (;;) {
      // Done before the next match is sought, so the recycled entry can't be chosen in this step;
      // the expander drops it at the same point.
      if (free_.empty()) Recycle();
      if (pos == in_.size()) {
        out.push_back(0);
        return out;
      }
      auto [cur, cur_len] = Longest(pos);
      const int e = free_.back();
      free_.pop_back();
      entry_[e] = Entry{prev, cur, 0, true, in_.substr(prev_start, prev_len + cur_len)};
      // An entry stands on its two parts, so they must not be recycled while it exists.
      Ref(prev);
      Ref(cur);
      queue_pos_[e] = queue_.insert(queue_.end(), e);
      // When two entries have the same text, the one already indexed keeps its place; the later
      // one is defined but never matched.
      if (!index_.count(entry_[e].text)) TryIndex(e);
      out.push_back(cur);
      prev = cur;
      prev_start = pos;
      prev_len = cur_len;
      pos += cur_len;
    }
  }

  // The counters let the test prove that its inputs reached the refusal and recycling paths.
  int refused() const { return refused_; }
  int recycled() const { return recycled_; }

 private:
  struct Entry {
    // refs counts the uses of this code as a part of other entries.
    int first = 0, second = 0, refs = 0;
    bool defined = false;
    std::string text;
  };
  static constexpr int kPool = 4656;

  // Lengthens the head while some indexed string starts with it. With AB and ABCD indexed, the
  // input ABCX records AB, passes ABC as a mere prefix, stops at ABCX and returns AB with length
  // 2.
  std::pair<int, size_t> Longest(size_t pos) const {
    if (pos == in_.size()) return {0, 0};
    const size_t avail = std::min<size_t>(2047, in_.size() - pos);
    int best = static_cast<uint8_t>(in_[pos]) + 1;
    size_t best_len = 1;
    for (size_t len = 2; len <= avail; ++len) {
      const std::string head = in_.substr(pos, len);
      auto it = index_.lower_bound(head);
      // lower_bound gives the first string not below head; if that one doesn't start with head,
      // none does, and no longer head can match.
      if (it == index_.end() || it->first.compare(0, len, head) != 0) break;
      if (it->first.size() == len) {
        best = it->second;
        best_len = len;
      }
    }
    return {best, best_len};
  }

  void Ref(int c) {
    // The first reference takes the entry out of the queue; byte codes are never counted.
    if (c >= 258 && entry_[c].refs++ == 0) queue_.erase(queue_pos_[c]);
  }
  void Unref(int c) {
    // Rejoins at the back, so age runs from the last release and not from the definition.
    if (c >= 258 && --entry_[c].refs == 0) queue_pos_[c] = queue_.insert(queue_.end(), c);
  }

  void Recycle() {
    const int v = queue_.front();
    queue_.pop_front();
    Unref(entry_[v].first);
    Unref(entry_[v].second);
    auto it = index_.find(entry_[v].text);
    // A refused or duplicate entry isn't what the index holds for its text, so nothing is removed
    // for it.
    if (it != index_.end() && it->second == v) Change(entry_[v].text, false);
    entry_[v].defined = false;
    free_.push_back(v);
    ++recycled_;
  }

  static std::string Lcp(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return a.substr(0, i);
  }

  bool IsNode(const std::string& s) const {
    // Single bytes don't count. With abc and abd indexed the nodes are abc, abd and their shared
    // ab; ac would add only itself, as its shared prefix is a.
    if (s.size() < 2) return false;
    auto l = lcps_.find(s);
    return index_.count(s) || (l != lcps_.end() && l->second > 0);
  }

  // Adds or removes s, keeping the neighbour prefixes and the node count current.
  void Change(const std::string& s, bool add, int code = 0) {
    auto it = index_.lower_bound(s);
    // On removal s itself is at it, so its right neighbour is one further.
    auto next = add ? it : std::next(it);
    const bool has_prev = it != index_.begin();
    const bool has_next = next != index_.end();
    std::vector<std::string> touched = {s};
    const std::string p = has_prev ? std::prev(it)->first : "";
    const std::string n = has_next ? next->first : "";
    if (has_prev && has_next) touched.push_back(Lcp(p, n));
    if (has_prev) touched.push_back(Lcp(p, s));
    if (has_next) touched.push_back(Lcp(s, n));
    std::sort(touched.begin(), touched.end());
    // Two prefixes can be the same string, which would otherwise be counted twice.
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    int before = 0;
    for (const auto& t : touched) before += IsNode(t);
    const int d = add ? 1 : -1;
    // Putting s between p and n replaces one neighbour pair by two, and removal does the reverse.
    // Adding abcx between abc and abd takes one ab away, adds abc and ab, and raises the node
    // count by one.
    if (has_prev && has_next) lcps_[Lcp(p, n)] -= d;
    if (has_prev) lcps_[Lcp(p, s)] += d;
    if (has_next) lcps_[Lcp(s, n)] += d;
    if (add) {
      index_[s] = code;
    } else {
      index_.erase(s);
    }
    int after = 0;
    for (const auto& t : touched) after += IsNode(t);
    nodes_ += after - before;
  }

  void TryIndex(int e) {
    const std::string& s = entry_[e].text;
    Change(s, true, e);
    // The node count is known only after the insertion, so one that goes over the limit is undone.
    // The entry stays defined and can be recycled, but is never matched.
    if (nodes_ > kPool) {
      Change(s, false);
      ++refused_;
    }
  }

  std::string in_;
  std::vector<Entry> entry_ = std::vector<Entry>(4096);
  std::vector<int> free_;
  // Unreferenced entries, the next to recycle in front. A list keeps the iterators in queue_pos_
  // valid when others are erased.
  std::list<int> queue_;
  std::vector<std::list<int>::iterator> queue_pos_ = std::vector<std::list<int>::iterator>(4096);
  std::map<std::string, int> index_;
  // How many neighbour pairs share each prefix. Counts that fall to zero stay in the map, so
  // IsNode tests the value.
  std::map<std::string, int> lcps_;
  int nodes_ = 0;
  int refused_ = 0;
  int recycled_ = 0;
};

TEST(Plisk, MatchesAnIndependentReferenceCompressor) {
  const struct {
    const char* what;
    Bytes in;
    bool exhausts_pool;
  } cases[] = {
      {"text", PseudoText(11, 60000), false},
      {"random bytes", RandomBytes(12, 40000, 256), false},
      {"four letters", RandomBytes(13, 60000, 4), true},
      {"two letters", RandomBytes(14, 40000, 2), true},
      {"long runs", Bytes(9000, 'q'), false},
  };
  for (const auto& c : cases) {
    ReferenceCompressor ref;
    const std::vector<int> expect = ref.Run(c.in);
    const Bytes z = Compress(c.in);
    EXPECT_EQ(z, Pack(expect)) << c.what;
    const std::vector<int> got = Codes(z);
    // The byte comparison above decides the match; this loop names the first code that differs.
    // Codes may lack the cut end code, hence both bounds.
    for (size_t i = 0; i < got.size() && i < expect.size(); ++i) {
      if (got[i] != expect[i]) {
        ADD_FAILURE() << c.what << ": code " << i << " is " << got[i] << ", expected " << expect[i];
        break;
      }
    }
    if (c.exhausts_pool) {
      EXPECT_GT(ref.refused(), 0) << c.what;
    }
    // Inputs of this size must use up the entry codes; the 9000-byte run is not held to that.
    if (c.in.size() > 20000) {
      EXPECT_GT(ref.recycled(), 0) << c.what;
    }
  }
}

}  // namespace
