/*
 * Pins down the memory layout and block handling of SessionStringPool. Store appends an entry to
 * the current block, moves on to a kept block or allocates a new one when the text does not fit,
 * and returns a pointer into the pool. Reset rewinds to the first block and keeps the others,
 * apart from a periodic trim, so pointers handed out earlier then refer to storage that will be
 * reused.
 */
#include "server/string_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

TEST(StringPool, StartsWithOneEmptyBlockOf1000Bytes) {
  SessionStringPool pool;
  EXPECT_EQ(pool.BlockCount(), 1);
  EXPECT_EQ(pool.UsableSize(0), 1000u);
  EXPECT_EQ(pool.FreeInCurrent(), 1000u);
  EXPECT_EQ(pool.ResetCount(), 0);
}

TEST(StringPool, EntryIsLengthTextAndNulRoundedToEven) {
  struct Case {
    std::size_t length, size;
  };
  // An entry is a 2-byte length, the text and a NUL, rounded up to even: 2 characters need 5 bytes
  // and take 6. At 997 characters the entry fills a fresh first block exactly.
  for (Case c : {Case{0, 4}, Case{1, 4}, Case{2, 6}, Case{3, 6}, Case{4, 8}, Case{997, 1000}})
    EXPECT_EQ(SessionStringPool::EntrySize(c.length), c.size) << c.length;

  SessionStringPool pool;
  const char* a = pool.Store("abc");
  const char* b = pool.Store("de");
  EXPECT_STREQ(a, "abc");
  EXPECT_STREQ(b, "de");
  uint16_t len = 0;
  // The length sits in the two bytes just before the returned text. It is copied out with memcpy
  // to avoid reading through a cast pointer.
  std::memcpy(&len, a - 2, sizeof len);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(b - a, 6);
  EXPECT_EQ(pool.FreeInCurrent(), 1000u - 6 - 6);
  EXPECT_TRUE(pool.Contains(a));
  std::string outside = "abc";
  // Membership goes by address, so an equal text stored elsewhere does not count.
  EXPECT_FALSE(pool.Contains(outside.c_str()));
}

TEST(StringPool, StoreJoinsHeadAndTail) {
  SessionStringPool pool;
  EXPECT_STREQ(pool.Store("en_US", "ph"), "en_USph");
  EXPECT_STREQ(pool.Store("", ""), "");
}

TEST(StringPool, TextThatDoesNotFitGetsBlockOf16sPlus700) {
  SessionStringPool pool;
  const std::string big(1200, 'x');
  const std::size_t s = SessionStringPool::EntrySize(big.size());
  const char* t = pool.Store(big);
  EXPECT_EQ(std::string(t), big);
  ASSERT_EQ(pool.BlockCount(), 2);
  // For 1200 characters the entry takes 1204 bytes, so the new block has 16 * 1204 + 700 = 19964.
  EXPECT_EQ(pool.UsableSize(1), 16 * s + 700);
  EXPECT_EQ(pool.CurrentIndex(), 1);
  EXPECT_EQ(pool.FreeInCurrent(), 16 * s + 700 - s);
}

// The entry's length is 16 bits, and a new block is 16 times the entry: a
// multi-megabyte text used to cost hundreds of MiB.
TEST(StringPool, TextLongerThan65535BytesIsRefusedWithoutAllocating) {
  SessionStringPool pool;
  const std::string longest(SessionStringPool::kMaxText, 'x');
  EXPECT_EQ(pool.Store(longest + "y"), nullptr);
  EXPECT_EQ(pool.Store(std::string(8 << 20, 'm')), nullptr);
  EXPECT_EQ(pool.Store(longest, "y"), nullptr) << "head and tail count together";
  // Refusal must come before any block is chosen or allocated, so the pool looks untouched after
  // three attempts.
  EXPECT_EQ(pool.BlockCount(), 1);
  EXPECT_EQ(pool.FreeInCurrent(), 1000u);

  const char* t = pool.Store(longest);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::strlen(t), longest.size());
  uint16_t len = 0;
  std::memcpy(&len, t - 2, sizeof len);
  // The longest text uses the full range of the 16-bit length, so one more character could not be
  // recorded.
  EXPECT_EQ(len, 0xffff);
  EXPECT_EQ(pool.UsableSize(1), 16 * SessionStringPool::EntrySize(longest.size()) + 700);
}

TEST(StringPool, SmallTextPastTheFirstBlockEndGetsItsOwnBlock) {
  SessionStringPool pool;
  pool.Store(std::string(990, 'a'));  // 994 bytes: 6 left
  pool.Store("0123456789");           // 14 bytes
  ASSERT_EQ(pool.BlockCount(), 2);
  EXPECT_EQ(pool.UsableSize(1), 16u * 14 + 700);
}

TEST(StringPool, ResetReusesTheBlocksBehindTheFirst) {
  SessionStringPool pool;
  pool.Store(std::string(900, 'a'));
  // The first entry takes 904 of 1000 bytes, and the 204 needed here exceed the 96 left.
  const char* second = pool.Store(std::string(200, 'b'));
  ASSERT_EQ(pool.BlockCount(), 2);

  pool.Reset();
  EXPECT_EQ(pool.CurrentIndex(), 0);
  EXPECT_EQ(pool.FreeInCurrent(), 1000u);
  const char* first = pool.Store(std::string(900, 'c'));
  EXPECT_EQ(first[0], 'c');
  // The kept second block takes the next overflow from its start.
  const char* again = pool.Store(std::string(200, 'd'));
  EXPECT_EQ(again, second);
  EXPECT_EQ(pool.BlockCount(), 2);
}

TEST(StringPool, SkipsAKeptBlockThatIsTooSmall) {
  SessionStringPool pool;
  pool.Store(std::string(995, 'a'));  // 998 bytes: 2 left
  pool.Store("x");                    // second block: 16 * 4 + 700 bytes
  ASSERT_EQ(pool.BlockCount(), 2);
  const std::size_t small = pool.UsableSize(1);
  EXPECT_EQ(small, 764u);
  pool.Reset();
  pool.Store(std::string(995, 'a'));
  // The kept block has 764 bytes and this text needs 778, so the pool has to pass over it and
  // allocate a third.
  const std::string big(small + 10, 'z');
  EXPECT_EQ(std::string(pool.Store(big)), big);
  ASSERT_EQ(pool.BlockCount(), 3);
  EXPECT_EQ(pool.CurrentIndex(), 2);
}

TEST(StringPool, Every256thResetFreesTheExtraBlocks) {
  SessionStringPool pool;
  pool.Store(std::string(2000, 'a'));
  ASSERT_EQ(pool.BlockCount(), 2);
  for (int i = 1; i <= 255; ++i) {
    pool.Reset();
    ASSERT_EQ(pool.BlockCount(), 2) << "reset " << i;
  }
  EXPECT_EQ(pool.ResetCount(), 255);
  // The 256th reset frees the blocks behind the first and starts the count again at 0. Texts that
  // lived in those blocks are gone.
  pool.Reset();
  EXPECT_EQ(pool.BlockCount(), 1);
  EXPECT_EQ(pool.ResetCount(), 0);
  EXPECT_STREQ(pool.Store("after"), "after");
}

}  // namespace
