/*
 * Stores strings back to back, each with its NUL, in one character block, and keeps an array of
 * pointers into it in insertion order. Add works only after Initialize has succeeded with n above
 * 0, and enlarges whichever of the two blocks is short; Clear just rewinds the counters.
 */
#include "foundation/str_list.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

int StrLst::Initialize(int n, int avg_len) {
  items_.reset();
  pool_.reset();
  capacity_ = pool_size_ = count_ = used_ = 0;
  int64_t pool = static_cast<int64_t>(n) * avg_len;
  if (n < 0 || avg_len < 0 || pool > INT_MAX) return -1;
  if (n == 0) return 0;
  std::unique_ptr<char*[]> items(new (std::nothrow) char*[n]);
  std::unique_ptr<char[]> text(new (std::nothrow) char[pool]);
  if (!items || !text) return -1;
  items_ = std::move(items);
  pool_ = std::move(text);
  capacity_ = n;
  pool_size_ = static_cast<int>(pool);
  return 0;
}

int StrLst::Add(const char* text) {
  if (capacity_ == 0 || text == nullptr) return -1;
  std::size_t len = std::strlen(text);
  if (len >= static_cast<std::size_t>(INT_MAX)) return -1;

  // The pointer array grows first; if the pool growth below then fails, only capacity_ has changed
  // and the stored strings are untouched.
  if (count_ == capacity_) {
    if (capacity_ > INT_MAX / 2) return -1;
    int grown = capacity_ * 2;
    std::unique_ptr<char*[]> items(new (std::nothrow) char*[grown]);
    if (!items) return -1;
    std::memcpy(items.get(), items_.get(), sizeof(char*) * count_);
    items_ = std::move(items);
    capacity_ = grown;
  }

  int64_t need = static_cast<int64_t>(used_) + static_cast<int64_t>(len) + 1;
  char* slot;
  // An exact fit grows too: with used_ 4, len 5 and a pool of 10, need is 10 and the new pool gets
  // 2 * 9 + 2 = 20 bytes.
  if (need >= pool_size_) {
    int64_t grown = 2 * (static_cast<int64_t>(used_) + static_cast<int64_t>(len)) + 2;
    if (grown > INT_MAX) return -1;
    std::unique_ptr<char[]> pool(new (std::nothrow) char[grown]);
    if (!pool) return -1;
    if (used_ > 0) std::memcpy(pool.get(), pool_.get(), used_);
    slot = pool.get() + used_;
    // text may be one of our own strings: copy it while the old pool lives.
    std::memcpy(slot, text, len + 1);
    // Each string keeps its offset, so this must run before the old pool is released.
    for (int i = 0; i < count_; ++i) items_[i] = pool.get() + (items_[i] - pool_.get());
    pool_ = std::move(pool);
    pool_size_ = static_cast<int>(grown);
  } else {
    slot = pool_.get() + used_;
    // A stale pointer into the pool (kept across Clear) may overlap the slot.
    std::memmove(slot, text, len + 1);
  }
  items_[count_++] = slot;
  used_ += static_cast<int>(len) + 1;
  return 0;
}

int StrLst::Clear() {
  count_ = 0;
  used_ = 0;
  return 0;
}

const char* StrLst::Member(int index) const {
  if (index < 0 || index >= count_) return nullptr;
  return items_[index];
}
