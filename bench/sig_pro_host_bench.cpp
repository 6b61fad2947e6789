// Live front end, default road: Load_PCM of 22,050 Hz tones with gaps and
// Get_Labels after every block, over the generator's trained model set.
// Target: at most 10 us per 10 ms frame on one core (1000 x real time or
// better).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/audio_training.h"
#include "acoustic_fixture/model_set.h"
#include "acoustic_fixture/signal_synth.h"
#include "foundation/morvind.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "frontend/sig_pro_host.h"
#include "server/session.h"

namespace {

constexpr int kRate = 22050;
constexpr int kBlockFrames = 400;

void BM_SigProHostLoadPcm(benchmark::State& state) {
  Morvind holder;
  char tmpl[] = "/tmp/sig_pro_host_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string dir = tmpl;
  acoustic_fixture::ModelSetOptions options;
  options.id = "tones";
  std::vector<int32_t> classes;
  const acoustic_fixture::Signal signal =
      acoustic_fixture::Synthesize(acoustic_fixture::TonePlan(kRate, 4, 3, 1, &classes));
  Resolve resolve("bench", 8, 10);
  Session session;
  Session* previous = setSessionState(&session);
  if (!acoustic_fixture::WriteAudioModelSet(dir, options) ||
      resolve.open(acoustic_fixture::ModelSetPaths(dir, options).aid.c_str(), kStanzaReadOnly) != 0) {
    state.SkipWithError("model set not written");
  } else {
    session.setResolve(&resolve);
    session.setAcousticId(options.id.c_str());
    session.setmsecs_per_frame(10.0);
    {
      SigPro_Host host;
      int labels_per_frame = 0;
      int max_frames = 0;
      if (host.Initialize("bench", "bench", labels_per_frame, max_frames, nullptr) != 0 ||
          host.samples_per_frame <= 0) {
        state.SkipWithError("front end not initialised");
      } else {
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
          frames += static_cast<int64_t>(signal.samples.size()) / host.samples_per_frame;
        }
        state.counters["frames"] = benchmark::Counter(static_cast<double>(frames));
        state.counters["seconds_per_frame"] = benchmark::Counter(
            static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
      }
    }
    session.setResolve(nullptr);
  }
  setSessionState(previous);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_SigProHostLoadPcm)->Unit(benchmark::kMillisecond);

}  // namespace
