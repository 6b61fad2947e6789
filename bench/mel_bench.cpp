// Per-frame cost of the live front end's cepstral analysis and of the
// spectral pitch tracker.
//
// Targets:
//   BM_Fft512MelCepstrum: FFT of 512 plus the mel cepstrum, per frame <= 4 us.
//   BM_PitchDetectComputePitch: PitchDetect::Compute_Pitch, per frame <= 30 us.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "frontend/fft_ranks.h"
#include "frontend/log_fft.h"
#include "frontend/pitch_detect.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Vowel-like frames: harmonics of a gliding fundamental with a falling
// envelope, then a stretch of noise.
std::vector<float> Speechlike(int rate, int count) {
  std::vector<float> x(count);
  unsigned seed = 12345;
  double phase = 0;
  for (int i = 0; i < count; ++i) {
    const double f0 = 110 + 60 * std::sin(2 * kPi * i / count);
    double v = 0;
    if (i % (rate / 2) < rate / 3) {
      for (int h = 1; h * f0 < 3800; ++h) v += 3000.0 / h * std::sin(2 * kPi * h * phase);
    } else {
      seed = seed * 1103515245u + 12345u;
      v = ((seed >> 16) & 0x7fff) / 16.0 - 1024.0;
    }
    phase += f0 / rate;
    x[i] = static_cast<float>(v);
  }
  return x;
}

// A resolver over a temporary description with these lines.
class TempConfig {
 public:
  explicit TempConfig(const std::string& lines) {
    char name[] = "/tmp/mel_benchXXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    if (fd >= 0) {
      const std::string text = "Parameters:\n" + lines;
      if (write(fd, text.data(), text.size()) < 0) path_.clear();
      close(fd);
    }
    if (!path_.empty()) resolve_.open(path_.c_str(), kStanzaReadOnly);
  }
  ~TempConfig() {
    resolve_.close();
    if (!path_.empty()) std::remove(path_.c_str());
  }
  Resolve* resolve() { return &resolve_; }

 private:
  std::string path_;
  Resolve resolve_{"bench", 2, 0};
};

void BM_Fft512MelCepstrum(benchmark::State& state) {
  TempConfig config("\tSigPro_Window_Size = 512\n\tSigPro_FFT_Size = 512\n");
  LogFFTHost host;
  host.sample_rate = 22050;
  host.samples_per_frame = 220;
  host.preemphasis = static_cast<float>(std::exp(-6.2832 * 200.0 / 22050));
  LogFFTAnalysis analysis;
  if (analysis.Init_LogFFT(config.resolve(), host, LogFFTAnalysis::kFilters, 12) != 0 ||
      analysis.Query_fft_size() != 512) {
    state.SkipWithError("set-up failed");
    return;
  }
  const std::vector<float> x = Speechlike(22050, 22050);
  const int frames = (static_cast<int>(x.size()) - 512) / 220;
  float cep[13];
  int f = 0;
  for (auto _ : state) {
    analysis.Compute_LogFFT(x.data() + 220 * f, cep, 1, f == 0);
    benchmark::DoNotOptimize(cep);
    if (++f == frames) f = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Fft512MelCepstrum);

// Spectra of consecutive frames are made once; each iteration copies one
// back into the FFT's buffer (about 1 KB, a small part of the time) and
// tracks it.
void BM_PitchDetectComputePitch(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int n = 256;
  const int shift = rate / 100;
  FFTRanks fft;
  float* buffer = fft.fft_init(n);
  const std::vector<float> x = Speechlike(rate, rate);
  const int frames = (static_cast<int>(x.size()) - n - 1) / shift;
  const float a = static_cast<float>(std::exp(-6.2832 * 200.0 / rate));
  std::vector<std::vector<float>> spectra;
  for (int f = 0; f < frames; ++f) {
    const float* s = x.data() + 1 + f * shift;
    for (int i = 0; i < n; ++i)
      buffer[i] = static_cast<float>((s[i] - a * s[i - 1]) *
                                     (0.54 - 0.46 * std::cos(2 * kPi * i / (n - 1))));
    fft.fft_real();
    spectra.emplace_back(buffer, buffer + n + 2);
  }
  PitchDetect detector("Pitch Detector");
  if (detector.Init(rate, shift, n, n) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  int f = 0;
  float pitch = 0;
  for (auto _ : state) {
    std::copy(spectra[f].begin(), spectra[f].end(), buffer);
    detector.Compute_Pitch(&fft, &pitch);
    benchmark::DoNotOptimize(pitch);
    if (++f == frames) f = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PitchDetectComputePitch)->Arg(8000)->Arg(11025);

}  // namespace
