/*
 * Turns a linear weight into a log score, floored at kNoScore.
 */
#include "lm/lm_weight.h"

#include <cmath>

int16_t LogWeight(double w) {
  // NaN ends here too; 0.5 goes on and gives -77.
  if (!(w > 0.0)) return kNoScore;
  const double s = 256.0 * std::log10(w) - 0.5;
  if (s <= kNoScore) return kNoScore;
  return static_cast<int16_t>(s);
}
