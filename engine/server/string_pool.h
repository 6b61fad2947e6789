#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The text storage of one session: a chain of blocks from which texts are
// taken in order and never freed one by one. Reset rewinds the whole pool
// in constant time; the blocks behind the first are kept for reuse and
// freed only on every 256th reset.
//
// Each block is a header (link to the next block, end of its usable area)
// followed by its usable area. A stored text is an entry of a 16-bit length,
// the bytes and a NUL, padded to an even size.
class SessionStringPool {
 public:
  static constexpr std::size_t kFirstUsable = 1000;
  static constexpr std::size_t kHeaderSize = 16;
  // Longest text an entry can hold: its length is a 16-bit field. This
  // also bounds a new block, which is sized 16 times the entry.
  static constexpr std::size_t kMaxText = 0xffff;

  // Allocates the first block.
  SessionStringPool();
  ~SessionStringPool();
  SessionStringPool(const SessionStringPool&) = delete;
  SessionStringPool& operator=(const SessionStringPool&) = delete;

  // Stores head immediately followed by tail and returns the NUL-ended
  // copy, valid until the next Reset. Neither part may lie in this pool's
  // storage unless it was stored since the last Reset. Null, with nothing
  // stored or allocated, when the two together are longer than kMaxText.
  const char* Store(std::string_view head, std::string_view tail = {});
  // Whether a text of n bytes can be stored.
  static bool Fits(std::size_t n) { return n <= kMaxText; }
  // Rewinds to the start of the first block; every 256th call frees the
  // blocks behind it first.
  void Reset();
  // True when p points into one of the pool's blocks.
  bool Contains(const void* p) const;

  // Size of the entry that holds a text of length n.
  static std::size_t EntrySize(std::size_t n) { return (n + 3 + 1) & ~std::size_t{1}; }

  // For inspection.
  int BlockCount() const;
  std::size_t UsableSize(int index) const;  // 0 for an index out of range
  int CurrentIndex() const;
  std::size_t FreeInCurrent() const;
  uint8_t ResetCount() const { return resets_; }

 private:
  struct Block {
    Block* next;
    char* end;
  };
  static_assert(sizeof(Block) == kHeaderSize);

  static Block* NewBlock(std::size_t usable);
  static char* Start(Block* b) { return reinterpret_cast<char*>(b) + kHeaderSize; }
  static const char* Start(const Block* b) {
    return reinterpret_cast<const char*>(b) + kHeaderSize;
  }
  void FreeBehindFirst();

  Block* first_;
  Block* current_;
  char* free_;
  uint8_t resets_ = 0;
};
