/*
 * Tests the sorting and selection templates and the orders that plug into them. An order is a type
 * whose static gt(context, x, y) says whether x belongs after y, and the context pointer given to
 * the template is handed on to it. Qsortd and Nbestd rearrange the records themselves; Qsorti and
 * Nbesti leave them in place and fill a second array that refers to them. Some tests compare with
 * the standard library, while others pin the exact places of equal keys, so a changed sequence of
 * steps can fail even when the result is sorted.
 */
#include "foundation/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

struct Keyed {
  int key;
  int id;
};

struct ByKey {
  static bool gt(const void*, const Keyed& x, const Keyed& y) { return x.key > y.key; }
};

// Gives each record its starting position as id, so that Ids can show after a sort where every
// record came from, even among equal keys.
std::vector<Keyed> Records(const std::vector<int>& keys) {
  std::vector<Keyed> r;
  for (int i = 0; i < static_cast<int>(keys.size()); ++i) r.push_back({keys[i], i});
  return r;
}

std::vector<int> Ids(const std::vector<Keyed>& r) {
  std::vector<int> ids;
  for (const Keyed& k : r) ids.push_back(k.id);
  return ids;
}

// A range of 0 asks for full 32-bit values. Any other range gives values from 0 to range - 1, so
// range 4 over 1000 elements must produce many ties.
std::vector<uint32_t> RandomValues(std::mt19937& rng, int n, uint32_t range) {
  std::vector<uint32_t> v(n);
  for (auto& x : v) x = range ? rng() % range : rng();
  return v;
}

TEST(Qsortd, SortsUnsignedValues) {
  std::vector<uint32_t> a = {3, 1, 2};
  Qsortd<U32Ascending>(nullptr, 3, a.data());
  EXPECT_EQ(a, (std::vector<uint32_t>{1, 2, 3}));

  // 0x80000000 and 0xFFFFFFFF are negative when read as signed, so a signed comparison would place
  // them before 0.
  std::vector<uint32_t> b = {0xFFFFFFFF, 7, 0, 0x80000000, 1};
  Qsortd<U32Ascending>(nullptr, 5, b.data());
  EXPECT_EQ(b, (std::vector<uint32_t>{0, 1, 7, 0x80000000, 0xFFFFFFFF}));
}

TEST(Qsortd, EmptyAndSingleElementArraysAreLeftAlone) {
  // The array pointer is null here, so a count of 0 must return before any element is read.
  Qsortd<U32Ascending>(nullptr, 0, static_cast<uint32_t*>(nullptr));
  uint32_t one = 42;
  Qsortd<U32Ascending>(nullptr, 1, &one);
  EXPECT_EQ(one, 42u);
}

TEST(Qsortd, MatchesStdSortOnManyShapes) {
  std::mt19937 rng(3);
  // The sizes 8, 9, 10 and 11 lie on both sides of the point where the insertion pass alone no
  // longer does the work.
  for (int n : {2, 8, 9, 10, 11, 17, 100, 1000, 65537}) {
    std::vector<std::vector<uint32_t>> inputs;
    inputs.push_back(RandomValues(rng, n, 0));
    inputs.push_back(RandomValues(rng, n, 4));  // many ties
    std::vector<uint32_t> sorted(n);
    for (int i = 0; i < n; ++i) sorted[i] = i;
    inputs.push_back(sorted);
    inputs.emplace_back(sorted.rbegin(), sorted.rend());
    inputs.push_back(std::vector<uint32_t>(n, 5));
    for (auto a : inputs) {
      auto expect = a;
      std::sort(expect.begin(), expect.end());
      Qsortd<U32Ascending>(nullptr, n, a.data());
      ASSERT_EQ(a, expect) << "n=" << n;
    }
  }
}

