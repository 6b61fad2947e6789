#pragma once

#include <algorithm>
#include <cstdint>

#include "foundation/growable_area.h"
#include "foundation/growable_array.h"
#include "match/detailed_match.h"

// The detailed match's process-wide queue and arenas.
namespace dm_store {

struct Store {
  growable_array<dmResultsStem> stem{500, 512};
  growable_area<int16_t> bsfArea{15000};
  growable_area<uint8_t> bsfArcArea{2960};
  int16_t* bsfNext = nullptr;  // next free id slot
  int16_t* bsfEnd = nullptr;   // end of the piece taken from bsfArea
  int32_t pastStemx = 0;
  int32_t strtStemx = 0;
  int32_t totalSubmitted = 0;
  int32_t totalIterations = 0;
  int32_t totalRuns = 0;
  int32_t totalInspected = 0;

  // Room for n ids at bsfNext; pieces are taken from the area in runs so
  // that the worst-case reserve costs nothing once the entry is written.
  int16_t* Reserve(int n) {
    if (bsfNext == nullptr || bsfEnd - bsfNext < n) {
      const int piece = std::max(n, 4096);
      bsfNext = bsfArea.take(piece);
      bsfEnd = bsfNext + piece;
    }
    return bsfNext;
  }
  void Commit(int n) { bsfNext += n; }
  void ResetArea() {
    bsfArea.reset();
    bsfNext = nullptr;
    bsfEnd = nullptr;
  }
};

Store& Get();

}  // namespace dm_store
