/*
 * Orders search nodes by score for the min-max queue and reads the score at either end, answering
 * an empty queue with a sentinel.
 */
#include "addword/awqueue.h"

int awqueue_cmp(const void* a, const void* b) {
  return static_cast<const tree*>(a)->score - static_cast<const tree*>(b)->score;
}

int16_t AW_Queue::peekmax() const {
  const auto* node = static_cast<const tree*>(Min_Max_Queue::peekmax());
  return node != nullptr ? node->score : kEmptyMax;
}

int16_t AW_Queue::peekmin() const {
  const auto* node = static_cast<const tree*>(Min_Max_Queue::peekmin());
  return node != nullptr ? node->score : kEmptyMin;
}
