#pragma once

#include <cstdint>

// Score of "no score": a word or path the models cannot score (0x8100).
inline constexpr int16_t kNoScore = -32512;

// The log weight of a mixture weight: 256 * log10 w - 0.5 truncated toward
// zero, kNoScore for w <= 0.
int16_t LogWeight(double w);
