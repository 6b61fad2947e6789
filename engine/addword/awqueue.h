#pragma once

#include <cstdint>

#include "addword/awtree.h"
#include "addword/minmaxq.h"

// Orders search nodes by score (higher is better).
int awqueue_cmp(const void* a, const void* b);

// A bounded min-max queue of search nodes; it never owns them.
class AW_Queue : public Min_Max_Queue {
 public:
  static constexpr int16_t kEmptyMax = -32768;
  static constexpr int16_t kEmptyMin = 32767;

  explicit AW_Queue(short capacity) : Min_Max_Queue(awqueue_cmp, capacity) {}
  ~AW_Queue() override = default;
  void Log(int) override {}

  // Score of the best node; kEmptyMax when empty.
  int16_t peekmax() const;
  // Score of the worst node; kEmptyMin when empty.
  int16_t peekmin() const;
  int enqueue(tree* node) { return Min_Max_Queue::enqueue(node); }
  tree* deletemax() { return static_cast<tree*>(Min_Max_Queue::deletemax()); }
  tree* deletemin() { return static_cast<tree*>(Min_Max_Queue::deletemin()); }
};
