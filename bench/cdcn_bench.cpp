// Per-frame cost of the noise normaliser (CDCN2::compute, one frame per
// call as the live front end calls it) with the noise and tilt estimate
// frozen, the default configuration.
//
// Targets:
//   BM_ComputeFrozen/256  <= 20 us per frame: 256 codewords of 13, 24 filters
//   BM_ComputeFrozen/16   the generator's book size, for comparison
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "acoustic_fixture/cdcn_files.h"
#include "foundation/morvind.h"
#include "frontend/cdcn.h"

namespace {

Morvind g_log_holder;

void BM_ComputeFrozen(benchmark::State& state) {
  const int codewords = static_cast<int>(state.range(0));
  char tmpl[] = "/tmp/cdcn_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string dir = tmpl;
  const acoustic_fixture::CdcnBook book = acoustic_fixture::DefaultCdcnBook(codewords, 13);
  std::vector<float> noise, tilt;
  acoustic_fixture::SilenceEnvironment(book, 24, &noise, &tilt);
  CDCN2 cdcn;
  const bool written = acoustic_fixture::WriteCdcnMeans(dir + "/m", book.means) &&
                       acoustic_fixture::WriteCdcnPrecision(dir + "/v", book.precision) &&
                       acoustic_fixture::WriteCdcnEnvironment(dir + "/e.nnq", noise, tilt);
  const int rc = written ? cdcn.init((dir + "/m").c_str(), (dir + "/v").c_str(),
                                     (dir + "/e.nnq").c_str())
                         : -1;
  std::filesystem::remove_all(dir);
  if (rc != 0) {
    state.SkipWithError("cannot load the book");
    return;
  }
  // Frames around the codewords in turn.
  std::vector<std::vector<float>> frames;
  for (int t = 0; t < 64; ++t) {
    std::vector<float> f = book.means[static_cast<std::size_t>(t % codewords)];
    for (std::size_t j = 0; j < f.size(); ++j) f[j] += 0.5f * std::sin(0.37f * (t + 1) * (j + 1));
    frames.push_back(f);
  }
  std::vector<float> in(13), out(13);
  std::size_t t = 0;
  for (auto _ : state) {
    in = frames[t++ % frames.size()];
    cdcn.compute(in.data(), out.data(), 1);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ComputeFrozen)->Arg(16)->Arg(256);

}  // namespace
