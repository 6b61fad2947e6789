#pragma once

#include <string>
#include <vector>

namespace acoustic_fixture {

// One mixture of a silence model file: means and variances of each
// Gaussian (gaussians rows of dim values, row after row) and the mixture
// weights.
struct SilenceModelMixture {
  std::vector<float> means;
  std::vector<float> variances;
  std::vector<float> weights;
};

// Writes the model file the model silence detector loads: the speech
// mixture's means, variances and weights, then the silence mixture's, as
// little-endian 32-bit floats without a header. Writes exactly what it is
// given, so sizes that disagree with gaussians and dim make a wrong file on
// purpose. False when the file cannot be written.
bool WriteSilenceModel(const std::string& path, const SilenceModelMixture& speech,
                       const SilenceModelMixture& silence);

// A mixture of gaussians Gaussians of dim values with every mean at mean,
// every variance at variance and every weight 1.
SilenceModelMixture UniformMixture(int gaussians, int dim, float mean, float variance);

}  // namespace acoustic_fixture
