#pragma once

#include <cstdint>

// Scores are signed 16-bit values; sums saturate instead of wrapping.
using Score = int16_t;

inline constexpr Score kScoreMin = -32768;
inline constexpr Score kScoreMax = 32767;

// a + b clamped to kScoreMin..kScoreMax.
constexpr short iadd(short a, short b) {
  const int s = int{a} + int{b};
  if (s < kScoreMin) return kScoreMin;
  if (s > kScoreMax) return kScoreMax;
  return static_cast<short>(s);
}
