/*
 * Checks an array that appends in place until its capacity is passed and then moves to larger
 * storage. The storage is either owned by the array or a caller's buffer taken over through Wrap,
 * and the tests follow size, capacity, step and data pointer through both. Removing and clearing
 * change only the contents, while resize replaces the storage and empties the array. A wrapped
 * array that is resized becomes an owning one with a step of its own.
 */
#include "foundation/growable_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(GrowableArray, GrowsToCountPlusEighthPlusStep) {
  struct Case {
    int32_t capacity, step, appends, want_capacity;
  };
  // Growth goes by the count needed, not by the old capacity: count + count / 8 rounded down +
  // step. For {8, 1, 9} the ninth append needs 9, so the capacity becomes 9 + 1 + 1 = 11.
  const Case cases[] = {
      {500, 512, 500, 500},                            // fills without growing
      {500, 512, 501, 1075},                           // 501 + 62 + 512
      {500, 512, 1075, 1075}, {500, 512, 1076, 1722},  // 1076 + 134 + 512
      {0, 512, 1, 513},       {50, 512, 51, 569},      // 51 + 6 + 512
      {512, 512, 513, 1089},  {1, 1, 2, 3},           {8, 1, 9, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.capacity << "/" << c.step << " after " << c.appends);
    growable_array<int32_t> a(c.capacity, c.step);
    for (int32_t i = 0; i < c.appends; ++i) a.append(i * 3);
    EXPECT_EQ(a.size(), c.appends);
    EXPECT_EQ(a.capacity(), c.want_capacity);
    for (int32_t i = 0; i < c.appends; ++i) ASSERT_EQ(a[i], i * 3);
  }
}

TEST(GrowableArray, StorageMovesOnlyWhenCapacityIsPassed) {
  growable_array<int32_t> a(500, 512);
  const int32_t* first = a.data();
  for (int32_t i = 0; i < 500; ++i) a.append(i);
  EXPECT_EQ(a.data(), first);
  // Element 501 is the first that does not fit, so pointers from data() taken before this call are
  // stale after it.
  a.append(500);
  EXPECT_NE(a.data(), first);
  EXPECT_EQ(a.capacity(), 1075);
  for (int32_t i = 0; i <= 500; ++i) ASSERT_EQ(a[i], i);
}

TEST(GrowableArray, AppendingOwnElementSurvivesGrowth) {
  growable_array<int64_t> a(2, 1);
  a.append(11);
  a.append(22);
  a.append(a[0]);  // grows while the argument still points into the old storage
  EXPECT_EQ(a.size(), 3);
  EXPECT_EQ(a[2], 11);
}

TEST(GrowableArray, RemoveShiftsDownAndKeepsCapacity) {
  growable_array<int32_t> a(8, 512);
  for (int32_t v : {10, 20, 30}) a.append(v);
  a.remove(0);
  EXPECT_EQ(a.size(), 2);
  EXPECT_EQ(a[0], 20);
  EXPECT_EQ(a[1], 30);
  EXPECT_EQ(a.capacity(), 8);
  // Index 1 is now the last element, so there is nothing behind it to shift.
  a.remove(1);
  EXPECT_EQ(a.size(), 1);
  EXPECT_EQ(a[0], 20);
}

TEST(GrowableArray, ClearKeepsStorage) {
  growable_array<int32_t> a(4, 512);
  // The fifth append passes capacity 4, so clear is tried on storage that has already grown, to 5
  // + 0 + 512 = 517.
  for (int32_t v : {1, 2, 3, 4, 5}) a.append(v);
  const int32_t* storage = a.data();
  int32_t cap = a.capacity();
  a.clear();
  EXPECT_EQ(a.size(), 0);
  EXPECT_EQ(a.capacity(), cap);
  EXPECT_EQ(a.data(), storage);
  a.append(9);
  EXPECT_EQ(a[0], 9);
}

TEST(GrowableArray, ResizeOwningArrayDiscardsContents) {
  growable_array<int32_t> a(4, 16);
  for (int32_t v : {1, 2, 3}) a.append(v);
  a.resize(100);
  EXPECT_EQ(a.size(), 0);
  EXPECT_EQ(a.capacity(), 100);
  EXPECT_EQ(a.step(), 16);
  a.append(7);
  EXPECT_EQ(a[0], 7);
}

struct Rec {
  int16_t id;
  int32_t value;
  const char* name;
};

TEST(GrowableArray, WrappedBufferIsUsedInPlaceAndNeverReleased) {
  // A stack buffer: releasing it or writing past it fails under the sanitizer.
  Rec buf[4] = {};
  {
    // Without a third argument the wrapped array starts empty, whatever the buffer holds, and the
    // appends write from buf[0] on.
    auto a = growable_array<Rec>::Wrap(buf, 4);
    EXPECT_EQ(a.step(), 0);
    EXPECT_FALSE(a.owns_storage());
    for (int16_t i = 0; i < 4; ++i) a.append(Rec{i, i * 100, "r"});
    EXPECT_EQ(a.data(), buf);
    EXPECT_EQ(a.capacity(), 4);
    EXPECT_EQ(a.size(), 4);
  }
  EXPECT_EQ(buf[3].id, 3);
  EXPECT_EQ(buf[3].value, 300);
}

TEST(GrowableArray, WrapSeesElementsAlreadyInTheBuffer) {
  int32_t buf[5] = {4, 5, 6, 0, 0};
  // The third argument says how many leading elements count as present, so the next append goes to
  // buf[3].
  auto a = growable_array<int32_t>::Wrap(buf, 5, 3);
  EXPECT_EQ(a.size(), 3);
  EXPECT_EQ(a[2], 6);
  a.append(7);
  EXPECT_EQ(buf[3], 7);
}

TEST(GrowableArray, ResizeOfWrappedArrayAdoptsFreshStorage) {
  int32_t buf[3] = {1, 2, 3};
  {
    auto a = growable_array<int32_t>::Wrap(buf, 3, 3);
    a.resize(20);
    EXPECT_NE(a.data(), buf);
    EXPECT_EQ(a.capacity(), 20);
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.step(), 512);
    EXPECT_TRUE(a.owns_storage());
    // The 21st append passes capacity 20 and shows that the step of 512 taken on by resize is
    // really used for growth.
    for (int32_t i = 0; i < 21; ++i) a.append(-i);
    EXPECT_EQ(a.capacity(), 21 + 2 + 512);
  }  // the fresh storage is released here; a leak shows under the sanitizer
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[2], 3);
}

TEST(GrowableArray, ResizeOfEmptyWrapOwnsItsStorage) {
  // A null buffer of capacity 0 must still count as wrapped, and resize must turn it into an owner
  // like any other wrap.
  auto a = growable_array<int32_t>::Wrap(nullptr, 0);
  a.resize(2);
  EXPECT_TRUE(a.owns_storage());
  a.append(1);
  a.append(2);
  a.append(3);
  EXPECT_EQ(a.capacity(), 3 + 0 + 512);
}

}  // namespace
