#pragma once

#include <cstddef>

// Allocation of the add-word builder's pooled storage (queue slots, search
// node blocks, the pronunciation list). It goes through malloc, so a failure
// is a result code for the caller instead of the process's out-of-memory
// handler, and tests can make chosen requests fail.

// Called with the byte count of every request; true refuses it.
using AwAllocFault = bool (*)(std::size_t bytes);
// Installs the hook (null: none); returns the previous one.
AwAllocFault SetAwAllocFault(AwAllocFault hook);

// Zeroed storage of count elements of size bytes, or null; freed with AwFree.
void* AwAlloc(std::size_t count, std::size_t size);
void AwFree(void* p);
