#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/fd_io.h"
#include "frontend/sil_det3.h"
#include "frontend/sildet.h"

namespace {

// Frame energies of alternating noise (around 40 dB) and speech (around
// 70 dB), with some jitter.
std::vector<double> Energies() {
  std::mt19937 rng(7);
  std::normal_distribution<double> jitter(0, 3);
  std::vector<double> e(4096);
  for (std::size_t i = 0; i < e.size(); ++i) {
    const double db = (i / 256) % 2 ? 70 : 40;
    e[i] = std::pow(10.0, (db + jitter(rng)) / 10);
  }
  return e;
}

// Target: at most 0.2 us per frame (one TrackEnergy call) in release, with
// the front end's spike filter of 3; argument 1 also stores the frame's
// observation row for the speech detector.
void BM_SilDet3TrackEnergy(benchmark::State& state) {
  const std::vector<double> energies = Energies();
  SilDet3 det;
  det.spike_length = 3;
  det.sn_threshold = 5;
  det.InitTracking(SilDet3::kDerive);
  det.InitTracking(SilDet3::kRestart);
  det.init_sd3Storage(512, 512, SilDet3::kRowWidth);
  det.storage_enabled = static_cast<int32_t>(state.range(0));
  std::size_t i = 0;
  int silent = 0;
  for (auto _ : state) {
    det.TrackEnergy(energies[i], &silent, 0.5);
    benchmark::DoNotOptimize(silent);
    i = (i + 1) & (energies.size() - 1);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SilDet3TrackEnergy)->Arg(0)->Arg(1);

// Little-endian floats of a model of m Gaussians of d values per mixture.
std::string ModelBytes(int m, int d, std::mt19937& rng) {
  std::uniform_real_distribution<float> mean(-2, 2);
  std::uniform_real_distribution<float> variance(0.5f, 2);
  std::string bytes;
  auto put = [&](float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>(bits >> (8 * k)));
  };
  for (int mixture = 0; mixture < 2; ++mixture) {
    for (int i = 0; i < m * d; ++i) put(mean(rng));
    for (int i = 0; i < m * d; ++i) put(variance(rng));
    for (int i = 0; i < m; ++i) put(1.0f);
  }
  return bytes;
}

// Per-frame scoring and window update of the model detector with the
// default model size (4 Gaussians of 39 values per mixture). Measured; no
// target set.
void BM_SildetProcess(benchmark::State& state) {
  constexpr int kM = 4;
  constexpr int kD = 39;
  std::mt19937 rng(11);
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/silence_bench_XXXXXX";
  int fd = mkstemp(path.data());
  const std::string bytes = ModelBytes(kM, kD, rng);
  const bool written = fd >= 0 && WriteAll(fd, bytes.data(), bytes.size());
  if (fd >= 0) close(fd);
  Sildet det;
  det.n_gaussians = kM;
  det.n_dim = kD;
  det.ignore_energy_features = static_cast<int32_t>(state.range(0));
  const int rc = written ? det.init(path.c_str()) : Sildet::kNoModel;
  unlink(path.c_str());
  if (rc != Sildet::kLoaded) {
    state.SkipWithError("silence model not loaded");
    return;
  }
  std::normal_distribution<float> x(0, 1.5f);
  std::vector<float> frames(64 * kD);
  for (float& v : frames) v = x(rng);
  det.reset(0);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(det.process(frames.data() + i * kD, 1));
    i = (i + 1) & 63;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SildetProcess)->Arg(0)->Arg(1);

}  // namespace
