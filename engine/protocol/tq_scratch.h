#pragma once

#include <cstddef>
#include <type_traits>

#include "protocol/word_records.h"

// The process-wide scratch buffer that lends arrays of word records to one
// borrower at a time. It grows and never shrinks until tq_delete() frees it,
// so repeated loans do not allocate. Its contents are not cleared.

// Lends the buffer for bytes bytes; null when it is already lent (logged as
// "INTERNAL ERROR Missing tq_delete?"), or memory is exhausted.
void* shalloc(std::size_t bytes);

// Lends the buffer for count records; null as for shalloc or a negative
// count. Valid until the next tq_delete.
template <class T>
T* tq_new(int count) {
  static_assert(std::is_same_v<T, _TQ_WORD> || std::is_same_v<T, _TQ_VOCWORD>,
                "the scratch buffer lends word records only");
  if (count < 0) return nullptr;
  return static_cast<T*>(shalloc(static_cast<std::size_t>(count) * sizeof(T)));
}

// Returns the loan, whatever pointer is given.
void tq_delete(const void* records);
// Frees the buffer.
void tq_delete();

// Size of the buffer in bytes (a multiple of 4) and of the current loan (0
// while free).
std::size_t tq_scratch_size();
std::size_t tq_scratch_in_use();
