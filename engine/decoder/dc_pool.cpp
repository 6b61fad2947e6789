#include <cstddef>
#include <new>

#include "decoder/dc_nbest_link.h"
#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "foundation/logfile.h"

namespace {

// Fixed-size records in a chain of blocks with a free list threaded
// through each record's next field. Blocks left over from before a reset
// are reused in turn; only every 256th reset gives them back.
template <class T>
class RecordPool {
 public:
  RecordPool(int first, int later) : later_(later) {
    first_ = MakeBlock(first);
    Restart();
  }
  ~RecordPool() {
    FreeBlocksAfter(first_);
    ::operator delete(first_);
  }
  RecordPool(const RecordPool&) = delete;
  RecordPool& operator=(const RecordPool&) = delete;

  T* Take() {
    ++allocd;
    if (free_ != nullptr) {
      T* r = free_;
      free_ = r->next;
      return r;
    }
    while (cursor_ == current_->end) {
      if (current_->next == nullptr) current_->next = MakeBlock(later_);
      current_ = current_->next;
      cursor_ = current_->items();
    }
    ++touched;
    return cursor_++;
  }

  void Give(T* r) {
    ++freed;
    r->next = free_;
    free_ = r;
  }

  // Counters zeroed, the chain trimmed on the wrap of the reset counter.
  void Reset() {
    allocd = freed = touched = 0;
    if (++resets == 0) FreeBlocksAfter(first_);
    Restart();
  }

  int Blocks() const {
    int n = 0;
    for (const Block* b = first_; b != nullptr; b = b->next) ++n;
    return n;
  }

  int32_t allocd = 0;
  int32_t freed = 0;
  int32_t touched = 0;  // taken from blocks since the last reset
  uint8_t resets = 0;

 private:
  struct Block {
    Block* next;
    T* end;
    T* items() { return reinterpret_cast<T*>(reinterpret_cast<char*>(this) + kHeader); }
  };
  static constexpr std::size_t kHeader = (sizeof(Block) + alignof(T) - 1) / alignof(T) * alignof(T);

  // operator new: a failure goes to the engine's out-of-memory handler.
  Block* MakeBlock(int count) {
    void* raw = ::operator new(kHeader + sizeof(T) * static_cast<std::size_t>(count));
    Block* b = new (raw) Block{nullptr, nullptr};
    b->end = b->items() + count;
    return b;
  }
  void FreeBlocksAfter(Block* keep) {
    Block* b = keep->next;
    keep->next = nullptr;
    while (b != nullptr) {
      Block* n = b->next;
      ::operator delete(b);
      b = n;
    }
  }
  void Restart() {
    current_ = first_;
    cursor_ = first_->items();
    free_ = nullptr;
  }

  Block* first_ = nullptr;
  Block* current_ = nullptr;
  T* cursor_ = nullptr;
  T* free_ = nullptr;
  int later_;
};

constexpr int kFirstSels = 600;
constexpr int kFirstStacks = 300;

RecordPool<sel> sel_list(kFirstSels, kFirstSels / 2 + 216);
RecordPool<stack> stack_list(kFirstStacks, kFirstStacks / 2 + 216);

}  // namespace

sel* dc_new(sel*) {
  sel* s = sel_list.Take();
  s->id = sel_list.allocd;
  s->owner = nullptr;
  s->lmst = -1;
  s->arcinfo = 0;
  return s;
}

stack* dc_new(stack*) { return stack_list.Take(); }

void dc_delete(sel* s) {
  if (s != nullptr) sel_list.Give(s);
}

void dc_delete(stack* s) {
  if (s != nullptr) stack_list.Give(s);
}

void dc_delete() {
  if (LoggerP->Enabled(Logfile::SRCH, kSearchDetail)) {
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::SRCH);
    LoggerP->Log("dc_free'ing all %d stacks, %d sels\n", stack_list.allocd - stack_list.freed,
                 sel_list.allocd - sel_list.freed);
    LoggerP->Log("\tactually touched %d unique stacks and %d unique sels\n", stack_list.touched, sel_list.touched);
    // What still hangs in the stack list goes back with the reset.
    for (stack* k = deco_parms.stack_head; k != nullptr; k = k->next) {
      ++stack_list.freed;
      for (sel* s = k->sels; s != nullptr; s = s->next) ++sel_list.freed;
    }
    if (sel_list.allocd != sel_list.freed || stack_list.allocd != stack_list.freed)
      LoggerP->Log("\t>>> ERROR: allocated %d sels & %d stacks\n\t       but have lost %d        %d\n",
                   sel_list.allocd, stack_list.allocd, sel_list.allocd - sel_list.freed,
                   stack_list.allocd - stack_list.freed);
    LoggerP->Unlock();
  }
  // The store's entries point at these records: they go with them, also
  // when the reset counter's wrap gives their blocks back.
  EmptyAlternatives(nBest);
  sel_list.Reset();
  stack_list.Reset();
}

DcPoolFigures dc_pool_figures() {
  return {sel_list.allocd, sel_list.freed, stack_list.allocd, stack_list.freed,
          sel_list.Blocks(), stack_list.Blocks(), sel_list.resets, stack_list.resets};
}
