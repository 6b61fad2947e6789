/*
 * Builds uniform Gaussian mixtures and writes a speech and silence pair as one run of raw floats.
 */
#include "acoustic_fixture/silence_model.h"

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/le_bytes.h"

namespace acoustic_fixture {

bool WriteSilenceModel(const std::string& path, const SilenceModelMixture& speech,
                       const SilenceModelMixture& silence) {
  std::string bytes;
  // Nothing in the file marks where a part ends, so a reader depends on this order and on knowing
  // the sizes.
  for (const SilenceModelMixture* m : {&speech, &silence}) {
    AppendF32s(&bytes, m->means);
    AppendF32s(&bytes, m->variances);
    AppendF32s(&bytes, m->weights);
  }
  return WriteFileAtomic(path, bytes);
}

SilenceModelMixture UniformMixture(int gaussians, int dim, float mean, float variance) {
  // For 2 Gaussians of 3 values this gives 6 means and 6 variances, but 2 weights.
  const std::size_t n = static_cast<std::size_t>(gaussians) * static_cast<std::size_t>(dim);
  SilenceModelMixture m;
  m.means.assign(n, mean);
  m.variances.assign(n, variance);
  m.weights.assign(static_cast<std::size_t>(gaussians), 1.0f);
  return m;
}

}  // namespace acoustic_fixture
