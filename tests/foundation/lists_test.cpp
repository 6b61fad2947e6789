/*
 * Checks three growable lists: strings, 16-bit values and 32-bit values. They share one protocol,
 * in which Initialize sets the starting capacity, Add returns 0 or -1, and Clear empties the list
 * but leaves it ready for more. List gives null while there are no members. Member takes an index
 * outside the list and answers with a fixed value: null for strings, -1 for short values and 0 for
 * long ones. The string list also keeps its characters in a pool that grows apart from the pointer
 * array.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "foundation/long_list.h"
#include "foundation/short_list.h"
#include "foundation/str_list.h"

namespace {

// Copies the members out for comparison. List is null for an empty list, but Size is then 0 and
// the pointer is not read.
std::vector<std::string> Contents(const StrLst& l) {
  std::vector<std::string> out;
  const char* const* items = l.List();
  for (int i = 0; i < l.Size(); ++i) out.emplace_back(items[i]);
  return out;
}

TEST(StrLst, AddBeforeInitializeFails) {
  StrLst l;
  EXPECT_EQ(l.Add("x"), -1);
  EXPECT_EQ(l.Size(), 0);
  EXPECT_EQ(l.List(), nullptr);
}

TEST(StrLst, ZeroCapacityStaysUninitialised) {
  StrLst l;
  // Capacity 0 is accepted with 0 as the result, yet the list cannot take members, so success here
  // does not mean that Add will work.
  EXPECT_EQ(l.Initialize(0, 10), 0);
  EXPECT_EQ(l.Add("x"), -1);
}

TEST(StrLst, EmptyListHasNoMembersOrList) {
  StrLst l;
  ASSERT_EQ(l.Initialize(4, 8), 0);
  EXPECT_EQ(l.List(), nullptr);
  EXPECT_EQ(l.Member(0), nullptr);
}

TEST(StrLst, GrowsArrayAndPoolAndKeepsOrder) {
  // Average length 0: the very first Add must grow the pool.
  for (int avg : {0, 1, 64}) {
    SCOPED_TRACE(avg);
    StrLst l;
    ASSERT_EQ(l.Initialize(1, avg), 0);
    std::vector<std::string> want;
    for (int i = 0; i < 200; ++i) {
      // The lengths vary so that strings meet the end of the pool at different offsets. Members
      // stored earlier must stay valid when either the pool or the pointer array moves.
      want.push_back("name-" + std::string(static_cast<size_t>(i % 17), 'x') + std::to_string(i));
      ASSERT_EQ(l.Add(want.back().c_str()), 0);
    }
    EXPECT_EQ(l.Size(), 200);
    EXPECT_EQ(Contents(l), want);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(l.Member(i), want[static_cast<size_t>(i)]);
  }
}

// Adding one of the list's own strings while the pool has to grow: the copy
// must be taken before the old pool is released.
TEST(StrLst, AddOfOwnMemberSurvivesPoolGrowth) {
  StrLst l;
  ASSERT_EQ(l.Initialize(4, 2), 0);  // 8-byte pool
  ASSERT_EQ(l.Add("abcdef"), 0);
  ASSERT_EQ(l.Add(l.Member(0)), 0);  // needs 14 bytes
  // The third copy brings the need to 21 bytes, so a source inside the pool is tried again after
  // the pool has grown.
  ASSERT_EQ(l.Add(l.Member(1)), 0);
  ASSERT_EQ(l.Add(l.List()[2]), 0);
  EXPECT_EQ(Contents(l), (std::vector<std::string>(4, "abcdef")));
}

// A string kept across Clear lies where the next Add writes.
TEST(StrLst, AddOfStringKeptAcrossClearCopiesItWhole) {
  StrLst l;
  ASSERT_EQ(l.Initialize(4, 16), 0);
  ASSERT_EQ(l.Add("x"), 0);
  ASSERT_EQ(l.Add("overlapping"), 0);
  const char* kept = l.Member(1);
  ASSERT_EQ(l.Clear(), 0);
  // "x" and its terminator take two bytes, so kept starts at offset 2 while the copy goes to
  // offset 0. The 12 bytes overlap, and the copy must handle that.
  ASSERT_EQ(l.Add(kept), 0);
  EXPECT_EQ(Contents(l), (std::vector<std::string>{"overlapping"}));
}

TEST(StrLst, EmptyStringIsAMember) {
  StrLst l;
  ASSERT_EQ(l.Initialize(2, 0), 0);
  ASSERT_EQ(l.Add(""), 0);
  ASSERT_EQ(l.Add("b"), 0);
  EXPECT_EQ(Contents(l), (std::vector<std::string>{"", "b"}));
}

TEST(StrLst, MemberOutsideTheListIsNull) {
  StrLst l;
  ASSERT_EQ(l.Initialize(2, 4), 0);
  ASSERT_EQ(l.Add("a"), 0);
  EXPECT_STREQ(l.Member(0), "a");
  EXPECT_EQ(l.Member(1), nullptr);
  EXPECT_EQ(l.Member(-1), nullptr);
  // The largest index shows that the bounds check itself must not overflow.
  EXPECT_EQ(l.Member(INT_MAX), nullptr);
}

TEST(StrLst, ClearEmptiesAndListIsReusable) {
  StrLst l;
  ASSERT_EQ(l.Initialize(2, 4), 0);
  for (const char* s : {"one", "two", "three"}) ASSERT_EQ(l.Add(s), 0);
  EXPECT_EQ(l.Clear(), 0);
  EXPECT_EQ(l.Size(), 0);
  EXPECT_EQ(l.List(), nullptr);
  ASSERT_EQ(l.Add("four"), 0);
  EXPECT_EQ(Contents(l), (std::vector<std::string>{"four"}));
}

TEST(StrLst, InitializeAgainDropsContents) {
  StrLst l;
  ASSERT_EQ(l.Initialize(2, 4), 0);
  ASSERT_EQ(l.Add("old"), 0);
  // A second Initialize replaces the first, and the old members are gone without a Clear.
  ASSERT_EQ(l.Initialize(3, 2), 0);
  EXPECT_EQ(l.Size(), 0);
  ASSERT_EQ(l.Add("new"), 0);
  EXPECT_EQ(Contents(l), (std::vector<std::string>{"new"}));
}

TEST(StrLst, BadArgumentsAreRefused) {
  StrLst l;
  EXPECT_EQ(l.Initialize(-1, 4), -1);
  // The pool size is the product of the two arguments, which is far beyond an int, so it must be
  // refused rather than wrapped to a small number.
  EXPECT_EQ(l.Initialize(INT_MAX, INT_MAX), -1);
  EXPECT_EQ(l.Add("x"), -1);
  ASSERT_EQ(l.Initialize(1, 1), 0);
  EXPECT_EQ(l.Add(nullptr), -1);
  // A refused null must leave the count alone.
  EXPECT_EQ(l.Size(), 0);
}

TEST(ShortLst, AddBeforeInitializeFailsAndLeavesListEmpty) {
  ShortLst l;
  EXPECT_EQ(l.Add(7), -1);
  EXPECT_EQ(l.Size(), 0);
  EXPECT_EQ(l.List(), nullptr);
  EXPECT_EQ(l.Initialize(0), 0);
  EXPECT_EQ(l.Add(7), -1);
  // A negative capacity is an error, unlike 0 above, and in both cases the list stays unusable.
  EXPECT_EQ(l.Initialize(-3), -1);
  EXPECT_EQ(l.Add(7), -1);
}

TEST(ShortLst, GrowsByDoublingAndKeepsValues) {
  ShortLst l;
  ASSERT_EQ(l.Initialize(2), 0);
  for (int16_t v : {10, -20, 30}) ASSERT_EQ(l.Add(v), 0);
  ASSERT_EQ(l.Size(), 3);
  const int16_t* p = l.List();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::vector<int16_t>(p, p + 3), (std::vector<int16_t>{10, -20, 30}));

  ShortLst big;
  ASSERT_EQ(big.Initialize(1), 0);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(big.Add(static_cast<int16_t>(i - 500)), 0);
  // The element at 499 is -1, the same value Member gives outside the list, so callers must
  // compare the index with Size to tell them apart.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(big.Member(i), i - 500);
}

TEST(ShortLst, MemberIsMinusOneOutsideTheList) {
  ShortLst l;
  EXPECT_EQ(l.Member(0), -1);
  ASSERT_EQ(l.Initialize(4), 0);
  EXPECT_EQ(l.Member(0), -1);
  ASSERT_EQ(l.Add(5), 0);
  EXPECT_EQ(l.Member(0), 5);
  EXPECT_EQ(l.Member(1), -1);
  EXPECT_EQ(l.Member(-1), -1);
}

TEST(ShortLst, SetOverwritesOnlyInsideTheList) {
  ShortLst l;
  ASSERT_EQ(l.Initialize(4), 0);
  // Set does not extend the list: capacity is 4 here, but with no members index 0 is already
  // outside.
  EXPECT_EQ(l.Set(0, 1), -1);
  for (int16_t v : {1, 2, 3}) ASSERT_EQ(l.Add(v), 0);
  EXPECT_EQ(l.Set(3, 9), -1);
  EXPECT_EQ(l.Set(-1, 9), -1);
  EXPECT_EQ(l.Set(2, 9), 0);
  EXPECT_EQ(l.Member(2), 9);
  EXPECT_EQ(l.Size(), 3);
}

TEST(ShortLst, ClearKeepsStorageUsable) {
  ShortLst l;
  ASSERT_EQ(l.Initialize(1), 0);
  ASSERT_EQ(l.Add(1), 0);
  ASSERT_EQ(l.Add(2), 0);
  EXPECT_EQ(l.Clear(), 0);
  EXPECT_EQ(l.Size(), 0);
  EXPECT_EQ(l.List(), nullptr);
  ASSERT_EQ(l.Add(3), 0);
  EXPECT_EQ(l.Member(0), 3);
}

TEST(LongLst, MemberIsZeroOutsideTheList) {
  LongLst l;
  EXPECT_EQ(l.Member(0), 0);
  EXPECT_EQ(l.Add(1), -1);
  ASSERT_EQ(l.Initialize(1), 0);
  ASSERT_EQ(l.Add(-7), 0);
  ASSERT_EQ(l.Add(INT32_MAX), 0);
  EXPECT_EQ(l.Member(0), -7);
  EXPECT_EQ(l.Member(1), INT32_MAX);
  // A stored 0 looks the same as this answer, so Size has to decide whether an index is valid.
  EXPECT_EQ(l.Member(2), 0);
  EXPECT_EQ(l.Member(-1), 0);
  EXPECT_EQ(l.Clear(), 0);
  EXPECT_EQ(l.Member(0), 0);
  EXPECT_EQ(l.List(), nullptr);
}

TEST(LongLst, SortOrdersBySignedValue) {
  struct Case {
    std::vector<int32_t> in, want;
  };
  // The case with both extremes catches a comparison by subtraction, which overflows for INT32_MIN
  // and INT32_MAX, and an unsigned one, which would put -1 last.
  const Case cases[] = {
      {{5, -3, 5, 0}, {-3, 0, 5, 5}},
      {{INT32_MAX, INT32_MIN, 0, -1, 1}, {INT32_MIN, -1, 0, 1, INT32_MAX}},
      {{3, 2, 1}, {1, 2, 3}},
      {{42}, {42}},
  };
  for (const Case& c : cases) {
    LongLst l;
    ASSERT_EQ(l.Initialize(1), 0);
    for (int32_t v : c.in) ASSERT_EQ(l.Add(v), 0);
    l.Sort();
    EXPECT_EQ(std::vector<int32_t>(l.List(), l.List() + l.Size()), c.want);
  }
  // Sorting a list that was not even initialised must do nothing.
  LongLst empty;
  empty.Sort();
  EXPECT_EQ(empty.Size(), 0);
}

}  // namespace
