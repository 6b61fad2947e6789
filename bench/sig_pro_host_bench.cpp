// Live front end, default road: Load_PCM of 22,050 Hz tones with gaps and
// Get_Labels after every block, over the generator's model set trained from
// the front end's own features.
// Target: at most 10 us per 10 ms frame on one core (1000 x real time or
// better); "per_frame" is the time of one frame. Argument 1 is the default
// road (silence detection as configured: silent frames skip the analysis);
// argument 0 turns silence detection off, so that every frame is analysed
// and labelled (the costliest road, for comparison).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "acoustic_fixture/audio_training.h"
#include "acoustic_fixture/host_session.h"
#include "acoustic_fixture/model_set.h"
#include "acoustic_fixture/signal_synth.h"
#include "frontend/sig_pro_host.h"

namespace {

constexpr int kRate = 22050;
constexpr int kBlockFrames = 400;
constexpr uint64_t kAudioSeed = 7;  // not the training audio

void BM_SigProHostLoadPcm(benchmark::State& state) {
  acoustic_fixture::ModelSetOptions options;
  options.id = "tones";
  std::vector<int32_t> classes;
  const acoustic_fixture::Signal signal =
      acoustic_fixture::Synthesize(acoustic_fixture::TonePlan(kRate, 4, 3, kAudioSeed, &classes));
  acoustic_fixture::HostSession session;
  if (!session.OpenTrained(options)) {
    state.SkipWithError(("front end not ready: " + session.Error()).c_str());
    return;
  }
  SigPro_Host& host = session.Host();
  if (state.range(0) == 0 && host.Set_Silence_Detection(0) != 0) {
    state.SkipWithError("silence detection not switched off");
    return;
  }
  const std::size_t block = static_cast<std::size_t>(kBlockFrames) * host.samples_per_frame;
  int64_t frames = 0;
  for (auto _ : state) {
    host.Start_Labeling(0);
    int seen = 0;
    int start = 0;
    for (std::size_t at = 0; at < signal.samples.size(); at += block) {
      const std::size_t n = std::min(block, signal.samples.size() - at);
      host.Load_PCM(reinterpret_cast<const char*>(signal.samples.data() + at),
                    static_cast<int>(n * sizeof(int16_t)), &seen, 0, &start, 1, 0);
      int16_t* labels = nullptr;
      int16_t* modes = nullptr;
      uint32_t* energies = nullptr;
      benchmark::DoNotOptimize(host.Get_Labels(&labels, &modes, &energies));
    }
    host.Stop_Labeling(0);
    int16_t* labels = nullptr;
    int16_t* modes = nullptr;
    uint32_t* energies = nullptr;
    benchmark::DoNotOptimize(host.Get_Labels(&labels, &modes, &energies));
    frames += static_cast<int64_t>(signal.samples.size()) / host.samples_per_frame;
  }
  state.SetItemsProcessed(frames);
  state.counters["per_frame"] = benchmark::Counter(
      static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SigProHostLoadPcm)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
