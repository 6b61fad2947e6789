/*
 * Measures the numeric kernels of the front end one at a time: the real transform and its inverse,
 * the magnitudes, two table-driven math functions and the pitch tracker. The transforms take no
 * input argument; they work on the buffer that fft_init returned, so each iteration copies a fresh
 * frame into it first. Inputs are made before the timing loop, from fixed seeds or a formula, so
 * runs are comparable and generation is not timed.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "frontend/fft_ranks.h"
#include "frontend/log_pitch.h"
#include "frontend/math_lookup.h"

namespace {

// The fixed seed gives the same samples on every call with the same n.
std::vector<float> Samples(int n) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> dist(-3000.0f, 3000.0f);
  std::vector<float> x(static_cast<size_t>(n));
  for (float& v : x) v = dist(gen);
  return x;
}

// Target: fft_real at n = 512 within 3 us per transform (refilling the
// buffer with a frame included, as the front end does every frame).
void BM_FftReal(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  FFTRanks fft;
  float* buffer = fft.fft_init(n);
  const std::vector<float> frame = Samples(n);
  for (auto _ : state) {
    std::memcpy(buffer, frame.data(), sizeof(float) * static_cast<size_t>(n));
    fft.fft_real();
    // Together with ClobberMemory this makes the compiler treat the buffer's contents as used, so
    // the transform is not optimized away.
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FftReal)->Arg(256)->Arg(512)->Arg(1024);

// Same work as BM_FftReal at 512 plus the magnitudes, so the difference between the two is the
// cost of fft_mag.
void BM_FftRealAndMagnitudes(benchmark::State& state) {
  const int n = 512;
  FFTRanks fft;
  float* buffer = fft.fft_init(n);
  const std::vector<float> frame = Samples(n);
  for (auto _ : state) {
    std::memcpy(buffer, frame.data(), sizeof(float) * n);
    fft.fft_real();
    fft.fft_mag(buffer, n / 2);
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FftRealAndMagnitudes);

void BM_IfftReal(benchmark::State& state) {
  const int n = 512;
  FFTRanks fft;
  float* buffer = fft.fft_init(n);
  // The spectrum of n real samples has n/2 + 1 complex values, hence n + 2 floats: 257 values and
  // 514 floats for 512.
  const std::vector<float> frame = Samples(n + 2);
  for (auto _ : state) {
    std::memcpy(buffer, frame.data(), sizeof(float) * (n + 2));
    fft.ifft_real();
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_IfftReal);

// No target: measured for the noise normaliser's per-codeword cost.
void BM_MathLookupExpneg(benchmark::State& state) {
  Math_Lookup math;
  math.init();
  std::vector<double> args(1024);
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> dist(-60.0, 0.0);
  for (double& a : args) a = dist(gen);
  for (auto _ : state) {
    double sum = 0;
    for (double a : args) sum += math.expneg(a);
    benchmark::DoNotOptimize(sum);
  }
  // Counts single calls, 1024 per iteration, so the reported rate is per lookup rather than per
  // pass.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * args.size()));
}
BENCHMARK(BM_MathLookupExpneg);

// No target: measured for the speech detector's per-prototype cost.
void BM_MathLookupLogadd(benchmark::State& state) {
  Math_Lookup math;
  math.init();
  std::vector<double> args(1024);
  std::mt19937 gen(6);
  std::uniform_real_distribution<double> dist(-20.0, 20.0);
  for (double& a : args) a = dist(gen);
  for (auto _ : state) {
    // Starts far below the drawn range of -20 to 20, so the starting value adds practically
    // nothing. Each result feeds the next call, so the calls cannot overlap freely.
    double total = -1e30;
    for (double a : args) total = math.logadd(total, a);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * args.size()));
}
BENCHMARK(BM_MathLookupLogadd);

// No target: one frame of the log-pitch tracker at 8000 Hz on a voiced
// (125 Hz sawtooth) and on a noisy frame.
void BM_LogPitchFrame(benchmark::State& state) {
  LogPitch pitch;
  pitch.init(8000.0f, 0);
  std::vector<float> frame(static_cast<size_t>(pitch.analysis_length));
  if (state.range(0) == 0) {
    // A ramp of 64 samples repeats 125 times a second at 8000 Hz. It runs from -984.375 to
    // 984.375, so a full period averages zero.
    for (size_t i = 0; i < frame.size(); ++i)
      frame[i] = 1000.0f * (static_cast<float>(i % 64) - 31.5f) / 32.0f;
  } else {
    frame = Samples(pitch.analysis_length);
  }
  float out = 0, lag = 0;
  for (auto _ : state) {
    pitch.Compute_Pitch(frame.data(), &out, &lag);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_LogPitchFrame)->Arg(0)->Arg(1);

}  // namespace
