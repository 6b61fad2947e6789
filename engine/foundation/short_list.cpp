/*
 * Growable array of 16-bit values that reports errors as -1, using non-throwing allocation.
 * Initialize with a positive n must come first, since Add refuses a zero capacity and doubling
 * could not enlarge it.
 */
#include "foundation/short_list.h"

#include <climits>
#include <cstring>
#include <new>

int ShortLst::Initialize(int n) {
  storage_.reset();
  capacity_ = count_ = 0;
  if (n < 0) return -1;
  storage_.reset(new (std::nothrow) int16_t[n]);
  if (!storage_) return -1;
  capacity_ = n;
  return 0;
}

int ShortLst::Clear() {
  count_ = 0;
  return 0;
}

int ShortLst::Add(int16_t v) {
  if (capacity_ == 0) return -1;
  if (count_ == capacity_) {
    // Doubling beyond this would overflow int.
    if (capacity_ > INT_MAX / 2) return -1;
    std::unique_ptr<int16_t[]> grown(new (std::nothrow) int16_t[capacity_ * 2]);
    if (!grown) return -1;
    std::memcpy(grown.get(), storage_.get(), sizeof(int16_t) * capacity_);
    storage_ = std::move(grown);
    capacity_ *= 2;
  }
  storage_[count_++] = v;
  return 0;
}

// A stored -1 looks the same as a bad index.
int16_t ShortLst::Member(int i) const {
  if (i < 0 || i >= count_) return -1;
  return storage_[i];
}

int ShortLst::Set(int i, int16_t v) {
  if (i < 0 || i >= count_) return -1;
  storage_[i] = v;
  return 0;
}
