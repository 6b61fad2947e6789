// Viterbi core over a 1,000-word loop graph (6 phones of 3 emitting states
// per word) plus a silence word, max_active 4000 and beam 6, with 300 frames
// of seeded ranked scores over 2,000 labels (a planted word sequence ending
// in silence holds the best rank).
// Targets: AdvanceFrame <= 100 us per frame with the lattice on;
// compute_lattice + nbest_det(100) <= 5 ms per utterance; the same on a
// dense lattice of equal-score word ends (200 words) <= 50 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "vitdec/arc_graph.h"
#include "vitdec/chunk_alloc.h"
#include "vitdec/vite_core.h"
#include "vitdec/vite_core_lat.h"

namespace {

using vitdec::ArcGraph;
using vitdec::ViteCore;

constexpr int32_t kWords = 1000;
constexpr int32_t kStatesPerWord = 6 * 3;
constexpr int32_t kLabels = 2000;
constexpr int kFrames = 300;

std::unique_ptr<ArcGraph> LoopGraph(int32_t words) {
  const int32_t emitting = words * kStatesPerWord + 1;
  const int32_t silence = emitting - 1;
  const int32_t start = emitting;
  const int32_t end = emitting + 1;
  vitdec::LexImageBuilder lex;
  for (int32_t w = 0; w < words; ++w) lex.AddWord("WORD" + std::to_string(w), {w});
  const int32_t sil = lex.AddWord("~SIL", {words});
  const int32_t epsilon = lex.AddWord("<epsilon>", {words + 1});
  vitdec::GraphBuilder b(emitting, 2);
  b.Start(start);
  for (int32_t w = 0; w < words; ++w) {
    const int32_t first = w * kStatesPerWord;
    b.Arc(start, first, -3.0f, first % kLabels);
    for (int32_t i = 1; i < kStatesPerWord; ++i)
      b.Arc(first + i - 1, first + i, -0.1f, (first + i) % kLabels);
    b.Arc(first + kStatesPerWord - 1, end, -0.5f, w);
  }
  b.Arc(start, silence, -1.0f, kLabels - 1);
  b.Arc(silence, end, 0.0f, sil);
  b.Arc(end, start, 0.0f, epsilon);
  b.Final(end, 0.0f);
  b.Lexicon(lex.Image());
  auto g = std::make_unique<ArcGraph>();
  b.Build(g.get());
  return g;
}

// Every frame a seeded permutation of the rank scores, with the best rank
// on the label of a planted word sequence (18 frames a word).
std::vector<std::vector<float>> RankedFrames(bool equal) {
  std::mt19937 rng(53);
  std::vector<float> ranks(kLabels);
  for (int32_t r = 0; r < kLabels; ++r)
    ranks[r] = equal ? 0.0f : -0.4f * std::log10(1.0f + static_cast<float>(r));
  std::vector<std::vector<float>> frames(kFrames, ranks);
  int32_t word = 0;
  for (int t = 0; t < kFrames; ++t) {
    if (equal) continue;
    auto& f = frames[static_cast<size_t>(t)];
    std::shuffle(f.begin(), f.end(), rng);
    if (t % kStatesPerWord == 0) word = static_cast<int32_t>(rng() % kWords);
    // The last frames after the final whole word are silence.
    const int32_t label = t >= kFrames - kFrames % kStatesPerWord
                              ? kLabels - 1
                              : (word * kStatesPerWord + t % kStatesPerWord) % kLabels;
    std::swap(f[static_cast<size_t>(label)], *std::max_element(f.begin(), f.end()));
  }
  return frames;
}

struct Setup {
  vitdec::VirtMap vmap;
  vitdec::ChunkAlloc arena;
  vitdec::ViteCoreShareData share;
  ViteCore core{nullptr, 30, 20};
  explicit Setup(int32_t words) {
    arena.init(1 << 20);
    share.vmap = &vmap;
    share.arena = &arena;
    core.load_vocab(share, LoopGraph(words));
  }
  void Decode(const std::vector<std::vector<float>>& frames) {
    core.start_utterance(-1);
    for (int t = 0; t < static_cast<int>(frames.size()); ++t) {
      share.best = vitdec::kNoScore;
      core.AdvanceFrame(frames[static_cast<size_t>(t)].data(), t);
    }
  }
};

void BM_AdvanceFrame(benchmark::State& state) {
  Setup s(kWords);
  const auto frames = RankedFrames(false);
  double active = 0;
  double bytes = 0;
  for (auto _ : state) {
    s.arena.mark();
    s.Decode(frames);
    state.PauseTiming();
    active += s.core.active_count();
    bytes = s.arena.peek();
    s.core.finish_utterance();
    s.arena.release();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.counters["us_per_frame"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kFrames,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["final_active"] = active / static_cast<double>(state.iterations());
  state.counters["records"] = s.core.trace_records();
  state.counters["arena_bytes"] = bytes;
  state.counters["vmap_pages"] = s.vmap.pages_allocated();
}
BENCHMARK(BM_AdvanceFrame)->Unit(benchmark::kMillisecond);

void LatticeAndNbest(benchmark::State& state, bool equal) {
  // The dense case stays under max_active, so no word end is cut by ties.
  Setup s(equal ? 200 : kWords);
  const auto frames = RankedFrames(equal);
  s.arena.mark();
  s.Decode(frames);
  for (auto _ : state) {
    s.core.compute_lattice(0);
    s.core.nbest_det(100);
    benchmark::DoNotOptimize(s.core.lattice()->results.data());
  }
  state.counters["records"] = s.core.trace_records();
  state.counters["lattice_arcs"] = static_cast<double>(s.core.lattice()->arcs.size());
  state.counters["nbest"] = static_cast<double>(s.core.lattice()->results.size());
  s.core.finish_utterance();
  s.arena.release();
}

void BM_LatticeNbest(benchmark::State& state) { LatticeAndNbest(state, false); }
BENCHMARK(BM_LatticeNbest)->Unit(benchmark::kMillisecond);

// Every label scores the same: each frame ends every word at once.
void BM_DenseLattice(benchmark::State& state) { LatticeAndNbest(state, true); }
BENCHMARK(BM_DenseLattice)->Unit(benchmark::kMillisecond);

}  // namespace
