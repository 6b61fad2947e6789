#include "adapt/transform_likelihood.h"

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
  std::vector<float> y(n);
  double sum = 0.0;
  for (const AlignedFeature& f : frames) {
    y.assign(b, b + n);
    if (matrixT_vec_gen(d, d, 1.0f, A, f.x, 1.0f, y.data()) != 0)
      return -std::numeric_limits<double>::infinity();
    double density = 0.0;
    if (!model.log_density(y.data(), f.group, &density)) continue;
    sum += static_cast<double>(logdet) + density;
  }
  return sum;
}

bool all_finite(const float* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

}  // namespace adapt
