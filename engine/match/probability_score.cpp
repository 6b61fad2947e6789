#include <cmath>

#include "match/rank_data.h"

int16_t ProbabilityScore(double p) {
  if (!(p > 0.0)) return 0;
  // Extended precision keeps exact powers of ten on their integer score.
  const long double s = 256.0L * std::log10(static_cast<long double>(p));
  return static_cast<int16_t>(static_cast<long long>(s));
}
