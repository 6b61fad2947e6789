/*
 * Hands out zeroed storage behind an optional hook that can refuse a request by its byte count.
 */
#include "addword/aw_alloc.h"

#include <cstdint>
#include <cstdlib>

namespace {

AwAllocFault g_alloc_fault = nullptr;

}  // namespace

AwAllocFault SetAwAllocFault(AwAllocFault hook) {
  AwAllocFault previous = g_alloc_fault;
  g_alloc_fault = hook;
  return previous;
}

void* AwAlloc(std::size_t count, std::size_t size) {
  // An empty request becomes one byte, so null is left to mean failure.
  if (count == 0 || size == 0) count = size = 1;
  if (count > SIZE_MAX / size) return nullptr;
  if (g_alloc_fault != nullptr && g_alloc_fault(count * size)) return nullptr;
  return std::calloc(count, size);
}

void AwFree(void* p) { std::free(p); }
