#include "adapt/transform_likelihood.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "adapt/matrix_util.h"

namespace adapt {

double transform_log_likelihood(SecModel& model, const float* A, const float* b,
                                const std::vector<AlignedFeature>& frames) {
  const int d = model.dim();
  const std::size_t n = static_cast<std::size_t>(d);
  // Only the determinant is wanted: the factorisation without the inverse.
  float logdet = 0.0f;
  if (log_abs_det(d, A, d, &logdet) != 0) return -std::numeric_limits<double>::infinity();
  // The frames a block at a time through one product, Y := X A + 1 b^T:
  // one library call per frame cost more than its arithmetic.
  constexpr std::size_t kBlock = 256;
  const std::size_t block = std::min(kBlock, frames.size());
  std::vector<float> X(block * n), Y(block * n);
  double sum = 0.0;
  for (std::size_t first = 0; first < frames.size(); first += kBlock) {
    const std::size_t count = std::min(kBlock, frames.size() - first);
    for (std::size_t t = 0; t < count; ++t) {
      std::copy_n(frames[first + t].x, n, X.data() + t * n);
      std::copy_n(b, n, Y.data() + t * n);
    }
    if (matrix_matrix(static_cast<int>(count), d, d, 1.0f, X.data(), d, A, d, 1.0f, Y.data(), d) !=
        0)
      return -std::numeric_limits<double>::infinity();
    for (std::size_t t = 0; t < count; ++t) {
      double density = 0.0;
      if (!model.log_density(Y.data() + t * n, frames[first + t].group, &density)) continue;
      sum += static_cast<double>(logdet) + density;
    }
  }
  return sum;
}

bool all_finite(const float* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

}  // namespace adapt
