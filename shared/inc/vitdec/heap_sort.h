#pragma once

#include <cstdint>

#include "vitdec/array.h"

namespace vitdec {

// Binary max-heap over copies of T, root at position 1; T supplies
// `float key() const`. Equal keys never overtake each other on the way up.
template <class T>
class TEHeapSort {
 public:
  TEHeapSort() = default;
  TEHeapSort(const TEHeapSort&) = delete;
  TEHeapSort& operator=(const TEHeapSort&) = delete;

  int make_space(uint32_t n) {
    heap_.resize(static_cast<int32_t>(n + 1), 0);
    threshold_ = n;
    next_ = 1;
    return 0;
  }

  void add_to_heap(const T& x) {
    if (next_ >= threshold_) {
      // A heap made with no space still grows to a usable size.
      const uint32_t grown = threshold_ == 0 ? 2 : 2 * threshold_;
      heap_.resize(static_cast<int32_t>(grown), 1);
      threshold_ = grown - 1;
    }
    uint32_t hole = next_;
    while (hole > 1 && x.key() > heap_[hole / 2].key()) {
      heap_[hole] = heap_[hole / 2];
      hole /= 2;
    }
    heap_[hole] = x;
    ++next_;
  }

  // 0 when empty; else the largest element goes to out and 1 is returned.
  int remove_from_heap(T& out) {
    if (next_ <= 1) return 0;
    out = heap_[1];
    --next_;
    const T last = heap_[next_];
    uint32_t hole = 1;
    while (2 * hole < next_) {
      uint32_t child = 2 * hole;
      if (child + 1 < next_ && heap_[child + 1].key() > heap_[child].key()) ++child;
      if (last.key() > heap_[child].key()) break;
      heap_[hole] = heap_[child];
      hole = child;
    }
    heap_[hole] = last;
    return 1;
  }

  uint32_t next_free() const { return next_; }

 private:
  Array<T> heap_;
  uint32_t next_ = 0;
  uint32_t threshold_ = 0;
};

}  // namespace vitdec
