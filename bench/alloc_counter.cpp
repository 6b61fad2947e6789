#include "alloc_counter.h"

#include <cstdlib>
#include <new>

namespace {

int64_t g_allocations = 0;

}  // namespace

int64_t AllocationCount() { return g_allocations; }

// GCC takes the malloc/free pair of a replaced operator for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
