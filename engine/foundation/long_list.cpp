/*
 * Keeps integers in one heap array, with capacity_ as its room and count_ as the used part. Add
 * stores nothing until Initialize has made room. Sort reorders the array itself, so Member indexes
 * change with it.
 */
#include "foundation/long_list.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

int CompareInt32(const void* a, const void* b) {
  int32_t x = *static_cast<const int32_t*>(a);
  int32_t y = *static_cast<const int32_t*>(b);
  // Compared rather than subtracted, because INT32_MIN - 1 would overflow.
  return x == y ? 0 : (x > y ? 1 : -1);
}

}  // namespace

int LongLst::Initialize(int n) {
  storage_.reset();
  capacity_ = count_ = 0;
  if (n < 0) return -1;
  storage_.reset(new (std::nothrow) int32_t[n]);
  if (!storage_) return -1;
  capacity_ = n;
  return 0;
}

int LongLst::Clear() {
  count_ = 0;
  return 0;
}

int LongLst::Add(int32_t v) {
  // Initialize(0) also ends here, as doubling 0 makes no room.
  if (capacity_ == 0) return -1;
  if (count_ == capacity_) {
    if (capacity_ > INT_MAX / 2) return -1;
    std::unique_ptr<int32_t[]> grown(new (std::nothrow) int32_t[capacity_ * 2]);
    if (!grown) return -1;
    std::memcpy(grown.get(), storage_.get(), sizeof(int32_t) * capacity_);
    storage_ = std::move(grown);
    capacity_ *= 2;
  }
  storage_[count_++] = v;
  return 0;
}

int32_t LongLst::Member(int i) const {
  if (i < 0 || i >= count_) return 0;
  return storage_[i];
}

void LongLst::Sort() {
  if (count_ > 1) std::qsort(storage_.get(), count_, sizeof(int32_t), CompareInt32);
}
