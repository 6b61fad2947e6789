/*
 * Hands out texts from a chain of heap blocks by moving one free pointer forward. Store fills the
 * current block, then tries the later blocks kept from before the last Reset, and appends a new
 * one only when none of those has room. After a Reset, new texts overwrite the old ones.
 */
#include "server/string_pool.h"

#include <cstring>
#include <new>

SessionStringPool::SessionStringPool()
    : first_(NewBlock(kFirstUsable)), current_(first_), free_(Start(first_)) {}

SessionStringPool::~SessionStringPool() {
  FreeBehindFirst();
  ::operator delete(first_);
}

// The usable area is rounded up to whole 8-byte units so that its end stays
// inside the allocation.
SessionStringPool::Block* SessionStringPool::NewBlock(std::size_t usable) {
  // For 828 usable bytes this allocates 16 + 832, while end still marks 828.
  std::size_t bytes = kHeaderSize + ((usable + 7) & ~std::size_t{7});
  Block* b = static_cast<Block*>(::operator new(bytes));
  b->next = nullptr;
  b->end = Start(b) + usable;
  return b;
}

void SessionStringPool::FreeBehindFirst() {
  Block* b = first_->next;
  while (b) {
    Block* next = b->next;
    ::operator delete(b);
    b = next;
  }
  first_->next = nullptr;
}

const char* SessionStringPool::Store(std::string_view head, std::string_view tail) {
  std::size_t n = head.size() + tail.size();
  if (!Fits(n)) return nullptr;
  // A text of 4 bytes needs 2 + 4 + 1 = 7, padded to 8; one of 5 bytes needs exactly 8.
  std::size_t s = EntrySize(n);
  if (static_cast<std::size_t>(current_->end - free_) < s) {
    Block* fit = nullptr;
    // Space left in a block that is passed over stays unused until the next Reset.
    while (current_->next) {
      current_ = current_->next;
      free_ = Start(current_);
      if (static_cast<std::size_t>(current_->end - free_) >= s) {
        fit = current_;
        break;
      }
    }
    if (!fit) {
      Block* b = NewBlock(16 * s + 700);
      current_->next = b;
      current_ = b;
      free_ = Start(b);
    }
  }
  auto len = static_cast<uint16_t>(n);
  std::memcpy(free_, &len, sizeof len);
  char* text = free_ + 2;
  // An empty view may have a null data pointer, which memcpy must not be given.
  if (!head.empty()) std::memcpy(text, head.data(), head.size());
  if (!tail.empty()) std::memcpy(text + head.size(), tail.data(), tail.size());
  text[n] = '\0';
  free_ += s;
  return text;
}

void SessionStringPool::Reset() {
  ++resets_;
  // The 8-bit counter wraps from 255 to 0 on every 256th call. current_ may point to a freed block
  // until it is set below.
  if (resets_ == 0) FreeBehindFirst();
  current_ = first_;
  free_ = Start(first_);
}

bool SessionStringPool::Contains(const void* p) const {
  auto* c = static_cast<const char*>(p);
  for (const Block* b = first_; b; b = b->next)
    if (c >= Start(b) && c < b->end) return true;
  return false;
}

int SessionStringPool::BlockCount() const {
  int n = 0;
  for (const Block* b = first_; b; b = b->next) ++n;
  return n;
}

std::size_t SessionStringPool::UsableSize(int index) const {
  const Block* b = first_;
  for (int i = 0; b && i < index; ++i) b = b->next;
  if (!b || index < 0) return 0;
  return static_cast<std::size_t>(b->end - Start(b));
}

int SessionStringPool::CurrentIndex() const {
  int i = 0;
  for (const Block* b = first_; b && b != current_; b = b->next) ++i;
  return i;
}

std::size_t SessionStringPool::FreeInCurrent() const {
  return static_cast<std::size_t>(current_->end - free_);
}
