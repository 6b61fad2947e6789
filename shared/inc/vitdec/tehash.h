#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

namespace vitdec {

// Chained hash set of records found by content. The caller owns the
// records; the table only links them. T begins with `T* next` (maintained
// here, null on a record handed to insert) and supplies
// `uint32_t hash_value() const` and `bool same_as(const T&) const`.
template <class T>
class TeHash {
 public:
  explicit TeHash(uint32_t n) {
    slot_count_ = 4;
    int log2 = 2;
    while (slot_count_ < n) {
      slot_count_ *= 4;
      log2 += 2;
    }
    shift_ = 30 - log2;
    mask_ = slot_count_ - 1;
    slots_ = std::make_unique<T*[]>(slot_count_);
    limit_ = static_cast<int32_t>(3 * slot_count_);
  }
  TeHash(const TeHash&) = delete;
  TeHash& operator=(const TeHash&) = delete;

  // The stored record: record itself (is_new 1) or its equal (is_new 0).
  T* insert(T* record, int& is_new) {
    T** slot = &slots_[Slot(*record)];
    if (*slot == nullptr) {
      *slot = record;
    } else {
      T* at = *slot;
      for (;;) {
        if (at->same_as(*record)) {
          is_new = 0;
          return at;
        }
        if (at->next == nullptr) break;
        at = at->next;
      }
      at->next = record;
    }
    is_new = 1;
    if (++count_ > limit_) rebuild();
    return record;
  }

  // Four times the slots; chains are rebuilt head first.
  void rebuild() {
    const uint32_t old_count = slot_count_;
    slot_count_ *= 4;
    shift_ -= 2;
    mask_ = 4 * mask_ + 3;
    auto fresh = std::make_unique<T*[]>(slot_count_);
    for (uint32_t s = 0; s < old_count; ++s) {
      T* r = slots_[s];
      while (r != nullptr) {
        T* following = r->next;
        T*& head = fresh[Slot(*r)];
        r->next = head;
        head = r;
        r = following;
      }
    }
    slots_ = std::move(fresh);
    limit_ = static_cast<int32_t>(3 * slot_count_);
    std::printf("TeHash: new size:  %u\n", slot_count_);
    std::printf("TeHash: new limit: %d\n", limit_);
  }

  uint32_t slot_count() const { return slot_count_; }
  int32_t shift() const { return shift_; }
  uint32_t mask() const { return mask_; }
  int32_t count() const { return count_; }
  int32_t limit() const { return limit_; }

 private:
  uint32_t Slot(const T& record) const {
    const uint32_t product = record.hash_value() * 1103515245u;
    return static_cast<uint32_t>(static_cast<int32_t>(product) >> shift_) & mask_;
  }

  std::unique_ptr<T*[]> slots_;
  uint32_t slot_count_ = 0;
  int32_t shift_ = 0;
  uint32_t mask_ = 0;
  int32_t count_ = 0;
  int32_t limit_ = 0;
};

}  // namespace vitdec
