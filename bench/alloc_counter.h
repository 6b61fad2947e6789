#pragma once

#include <cstdint>

// Heap allocations of the program so far, counted by the replaced global
// operator new that linking this library brings in. Benchmarks read it
// before and after their timed loop.
int64_t AllocationCount();
