#pragma once

#include <cstddef>
#include <vector>

#include "adapt/secondary_model.h"

namespace adapt {

// A frame an update was estimated on: its untransformed feature (the
// model's d floats) and the model group it was aligned to.
struct AlignedFeature {
  const float* x;
  int group;
};

// Log-likelihood of frames under model after the transform y = A^T x + b
// (A d x d row-major, b d): the sum, over the frames whose group has
// Gaussians, of ln |det A| + ln p(y | group), in double. -infinity when A
// is singular. Linear in the frames: one d x d product and one group score
// per frame.
double transform_log_likelihood(SecModel& model, const float* A, const float* b,
                                const std::vector<AlignedFeature>& frames);

// True when every one of the count values is finite.
bool all_finite(const float* values, std::size_t count);

}  // namespace adapt
