// Labeling cost per frame of the prototype labeler (RLabel3::compute, four
// frames per call), with the search widths of "Parameters" at their
// defaults (cutoffs 400, deltas 12).
//
// Targets:
//   BM_ComputeFixtureSet  <= 2 us per frame: the acoustic fixture set
//                         (B = D = 39, P = 8, N1/N2/N3 = 4/16/64)
//   BM_ComputeLargeSet    <= 50 us per frame: a generated set of
//                         N1/N2/N3 = 32/256/4096, 512 labels
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/prototype_files.h"
#include "acoustic_fixture/vector_model.h"
#include "foundation/morvind.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "frontend/rlabel.h"

namespace {

// Times RLabel3::compute over generated acoustic vectors. Loaded writes a prototype set to a
// temporary directory, loads a labeler from it and samples the input frames; its Run method then
// times compute calls that step through those frames in a circle. The two benchmarks differ in the
// set options they pass.
Morvind g_log_holder;

// A labeler loaded with a generated set from a temporary directory.
class Loaded {
 public:
  explicit Loaded(const acoustic_fixture::VectorSetOptions& options)
      : set_(acoustic_fixture::GenerateVectorSet(options)) {
    char tmpl[] = "/tmp/rlabel_bench.XXXXXX";
    // A failed mkdtemp leaves dir_ empty and ok_ false, so Run reports an error and the destructor
    // removes nothing.
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    using acoustic_fixture::StanzaText;
    acoustic_fixture::WriteCombinedFiles({dir_, "set", "", "0"}, set_);
    acoustic_fixture::WriteFileAtomic(dir_ + "/model.aid",
                                      StanzaText({{"Files", "Enroll-Parameters", "enroll.enp"}}));
    acoustic_fixture::WriteFileAtomic(
        dir_ + "/enroll.enp",
        StanzaText({{"Script", "Cluster Prototypes Level 3", std::to_string(set_.level[2].count)}}));
    model_.open((dir_ + "/model.aid").c_str(), kStanzaReadOnly);
    // The files must be written and model_ opened before this, since init is handed both the
    // directory and model_.
    ok_ = labeler_.init(dir_.c_str(), "set", -1, "0", 20, &model_, 1) == 0;
    labeler_.twistKnob(1);
    frames_ = acoustic_fixture::SampleFrames(set_, kFrames, 21);
  }
  ~Loaded() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  void Run(benchmark::State& state) {
    if (!ok_) {
      state.SkipWithError("the generated set did not load");
      return;
    }
    const std::size_t call_floats = static_cast<std::size_t>(RLabel3::kFrames) * set_.dim;
    std::size_t at = 0;
    const int16_t* out[RLabel3::kFrames];
    for (auto _ : state) {
      labeler_.compute(frames_.data() + at, out);
      benchmark::DoNotOptimize(out[0][1]);
      at += call_floats;
      // Wraps before a call could run past the end: 1024 sampled frames at four per call bring the
      // start back to 0 after 256 calls.
      if (at + call_floats > frames_.size()) at = 0;
    }
    const auto frames = static_cast<double>(state.iterations() * RLabel3::kFrames);
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    // A rate inverted is seconds per frame, so 2 us is held as 2e-6 and printed with a u prefix;
    // kIs1000 sets only the base of that prefix.
    state.counters["us_per_frame"] = benchmark::Counter(
        frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
        benchmark::Counter::kIs1000);
  }

 private:
  static constexpr int kFrames = 1024;
  acoustic_fixture::PrototypeSet set_;
  std::string dir_;
  Resolve model_{"bench", 14, 30};
  RLabel3 labeler_;
  std::vector<float> frames_;
  bool ok_ = false;
};

void BM_ComputeFixtureSet(benchmark::State& state) {
  // Google Benchmark may call this function several times while it settles the iteration count;
  // the static builds the set once and keeps its directory until exit.
  static Loaded loaded(acoustic_fixture::VectorSetOptions{});
  loaded.Run(state);
}
BENCHMARK(BM_ComputeFixtureSet);

void BM_ComputeLargeSet(benchmark::State& state) {
  acoustic_fixture::VectorSetOptions o;
  o.n1 = 32;
  o.n2 = 256;
  o.n3 = 4096;
  o.labels = 512;
  o.label_words = 512;
  static Loaded loaded(o);
  loaded.Run(state);
}
BENCHMARK(BM_ComputeLargeSet);

}  // namespace
