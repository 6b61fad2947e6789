#pragma once

#include <cstdint>
#include <vector>

#include "foundation/growable_area.h"

// Buffers and arenas the detailed-match engines share: rank position per
// alloarc, output score per rank position, and the batch's score arenas.
namespace dm_buffers {

struct Shared {
  std::vector<uint8_t> probIndex;
  std::vector<int16_t> outputProbs;
  growable_area<int32_t> columnArea{2960};
  growable_area<int16_t> probArea{2000};
  int engines = 0;
};

Shared& Get();

}  // namespace dm_buffers
