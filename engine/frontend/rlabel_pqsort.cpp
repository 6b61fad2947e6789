/*
 * Picks and orders scored candidates by integer keys, where a smaller key is a better score.
 * shortlist tries a plain threshold pass first, and failing that partitions a permutation of
 * positions just far enough to find a cut key. find_order selects and sorts pointers into the same
 * key array. Both overwrite the shared work arrays, so init comes first and calls on one object
 * must not overlap.
 */
#include "frontend/rlabel_pqsort.h"

#include <algorithm>
#include <utility>

#include "foundation/sort.h"

// Later calls index these arrays by count without resizing them, so size must cover the largest
// count. A size of 0 or less still makes one slot.
void pqsort::init(int size) {
  const std::size_t n = size > 0 ? static_cast<std::size_t>(size) : 1;
  keys_.assign(n, 0);
  perm_.assign(n, 0);
  pointers_.assign(n, nullptr);
  last_start_ = 0;
  last_end_ = 0;
}

// Insertion sort of perm_[lo..hi]. Only positions move while keys_ stays in index order, which the
// final scan in shortlist relies on.
void pqsort::Insert(int lo, int hi) {
  for (int i = lo + 1; i <= hi; ++i) {
    const uint32_t moving = perm_[i];
    const uint32_t key = keys_[moving];
    int j = i - 1;
    while (j >= lo && keys_[perm_[j]] > key) {
      perm_[j + 1] = perm_[j];
      --j;
    }
    perm_[j + 1] = moving;
  }
}

int pqsort::Partition(int lo, int hi) {
  using std::swap;
  auto key = [this](int i) { return keys_[perm_[i]]; };
  const int mid = lo + (hi - lo) / 2;
  if (key(mid) < key(lo)) swap(perm_[mid], perm_[lo]);
  if (key(hi) < key(lo)) swap(perm_[hi], perm_[lo]);
  if (key(hi) < key(mid)) swap(perm_[hi], perm_[mid]);
  // key(lo) <= pivot <= key(hi); the pivot waits at hi - 1. Both bound the
  // scans below.
  const uint32_t pivot = key(mid);
  swap(perm_[mid], perm_[hi - 1]);
  int i = lo;
  int j = hi - 1;
  // Keys 5 3 9 1 7 become 5 3 7 1 9 after the median step, then 5 3 1 7 9 with pivot 7 parked at
  // index 3; i stops there, j at 2, and 3 is returned.
  for (;;) {
    while (key(++i) < pivot) {
    }
    while (pivot < key(--j)) {
    }
    if (i >= j) break;
    swap(perm_[i], perm_[j]);
  }
  swap(perm_[i], perm_[hi - 1]);
  return i;
}

unsigned pqsort::shortlist(const float* scores, unsigned count, unsigned* list, unsigned limit,
                           rlabel::LeInts weights, const int32_t* ids, float threshold) {
  if (count < 2) {
    if (count == 1) list[0] = 0;
    return count;
  }
  // Weights of 0 or less count as nothing, and 64-bit sums keep large weights from wrapping.
  auto weight = [&](uint32_t i) -> uint64_t {
    const int32_t w = weights[ids != nullptr ? ids[i] : static_cast<int32_t>(i)];
    return w > 0 ? static_cast<uint64_t>(w) : 0;
  };
  if (threshold < 0) {
    uint64_t total = 0;
    unsigned n = 0;
    for (unsigned i = 0; i < count; ++i) {
      // The negated test also drops NaN scores, which a plain "less than" would let through.
      if (!(scores[i] >= threshold)) continue;
      list[n++] = i;
      total += weight(i);
    }
    // If no entry reaches the threshold, the total is 0 and the result is an empty list. Over the
    // limit, the list is written afresh below.
    if (total <= limit) return n;
  }

  for (unsigned i = 0; i < count; ++i) {
    keys_[i] = ScoreKey(scores[i]);
    perm_[i] = i;
  }
  // Narrow down on the part of the best entries whose weight reaches the
  // limit; the rest of the range is never sorted.
  int lo = 0;
  int hi = static_cast<int>(count) - 1;
  uint64_t accepted = 0;
  // Entries before lo are accepted and weigh accepted in total. Both kinds of step give p above
  // lo, so each round shrinks the range.
  for (;;) {
    if (lo == hi) {
      last_start_ = last_end_ = lo;
      break;
    }
    int p;
    if (hi - lo + 1 < 5) {
      Insert(lo, hi);
      p = hi;
    } else {
      p = Partition(lo, hi);
    }
    uint64_t lower = 0;
    for (int i = lo; i < p; ++i) lower += weight(perm_[i]);
    // A part of one entry is accepted even when it exceeds the limit, so narrowing always ends.
    // Four distinct scores of weight 4 with limit 10: 12 is too much, 8 is accepted, then the
    // third entry is taken alone, making 12.
    if (p - 1 > lo && accepted + lower > limit) {
      hi = p - 1;
      continue;
    }
    accepted += lower;
    last_start_ = lo;
    last_end_ = p - 1;
    if (accepted >= limit) break;
    lo = p;
  }
  // Earlier parts hold no larger keys, so the last accepted part alone gives the cut.
  uint32_t cut = 0;
  for (int i = last_start_; i <= last_end_; ++i) cut = std::max(cut, keys_[perm_[i]]);
  unsigned n = 0;
  // Scanning by index yields index order and lets in all entries that tie with the cut.
  for (unsigned i = 0; i < count; ++i)
    if (keys_[i] <= cut) list[n++] = i;
  return n;
}

unsigned pqsort::find_order(const float* scores, unsigned count, int* order, unsigned k) {
  if (count == 0) return 0;
  if (k == 0 || k > count) k = count;
  for (unsigned i = 0; i < count; ++i) keys_[i] = ScoreKey(scores[i]);
  const int n = static_cast<int>(count);
  const int best = static_cast<int>(k);
  // Qsortd and epilog handle just the k selected entries; epilog also gets the key array's base,
  // as the pointers point into it.
  Nbesti<U32Ascending>(best, n, keys_.data(), pointers_.data());
  Qsortd<U32PtrAscending>(nullptr, best, pointers_.data());
  epilog(best, keys_.data(), pointers_.data(), order);
  return static_cast<unsigned>(order[0]);
}
