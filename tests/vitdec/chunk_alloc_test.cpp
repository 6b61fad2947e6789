/*
 * Drives a bucketed bump allocator through sequences of alloc, mark and release, and reads its
 * public fields to see where the next byte would come from. A request is served from the current
 * bucket or opens the next one. Marks stack above a base mark set by init, and release returns to
 * the top one. The last test does the same through the static MemManager interface, whose state
 * outlives a test, so it compares mark counts with each other rather than with a fixed number.
 */
#include "vitdec/chunk_alloc.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

namespace chunk_alloc_test {

using namespace vitdec;

constexpr int32_t kMiB = 1048576;

TEST(VitChunkAlloc, TwentyByteRecordsFillTheFirstBucket) {
  ChunkAlloc arena;
  ASSERT_EQ(arena.init(kMiB), 0);
  EXPECT_EQ(arena.number_of_marks(), 1);
  char* first = arena.alloc(20);
  EXPECT_EQ(first, arena.buckets[0]);
  // The loop starts at 1 because the first record is already taken. 52428 * 20 = 1048560 leaves 16
  // bytes of the 1048576, too few for one more record.
  for (int i = 1; i < 52428; ++i) arena.alloc(20);
  EXPECT_EQ(arena.current_bucket, 0);
  EXPECT_EQ(arena.current_size, 1048560u);
  char* next = arena.alloc(20);
  EXPECT_EQ(arena.current_bucket, 1);
  EXPECT_EQ(next, arena.buckets[1]);
  EXPECT_EQ(arena.current_size, 20u);
}

TEST(VitChunkAlloc, RequestThatExactlyFillsIsServedInPlace) {
  ChunkAlloc arena;
  arena.init(64);
  arena.alloc(60);
  // 60 + 4 = 64 equals the bucket size, so the test for room must accept an exact fit.
  arena.alloc(4);
  EXPECT_EQ(arena.current_bucket, 0);
  arena.alloc(4);
  EXPECT_EQ(arena.current_bucket, 1);
}

TEST(VitChunkAlloc, PeekCountsSinceTheTopMark) {
  ChunkAlloc arena;
  arena.init(100);
  arena.alloc(80);
  arena.mark();
  EXPECT_EQ(arena.peek(), 0);
  arena.alloc(12);
  EXPECT_EQ(arena.peek(), 12);
  // Spills: 20 in the new bucket plus the rest of the old one from the
  // mark, its unused 8-byte tail included.
  arena.alloc(20);
  EXPECT_EQ(arena.current_bucket, 1);
  EXPECT_EQ(arena.peek(), 40);
  // A whole bucket more: the partly used bucket 1 counts in full.
  arena.alloc(100);
  // The mark's bucket gives 100 - 80 = 20, bucket 1 its full 100 and bucket 2 the new 100.
  EXPECT_EQ(arena.peek(), 220);
}

TEST(VitChunkAlloc, PeekAfterThreeRecords) {
  ChunkAlloc arena;
  arena.init(kMiB);
  arena.mark();
  for (int i = 0; i < 3; ++i) arena.alloc(20);
  EXPECT_EQ(arena.peek(), 60);
}

TEST(VitChunkAlloc, ReleaseDeletesTheBucketsOpenedSinceTheMark) {
  ChunkAlloc arena;
  arena.init(64);
  char* before = arena.alloc(40);
  arena.mark();
  arena.alloc(40);
  arena.alloc(40);
  // 40 + 40 exceeds 64, so both later requests had to open a bucket of their own.
  ASSERT_EQ(arena.current_bucket, 2);
  arena.release();
  EXPECT_EQ(arena.current_bucket, 0);
  EXPECT_EQ(arena.buckets[1], nullptr);
  EXPECT_EQ(arena.buckets[2], nullptr);
  EXPECT_EQ(arena.current_data, before + 40);
  EXPECT_EQ(arena.current_size, 40u);
  EXPECT_EQ(arena.number_of_marks(), 1);
  // The restored position has 24 bytes left, so bucket 1 must be allocated afresh in the slot that
  // release set to null.
  arena.alloc(40);
  EXPECT_EQ(arena.current_bucket, 1);
  EXPECT_NE(arena.buckets[1], nullptr);
}

TEST(VitChunkAlloc, DeleteMarkThenReleaseReachesTheMarkBelow) {
  ChunkAlloc arena;
  arena.init(64);
  arena.alloc(8);
  arena.mark();
  char* lower = arena.current_data;
  arena.alloc(16);
  arena.mark();
  arena.alloc(60);
  // Drops the top mark but does not move the position; the release below then leaves bucket 1 and
  // goes back to offset 8 in bucket 0.
  arena.delete_mark();
  EXPECT_EQ(arena.number_of_marks(), 2);
  arena.release();
  EXPECT_EQ(arena.current_data, lower);
  EXPECT_EQ(arena.current_bucket, 0);
  EXPECT_EQ(arena.current_size, 8u);
}

TEST(VitChunkAlloc, BaseMarkIsNeverReleased) {
  ChunkAlloc arena;
  arena.init(64);
  arena.alloc(40);
  arena.alloc(40);
  char* at = arena.current_data;
  arena.release();
  arena.delete_mark();
  EXPECT_EQ(arena.number_of_marks(), 1);
  EXPECT_EQ(arena.current_data, at);
  EXPECT_EQ(arena.current_bucket, 1);
}

TEST(VitChunkAlloc, SecondInitChangesNothing) {
  ChunkAlloc arena;
  arena.init(64);
  char* data = arena.data;
  arena.alloc(8);
  EXPECT_EQ(arena.init(128), 0);
  EXPECT_EQ(arena.size, 64);
  EXPECT_EQ(arena.data, data);
  EXPECT_EQ(arena.current_size, 8u);
  EXPECT_EQ(arena.number_of_marks(), 1);
}

TEST(VitChunkAlloc, ResetReturnsToBucketZeroAndAddsAMark) {
  ChunkAlloc arena;
  arena.init(64);
  arena.mark();
  for (int i = 0; i < 5; ++i) arena.alloc(40);
  arena.reset();
  // reset keeps the older marks and pushes one more: the base mark, the explicit one and its own
  // make 3.
  EXPECT_EQ(arena.number_of_marks(), 3);
  EXPECT_EQ(arena.current_bucket, 0);
  EXPECT_EQ(arena.current_data, arena.buckets[0]);
  EXPECT_EQ(arena.buckets[1], nullptr);
  EXPECT_EQ(arena.peek(), 0);
}

TEST(VitChunkAlloc, UnservableRequestsSayWhyAndThrow) {
  ChunkAlloc arena;
  arena.init(64);
  testing::internal::CaptureStderr();
  EXPECT_THROW(arena.alloc(68), std::bad_alloc);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ChunkAlloc:: Sorry, cannot allocate more than\n64 bytes of memory in one shot\n");
  // The arena is unchanged and still serves.
  EXPECT_EQ(arena.current_size, 0u);
  EXPECT_EQ(arena.alloc(4), arena.buckets[0]);

  ChunkAlloc small;
  small.init(8);
  // One request fills one 8-byte bucket, so the loop uses up the bucket table: the last index is
  // 2047, and 2048 * 8 gives the 16384 bytes in the message.
  for (int b = 0; b < ChunkAlloc::kMaxBuckets; ++b) small.alloc(8);
  EXPECT_EQ(small.current_bucket, 2047);
  testing::internal::CaptureStderr();
  EXPECT_THROW(small.alloc(8), std::bad_alloc);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ChunkAlloc:: memmory exhausted - \n16384 bytes of  memory doesn't seem to be enough "
            "for you\n");
  EXPECT_EQ(small.current_bucket, 2047);
}

TEST(VitMemManager, OneProcessArenaWithMiBBuckets) {
  MemManager::init();
  MemManager::init();
  MemManager::mark();
  const int32_t marks = MemManager::number_of_marks();
  MemManager::alloc(20);
  EXPECT_EQ(MemManager::peek(), 20);
  testing::internal::CaptureStderr();
  EXPECT_THROW(MemManager::alloc(MemManager::kBucketSize + 4), std::bad_alloc);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "MemManager:: Sorry, cannot allocate more than\n1048576 bytes of memory in one shot\n");
  MemManager::alloc(MemManager::kBucketSize);
  // The first bucket counts in full although 20 bytes of it are used. That needs the mark to sit
  // at offset 0, so nothing may stay allocated in this arena from earlier in the process.
  EXPECT_EQ(MemManager::peek(), MemManager::kBucketSize + MemManager::kBucketSize);
  MemManager::release();
  EXPECT_EQ(MemManager::number_of_marks(), marks - 1);
  EXPECT_EQ(MemManager::current_bucket(), 0);
}

}  // namespace chunk_alloc_test
