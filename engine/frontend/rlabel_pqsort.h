#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "frontend/rlabel_le.h"

// Ordering key of a score: smaller is better. For negative scores (all the
// labeler produces) it is the score's bit pattern read as unsigned, which
// puts the score nearest 0 first; positive scores come before every
// negative one, larger first, where the plain bit pattern would rank them
// backwards.
inline uint32_t ScoreKey(float score) {
  const uint32_t bits = std::bit_cast<uint32_t>(score);
  return (bits & 0x80000000u) != 0 ? bits : 0x7fffffffu - bits;
}

// The labeler's shortlist and ordering of scored candidates. Work arrays are
// made by init and reused by every call.
class pqsort {
 public:
  pqsort() = default;
  pqsort(const pqsort&) = delete;
  pqsort& operator=(const pqsort&) = delete;

  // Room for calls of up to size entries.
  void init(int size);

  // The entries that go on to the next level, as positions in index order
  // written to list (room for count entries); returns their number. The
  // weight of entry i is weights[ids[i]] (weights[i] when ids is null).
  // Fewer than 2 entries: entry 0, if any. With threshold below 0, every
  // entry scoring at least threshold when their weight stays within limit;
  // otherwise the entries at or above the cut a partial quicksort finds,
  // which may carry a little more weight than limit.
  unsigned shortlist(const float* scores, unsigned count, unsigned* list, unsigned limit,
                     rlabel::LeInts weights, const int32_t* ids, float threshold);

  // Writes the positions of the k best scores, best first, to order (k = count
  // when k is 0 or above count); returns the best position (0 when count is 0).
  unsigned find_order(const float* scores, unsigned count, int* order, unsigned k);

  // Bounds of the last part accepted by the latest partial sort.
  int last_start() const { return last_start_; }
  int last_end() const { return last_end_; }

 private:
  // Partitions perm_[lo..hi] (5 entries or more) around the median of its
  // first, middle and last keys; returns the pivot's position p, above lo:
  // keys before p are at most the pivot's, keys after it at least.
  int Partition(int lo, int hi);
  void Insert(int lo, int hi);

  std::vector<uint32_t> keys_;
  std::vector<uint32_t> perm_;
  std::vector<uint32_t*> pointers_;
  int last_start_ = 0;
  int last_end_ = 0;
};
