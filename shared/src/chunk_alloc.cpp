/*
 * Hands out memory from equal-sized buckets and takes it back in bulk, by mark, not block by
 * block. init creates the first bucket and a base mark at its start, and new_bucket moves on to
 * the next bucket. mark stores the current position, release returns to the newest stored one and
 * frees the buckets taken since, and peek measures the distance from it. One process-wide instance
 * is kept behind MemManager.
 */
#include "vitdec/chunk_alloc.h"

#include <cstdio>
#include <new>

namespace vitdec {

ChunkAlloc::~ChunkAlloc() {
  for (int32_t b = 0; b < kMaxBuckets; ++b) delete[] buckets[b];
}

int ChunkAlloc::init(int32_t bucket_size) {
  // A second call keeps the existing buckets and marks, whatever size it asks for.
  if (data != nullptr) return 0;
  if (bucket_size <= 0) throw std::bad_alloc();
  size = bucket_size;
  buckets[0] = new char[static_cast<size_t>(size)];
  for (int32_t b = 1; b < kMaxBuckets; ++b) buckets[b] = nullptr;
  current_bucket = 0;
  data = current_data = buckets[0];
  current_size = 0;
  mark_data.resize(100, 0);
  mark_bucket.resize(100, 0);
  mark_size.resize(100, 0);
  mark_data.resize(0, 0);
  mark_bucket.resize(0, 0);
  mark_size.resize(0, 0);
  PushMark(data, 0, 0);
  return 0;
}

// Leaves the rest of the old bucket unused and places the n bytes at the start of the next. Both
// failures subtract n from current_size before throwing, so the caller must have added it already.
char* ChunkAlloc::new_bucket(uint32_t n) {
  if (n > static_cast<uint32_t>(size)) {
    current_size -= n;
    std::fprintf(stderr, "%s:: Sorry, cannot allocate more than\n%d bytes of memory in one shot\n",
                 name_, size);
    throw std::bad_alloc();
  }
  if (current_bucket + 1 >= kMaxBuckets) {
    current_size -= n;
    std::fprintf(
        stderr,
        "%s:: memmory exhausted - \n%lld bytes of  memory doesn't seem to be enough for you\n",
        name_, static_cast<long long>(kMaxBuckets) * size);
    throw std::bad_alloc();
  }
  ++current_bucket;
  if (buckets[current_bucket] == nullptr)
    buckets[current_bucket] = new char[static_cast<size_t>(size)];
  data = buckets[current_bucket];
  current_data = data + n;
  current_size = n;
  return data;
}

void ChunkAlloc::PushMark(char* at, int32_t bucket, int32_t used) {
  mark_data.push_back(at);
  mark_bucket.push_back(bucket);
  mark_size.push_back(used);
}

void ChunkAlloc::PopMark() {
  const int32_t marks = number_of_marks() - 1;
  mark_data.resize(marks, 0);
  mark_bucket.resize(marks, 0);
  mark_size.resize(marks, 0);
}

void ChunkAlloc::mark() {
  PushMark(current_data, current_bucket, static_cast<int32_t>(current_size));
}

void ChunkAlloc::release() {
  if (number_of_marks() <= 1) return;
  const uint32_t top = mark_data.getSize() - 1;
  const int32_t bucket = mark_bucket[top];
  while (current_bucket > bucket) {
    delete[] buckets[current_bucket];
    buckets[current_bucket] = nullptr;
    --current_bucket;
  }
  data = buckets[current_bucket];
  current_data = mark_data[top];
  current_size = static_cast<uint32_t>(mark_size[top]);
  PopMark();
}

// Forgets the newest mark but keeps the memory: what was taken since then now goes with the mark
// before.
void ChunkAlloc::delete_mark() {
  if (number_of_marks() <= 1) return;
  PopMark();
}

int32_t ChunkAlloc::peek() const {
  if (number_of_marks() == 0) return 0;
  const uint32_t top = mark_data.getSize() - 1;
  const int32_t bucket = mark_bucket[top];
  char* at = mark_data[top];
  if (current_bucket == bucket) return static_cast<int32_t>(current_data - at);
  // Across buckets, unused tails count as used. With size 100, a mark at 30 in bucket 0 and 10
  // bytes used in bucket 2, the result is 10 + 100 + 70 = 180.
  int64_t used = current_data - buckets[current_bucket];
  used += static_cast<int64_t>(size) * (current_bucket - bucket - 1);
  used += buckets[bucket] + size - at;
  return static_cast<int32_t>(used);
}

void ChunkAlloc::reset() {
  while (current_bucket > 0) {
    delete[] buckets[current_bucket];
    buckets[current_bucket] = nullptr;
    --current_bucket;
  }
  data = current_data = buckets[0];
  current_size = 0;
  PushMark(data, 0, 0);
}

class MemManager::Process : public ChunkAlloc {
 public:
  Process() : ChunkAlloc("MemManager") {}
};

ChunkAlloc& MemManager::Arena() {
  // Built on first use, with no bucket until init runs.
  static Process arena;
  return arena;
}

int MemManager::init() { return Arena().init(kBucketSize); }

}  // namespace vitdec