TEST(Qsortd, EqualKeysLandWhereTheStepsPutThem) {
  // Places of tied elements, worked out by following the steps one by one.
  const struct {
    std::vector<int> keys;
    std::vector<int> ids;
  } cases[] = {
      {{3, 1, 2, 1, 3, 2, 1, 3, 2, 1, 2, 3}, {6, 1, 3, 9, 10, 8, 5, 2, 7, 0, 4, 11}},
      {{5, 4, 3, 2, 1, 5, 4, 3, 2, 1}, {9, 4, 3, 8, 2, 7, 6, 1, 0, 5}},
      {{2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 0, 0, 2, 2, 1, 1, 2, 2, 1},
       {17, 16, 15, 14, 11, 10, 20, 21, 7, 6, 3, 2, 24, 22, 23, 19, 18, 12, 13, 0, 9, 8, 5, 4, 1}},
  };
  for (const auto& c : cases) {
    // In the first case key 1 sits at ids 1, 3, 6 and 9 and comes out as 6, 1, 3, 9: sorted, yet
    // not in input order. Another pivot or swap order could keep the keys sorted and still break
    // these lists.
    auto r = Records(c.keys);
    Qsortd<ByKey>(nullptr, static_cast<int>(r.size()), r.data());
    EXPECT_EQ(Ids(r), c.ids);
  }
}

