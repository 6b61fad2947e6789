/*
 * Feeds 16-bit samples to a host block by block and pairs the vectors that come back with
 * per-frame classes. Collect runs after each block and once more after Stop_Labeling, gathering
 * the vectors in one flat array. Only then are they shifted to their frames, filtered and copied
 * into out, whose earlier content is dropped.
 */
#include "acoustic_fixture/host_feature_source.h"

#include <algorithm>

#include "frontend/sig_pro_host.h"

namespace acoustic_fixture {

namespace {

constexpr int kBlockFrames = 400;
constexpr int kSaveFeatures = 2;
constexpr int kPcmFormat = 0;
constexpr int kLeadingCopies = 2;

// Drains the host's rows and vectors; vectors are appended to all.
void Collect(SigPro_Host& host, int dim, std::vector<float>* buffer, std::vector<float>* all) {
  int16_t* labels = nullptr;
  int16_t* modes = nullptr;
  uint32_t* energies = nullptr;
  host.Get_Labels(&labels, &modes, &energies);
  const int got = host.Get_Ceps(buffer->data(), static_cast<int>(buffer->size() * sizeof(float)));
  // got counts vectors, not floats: 3 vectors of dim 13 append 39 values. Zero or a negative
  // result appends nothing.
  if (got > 0) all->insert(all->end(), buffer->begin(), buffer->begin() + static_cast<std::ptrdiff_t>(got) * dim);
}

}  // namespace

bool FeaturesThroughHost(SigPro_Host& host, const Signal& signal,
                         const std::vector<int32_t>& frame_classes, LabelledFeatures* out) {
  const int dim = host.FV_dimension();
  const int spf = host.samples_per_frame;
  if (dim <= 0 || spf <= 0) return false;
  if (host.Set_Silence_Detection(0) != 0 || host.Start_Labeling(kSaveFeatures) != 0) return false;
  // Room for 500 vectors per drain, above the 400 frames fed per block; a larger block needs a
  // larger buffer.
  std::vector<float> buffer(static_cast<std::size_t>(500) * dim);
  std::vector<float> all;
  const std::size_t block = static_cast<std::size_t>(kBlockFrames) * spf;
  int seen = 0;
  int start = 0;
  for (std::size_t at = 0; at < signal.samples.size(); at += block) {
    const std::size_t n = std::min(block, signal.samples.size() - at);
    const int status = host.Load_PCM(reinterpret_cast<const char*>(signal.samples.data() + at),
                                     static_cast<int>(n * sizeof(int16_t)), &seen, 0, &start, 1, 0);
    Collect(host, dim, &buffer, &all);
    if (status != 0) break;
  }
  host.Stop_Labeling(kPcmFormat);
  Collect(host, dim, &buffer, &all);

  out->dim = dim;
  out->values.clear();
  out->classes.clear();
  const int vectors = static_cast<int>(all.size()) / dim;
  // With classes {-1, -2, 0} and five vectors, vector 2 is kept as -1, vector 3 is dropped and
  // vector 4 is kept as 0.
  for (int j = kLeadingCopies; j < vectors; ++j) {
    const int frame = j - kLeadingCopies;
    if (frame >= static_cast<int>(frame_classes.size())) break;
    const int32_t c = frame_classes[static_cast<std::size_t>(frame)];
    if (c < -1) continue;
    out->values.insert(out->values.end(), all.begin() + static_cast<std::ptrdiff_t>(j) * dim,
                       all.begin() + static_cast<std::ptrdiff_t>(j + 1) * dim);
    out->classes.push_back(c);
  }
  return !out->classes.empty();
}

}  // namespace acoustic_fixture
