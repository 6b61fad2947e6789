/*
 * Checks SetI1 and SetI2, hash sets that give each new key the next member index and keep a count
 * per member. Cells 0 to hashmask are home cells picked by the key's hash, and colliding keys go
 * to overflow cells handed out upwards from next_free. A next of -1 marks an empty cell, and a
 * next of 0 ends a chain. The tests take a set through init, add, grow, dec and reset, write it to
 * bytes and read it back, then break those bytes one field at a time.
 */
#include "lm/count_set.h"

#include <climits>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "lm/cache_bytes.h"

namespace count_set_test {

// A key whose home cell in a set of this hashmask is the same as key's.
KeyI1 SameHome(const KeyI1& key, int hashmask) {
  // Searches upwards without a bound, so it returns only once a hash lands in the same cell.
  // Passing a result back in gives yet another key of that cell.
  for (int32_t w = key.w + 1;; ++w)
    if ((KeyI1{w}.Hash() & hashmask) == (key.Hash() & hashmask)) return KeyI1{w};
}

std::vector<unsigned char> Record(const SetI2& set) {
  std::vector<unsigned char> bytes;
  set.write(&bytes);
  return bytes;
}

TEST(CountSet, InitSizesHomeCellsAndCells) {
  struct Case {
    int n, capacity, hashmask, cells;
  };
  // Cells come to capacity plus hashmask: the first member must sit in a home cell, so capacity -
  // 1 overflow cells are enough. For 4000 that is 2048 + 3999 = 6047. Sizes below 1 act as 1.
  const Case cases[] = {
      {4000, 4000, 2047, 6047}, {3, 3, 0, 3},   {5, 5, 1, 6},    {1, 1, 0, 1},  {9, 9, 3, 12},
      {10, 10, 7, 17},          {0, 1, 0, 1},   {-5, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    SetI1 set;
    EXPECT_EQ(set.init(c.n), c.hashmask + 1);
    EXPECT_EQ(set.capacity(), c.capacity);
    EXPECT_EQ(set.hashmask(), c.hashmask);
    EXPECT_EQ(set.cell_count(), c.cells);
    EXPECT_EQ(set.next_free(), c.hashmask + 1);
    EXPECT_EQ(set.size(), 0);
    for (int cell = 0; cell < c.cells; ++cell) EXPECT_EQ(set.cell(cell).next, -1);
  }
}

TEST(CountSet, HomeCellCollisionTakesFirstOverflowCell) {
  SetI1 set(4000);
  const KeyI1 first{17};
  const KeyI1 second = SameHome(first, set.hashmask());
  const int home = first.Hash() & set.hashmask();
  int index = -1;
  EXPECT_EQ(set.insert(first, &index), 1);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(set.insert(second, &index), 1);
  EXPECT_EQ(index, 1);
  // The home cell links to 2048, the first cell past the 2048 home cells. Cell 0 is a home cell
  // and so is no link target, which leaves 0 free to mean the end of a chain.
  EXPECT_EQ(set.cell(home).next, 2048);
  EXPECT_EQ(set.cell(home).member, 0);
  EXPECT_EQ(set.cell(2048).next, 0);
  EXPECT_EQ(set.cell(2048).member, 1);
  EXPECT_EQ(set.next_free(), 2049);
  EXPECT_EQ(set.member(first, &index), 1);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(set.member(second, &index), 1);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(set.member(SameHome(second, set.hashmask())), 0);
}

TEST(CountSet, GrowKeepsHomeCellsThenDoublesThem) {
  SetI1 set(4000);
  // This step only raises capacity to 2 * 2047 = 4094. The next one doubles the home cells to 4096
  // and gives 2 * 4095 = 8190.
  set.grow();
  EXPECT_EQ(set.capacity(), 4094);
  EXPECT_EQ(set.hashmask(), 2047);
  set.grow();
  EXPECT_EQ(set.capacity(), 8190);
  EXPECT_EQ(set.hashmask(), 4095);
}

// Doubling the home cells of a set made with 3 would leave capacity 2.
TEST(CountSet, GrowNeverShrinksSmallSets) {
  for (int n : {1, 2, 3}) {
    SCOPED_TRACE(n);
    SetI1 set(n);
    for (int w = 0; w < n; ++w) set.add(KeyI1{w}, nullptr, w + 1);
    set.grow();
    EXPECT_GT(set.capacity(), n);
    for (int w = 0; w < n; ++w) {
      int index = -1;
      EXPECT_EQ(set.member(KeyI1{w}, &index), 1);
      EXPECT_EQ(index, w);
      EXPECT_EQ(set.count(w), w + 1);
    }
  }
}

TEST(CountSet, InsertIntoFullSetGrowsAndKeepsIndexes) {
  // 0 leaves the set without storage, so its first add has to make some. The other sizes start
  // small enough for 200 adds to force repeated growth.
  for (int n : {0, 3, 4, 7}) {
    SCOPED_TRACE(n);
    SetI2 set;
    if (n > 0) set.init(n);
    for (int i = 0; i < 200; ++i) {
      int index = -1;
      EXPECT_EQ(set.add(KeyI2{i, -i}, &index, 10 + i), 1);
      EXPECT_EQ(index, i);
      ASSERT_GE(set.capacity(), set.size());
    }
    for (int i = 0; i < 200; ++i) {
      int index = -1;
      EXPECT_EQ(set.member(KeyI2{i, -i}, &index), 1);
      EXPECT_EQ(index, i);
      EXPECT_EQ(set.count(i), 10 + i);
    }
    EXPECT_EQ(set.member(KeyI2{-1, 1}), 0);
  }
}

TEST(CountSet, AddCountsMembersAndInsertsOthers) {
  SetI1 set(8);
  int index = -1;
  EXPECT_EQ(set.add(KeyI1{5}, &index, 3), 1);
  EXPECT_EQ(set.add(KeyI1{6}, &index, 1), 1);
  EXPECT_EQ(index, 1);
  // 5 is already a member, so its count goes from 3 to 7, the result is 0 and its old index comes
  // back.
  EXPECT_EQ(set.add(KeyI1{5}, &index, 4), 0);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(set.count(0), 7);
  EXPECT_EQ(set.size(), 2);
}

TEST(CountSet, DecStopsAtZeroAndKeepsTheMember) {
  struct Case {
    int count, by, result, left;
  };
  // The result tells whether the key is a member, not whether its count changed, so a count of 0
  // still gives 1. 2 - 5 stops at 0, and INT_MAX - (-5) stays at INT_MAX instead of overflowing.
  const Case cases[] = {{2, 5, 1, 0}, {10, 3, 1, 7}, {0, 1, 1, 0}, {4, 4, 1, 0}, {INT_MAX, -5, 1, INT_MAX}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " - " << c.by);
    SetI1 set(4);
    set.add(KeyI1{9}, nullptr, c.count);
    EXPECT_EQ(set.dec(KeyI1{9}, c.by), c.result);
    EXPECT_EQ(set.member(KeyI1{9}), 1);
    EXPECT_EQ(set.count(0), c.left);
  }
  // Taking from an absent key gives 0 and must not insert it.
  SetI1 set(4);
  EXPECT_EQ(set.dec(KeyI1{9}, 1), 0);
  EXPECT_EQ(set.size(), 0);
}

TEST(CountSet, ResetEmptiesAndKeepsCapacity) {
  SetI1 set(6);
  for (int w = 0; w < 20; ++w) set.add(KeyI1{w}, nullptr, 1);
  // Read after 20 adds have outgrown the 6 asked for, so reset is held to the grown capacity.
  const int capacity = set.capacity();
  set.reset();
  EXPECT_EQ(set.size(), 0);
  EXPECT_EQ(set.capacity(), capacity);
  EXPECT_EQ(set.next_free(), set.hashmask() + 1);
  EXPECT_EQ(set.member(KeyI1{3}), 0);
  int index = -1;
  EXPECT_EQ(set.add(KeyI1{3}, &index, 2), 1);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(set.count(0), 2);

  // A set that never had init called must accept reset, member and add too.
  SetI1 bare;
  bare.reset();
  EXPECT_EQ(bare.member(KeyI1{1}), 0);
  EXPECT_EQ(bare.add(KeyI1{1}, nullptr, 1), 1);
}

TEST(CountSet, RecordRoundTripsByteForByte) {
  SetI2 set(5);
  for (int i = 0; i < 40; ++i) set.add(KeyI2{i % 7, i}, nullptr, i);
  const std::vector<unsigned char> bytes = Record(set);
  // Four header words, 8 bytes for each cell below next_free, then 12 bytes per member: two key
  // words and a count. Cells not yet handed out are left out of the record.
  ASSERT_EQ(bytes.size(), 16u + 8u * set.next_free() + 12u * set.size());
  cache_bytes::Reader in(bytes.data(), bytes.size());
  SetI2 copy;
  ASSERT_EQ(copy.read(in), 1);
  EXPECT_EQ(in.left(), 0u);
  EXPECT_EQ(Record(copy), bytes);
  EXPECT_EQ(copy.capacity(), set.capacity());
  for (int i = 0; i < 40; ++i) {
    int index = -1;
    EXPECT_EQ(copy.member(KeyI2{i % 7, i}, &index), 1);
    EXPECT_EQ(copy.count(index), i);
  }
  // A set without storage writes zeros and reads back as one.
  SetI2 bare;
  const std::vector<unsigned char> zeros = Record(bare);
  EXPECT_EQ(zeros, std::vector<unsigned char>(16, 0));
  cache_bytes::Reader in2(zeros.data(), zeros.size());
  ASSERT_EQ(copy.read(in2), 1);
  EXPECT_EQ(copy.size(), 0);
  EXPECT_EQ(copy.capacity(), 0);
}

// Records that break the set's rules are refused before any storage is
// touched; the set keeps what it had.
TEST(CountSet, ReadRefusesBrokenRecords) {
  SetI2 good(4);  // hashmask 1, capacity 4
  const KeyI2 a{1, 1};
  // Moving b on until it shares a's home cell puts it into overflow cell 2, which gives the cases
  // below a chain of two cells to break.
  KeyI2 b{1, 2};
  while ((b.Hash() & 1) != (a.Hash() & 1)) ++b.w2;
  good.add(a, nullptr, 3);
  good.add(b, nullptr, 4);  // overflow cell 2
  const std::vector<unsigned char> base = Record(good);
  ASSERT_EQ(good.next_free(), 3);
  const int home = a.Hash() & 1;
  // Offsets: header 0..15, cell c at 16 + 8c (next, member), keys at 40.
  auto at = [](int word) { return static_cast<std::size_t>(4 * word); };
  struct Case {
    const char* what;
    std::size_t offset;
    int32_t value;
  };
  // Each case changes one word of an otherwise good record. Word 4 + 2 * 2 = 8 is the next of cell
  // 2, so storing 2 there makes the cell follow itself. Capacity 4 and hashmask 1 give 5 cells, so
  // a next_free of 6 is too large.
  const Case cases[] = {
      {"capacity 0", at(0), 0},
      {"capacity far above the home cells", at(0), 1 << 30},
      {"hashmask not one below a power of two", at(1), 2},
      {"negative hashmask", at(1), -1},
      {"more members than capacity", at(2), 5},
      {"negative members", at(2), -1},
      {"next_free past the cells", at(3), 6},
      {"next_free inside the home cells", at(3), 1},
      {"chain loops", at(4 + 2 * 2), 2},
      {"chain into a home cell", at(4 + 2 * home), 1 - home},
      {"member out of range", at(4 + 2 * 2 + 1), 2},
      {"member twice", at(4 + 2 * 2 + 1), 0},
      {"negative member", at(4 + 2 * home + 1), -1},
      {"empty overflow cell in use", at(4 + 2 * 2), -1},
      {"chain end becomes a link past next_free", at(4 + 2 * 2), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> bytes = base;
    ASSERT_LT(c.offset + 4, bytes.size());
    cache_bytes::StoreI32(bytes.data() + c.offset, c.value);
    SetI2 set(2);
    set.add(KeyI2{7, 7}, nullptr, 1);
    cache_bytes::Reader in(bytes.data(), bytes.size());
    EXPECT_EQ(set.read(in), 0);
    EXPECT_EQ(set.size(), 1);
    EXPECT_EQ(set.member(KeyI2{7, 7}), 1);
  }
  {
    SCOPED_TRACE("key in the wrong chain");
    // Member 0's key (at word 10) moved to the other home cell.
    std::vector<unsigned char> bytes = base;
    KeyI2 moved = a;
    while ((moved.Hash() & 1) == home) ++moved.w2;
    cache_bytes::StoreI32(bytes.data() + at(11), moved.w2);
    SetI2 set;
    cache_bytes::Reader in(bytes.data(), bytes.size());
    EXPECT_EQ(set.read(in), 0);
  }
  {
    SCOPED_TRACE("key stored twice");
    // Member 1's key (words 12, 13) made member 0's: same chain, so the
    // walk alone accepts it, but a lookup could never reach member 1.
    std::vector<unsigned char> bytes = base;
    cache_bytes::StoreI32(bytes.data() + at(12), a.w1);
    cache_bytes::StoreI32(bytes.data() + at(13), a.w2);
    SetI2 set;
    cache_bytes::Reader in(bytes.data(), bytes.size());
    EXPECT_EQ(set.read(in), 0);
  }
  // A record cut at any word before its end must fail, even when just the last count is gone.
  for (std::size_t cut = 0; cut < base.size(); cut += 4) {
    SCOPED_TRACE(cut);
    SetI2 set;
    cache_bytes::Reader in(base.data(), cut);
    EXPECT_EQ(set.read(in), 0);
  }
  cache_bytes::Reader in(base.data(), base.size());
  SetI2 set;
  EXPECT_EQ(set.read(in), 1);
}

}  // namespace count_set_test
