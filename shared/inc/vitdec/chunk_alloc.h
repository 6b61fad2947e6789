#pragma once

#include <cstdint>

#include "vitdec/array.h"

namespace vitdec {

// Bucket arena: fixed-size buckets served by a pointer bump and freed in
// bulk back to a mark. Memory handed out carries no header and no alignment
// beyond what the callers' sizes give (records holding pointers round their
// size up to 8). The arena owns its buckets; one thread.
class ChunkAlloc {
 public:
  static constexpr int32_t kMaxBuckets = 2048;

  ChunkAlloc() : ChunkAlloc("ChunkAlloc") {}
  ~ChunkAlloc();
  ChunkAlloc(const ChunkAlloc&) = delete;
  ChunkAlloc& operator=(const ChunkAlloc&) = delete;

  // Buckets of bucket_size bytes and the base mark; nothing on a second call.
  int init(int32_t bucket_size);

  // n bytes (n > 0, a multiple of 4). A request larger than a bucket, or
  // one that would need bucket 2049, prints why on the error stream and
  // throws std::bad_alloc.
  char* alloc(uint32_t n) {
    current_size += n;
    if (current_size > static_cast<uint32_t>(size)) return new_bucket(n);
    char* at = current_data;
    current_data += n;
    return at;
  }

  char* new_bucket(uint32_t n);
  void mark();
  // Both leave the base mark alone.
  void release();
  void delete_mark();
  // Bytes since the top mark; unused tails of spilled buckets count.
  int32_t peek() const;
  void reset();

  int32_t number_of_marks() const { return static_cast<int32_t>(mark_data.getSize()); }

  char* data = nullptr;
  char* current_data = nullptr;
  uint32_t current_size = 0;
  int32_t size = 0;
  Array<char*> mark_data;
  Array<int32_t> mark_bucket;
  Array<int32_t> mark_size;
  char* buckets[kMaxBuckets] = {};
  int32_t current_bucket = 0;

 protected:
  explicit ChunkAlloc(const char* name) : name_(name) {}

 private:
  void PushMark(char* at, int32_t bucket, int32_t used);
  void PopMark();

  const char* name_;
};

// The same arena once per process with 1 MiB buckets; its messages name
// "MemManager::". Nothing in the engine uses it.
class MemManager {
 public:
  static constexpr int32_t kBucketSize = 1048576;

  static int init();
  static char* alloc(uint32_t n) { return Arena().alloc(n); }
  static char* new_bucket(uint32_t n) { return Arena().new_bucket(n); }
  static void mark() { Arena().mark(); }
  static void release() { Arena().release(); }
  static void delete_mark() { Arena().delete_mark(); }
  static int32_t peek() { return Arena().peek(); }
  static void reset() { Arena().reset(); }
  static int32_t number_of_marks() { return Arena().number_of_marks(); }
  static int32_t current_bucket() { return Arena().current_bucket; }

 private:
  class Process;
  static ChunkAlloc& Arena();
};

}  // namespace vitdec
