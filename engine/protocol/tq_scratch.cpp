/*
 * Keeps one heap buffer for the whole process and lends it to a single borrower at a time. shalloc
 * grows the buffer if needed and records the loan, tq_delete with a pointer ends the loan but
 * keeps the memory, and tq_delete without arguments frees it. The state is held in plain globals
 * without a lock, so calls must not overlap between threads.
 */
#include "protocol/tq_scratch.h"

#include <cstdlib>

#include "foundation/logfile.h"

namespace {

void* shbuff = nullptr;
// Stays 0 exactly while shbuff is null, so the first request above 0 bytes always allocates.
std::size_t shbuff_size = 0;
std::size_t shbuff_inuse = 0;

}  // namespace

void* shalloc(std::size_t bytes) {
  // The loan is tracked by its byte count alone, so a loan of 0 bytes does not block the next one.
  if (shbuff_inuse > 0) {
    LoggerP->Error("INTERNAL ERROR Missing tq_delete?");
    return nullptr;
  }
  if (bytes > shbuff_size) {
    // No loan is open here, so the old contents need not be kept and free plus malloc replaces
    // realloc. The size is cleared first, so that a failed malloc leaves an empty buffer that a
    // later call can grow again.
    std::free(shbuff);
    shbuff_size = 0;
    // Rounds up to a multiple of 4: 10 becomes 12, and 12 stays 12.
    std::size_t rounded = (bytes + 3) & ~std::size_t{3};
    // Near the top of std::size_t the addition wraps and rounded falls below bytes; that request
    // is refused instead of getting a tiny buffer.
    shbuff = rounded >= bytes ? std::malloc(rounded) : nullptr;
    if (shbuff == nullptr) return nullptr;
    shbuff_size = rounded;
  }
  shbuff_inuse = bytes;
  return shbuff;
}

void tq_delete(const void* records) {
  (void)records;
  shbuff_inuse = 0;
}

// Also ends an open loan, so a pointer obtained earlier is dangling after this call.
void tq_delete() {
  std::free(shbuff);
  shbuff = nullptr;
  shbuff_size = 0;
  shbuff_inuse = 0;
}

std::size_t tq_scratch_size() { return shbuff_size; }
std::size_t tq_scratch_in_use() { return shbuff_inuse; }
