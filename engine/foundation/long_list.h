#pragma once

#include <cstdint>
#include <memory>

#include "foundation/morvind.h"

// A growable list of signed 32-bit integers with an ascending sort; doubles
// its storage when full. Users hold it by value and call Initialize before
// adding.
class LongLst : public Morvind {
 public:
  LongLst() = default;
  ~LongLst() override = default;
  LongLst(const LongLst&) = delete;
  LongLst& operator=(const LongLst&) = delete;

  // Drops any storage, makes room for n values, empties the list. 0, or -1
  // when n is negative or storage cannot be had (the list is then
  // uninitialised).
  int Initialize(int n);
  // count becomes 0, storage kept. 0.
  int Clear();
  // Appends v, doubling the storage when full. 0, or -1 when the list was
  // never initialised or storage cannot be had (list unchanged).
  int Add(int32_t v);
  int Size() const { return count_; }
  // The values, or null when the list is empty; valid until the next Add or
  // Initialize.
  int32_t* List() { return count_ > 0 ? storage_.get() : nullptr; }
  // Value i, or 0 when i is not in 0 .. Size() - 1.
  int32_t Member(int i) const;
  // Sorts the values ascending, in place.
  void Sort();

 private:
  std::unique_ptr<int32_t[]> storage_;
  int32_t capacity_ = 0;
  int32_t count_ = 0;
};
