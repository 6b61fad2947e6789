/*
 * Checks an area that hands out runs of elements from its first block and adds another block when
 * a request does not fit. The first block has the room given to the constructor, while a later
 * block is sized from the request that caused it. A reset starts again at the first block and
 * keeps the extra ones for reuse. The 256th reset of a cycle frees them and sets the count back to
 * zero.
 */
#include "foundation/growable_area.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace growable_area_test {

TEST(GrowableArea, TakesInOrderFromTheFirstBlock) {
  growable_area<char> a(16);
  char* x = a.take(5);
  char* y = a.take(11);
  EXPECT_EQ(y, x + 5);
  EXPECT_EQ(a.blocks(), 1);
  EXPECT_EQ(a.take(0), nullptr);
  EXPECT_EQ(a.take(-3), nullptr);
}

TEST(GrowableArea, OverflowBlockHasSixteenRequestsHalfFirstAnd200) {
  struct Case {
    int32_t first_room, used, request, want_room;
  };
  // An added block gets 16 times the request, plus half the first block's room rounded down, plus
  // 200. With room 100, 90 used and 20 asked, only 10 are left, so block 1 gets 320 + 50 + 200 =
  // 570.
  const Case cases[] = {
      {100, 90, 20, 16 * 20 + 50 + 200},
      {4096, 4096, 1, 16 + 2048 + 200},
      {0, 0, 3, 48 + 0 + 200},
      {101, 0, 500, 8000 + 50 + 200},  // larger than the whole first block
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first_room << " used " << c.used << " asks " << c.request);
    growable_area<int32_t> a(c.first_room);
    if (c.used > 0) a.take(c.used);
    int32_t* p = a.take(c.request);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(a.blocks(), 2);
    EXPECT_EQ(a.room(1), c.want_room);
    for (int32_t i = 0; i < c.request; ++i) p[i] = i;  // whole request is writable
  }
}

TEST(GrowableArea, EarlierTakesStayPutWhenBlocksAreAdded) {
  growable_area<char> a(8);
  char* first = a.take(8);
  // Eight bytes are the seven letters and the terminator that EXPECT_STREQ relies on below.
  std::memcpy(first, "abcdefg", 8);
  for (int i = 0; i < 50; ++i) a.take(100);
  EXPECT_STREQ(first, "abcdefg");
  EXPECT_GT(a.blocks(), 2);
}

TEST(GrowableArea, ResetReusesFollowingBlocksThatFit) {
  growable_area<char> a(10);
  char* b0 = a.take(10);
  char* b1 = a.take(4);  // second block: 64 + 5 + 200
  a.reset();
  EXPECT_EQ(a.take(10), b0);
  EXPECT_EQ(a.take(4), b1);  // the kept block is used, no new one
  EXPECT_EQ(a.blocks(), 2);
}

TEST(GrowableArea, OnlyThe256thResetFreesTheExtraBlocks) {
  growable_area<char> a(10);
  a.take(10);
  a.take(30);
  ASSERT_EQ(a.blocks(), 2);
  for (int i = 1; i <= 255; ++i) {
    a.reset();
    ASSERT_EQ(a.blocks(), 2) << "after reset " << i;
  }
  a.reset();
  EXPECT_EQ(a.blocks(), 1);
  EXPECT_EQ(a.resets(), 0);
  // The next cycle counts from zero again.
  a.take(10);
  a.take(30);
  for (int i = 1; i <= 255; ++i) a.reset();
  EXPECT_EQ(a.blocks(), 2);
  a.reset();
  EXPECT_EQ(a.blocks(), 1);
}

}  // namespace growable_area_test
