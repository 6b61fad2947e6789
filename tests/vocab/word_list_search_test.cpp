/*
 * Checks how words are looked up and walked in lists that are sorted, mapped or unsorted. Find
 * with a spelling starts a new search and records its outcome in the iterator; Find with null
 * continues from there, so the order of calls on one iterator matters. Sorted lists are bisected,
 * with reserved first and extra last entries left out, while unsorted ones are scanned. The
 * results are word numbers, which differ from sort positions once a map is in use.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/word_list_files.h"
#include "vocab/word_list.h"

namespace word_list_search_test {

using fixtures::WordListBytes;

// A buffer list over spellings; the bytes live as long as the list.
struct BufferList {
  // The extra spelling only matters together with kWlExtraLast. The result is kept so that a test
  // can assert on it, which a constructor cannot do.
  BufferList(const std::vector<std::string>& words, int options, const char* extra = nullptr)
      : bytes(WordListBytes(words)), list("test", nullptr) {
    result = list.Initialize(static_cast<int>(bytes.size()), bytes.data(), options, 0, nullptr, 0,
                             nullptr, extra);
  }
  // Must stay declared before list: members are destroyed in reverse order, so the bytes are still
  // there when the list goes.
  std::string bytes;
  Word_List list;
  int result;
};

TEST(WordListSearch, SortedDuplicatesContinueThenWrap) {
  BufferList b({"a", "b", "b", "c"}, kWlSorted);
  ASSERT_EQ(b.result, 4);
  Word_ListIterator it;
  EXPECT_EQ(b.list.Find(it, "b"), 1);
  EXPECT_EQ(it.first_match, 1);
  // After 1 comes the second "b" at 2, then -1 for the end of the run. The next call wraps to
  // first_match and the cycle repeats.
  const int want[] = {2, -1, 1, 2, -1};
  for (int w : want) EXPECT_EQ(b.list.Find(it, nullptr), w);
}

TEST(WordListSearch, SortedFindsFirstOfManyEqualsWhereverBisectionLands) {
  // Bisection first lands inside the run of equal spellings.
  BufferList b({"a", "m", "m", "m", "m", "m", "z"}, kWlSorted);
  Word_ListIterator it;
  // Of the seven entries the middle one is 3, already an "m", so the search has to work back to
  // the start of the run at 1.
  EXPECT_EQ(b.list.Find(it, "m"), 1);
  for (int w = 2; w <= 5; ++w) EXPECT_EQ(b.list.Find(it, nullptr), w);
  EXPECT_EQ(b.list.Find(it, nullptr), -1);
}

TEST(WordListSearch, MissLeavesInsertionPoint) {
  BufferList b({"b", "d", "f"}, kWlSorted);
  struct Case {
    const char* sought;
    int position;
  };
  // The position is the number of words that sort before the one sought: "c" follows only "b", so
  // 1. Anything beyond "f" gives 3, the word count, which is where an Add at the end would go.
  const Case cases[] = {{"a", 0}, {"c", 1}, {"e", 2}, {"g", 3}, {"zz", 3}};
  for (const Case& c : cases) {
    Word_ListIterator it;
    EXPECT_EQ(b.list.Find(it, c.sought), -1) << c.sought;
    EXPECT_EQ(it.position, c.position) << c.sought;
    EXPECT_TRUE(it.wrapped);
    EXPECT_EQ(b.list.Find(it, nullptr), -1) << "a miss never continues";
  }
}

TEST(WordListSearch, ReservedEmptyWordIsFoundOnlyByEmptySpelling) {
  // Word 0 is "" and outside the sort order; the rest is sorted.
  BufferList b({"a", "b", "c"}, kWlReservedFirst | kWlEmptyFirst | kWlSorted);
  // Three spellings from the buffer plus the empty word that kWlEmptyFirst puts in front.
  ASSERT_EQ(b.result, 4);
  EXPECT_STREQ(b.list.Get(0), "");
  Word_ListIterator it;
  EXPECT_EQ(b.list.Find(it, ""), 0);
  EXPECT_EQ(it.first_match, 0);
  // The sorted part runs from 1 to 3, and "" would belong before "a" at 1. Word 0 is matched
  // separately and does not move the position.
  EXPECT_EQ(it.position, 1) << "position stays at the insertion point";
  const char* words[] = {"a", "b", "c"};
  for (int i = 0; i < 3; ++i) {
    Word_ListIterator w;
    EXPECT_EQ(b.list.Find(w, words[i]), i + 1);
    // A position of 0 would let a later insertion push in ahead of the reserved word.
    EXPECT_GE(w.position, 1);
  }
}

TEST(WordListSearch, ExtraLastEntryIsOutsideTheBisection) {
  BufferList b({"a", "b"}, kWlSorted | kWlExtraLast, "c");
  ASSERT_EQ(b.result, 3);
  EXPECT_STREQ(b.list.Get(2), "c");
  Word_ListIterator it;
  // Only words 0 and 1 are searched, so the extra word 2 can be reached by number but not by
  // spelling.
  EXPECT_EQ(b.list.Find(it, "c"), -1);
  EXPECT_EQ(b.list.Find(it, "b"), 1);
}

TEST(WordListSearch, UnsortedScansInWordOrder) {
  BufferList b({"z", "a", "z"}, 0);
  Word_ListIterator it;
  EXPECT_EQ(b.list.Find(it, "z"), 0);
  // Position 1 holds "a", so the call gives up although word 2 is another "z".
  EXPECT_EQ(b.list.Find(it, nullptr), -1) << "only the next position is looked at";
  EXPECT_EQ(b.list.Find(it, "a"), 1);
  EXPECT_EQ(b.list.Find(it, "q"), -1);
  EXPECT_EQ(it.position, 3);
}

TEST(WordListSearch, CaseInsensitiveFindAndExactPrefixFindList) {
  // Mapped through a 32-bit map: word numbers in caseless sort order.
  std::vector<std::string> words = {"abc", "ABD", "aa", "abx", "b", "ab"};
  std::string bytes = WordListBytes(words);
  const int32_t map[] = {2, 5, 0, 1, 3, 4};  // aa ab abc ABD abx b
  Word_List list("ci", nullptr);
  // The map alone makes the list sorted. It has to follow caseless order, as the bisection
  // compares that way.
  ASSERT_EQ(list.Initialize(static_cast<int>(bytes.size()), bytes.data(), kWlCaseless, 0, nullptr,
                            sizeof map, map, nullptr),
            6);
  ASSERT_TRUE(list.mapped());
  Word_ListIterator it;
  EXPECT_EQ(list.Find(it, "aBd"), 1);
  // The walk compares bytes exactly and stops at the first entry that
  // differs: "ABD" ends it, so "abx" is not reached either.
  growable_array<int> out(0, 8);
  list.FindList("ab", out);
  ASSERT_EQ(out.size(), 2);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[1], 0);
  growable_array<int> upper(0, 8);
  list.FindList("AB", upper);
  EXPECT_EQ(upper.size(), 0) << "caseless search lands on \"ab\", which differs from \"AB\"";
}

TEST(WordListSearch, FindListAnswersOnlyMappedLists) {
  BufferList plain({"ab", "abc"}, kWlSorted);
  growable_array<int> out(0, 8);
  // A marker already in the array: a size that stays 1 shows that FindList neither adds to the
  // output nor clears it.
  out.append(42);
  plain.list.FindList("ab", out);
  EXPECT_EQ(out.size(), 1);

  Word_List pool("pool", nullptr);
  ASSERT_EQ(pool.Initialize(4, 64, kWlAppendable | kWlSorted), 0);
  Word_ListIterator it;
  for (const char* s : {"bb", "a", "ba", "c"}) pool.Add(it, s);
  growable_array<int> all(0, 8);
  // An empty prefix matches each entry, so the whole list comes back in sort order: a, ba, bb, c
  // as words 1, 2, 0, 3.
  pool.FindList("", all);
  ASSERT_EQ(all.size(), 4);
  const int want[] = {1, 2, 0, 3};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(all[i], want[i]);
}

TEST(WordListSearch, GetIterateNextAndAll) {
  BufferList b({"x", "y"}, 0);
  EXPECT_EQ(b.list.Get(-1), nullptr);
  EXPECT_EQ(b.list.Get(2), nullptr);
  EXPECT_STREQ(b.list.Get(1), "y");
  EXPECT_EQ(b.list.Iterate(), 2);
  EXPECT_EQ(b.list.Next(), 0);
  EXPECT_EQ(b.list.Next(), 1);
  EXPECT_EQ(b.list.Next(), -1);
  // Next stays at the end until Iterate starts the walk again.
  EXPECT_EQ(b.list.Next(), -1);
  b.list.Iterate();
  EXPECT_EQ(b.list.Next(), 0);
  const char* const* all = nullptr;
  ASSERT_EQ(b.list.All(&all), 2);
  EXPECT_STREQ(all[0], "x");
  EXPECT_STREQ(all[1], "y");
}

TEST(WordListSearch, NextFollowsTheMap) {
  Word_List list("pool", nullptr);
  ASSERT_EQ(list.Initialize(4, 64, kWlAppendable | kWlSorted), 0);
  Word_ListIterator it;
  for (const char* s : {"c", "a", "b"}) list.Add(it, s);
  list.Iterate();
  // Sort order a, b, c gives words 1, 2, 0.
  EXPECT_EQ(list.Next(), 1);
  EXPECT_EQ(list.Next(), 2);
  EXPECT_EQ(list.Next(), 0);
  EXPECT_EQ(list.Next(), -1);
}

TEST(WordListSearch, UninitialisedListFindsNothing) {
  Word_List list("none", nullptr);
  Word_ListIterator it;
  // A list that was never initialised answers like an empty one.
  EXPECT_EQ(list.Find(it, "a"), -1);
  EXPECT_EQ(list.count(), 0);
}

}  // namespace word_list_search_test
