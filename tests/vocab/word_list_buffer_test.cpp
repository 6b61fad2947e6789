/*
 * Checks how a word list is set up over bytes the caller holds in memory. The tests lay spellings
 * out one after another, each ended by a zero byte, and pass them to Initialize, which answers
 * with the number of words or with a negative code that tells the refusals apart. Optional offsets
 * choose where words start, and an optional map gives the sort order as word numbers. Get, Find
 * and Next then show that word numbers stay as loaded while the order runs through the map.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "fixtures/word_list_files.h"
#include "foundation/message_ids.h"
#include "vocab/word_list.h"

namespace word_list_buffer_test {

using fixtures::Count;
using fixtures::WordListBytes;

// Takes the bytes by non-const reference because Initialize can rewrite them in place; the string
// must outlive any use of the list.
int Init(Word_List& list, std::string& bytes, int options, int words = 0, const int32_t* offsets = nullptr,
         int map_bytes = 0, const void* map = nullptr) {
  return list.Initialize(static_cast<int>(bytes.size()), bytes.data(), options, words, offsets, map_bytes,
                         map, nullptr);
}

TEST(WordListBuffer, LastByteDecidesPlainScrambledOrRefused) {
  fixtures::LogCapture cap;
  std::string scrambled = fixtures::ScrambledWordListBytes({"one", "two"});
  ASSERT_NE(scrambled.substr(0, 3), "one");
  Word_List a("a", nullptr);
  ASSERT_EQ(Init(a, scrambled, 0), 2);
  EXPECT_STREQ(a.Get(0), "one");
  EXPECT_STREQ(a.Get(1), "two");
  // Looks at the caller's own string: the list was decoded there, not in a private copy, and now
  // ends in a plain terminator.
  EXPECT_EQ(scrambled.back(), '\0');

  // The extra byte follows the terminator of "one", so the buffer ends in neither accepted form.
  std::string bad = WordListBytes({"one"}) + '\2';
  Word_List b("b", nullptr);
  EXPECT_EQ(Init(b, bad, 0), -4);
  EXPECT_EQ(Count(cap, KDZAE0144W), 1);

  std::string empty;
  Word_List c("c", nullptr);
  // Size zero is a valid empty list, not a refusal. It still counts as initialised, which is why
  // the second call below gets -1.
  EXPECT_EQ(c.Initialize(0, empty.data(), kWlSorted, 0, nullptr, 0, nullptr, nullptr), 0);
  Word_ListIterator it;
  EXPECT_EQ(c.Find(it, "x"), -1);
  EXPECT_EQ(Init(c, empty, 0), -1) << "initialised once only";
}

TEST(WordListBuffer, RefusalsBeforeReadingTheBuffer) {
  std::string bytes = WordListBytes({"a"});
  Word_List list("r", nullptr);
  // All three calls use the same list, so the last one succeeds only if neither refusal left any
  // state behind.
  EXPECT_EQ(list.Initialize(2, nullptr, 0, 0, nullptr, 0, nullptr, nullptr), -2);
  EXPECT_EQ(Init(list, bytes, kWlWriteBack | kWlAppendable), -3);
  EXPECT_EQ(Init(list, bytes, 0), 1) << "refusals leave the list uninitialised";
}

TEST(WordListBuffer, MapSizes) {
  fixtures::LogCapture cap;
  std::string bytes = WordListBytes({"c", "a", "b"});
  // Entry width is the map size divided by the word count: 6 bytes for 3 words means 16 bits, 12
  // bytes means 32 bits, and 9 bytes gives 3, which is refused.
  const uint16_t narrow[] = {1, 2, 0};
  Word_List w16("w16", nullptr);
  ASSERT_EQ(Init(w16, bytes, 0, 0, nullptr, sizeof narrow, narrow), 3);
  EXPECT_TRUE(w16.mapped());
  // No option was passed; supplying a map is enough to make the list sorted.
  EXPECT_TRUE(w16.options() & kWlSorted);
  Word_ListIterator it;
  // Find returns the word number, not the place in the map: "c" sorts last but is still word 0.
  EXPECT_EQ(w16.Find(it, "c"), 0);
  EXPECT_EQ(w16.Find(it, "a"), 1);

  const int32_t wide[] = {1, 2, 0};
  Word_List w32("w32", nullptr);
  ASSERT_EQ(Init(w32, bytes, 0, 0, nullptr, sizeof wide, wide), 3);
  EXPECT_EQ(w32.Find(it, "b"), 2);

  const unsigned char three[9] = {};
  Word_List w24("w24", nullptr);
  EXPECT_EQ(Init(w24, bytes, 0, 0, nullptr, sizeof three, three), -5);
  EXPECT_EQ(Count(cap, KDZAE0145W), 1);
}

TEST(WordListBuffer, OffsetsAndMapEntriesThatIndexNothingAreRefused) {
  std::string bytes = WordListBytes({"ab", "c"});  // "ab\0c\0"
  struct Case {
    const char* what;
    std::vector<int32_t> offsets;  // empty: the list counts its words
    std::vector<int32_t> map;
    int words;
    int want;
  };
  // The buffer has 5 bytes, so offsets 0 to 4 lie inside it and 5 is the first one out. With two
  // words, map entries may only be 0 or 1. A word count of 0 lets the list count the spellings
  // itself.
  const Case cases[] = {
      {"good offsets", {3, 0}, {}, 2, 2},
      {"offset at the end", {0, 5}, {}, 2, -6},
      {"negative offset", {-1, 0}, {}, 2, -6},
      {"more words than spellings", {}, {}, 3, -6},
      {"map entry past the words", {}, {0, 2}, 0, -6},
      {"negative map entry", {}, {-1, 0}, 0, -6},
      {"good map", {}, {1, 0}, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::LogCapture cap;
    // Each case gets fresh bytes, since Initialize may write to them.
    std::string copy = bytes;
    Word_List list("chk", nullptr);
    const int got = Init(list, copy, 0, c.words, c.offsets.empty() ? nullptr : c.offsets.data(),
                         static_cast<int>(c.map.size() * 4), c.map.empty() ? nullptr : c.map.data());
    EXPECT_EQ(got, c.want);
    if (got < 0) {
      EXPECT_EQ(Count(cap, KDZAE0003W), 1) << fixtures::Dump(cap);
    }
  }
  std::string copy = bytes;
  const int32_t offsets[] = {3, 0};
  Word_List list("off", nullptr);
  // Offsets also set the numbering: word 0 starts at byte 3, "c", and word 1 at byte 0, "ab".
  ASSERT_EQ(Init(list, copy, 0, 2, offsets), 2);
  EXPECT_STREQ(list.Get(0), "c");
  EXPECT_STREQ(list.Get(1), "ab");
}

TEST(WordListBuffer, CheckOrderResortsThroughAMap) {
  fixtures::TraceLevels levels;
  levels.Set(Logfile::ENG, 1);
  fixtures::LogCapture cap;
  std::string bytes = WordListBytes({"b", "d", "a", "c"});
  Word_List list("chk", nullptr);
  ASSERT_EQ(Init(list, bytes, kWlSorted | kWlCheckOrder), 4);
  EXPECT_TRUE(list.mapped());
  // "b" and "d" are in order, so word 2, "a", is the first to sort below its predecessor.
  EXPECT_TRUE(fixtures::Traced(cap, ">> WARNING - Re-sorted old pool as 2-th word 'a' at 2 is out of order"))
      << fixtures::Dump(cap);
  list.Iterate();
  std::vector<std::string> order;
  for (int w = list.Next(); w >= 0; w = list.Next()) order.push_back(list.Get(w));
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d"}));
  Word_ListIterator it;
  // The spellings were not moved: the order a, b, c, d is the map 2, 0, 3, 1, and "c" keeps number
  // 3.
  EXPECT_EQ(list.Find(it, "c"), 3);

  // A new capture, so the line traced for the first list cannot upset the check that nothing was
  // re-sorted here.
  fixtures::LogCapture quiet;
  std::string sorted = WordListBytes({"a", "b"});
  Word_List ok("ok", nullptr);
  ASSERT_EQ(Init(ok, sorted, kWlSorted | kWlCheckOrder), 2);
  EXPECT_FALSE(ok.mapped());
  EXPECT_FALSE(fixtures::Traced(quiet, "Re-sorted"));
}

TEST(WordListBuffer, CheckOrderLeavesReservedFirstEntryInPlace) {
  std::string bytes = WordListBytes({"zz", "b", "a"});
  Word_List list("res", nullptr);
  // Only words 1 and 2 are sorted, giving 0, 2, 1. Without the reserved option "zz" would come
  // last.
  ASSERT_EQ(Init(list, bytes, kWlSorted | kWlCheckOrder | kWlReservedFirst), 3);
  list.Iterate();
  EXPECT_EQ(list.Next(), 0);
  EXPECT_EQ(list.Next(), 2);
  EXPECT_EQ(list.Next(), 1);
  Word_ListIterator it;
  EXPECT_EQ(list.Find(it, "zz"), 0) << "found last, outside the bisection";
}

}  // namespace word_list_buffer_test
