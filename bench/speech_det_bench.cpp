// Speech detector per labeling call: the class evidence of four frames from
// the labeler's candidates, then the four frames' projections, mixture
// costs, smoothing and decisions.
// Target: at most 20 us per four frames (generator's model: G = K = 2,
// Din = R = 15, two-component mixtures; 20 candidates per frame).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/le_bytes.h"
#include "acoustic_fixture/speech_det_files.h"
#include "acoustic_fixture/vector_model.h"
#include "foundation/morvind.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "frontend/rlabel_speech_sink.h"
#include "frontend/speech_det.h"

namespace {

// Times one labeling call's worth of speech detection. A generated prototype set and detector
// model are written to a temporary directory and loaded, and one fixed block of made-up candidates
// for four frames is prepared. Each iteration then hands that block to the detector's sink and
// asks the detector for its decision.
constexpr int kRow = 20;

void BM_SpeechDetFourFrames(benchmark::State& state) {
  Morvind holder;
  char tmpl[] = "/tmp/speech_det_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string dir = tmpl;
  const acoustic_fixture::VectorSetOptions options;
  const acoustic_fixture::PrototypeSet set = acoustic_fixture::GenerateVectorSet(options);
  const acoustic_fixture::SpeechDetFiles files = acoustic_fixture::DefaultSpeechDet(set);
  std::string priors;
  for (float p : set.level[2].priors) acoustic_fixture::AppendF32(&priors, p);
  std::vector<acoustic_fixture::StanzaLine> lines;
  lines.push_back({"Files", SpeechDet::kModelsTag, acoustic_fixture::kSpeechDetModelName});
  lines.push_back({"Files", SpeechDet::kClassMapTag, acoustic_fixture::kSpeechDetClassMapName});
  bool ok = acoustic_fixture::WriteSpeechDetFiles(dir, files) &&
            acoustic_fixture::WriteFileAtomic(dir + "/model.aid", acoustic_fixture::StanzaText(lines));
  Resolve resolve("bench", 8, 10);
  // Each step runs only if the ones before it succeeded, so a failed write or open also skips the
  // detector's setup.
  ok = ok && resolve.open((dir + "/model.aid").c_str(), kStanzaReadOnly) == 0;
  SpeechDetLabeler labeler;
  labeler.priors =
      rlabel::LeFloats(reinterpret_cast<const unsigned char*>(priors.data()), set.level[2].count);
  labeler.numProts = set.level[2].count;
  labeler.rowLength = kRow;
  SpeechDet det;
  ok = ok && det.init_speechDetection(&resolve, labeler) == 0 && det.init_Storage(8, 8, nullptr) == 0;
  std::error_code ec;
  // Done before ok is checked, so the directory goes on the failure path too; whatever reads the
  // files has to come before this.
  std::filesystem::remove_all(dir, ec);
  if (!ok) {
    state.SkipWithError("the generator's files did not load");
    return;
  }
  det.active = 1;
  det.initialize_cell(1);

  std::vector<float> scores(4 * kRow);
  std::vector<int32_t> ids(4 * kRow);
  uint32_t x = 12345;
  for (int i = 0; i < 4 * kRow; ++i) {
    // Unsigned wraparound keeps x in 32 bits, and the fixed start gives the same candidates every
    // run. The top byte spreads scores from -20 down to -51.875, above the -60 floors. The first x
    // is 87628868: its top byte 5 gives -20.625, and with 64 prototypes its id is 342300 % 64 =
    // 28.
    x = x * 1664525u + 1013904223u;
    scores[i] = -20.0f - static_cast<float>(x >> 24) / 8.0f;
    ids[i] = static_cast<int32_t>((x >> 8) % static_cast<uint32_t>(labeler.numProts));
  }
  const int32_t counts[4] = {kRow, kRow, kRow, kRow};
  const float floors[4] = {-60, -60, -60, -60};
  LabelerSpeechSink* sink = det.sink();
  for (auto _ : state) {
    // The evidence goes in before findSpeech is asked, and both calls are timed together, so one
    // iteration's time covers four frames.
    sink->Calculate_SpSilProbs_LogAdd(scores.data(), ids.data(), counts, floors, floors);
    benchmark::DoNotOptimize(det.findSpeech(nullptr, nullptr));
  }
}
BENCHMARK(BM_SpeechDetFourFrames);

}  // namespace
