#pragma once

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// The engine's dynamic array of plain records, pointers and integers.
//
// An array with a growth step of 1 or more owns its storage (new T[]) and
// releases it. An array with step 0 wraps a caller's buffer: it never grows
// and never releases that buffer, and the caller keeps appends within its
// capacity.
//
// An append past the capacity grows it to count + count / 8 + step, where
// count already includes the new element; the storage never shrinks.
// Elements move bitwise, so T must be trivially copyable.
template <class T>
class growable_array {
  static_assert(std::is_trivially_copyable_v<T>, "growable_array moves elements bitwise");

 public:
  static constexpr int32_t kAdoptedStep = 512;

  // Owning array with room for capacity elements; step should be 1 or more.
  growable_array(int32_t capacity, int32_t step)
      : elements_(Allocate(capacity)), count_(0), capacity_(capacity), step_(step) {}

  // Wraps buffer (capacity elements, the first count in use); the caller
  // keeps buffer alive for the array's life and frees it afterwards.
  static growable_array Wrap(T* buffer, int32_t capacity, int32_t count = 0) {
    return growable_array(buffer, count, capacity);
  }

  ~growable_array() { Release(); }
  growable_array(const growable_array&) = delete;
  growable_array& operator=(const growable_array&) = delete;

  void append(const T& value) {
    const T v = value;  // value may live in the storage about to be released
    int32_t c = count_;
    count_ = c + 1;
    if (count_ > capacity_ && step_ != 0) {
      int64_t grown = int64_t{count_} + count_ / 8 + step_;
      if (grown > INT32_MAX) std::abort();
      T* fresh = Allocate(static_cast<int32_t>(grown));
      if (elements_ != nullptr) {
        std::memcpy(static_cast<void*>(fresh), static_cast<const void*>(elements_),
                    sizeof(T) * static_cast<size_t>(capacity_));
        delete[] elements_;
      }
      elements_ = fresh;
      capacity_ = static_cast<int32_t>(grown);
    }
    assert(c < capacity_);
    elements_[c] = v;
  }

  // No bounds check: 0 <= i < size().
  T& operator[](int32_t i) { return elements_[i]; }
  const T& operator[](int32_t i) const { return elements_[i]; }

  // Removes element i (0 <= i < size()); later elements move down one place.
  void remove(int32_t i) {
    std::memmove(static_cast<void*>(elements_ + i), static_cast<const void*>(elements_ + i + 1),
                 sizeof(T) * static_cast<size_t>(count_ - i - 1));
    --count_;
  }

  void clear() { count_ = 0; }

  // Fresh storage for capacity elements, contents discarded. A wrapping
  // array leaves its buffer alone and owns its storage from now on.
  void resize(int32_t capacity) {
    if (step_ == 0) {
      step_ = kAdoptedStep;
    } else {
      delete[] elements_;
    }
    elements_ = Allocate(capacity);
    count_ = 0;
    capacity_ = capacity;
  }

  int32_t size() const { return count_; }
  int32_t capacity() const { return capacity_; }
  int32_t step() const { return step_; }
  bool owns_storage() const { return step_ != 0; }
  T* data() { return elements_; }
  const T* data() const { return elements_; }

 private:
  growable_array(T* buffer, int32_t count, int32_t capacity)
      : elements_(buffer), count_(count), capacity_(capacity), step_(0) {}

  static T* Allocate(int32_t n) { return n > 0 ? new T[static_cast<size_t>(n)]() : nullptr; }

  void Release() {
    if (elements_ != nullptr && step_ != 0) delete[] elements_;
    elements_ = nullptr;
    count_ = 0;
    capacity_ = 0;
  }

  T* elements_;
  int32_t count_;
  int32_t capacity_;
  int32_t step_;
};
