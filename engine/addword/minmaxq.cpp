/*
 * Keeps items in an array heap where an item on a min level is no greater than its descendants and
 * one on a max level no smaller. enqueue puts the item into the first free slot and moves it up by
 * grandparents; removal fills the hole with the last item and moves that down. level_flag_ and
 * level_end_ follow count_ through both, since bubble_up relies on them for the new slot's level.
 */
#include "addword/minmaxq.h"

#include "addword/aw_alloc.h"

Min_Max_Queue::Min_Max_Queue(Compare compare, short capacity)
    : size_(capacity < 0 ? 1 : capacity + 1), compare_(compare) {
  items_ = static_cast<void**>(AwAlloc(static_cast<std::size_t>(size_), sizeof(void*)));
  if (items_ == nullptr) size_ = 1;
}

Min_Max_Queue::~Min_Max_Queue() { AwFree(items_); }

void Min_Max_Queue::clear() {
  count_ = 0;
  level_flag_ = 0;
  level_end_ = 1;
}

void Min_Max_Queue::Swap(int a, int b) {
  void* t = items_[a];
  items_[a] = items_[b];
  items_[b] = t;
}

int Min_Max_Queue::enqueue(void* item) {
  if (items_ == nullptr || count_ >= size_ - 1) return kQueueFull;
  ++count_;
  // Slot level_end_ opens a new level, so the kind flips: slot 1 gives flag 1 and end 2, slot 2
  // flag 0 and end 4, slot 4 flag 1 and end 8.
  if (count_ == level_end_) {
    level_flag_ ^= 1;
    level_end_ = 2 * count_;
  }
  items_[count_] = item;
  bubble_up(count_);
  return 0;
}

void Min_Max_Queue::bubble_up(int i) {
  if (i == 1) return;
  const int parent = i / 2;
  if (level_flag_ == 1) {  // the new slot is on a min level
    if (Greater(i, parent)) {
      Swap(i, parent);
      bub_max(parent);
    } else {
      bub_min(i);
    }
  } else if (Less(i, parent)) {
    Swap(i, parent);
    bub_min(parent);
  } else {
    bub_max(i);
  }
}

void Min_Max_Queue::bub_min(int i) {
  // i / 4 is the grandparent, the nearest slot above on a level of the same kind; below slot 4
  // there is none.
  while (i >= 4 && Less(i, i / 4)) {
    Swap(i, i / 4);
    i /= 4;
  }
}

void Min_Max_Queue::bub_max(int i) {
  while (i >= 4 && Greater(i, i / 4)) {
    Swap(i, i / 4);
    i /= 4;
  }
}

void* Min_Max_Queue::peekmin() const { return count_ > 0 ? items_[1] : nullptr; }

int Min_Max_Queue::MaxSlot() const {
  if (count_ <= 2) return count_;
  return Greater(3, 2) ? 3 : 2;
}

void* Min_Max_Queue::peekmax() const { return count_ > 0 ? items_[MaxSlot()] : nullptr; }

void* Min_Max_Queue::deletemin() { return count_ > 0 ? Remove(1) : nullptr; }

void* Min_Max_Queue::deletemax() { return count_ > 0 ? Remove(MaxSlot()) : nullptr; }

void* Min_Max_Queue::Remove(int slot) {
  void* item = items_[slot];
  items_[slot] = items_[count_];
  --count_;
  // Undoes enqueue's step when the lowest level empties: going from 4 items to 3, 3 < 8 / 2 flips
  // the flag back to 0 and sets the end to 4.
  if (count_ < level_end_ / 2) {
    level_flag_ ^= 1;
    level_end_ /= 2;
  }
  fill_in_hole(slot);
  return item;
}

void Min_Max_Queue::fill_in_hole(int i) {
  if (i == 1)
    trick_min(i);
  else
    trick_max(i);
}

void Min_Max_Queue::trick_min(int i) {
  for (;;) {
    const int child = 2 * i;
    if (child > count_) return;
    int m = child;
    if (child + 1 <= count_ && Less(child + 1, m)) m = child + 1;
    for (int g = 4 * i; g <= 4 * i + 3 && g <= count_; ++g)
      if (Less(g, m)) m = g;
    if (m <= child + 1) {
      if (Less(m, i)) Swap(i, m);
      return;
    }
    if (!Less(m, i)) return;
    Swap(i, m);
    // The item moved down to a grandchild slot may be greater than that slot's max-level parent;
    // the swap restores the order before the descent goes on.
    if (Greater(m, m / 2)) Swap(m, m / 2);
    i = m;
  }
}

void Min_Max_Queue::trick_max(int i) {
  for (;;) {
    const int child = 2 * i;
    if (child > count_) return;
    int m = child;
    if (child + 1 <= count_ && Greater(child + 1, m)) m = child + 1;
    for (int g = 4 * i; g <= 4 * i + 3 && g <= count_; ++g)
      if (Greater(g, m)) m = g;
    if (m <= child + 1) {
      if (Greater(m, i)) Swap(i, m);
      return;
    }
    if (!Greater(m, i)) return;
    Swap(i, m);
    if (Less(m, m / 2)) Swap(m, m / 2);
    i = m;
  }
}
