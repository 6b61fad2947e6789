#pragma once

#include <cstdint>

namespace vitdec {

class ArcGraph;
class ViteCore;

// One word boundary crossed by a search token. Records live in the host's
// trace arena until it is released after the utterance; each path ends
// (going back) at the utterance's sentinel, lexeme -1.
struct TraceBackStruct {
  int32_t lexeme;
  int32_t state;  // null state reached
  int32_t time;   // frame number + 1 of the frame the word ended in
  float score;
  TraceBackStruct* prev;
};
// 20 bytes of fields; the pointer pads the record to 24 on 64-bit hosts.
static_assert(sizeof(TraceBackStruct) == 16 + sizeof(void*));

// Walks one frame's block of records; null stands for an empty frame.
class TraceRecordIterator {
 public:
  TraceRecordIterator() = default;
  explicit TraceRecordIterator(TraceBackStruct* at) : at_(at) {}
  TraceRecordIterator& operator++() {
    ++at_;
    return *this;
  }
  TraceBackStruct& operator*() const { return *at_; }
  TraceBackStruct* operator->() const { return at_; }
  bool operator==(const TraceRecordIterator& o) const { return at_ == o.at_; }
  bool operator!=(const TraceRecordIterator& o) const { return at_ != o.at_; }
  bool null() const { return at_ == nullptr; }

 private:
  TraceBackStruct* at_ = nullptr;
};

// Read-only view of a core's records and graph for the lattice code. Lives
// inside its core.
class TraceRecordContainer {
 public:
  explicit TraceRecordContainer(ViteCore* core) : core_(core) {}
  TraceRecordContainer(const TraceRecordContainer&) = delete;
  TraceRecordContainer& operator=(const TraceRecordContainer&) = delete;

  ArcGraph* graph() const;
  bool is_epsilon(long lexeme) const;
  bool is_transparent(long lexeme) const;
  // -3.4028235e+38 when the record's state is not final.
  float final_cost(const TraceRecordIterator& it) const;
  // Highest record time of the utterance; -1 before any frame.
  int32_t get_max_time() const;
  // Null iterators for a frame without records and for t outside the store.
  TraceRecordIterator begin(int32_t t) const;
  TraceRecordIterator end(int32_t t) const;
  // "" for a lexeme or word outside the graph's vocabulary.
  const char* spelling_of_lexeme(long lexeme) const;
  const char* spelling_of_word(long word) const;
  // -1 for a lexeme outside the vocabulary (the epsilon lexeme included).
  long lexeme2word(long lexeme) const;
  long lexeme2baseformid(long lexeme) const;

 private:
  ViteCore* core_;
};

// Does nothing.
void print_path(TraceRecordIterator& it);

}  // namespace vitdec
