#include "adapt/transform_likelihood.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "acoustic_fixture/mllr_files.h"
#include "adapt_test_util.h"

namespace transform_likelihood_test {
namespace {

// The frames through the transform one at a time, each y_j summed in
// double, and the log-determinant in double: what the block product
// must give to float rounding.
double PlainLogLikelihood(adapt::SecModel& model, const std::vector<float>& A,
                          const std::vector<float>& b,
                          const std::vector<adapt::AlignedFeature>& frames) {
  const int d = model.dim();
  double logdet = 0.0;
  EXPECT_TRUE(adapt_test_util::LogAbsDet(adapt_test_util::Matrix(A.begin(), A.end()), d, &logdet));
  double sum = 0.0;
  std::vector<float> y(d);
  for (const adapt::AlignedFeature& f : frames) {
    for (int j = 0; j < d; ++j) {
      double v = b[j];
      for (int i = 0; i < d; ++i) v += static_cast<double>(A[i * d + j]) * f.x[i];
      y[j] = static_cast<float>(v);
    }
    double density = 0.0;
    if (!model.log_density(y.data(), f.group, &density)) continue;
    sum += logdet + density;
  }
  return sum;
}

// Counts below, at and across the blocks the frames go through in, and a
// frame whose group has no Gaussians (left out).
TEST(TransformLogLikelihood, IsTheSumOverFramesOneAtATime) {
  const int d = 6;
  const acoustic_fixture::GaussianGroups groups = acoustic_fixture::RandomGaussianGroups(d, 5, 3, 8);
  adapt_test_util::ImageModel image(groups);
  std::vector<int> labels;
  const std::vector<float> x = acoustic_fixture::SampleGroupFrames(groups, 600, 12, &labels);
  std::vector<float> A = adapt_test_util::RandomFloats(static_cast<std::size_t>(d) * d, 3);
  for (float& v : A) v *= 0.1f;
  for (int i = 0; i < d; ++i) A[i * d + i] += i == 2 ? -1.1f : 0.9f;
  const std::vector<float> b = {0.2f, -0.1f, 0.0f, 0.3f, -0.4f, 0.1f};
  for (int count : {0, 1, 255, 256, 257, 600}) {
    SCOPED_TRACE(count);
    std::vector<adapt::AlignedFeature> frames;
    for (int t = 0; t < count; ++t) frames.push_back({&x[t * d], labels[t]});
    if (count > 1) frames[1].group = 99;
    const double want = PlainLogLikelihood(image.model(), A, b, frames);
    const double got = adapt::transform_log_likelihood(image.model(), A.data(), b.data(), frames);
    EXPECT_NEAR(got, want, 1e-5 * std::max(1.0, std::fabs(want)));
    if (count == 0) {
      EXPECT_EQ(got, 0.0);
    }
  }
  // A singular transform is no likelihood at all.
  std::vector<float> singular(A);
  for (int j = 0; j < d; ++j) singular[1 * d + j] = 0.0f;
  std::vector<adapt::AlignedFeature> frames = {{&x[0], labels[0]}};
  EXPECT_EQ(adapt::transform_log_likelihood(image.model(), singular.data(), b.data(), frames),
            -INFINITY);
}

}  // namespace
}  // namespace transform_likelihood_test
