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

// Probabilities as scores (256 * log10 p), kScoreMin standing for 0.
// logadp[d] is what a second probability d steps below the first adds; from
// logadn steps apart on it adds nothing.
inline constexpr int logadn = 601;
extern const uint8_t logadp[logadn];

// The score of the sum of the two probabilities, capped at kScoreMax.
inline short logadd(short a, short b) {
  if (a == kScoreMin) return b;
  if (b == kScoreMin) return a;
  const int hi = a > b ? a : b;
  const int d = hi - (a > b ? b : a);
  if (d >= logadn) return static_cast<short>(hi);
  const int s = hi + logadp[d];
  return static_cast<short>(s > kScoreMax ? kScoreMax : s);
}

// The same on 32-bit sums of scores, without the cap.
inline int logadd(int a, int b) {
  if (a == kScoreMin) return b;
  if (b == kScoreMin) return a;
  const int hi = a > b ? a : b;
  const long long d = static_cast<long long>(hi) - (a > b ? b : a);
  if (d >= logadn) return hi;
  return hi + logadp[d];
}
