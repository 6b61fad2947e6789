#pragma once

#include <ctime>

namespace cpu_burn {

// Spends about seconds of the process's CPU time.
inline void Burn(double seconds) {
  const std::clock_t until = std::clock() + static_cast<std::clock_t>(seconds * CLOCKS_PER_SEC);
  volatile unsigned sink = 0;
  while (std::clock() < until)
    for (unsigned i = 0; i < 10000; ++i) sink = sink + i;
}

}  // namespace cpu_burn
