#pragma once

#include <cstdint>

// One entry of a fast-match result list.
struct FM_ScoreStruct {
  int32_t lexeme;          // candidate number when scoring add-word candidates
  int16_t score;           // 256 x log10
  uint8_t personalActive;  // word of the base vocabulary
  uint8_t liaisonActive;   // needs a liaison phone
  uint8_t embeddedActive;  // rank
};

static_assert(sizeof(FM_ScoreStruct) == 12);
