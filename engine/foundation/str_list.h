#pragma once

#include <memory>

#include "foundation/morvind.h"

// A growable list of strings kept in one text pool. Users hold it by value
// and give it a capacity with Initialize before adding.
class StrLst : public Morvind {
 public:
  StrLst() = default;
  ~StrLst() override = default;
  StrLst(const StrLst&) = delete;
  StrLst& operator=(const StrLst&) = delete;

  // Drops any previous storage and contents; room for n pointers and a pool
  // of n * avg_len bytes (both grow on demand). 0, or -1 when n or the pool
  // size is out of range or storage cannot be had (the list is then
  // uninitialised).
  int Initialize(int n, int avg_len);
  // Appends a copy of text. 0, or -1 when the list was never initialised,
  // text is null or storage cannot be had (the list is then unchanged).
  int Add(const char* text);
  // Empties the list, keeps the storage. 0.
  int Clear();

  int Size() const { return count_; }
  // Strings in insertion order, or null when the list is empty. Pointers
  // stay valid until the next Add, Initialize or the list's destruction.
  const char* const* List() const { return count_ > 0 ? items_.get() : nullptr; }
  // String at index, or null when index is not in 0 .. Size() - 1.
  const char* Member(int index) const;

 private:
  std::unique_ptr<char*[]> items_;
  std::unique_ptr<char[]> pool_;
  int capacity_ = 0;
  int pool_size_ = 0;
  int count_ = 0;
  int used_ = 0;
};
