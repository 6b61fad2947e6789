#pragma once

#include "foundation/morvind.h"

// A bounded double-ended priority queue as a min-max heap: the smallest and
// the greatest item in constant time, insertion and removal in logarithmic
// time. Slot 0 is unused; slots 1..count hold the heap, whose levels
// alternate between min (the root's) and max. Items are not owned.
class Min_Max_Queue : public Morvind {
 public:
  // Three-way comparison of two items.
  using Compare = int (*)(const void* a, const void* b);
  static constexpr int kQueueFull = 100;

  // A capacity below 0 counts as 0. When the slots cannot be allocated the
  // queue is unusable (valid() false) and refuses every item.
  Min_Max_Queue(Compare compare, short capacity);
  ~Min_Max_Queue() override;
  Min_Max_Queue(const Min_Max_Queue&) = delete;
  Min_Max_Queue& operator=(const Min_Max_Queue&) = delete;
  void Log(int) override {}

  bool valid() const { return items_ != nullptr; }
  void clear();
  // 0, or kQueueFull when the queue holds its capacity (item not stored).
  int enqueue(void* item);
  // Null when empty.
  void* peekmin() const;
  void* peekmax() const;
  void* deletemin();
  void* deletemax();
  int num_in_queue() const { return count_; }
  int capacity() const { return size_ - 1; }

 protected:
  // The item in slot i (1..count), for tests of the layout.
  void* slot(int i) const { return items_[i]; }

 private:
  bool Less(int a, int b) const { return compare_(items_[a], items_[b]) < 0; }
  bool Greater(int a, int b) const { return compare_(items_[a], items_[b]) > 0; }
  void Swap(int a, int b);
  int MaxSlot() const;
  void* Remove(int slot);
  void bubble_up(int i);
  void bub_min(int i);
  void bub_max(int i);
  void fill_in_hole(int i);
  void trick_min(int i);
  void trick_max(int i);

  void** items_ = nullptr;
  int count_ = 0;
  int level_flag_ = 0;  // 1: the highest occupied slot lies on a min level
  int level_end_ = 1;   // first slot of the level below the highest occupied one
  int size_ = 1;        // capacity + 1
  Compare compare_;
};
