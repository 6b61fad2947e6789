#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>

// Chained blocks from which elements are taken in order and never given back
// one by one. Taking never moves what was taken before, so callers keep plain
// pointers into the area.
//
// A request that does not fit the current block tries the blocks after it
// (kept from before a reset) and otherwise links a new block with room for
// 16 x request + half the first block's room + 200 elements. A reset starts
// again at the first block; every 256th reset also frees the blocks after the
// first, so a steady pattern of use does not reallocate every time.
template <class T>
class growable_area {
  static_assert(std::is_trivially_copyable_v<T>, "growable_area hands out raw storage");

 public:
  explicit growable_area(int32_t first_room) : first_(NewBlock(first_room > 0 ? first_room : 0)) {
    current_ = first_;
    cursor_ = first_->start();
  }
  ~growable_area() {
    FreeAfter(first_);
    std::free(first_);
  }
  growable_area(const growable_area&) = delete;
  growable_area& operator=(const growable_area&) = delete;

  // Room for count contiguous elements (count >= 1), or null when count is
  // not positive.
  T* take(int32_t count) {
    if (count <= 0) return nullptr;
    if (current_->end - cursor_ < count) {
      Block* b = current_->next;
      while (b != nullptr && b->room() < count) b = b->next;
      if (b == nullptr) {
        const int64_t room = int64_t{16} * count + first_->room() / 2 + 200;
        if (room > INT32_MAX) std::abort();
        b = NewBlock(static_cast<int32_t>(room));
        Block* tail = current_;
        while (tail->next != nullptr) tail = tail->next;
        tail->next = b;
      }
      current_ = b;
      cursor_ = b->start();
    }
    T* out = cursor_;
    cursor_ += count;
    return out;
  }

  void reset() {
    ++resets_;
    if (resets_ == 0) FreeAfter(first_);
    current_ = first_;
    cursor_ = first_->start();
  }

  // Introspection for tests and traces.
  int32_t blocks() const {
    int32_t n = 0;
    for (const Block* b = first_; b != nullptr; b = b->next) ++n;
    return n;
  }
  // Room of block i (0 is the first), or -1 when there is no such block.
  int32_t room(int32_t i) const {
    const Block* b = first_;
    while (b != nullptr && i-- > 0) b = b->next;
    return b != nullptr ? b->room() : -1;
  }
  uint8_t resets() const { return resets_; }

 private:
  struct Block {
    Block* next;
    T* end;
    T* start() { return reinterpret_cast<T*>(reinterpret_cast<char*>(this) + kHeader); }
    int32_t room() const {
      return static_cast<int32_t>(end - reinterpret_cast<const T*>(
                                            reinterpret_cast<const char*>(this) + kHeader));
    }
  };
  static constexpr std::size_t kAlign = alignof(T) > alignof(Block) ? alignof(T) : alignof(Block);
  static constexpr std::size_t kHeader = (sizeof(Block) + kAlign - 1) / kAlign * kAlign;

  static Block* NewBlock(int32_t room) {
    void* raw = std::malloc(kHeader + sizeof(T) * static_cast<std::size_t>(room));
    if (raw == nullptr) std::abort();
    Block* b = ::new (raw) Block{nullptr, nullptr};
    b->end = b->start() + room;
    return b;
  }
  static void FreeAfter(Block* b) {
    Block* next = b->next;
    b->next = nullptr;
    while (next != nullptr) {
      Block* after = next->next;
      std::free(next);
      next = after;
    }
  }

  Block* first_;
  Block* current_;
  T* cursor_;
  uint8_t resets_ = 0;
};
