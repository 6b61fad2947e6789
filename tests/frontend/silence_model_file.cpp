/*
 * Builds the headerless model file that the silence detector's tests load: the speech mixture,
 * then the silence mixture, each as means, variances and weights in four-byte little-endian
 * floats.
 */
#include "silence_model_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Shifts the bit pattern out low byte first, so the host's byte order does not matter: 1.0f,
// 0x3f800000, becomes 00 00 80 3f.
void AppendLe(std::string* out, const std::vector<float>& values) {
  for (float v : values) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(bits >> (8 * i)));
  }
}

}  // namespace

bool WriteSilenceModel(const std::string& path, const SilenceModelMixture& speech,
                       const SilenceModelMixture& silence) {
  std::string bytes;
  for (const SilenceModelMixture* m : {&speech, &silence}) {
    AppendLe(&bytes, m->means);
    AppendLe(&bytes, m->variances);
    AppendLe(&bytes, m->weights);
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that the file is closed even after a short write; it also flushes, so
  // its failure counts too.
  return std::fclose(f) == 0 && ok;
}

SilenceModelMixture UniformMixture(int gaussians, int dim, float mean, float variance) {
  const std::size_t n = static_cast<std::size_t>(gaussians) * static_cast<std::size_t>(dim);
  SilenceModelMixture m;
  m.means.assign(n, mean);
  m.variances.assign(n, variance);
  m.weights.assign(static_cast<std::size_t>(gaussians), 1.0f);
  return m;
}
