#pragma once

#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <type_traits>
#include <utility>

#include "vitdec/vit_error.h"

namespace vitdec {

// Growable array of the grammar decoder. An array whose bytes are all zero is
// a valid empty array, so arrays of arrays can be grown by zero-filling. The
// array owns its block; elements are constructed and destroyed with it.
template <class T>
class Array {
 public:
  uint32_t capacity = 0;
  uint32_t size = 0;
  T* array = nullptr;

  Array() = default;
  explicit Array(uint32_t n) : capacity(n), size(n), array(n != 0 ? new T[n] : nullptr) {}
  ~Array() { delete[] array; }
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  // Moves leave the source empty; they let blocks of arrays be replaced.
  Array(Array&& other) noexcept : capacity(other.capacity), size(other.size), array(other.array) {
    other.capacity = other.size = 0;
    other.array = nullptr;
  }
  Array& operator=(Array&& other) noexcept {
    if (this != &other) {
      delete[] array;
      capacity = other.capacity;
      size = other.size;
      array = other.array;
      other.capacity = other.size = 0;
      other.array = nullptr;
    }
    return *this;
  }

  uint32_t getSize() const { return size; }

  // n is signed: negative with keep raises, negative without keep frees the
  // block. Up to capacity only size changes; above it the block is replaced
  // by one of exactly n elements (the old ones moved over with keep).
  void resize(int32_t n, int keep) {
    if (n < 0) {
      if (keep != 0) throw VitError("Array::resize: negative size %d");
      delete[] array;
      array = nullptr;
      capacity = size = 0;
      return;
    }
    const uint32_t count = static_cast<uint32_t>(n);
    if (count <= capacity) {
      size = count;
      return;
    }
    if (keep == 0) {
      delete[] array;
      array = nullptr;
      array = new T[count];
    } else {
      T* block = new T[count];
      for (uint32_t i = 0; i < size; ++i) block[i] = std::move(array[i]);
      delete[] array;
      array = block;
    }
    capacity = size = count;
  }

  // Room for n elements, size n; doubles to 2n when it has to grow.
  void advance_grow(uint32_t n) {
    if (capacity == 0) {
      resize(static_cast<int32_t>(2 * n), 0);
    } else if (n > capacity) {
      resize(static_cast<int32_t>(2 * n), 1);
    }
    size = n;
  }

  void push_back(const T& x) {
    const uint32_t at = size;
    advance_grow(size + 1);
    array[at] = x;
  }

  // The new last element, uninitialised for plain types.
  T* get_next() {
    advance_grow(size + 1);
    return &array[size - 1];
  }

  // Index of the first of k new elements.
  uint32_t getNext(uint32_t k) {
    const uint32_t first = size;
    advance_grow(size + k);
    return first;
  }

  // Element i, extending the array: slots between size and capacity keep
  // their old contents, slots beyond the old capacity read as zero.
  T& get_item(uint32_t i) {
    if (i < size) return array[i];
    if (i < capacity) {
      size = i + 1;
      return array[i];
    }
    const uint32_t old = size;
    advance_grow(i + 1);
    ClearRange(old, i + 1);
    return array[i];
  }

  void zero() { ClearRange(0, size); }

  T& operator[](uint32_t i) { return array[i]; }
  const T& operator[](uint32_t i) const { return array[i]; }

 private:
  // Zero bytes; for the class types used here that is their empty value.
  void ClearRange(uint32_t from, uint32_t to) {
    if (to <= from) return;
    if constexpr (std::is_trivially_copyable_v<T>) {
      std::memset(static_cast<void*>(array + from), 0, sizeof(T) * (to - from));
    } else {
      for (uint32_t i = from; i < to; ++i) array[i] = T();
    }
  }
};

// Raw 4-byte stream operators: native byte order, no conversion.
std::istream& operator>>=(std::istream& is, int32_t& v);
std::istream& operator>>=(std::istream& is, uint32_t& v);
std::istream& operator>>=(std::istream& is, float& v);
std::ostream& operator<<=(std::ostream& os, const int32_t& v);
std::ostream& operator<<=(std::ostream& os, const uint32_t& v);
std::ostream& operator<<=(std::ostream& os, const float& v);

// The count, then each element field by field.
template <class T>
std::ostream& operator<<=(std::ostream& os, const Array<T>& a) {
  os <<= a.size;
  for (uint32_t i = 0; i < a.size; ++i) os <<= a.array[i];
  return os;
}

// Reads an array whose count is at most max_count; false (array emptied)
// when the stored count is larger, so damaged counts never allocate.
template <class T>
bool ReadArray(std::istream& is, Array<T>& a, uint64_t max_count) {
  uint32_t count = 0;
  is >>= count;
  if (count > max_count) {
    a.resize(0, 0);
    return false;
  }
  a.resize(static_cast<int32_t>(count), 0);
  for (uint32_t i = 0; i < count; ++i) is >>= a.array[i];
  return true;
}

// Discards the old contents; a failed read of the count gives an empty array.
template <class T>
std::istream& operator>>=(std::istream& is, Array<T>& a) {
  ReadArray(is, a, INT32_MAX);
  return is;
}

}  // namespace vitdec
