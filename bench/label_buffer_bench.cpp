#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "frontend/label_buffer.h"

namespace {

constexpr int kRanks = 100;
constexpr int kBurst = 500;

// Target: at least 5 M frames/s (items_per_second) for a write, read and
// release of each 500-frame burst at 100 labels per frame; the audio pass
// produces 100 frames/s per session, so this keeps the buffer far below 1%
// of a core.
void BM_WriteReadFreeBursts(benchmark::State& state) {
  labelBuffer lb;
  if (lb.initBuffer(12, 500, kRanks) != 0) {
    state.SkipWithError("initBuffer failed");
    return;
  }
  lb.startUtterance();
  std::vector<int16_t> labels(static_cast<size_t>(kBurst) * kRanks);
  std::vector<uint32_t> energies(kBurst);
  for (size_t i = 0; i < labels.size(); ++i) labels[i] = static_cast<int16_t>(i % 4096);
  for (int i = 0; i < kBurst; ++i) energies[i] = static_cast<uint32_t>(1000 + i);

  int64_t frames = 0;
  for (auto _ : state) {
    // Keep the clock well inside 32 bits over long runs.
    if (lb.numFrames() > (1 << 30)) lb.startUtterance();
    const int t = lb.numFrames();
    int written = lb.writeLabels(labels.data(), kBurst, 0, energies.data());
    int16_t* p = nullptr;
    int count = 0;
    int at = t;
    while (at < t + written && lb.readLabels(kBurst, 1, 1, at, &p, &count) <= labelBuffer::kReadEnd &&
           count > 0) {
      benchmark::DoNotOptimize(p[0]);
      at += count;
    }
    int n = 0;
    benchmark::DoNotOptimize(lb.readEnergies(t, written, &n));
    lb.freeLabels(t + written);
    frames += written;
  }
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_WriteReadFreeBursts);

// The decoder lags: bursts pile up to the backlog before it catches up, so
// writes wrap through the slack and reads start anywhere in the ring.
void BM_WriteReadFreeWithBacklog(benchmark::State& state) {
  const int backlog = static_cast<int>(state.range(0));
  labelBuffer lb;
  if (lb.initBuffer(12, 500, kRanks) != 0) {
    state.SkipWithError("initBuffer failed");
    return;
  }
  lb.startUtterance();
  std::vector<int16_t> labels(static_cast<size_t>(kBurst) * kRanks, 7);
  std::vector<uint32_t> energies(kBurst, 1000);
  int64_t frames = 0;
  int dawn = 0;
  for (auto _ : state) {
    if (lb.numFrames() > (1 << 30)) {
      lb.startUtterance();
      dawn = 0;
    }
    frames += lb.writeLabels(labels.data(), kBurst, 0, energies.data());
    while (lb.numFrames() - dawn > backlog) {
      int16_t* p = nullptr;
      int count = 0;
      if (lb.readLabels(kBurst, 1, 1, dawn, &p, &count) > labelBuffer::kReadEnd || count <= 0) break;
      benchmark::DoNotOptimize(p[0]);
      dawn += count;
      lb.freeLabels(dawn);
    }
  }
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_WriteReadFreeWithBacklog)->Arg(1000)->Arg(4000);

}  // namespace