TEST(Qsortd, ShortArraysKeepTiesInOrder) {
  // Nine elements or fewer go through the insertion pass only, which is stable.
  const std::vector<int> keys = {2, 1, 2, 0, 1, 2, 0, 1, 2};
  // Each prefix of keys is one input. For n = 4 the keys 2, 1, 2, 0 must give the ids 3, 1, 0, 2,
  // with the two 2s in their first order.
  for (int n = 2; n <= 9; ++n) {
    auto r = Records(std::vector<int>(keys.begin(), keys.begin() + n));
    auto expect = r;
    std::stable_sort(expect.begin(), expect.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    Qsortd<ByKey>(nullptr, n, r.data());
    EXPECT_EQ(Ids(r), Ids(expect)) << "n=" << n;
  }
}

TEST(Qinsert, SortsOnlyTheGivenRange) {
  std::vector<uint32_t> a = {9, 5, 4, 3, 8, 0};
  // The 9 in front and the 0 at the end lie outside the range; a sort of the whole array would
  // swap them to the other ends.
  Qinsert<U32Ascending>(nullptr, 1, 4, a.data());
  EXPECT_EQ(a, (std::vector<uint32_t>{9, 3, 4, 5, 8, 0}));
}

TEST(Qsortd, ContextReachesTheOrder) {
  struct Probe {
    static bool gt(const void* ctx, int x, int y) {
      // The context arrives as pointer to const, but the counter behind it is a plain int, so
      // casting the const away to count calls is allowed.
      ++*static_cast<int*>(const_cast<void*>(ctx));
      return x > y;
    }
  };
  int calls = 0;
  std::vector<int> a = {4, 3, 2, 1, 0, 9, 8, 7, 6, 5, 11, 10};
  Qsortd<Probe>(&calls, static_cast<int>(a.size()), a.data());
  EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
  EXPECT_GT(calls, 0);
}

TEST(SortOrders, ConstantTextsShortestFirst) {
  // Length decides before spelling, so c comes ahead of aa. Bytes are compared between texts of
  // equal length, which puts ab ahead of ba.
  std::vector<const char*> a = {"ba", "aa", "b", "ab", "c", "abc", ""};
  Qsortd<ShortTextFirst>(nullptr, static_cast<int>(a.size()), a.data());
  std::vector<std::string> got(a.begin(), a.end());
  EXPECT_EQ(got, (std::vector<std::string>{"", "b", "c", "aa", "ab", "ba", "abc"}));
}

TEST(SortOrders, TextsInByteOrder) {
  // Digits compare as bytes and not as numbers: pool10 precedes pool2 because 1 is below 2.
  // Capital P is below small p, so Pool leads.
  char s0[] = "pool2", s1[] = "Pool", s2[] = "pool10", s3[] = "\xe9t\xe9";
  std::vector<char*> a = {s0, s1, s2, s3};
  Qsortd<TextAscending>(nullptr, 4, a.data());
  EXPECT_EQ(a, (std::vector<char*>{s1, s2, s0, s3}));  // byte 0xE9 is above 'p'
}

TEST(SortOrders, PointersToUnsignedSortByValue) {
  uint32_t v[] = {30, 0xFFFFFFFF, 10, 20};
  std::vector<uint32_t*> p = {&v[0], &v[1], &v[2], &v[3]};
  Qsortd<U32PtrAscending>(nullptr, 4, p.data());
  EXPECT_EQ(p, (std::vector<uint32_t*>{&v[2], &v[3], &v[0], &v[1]}));
  EXPECT_EQ(v[0], 30u);  // values stay put
}

// Multiplies the strcmp result by the sign found through extra, so the same function sorts upwards
// with 1 and downwards with -1.
int CompareWords(const char* x, const char* y, const void* extra) {
  const int sign = *static_cast<const int*>(extra);
  return sign * std::strcmp(x, y);
}

TEST(SortOrders, WordIndicesBySpellingThroughTheContext) {
  const char text[] = "pear\0apple\0fig";
  // Each offset is where a zero-terminated word starts: pear with its end byte fills 0 to 4, apple
  // 5 to 10, and fig starts at 11.
  const int32_t offsets[] = {0, 5, 11};
  int ascending = 1;
  WordIndexContext ctx{offsets, text, &ascending, CompareWords};
  std::vector<int32_t> words = {0, 1, 2};
  Qsortd<WordIndexOrder>(&ctx, 3, words.data());
  EXPECT_EQ(words, (std::vector<int32_t>{1, 2, 0}));

  int descending = -1;  // the extra argument reaches the comparison
  ctx.extra = &descending;
  Qsortd<WordIndexOrder>(&ctx, 3, words.data());
  EXPECT_EQ(words, (std::vector<int32_t>{0, 2, 1}));
}

struct AltPhrase {
  int16_t words[6];
  int32_t first_frame;
  int32_t score;  // last field
};

TEST(SortOrders, AlternatePhrasesLargestLastFieldFirst) {
  std::vector<AltPhrase> a(3);
  a[0].score = 5;
  a[1].score = 9;
  a[2].score = 7;
  Qsortd<AltPhraseOrder<&AltPhrase::score>>(nullptr, 3, a.data());
  EXPECT_EQ(a[0].score, 9);
  EXPECT_EQ(a[1].score, 7);
  EXPECT_EQ(a[2].score, 5);
}

struct Stack {
  int32_t frame;
};
struct Sel {
  const Stack* stack;
  const Sel* pred;
  int32_t ordering;
};
// Follows pred without a null test, so each sorted entry needs a predecessor. root has none and
// therefore serves only as one.
int32_t PredFrame(const Sel* s) { return s->pred->stack->frame; }
int32_t OwnFrame(const Sel* s) { return s->stack->frame; }

TEST(SortOrders, SearchEntriesByPredecessorFrameThenFrameThenOrderingDescending) {
  const Stack s0{0}, s3{3}, s5{5}, s9{9};
  const Sel root{&s0, nullptr, 0}, mid{&s3, &root, 0};
  Sel e[] = {
      {&s9, &mid, 1},   // pred frame 3
      {&s5, &root, 2},  // pred frame 0, frame 5, ordering 2
      {&s9, &root, 7},  // pred frame 0, frame 9
      {&s5, &root, 4},  // pred frame 0, frame 5, ordering 4
  };
  std::vector<Sel*> p = {&e[0], &e[1], &e[2], &e[3]};
  // Predecessor frame 0 puts e[1], e[2] and e[3] ahead of e[0] with 3. Own frame 5 then beats 9,
  // and e[3] precedes e[1] because ordering 4 is larger than 2.
  Qsortd<SelPtrOrder<&PredFrame, &OwnFrame, &Sel::ordering>>(nullptr, 4, p.data());
  EXPECT_EQ(p, (std::vector<Sel*>{&e[3], &e[1], &e[2], &e[0]}));
}

struct LiaisonMap {
  const char* text;
  int32_t node;
};

TEST(SortOrders, LiaisonMapsByTableThenBytesUntilTheOtherTextEnds) {
  uint8_t table[256] = {};
  table[uint8_t{'z'}] = 1;  // 'z' texts go first, everything else after
  // Bytes a to y share the value 2 with 0xE0, so the table cannot separate them and unsigned byte
  // order decides: aa, ab, b, then 0xE0.
  for (int c = 'a'; c < 'z'; ++c) table[c] = 2;
  table[0xE0] = 2;
  LiaisonMap m[] = {{"ab", 0}, {"zz", 1}, {"b", 2}, {"\xe0", 3}, {"aa", 4}};
  std::vector<LiaisonMap*> p(5);
  Qsorti<LiaisonMapOrder<&LiaisonMap::text>>(table, 5, m, p.data());
  std::vector<int> nodes;
  for (auto* x : p) nodes.push_back(x->node);
  EXPECT_EQ(nodes, (std::vector<int>{1, 4, 0, 2, 3}));
  EXPECT_EQ(m[0].node, 0);  // records stay where they were

  // A text that begins with the other compares equal to it.
  using O = LiaisonMapOrder<&LiaisonMap::text>;
  const LiaisonMap a{"ab", 0}, ab{"abc", 1}, ac{"ac", 2};
  EXPECT_FALSE(O::gt(table, ab, a));
  EXPECT_FALSE(O::gt(table, a, ab));
  EXPECT_TRUE(O::gt(table, ac, ab));
}

struct LexMap {
  const char* text;
};

TEST(SortOrders, LexiconMapsByUnsignedBytes) {
  // The first byte 0xC3 is above z only as an unsigned value; as a signed char it would be
  // negative and sort first.
  LexMap m[] = {{"\xc3\xa9t\xc3\xa9"}, {"zoo"}, {"ant"}};
  std::vector<LexMap*> p(3);
  Qsorti<LexMapOrder<&LexMap::text>>(nullptr, 3, m, p.data());
  EXPECT_EQ(p, (std::vector<LexMap*>{&m[2], &m[1], &m[0]}));
}

struct SearchEntry {
  int32_t order;
};
struct DmStem {
  const int16_t* results;  // count in results[-1]
  const SearchEntry* sel;
};
// Takes the length from the element just before results. For r0 + 1 that element is 2, so the span
// is -1, 4; a pointer to the start of the array would read outside it.
std::span<const int16_t> StemResults(const DmStem& s) {
  return {s.results, static_cast<size_t>(s.results[-1])};
}
int32_t StemTie(const DmStem& s) { return s.sel->order; }

TEST(SortOrders, DetailedMatchStemsBySequenceThenLengthThenEntry) {
  const int16_t r0[] = {2, -1, 4}, r1[] = {3, -1, 4, 0}, r2[] = {1, -2}, r3[] = {2, -1, 4};
  const SearchEntry e5{5}, e2{2};
  std::vector<DmStem> s = {{r0 + 1, &e5}, {r1 + 1, &e5}, {r2 + 1, &e5}, {r3 + 1, &e2}};
  Qsortd<DmStemOrder<&StemResults, &StemTie>>(nullptr, 4, s.data());
  EXPECT_EQ(s[0].results, r2 + 1);  // -2 < -1
  EXPECT_EQ(s[1].results, r3 + 1);  // equal to r0, smaller entry field
  EXPECT_EQ(s[2].results, r0 + 1);  // prefix of r1: shorter first
  EXPECT_EQ(s[3].results, r1 + 1);
}

struct VocWord {
  uint32_t id;
  uint16_t spelling_len;
  uint16_t reserved;
  const char* spelling;
};

TEST(SortOrders, VocabularyWordIndexFormLeavesRecordsInPlace) {
  VocWord w[] = {{10, 1, 0, "b"}, {11, 1, 0, "a"}, {12, 1, 0, "c"}};
  // Filled with -1, which is no valid position, so a slot the sort fails to write shows up in the
  // comparison.
  int idx[3] = {-1, -1, -1};
  Qsorti<VocWordOrder<&VocWord::spelling>>(nullptr, 3, w, idx);
  EXPECT_EQ(std::vector<int>(idx, idx + 3), (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(w[0].id, 10u);
  EXPECT_EQ(w[1].id, 11u);

  VocWord* p[3];
  Qsorti<VocWordOrder<&VocWord::spelling>>(nullptr, 3, w, p);
  EXPECT_EQ(p[0], &w[1]);
  EXPECT_EQ(p[2], &w[2]);
}

struct FmScore {
  int32_t first;
  int32_t second;
};

TEST(SortOrders, FastMatchScoresByFirstFieldAndTraceByLow16Descending) {
  // The first record has a large positive whole value but a low half of -1. Ordering by whole
  // values would give 2, 0, 1 instead of the expected 1, 2, 0.
  std::vector<FmScore> s = {{5, 0x0001FFFF}, {-3, 0x00000005}, {2, 0x7FFF0002}};
  auto direct = s;
  Qsortd<FmScoreOrder<&FmScore::first>>(nullptr, 3, direct.data());
  EXPECT_EQ(direct[0].first, -3);
  EXPECT_EQ(direct[2].first, 5);

  // Low halves: -1, 5, 2 -> larger first.
  int idx[3];
  Qsorti<FmScoreTraceOrder<&FmScore::second>>(nullptr, 3, s.data(), idx);
  EXPECT_EQ(std::vector<int>(idx, idx + 3), (std::vector<int>{1, 2, 0}));
}

TEST(PrologEpilog, PointersAndIndicesRoundTrip) {
  double a[5] = {};
  double* p[5];
  prolog(5, a, p);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p[i], &a[i]);
  // The swap plays the part of a sort. epilog turns each pointer back into its position in a, so
  // p[0], now at a[4], yields 4.
  std::swap(p[0], p[4]);
  int idx[5];
  epilog(5, a, p, idx);
  EXPECT_EQ(std::vector<int>(idx, idx + 5), (std::vector<int>{4, 1, 2, 3, 0}));
}

TEST(Qsorti, IndexFormAgreesWithPointerForm) {
  std::mt19937 rng(8);
  for (int n : {5, 9, 10, 300}) {
    auto r = Records(std::vector<int>(n));
    // Keys run from 0 to 6, so 300 records must tie. Both forms have to break ties alike, or the
    // indices would differ from those epilog derives from the pointers.
    for (auto& x : r) x.key = static_cast<int>(rng() % 7);
    std::vector<Keyed*> p(n);
    std::vector<int> idx(n), from_ptr(n);
    Qsorti<ByKey>(nullptr, n, r.data(), p.data());
    Qsorti<ByKey>(nullptr, n, static_cast<const Keyed*>(r.data()), idx.data());
    epilog(n, r.data(), p.data(), from_ptr.data());
    EXPECT_EQ(idx, from_ptr) << n;
    for (int i = 0; i + 1 < n; ++i) EXPECT_LE(r[idx[i]].key, r[idx[i + 1]].key);
  }
}

// Puts the score in the high half and the word in the low half: score -4 with word 1 becomes
// 0xFFFC0001. An order that compared this as unsigned would rank -4 above 30.
uint32_t Packed(int16_t score, uint16_t word) {
  return static_cast<uint32_t>(static_cast<uint16_t>(score)) << 16 | word;
}

struct WfmScore {
  uint32_t packed;
};

TEST(Nbestd, KeepsTheBestK) {
  std::vector<WfmScore> w;
  const int16_t scores[] = {10, -4, 30, 20, 7, 1};
  for (int i = 0; i < 6; ++i) w.push_back({Packed(scores[i], static_cast<uint16_t>(i))});
  Nbestd<WfmScoreOrder<&WfmScore::packed>>(3, 6, w.data());
  std::vector<int> best;
  // The shift brings the score down and the cast restores its sign, so 0xFFFC reads as -4 again.
  for (int i = 0; i < 3; ++i) best.push_back(static_cast<int16_t>(w[i].packed >> 16));
  std::sort(best.begin(), best.end());
  EXPECT_EQ(best, (std::vector<int>{10, 20, 30}));
}

TEST(Nbestd, NothingMovesWhenKCoversTheArray) {
  std::vector<uint32_t> a = {5, 1, 4, 2, 3, 9, 0};
  const auto before = a;
  Nbestd<U32Ascending>(7, 7, a.data());
  EXPECT_EQ(a, before);
  Nbestd<U32Ascending>(10, 7, a.data());
  EXPECT_EQ(a, before);
}

TEST(Nbestd, BestKAgreesWithFullSortForManyShapes) {
  std::mt19937 rng(21);
  for (int n : {1, 5, 6, 12, 40, 1000}) {
    for (int k : {0, 1, 2, 5, n / 2, n - 1, n}) {
      // For n = 1 the list offers k = 2 and k = 5, and begin() + k would run past the end of the
      // vectors.
      if (k < 0 || k > n) continue;
      for (uint32_t range : {0u, 3u}) {
        auto a = RandomValues(rng, n, range);
        auto sorted = a;
        std::sort(sorted.begin(), sorted.end());
        Nbestd<U32Ascending>(k, n, a.data());
        // Selection settles which values fill the first k places but not their order there, so the
        // head is sorted before the comparison.
        auto head = std::vector<uint32_t>(a.begin(), a.begin() + k);
        std::sort(head.begin(), head.end());
        EXPECT_EQ(head, std::vector<uint32_t>(sorted.begin(), sorted.begin() + k)) << n << "/" << k;
        std::sort(a.begin(), a.end());
        EXPECT_EQ(a, sorted);  // still a permutation
      }
    }
  }
}

TEST(Nbestd, EqualKeysLandWhereTheStepsPutThem) {
  auto r = Records({3, 1, 2, 1, 3, 2, 1, 3, 2, 1, 2, 3});
  Nbestd<ByKey>(4, static_cast<int>(r.size()), r.data());
  EXPECT_EQ(Ids(r), (std::vector<int>{9, 1, 6, 3, 10, 8, 5, 7, 0, 4, 2, 11}));

  // The first five ids below, 5, 7, 9, 8 and 6, carry the keys 4, 2, 0, 1 and 3: the five
  // smallest, left unsorted.
  auto s = Records({9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9, 8, 7, 6, 5});
  Nbestd<ByKey>(5, static_cast<int>(s.size()), s.data());
  EXPECT_EQ(Ids(s), (std::vector<int>{5, 7, 9, 8, 6, 14, 4, 0, 3, 2, 10, 11, 12, 13, 1}));
}

TEST(Nbesti, PointersToTheBestKLeaveTheArrayAlone) {
  uint32_t v[] = {50, 10, 40, 20, 30, 60, 0};
  uint32_t* p[7];
  Nbesti<U32Ascending>(2, 7, v, p);
  // The two pointers may come in either order, so their values are copied and sorted before the
  // check.
  std::vector<uint32_t> best = {*p[0], *p[1]};
  std::sort(best.begin(), best.end());
  EXPECT_EQ(best, (std::vector<uint32_t>{0, 10}));
  EXPECT_EQ(v[0], 50u);
}

}  // namespace
