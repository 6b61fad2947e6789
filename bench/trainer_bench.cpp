// The speaker-adaptation trainer in a session over the acoustic fixture's
// model set (d = 39, its adaptation files), type "fmaplr".
//
// Targets:
//   BM_ApplyMllrAndStore   <= 2 us per frame: the transform applied in
//                          place and the frame stored in the ring
//   BM_PhraseAlignment     <= 10 ms per phrase: viterbi of a 10-word,
//                          300-frame phrase (labels planted for its
//                          arcs) with the Fmaplr update that follows
//   BM_RankScore/0, /1     <= 5 us per frame: the rank guard's score of
//                          frames as they are (0) and after a transform (1)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "acoustic_fixture/mllr_files.h"
#include "acoustic_fixture/rng.h"
#include "adapt/label_rank.h"
#include "adapt/trainer.h"
#include "adapt/trainer_fixture.h"

namespace {

using trainer_fixture::kDim;
using trainer_fixture::kRanks;

constexpr int kWords = 10;
constexpr int kArcsPerWord = 3;
constexpr int kFramesPerArc = 10;  // 300 frames

// A transform near the identity, active.
void ActiveTransform(adapt::Trainer& t) {
  acoustic_fixture::Rng rng(5);
  for (int i = 0; i < kDim; ++i)
    for (int j = 0; j < kDim; ++j)
      t.A[static_cast<std::size_t>(i * kDim + j)] =
          (i == j ? 1.0f : 0.0f) + 0.01f * static_cast<float>(rng.Uniform());
  for (float& v : t.b) v = 0.1f;
  t.transformActive = 1;
}

void BM_ApplyMllrAndStore(benchmark::State& state) {
  trainer_fixture::TrainerSession session({{"Parameters", "Trainer_Adaptation_Type", "fmaplr"}});
  if (!session.ok() || session.MakeOnlineTrainer() != 0) {
    state.SkipWithError("no trainer");
    return;
  }
  adapt::Trainer& t = session.trainer();
  ActiveTransform(t);
  std::vector<float> x(kDim, 0.5f);
  for (auto _ : state) {
    x[0] = 0.5f;
    t.applyMllr(x.data());
    benchmark::DoNotOptimize(x.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApplyMllrAndStore);

void BM_PhraseAlignment(benchmark::State& state) {
  trainer_fixture::TrainerSession session({{"Parameters", "Trainer_Adaptation_Type", "fmaplr"}});
  if (!session.ok() || session.MakeOnlineTrainer() != 0) {
    state.SkipWithError("no trainer");
    return;
  }
  adapt::Trainer& t = session.trainer();
  ActiveTransform(t);
  acoustic_fixture::Rng rng(9);
  const int labels = session.translator().GetNumAlloarcs();
  std::vector<int16_t> arcs;
  for (int k = 0; k < kWords * kArcsPerWord; ++k)
    arcs.push_back(static_cast<int16_t>(rng.Below(labels)));
  std::vector<int16_t> rows;
  std::vector<std::vector<float>> frames;
  for (int16_t arc : arcs) {
    for (int f = 0; f < kFramesPerArc; ++f) {
      rows.push_back(arc);
      for (int k = 1; k < kRanks; ++k) rows.push_back(static_cast<int16_t>((arc + k) % labels));
      std::vector<float> x(kDim);
      for (float& v : x) v = static_cast<float>(rng.Normal());
      frames.push_back(x);
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Every phrase from the prior statistics alone, so each one estimates.
    t.resetMllr();
    ActiveTransform(t);
    t.newUtterance();
    session.buffer().startUtterance();
    if (!session.WriteRows(rows)) {
      state.SkipWithError("labels do not fit");
      return;
    }
    for (std::vector<float> x : frames) t.applyMllr(x.data());
    for (int w = 0; w < kWords; ++w) {
      adapt::WordRecord word{};
      word.baseform = w;
      word.startTime = w * kArcsPerWord * kFramesPerArc;
      word.endTime = word.startTime + kArcsPerWord * kFramesPerArc - 1;
      word.firstAlloarcIndex = t.alloarcs.size();
      word.lastAlloarcIndex = word.firstAlloarcIndex + kArcsPerWord - 1;
      for (int a = 0; a < kArcsPerWord; ++a) {
        const int16_t id = arcs[static_cast<std::size_t>(w * kArcsPerWord + a)];
        const int16_t model = session.translator().ArcofAlloarc(id);
        t.alloarcs.append({id, session.dm().getSelfTrans(model),
                           session.dm().getForwardTrans(model), t.baseforms.size()});
      }
      t.baseforms.append(word);
    }
    t.startBsfIndex = 0;
    t.endBsfIndex = kWords - 1;
    t.nonSilence = 1;
    // The batch update each time, not the stochastic one that follows it.
    t.stochSwitched = 0;
    state.ResumeTiming();
    t.viterbi();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PhraseAlignment)->Unit(benchmark::kMillisecond);

void BM_RankScore(benchmark::State& state) {
  trainer_fixture::TrainerSession session;
  adapt::LabelRankScore score;
  if (!session.ok() || !score.Attach(session.labeler(), kRanks)) {
    state.SkipWithError("no labeler");
    return;
  }
  std::vector<int> groups;
  const std::vector<float> x = acoustic_fixture::SampleGroupFrames(
      acoustic_fixture::LabelGaussians(session.set()), 200, 5, &groups);
  std::vector<adapt::AlignedFeature> frames;
  for (std::size_t f = 0; f < groups.size(); ++f) frames.push_back({&x[f * kDim], groups[f]});
  std::vector<float> A(static_cast<std::size_t>(kDim) * kDim, 0.0f), b(kDim, 0.05f);
  acoustic_fixture::Rng rng(3);
  for (int i = 0; i < kDim; ++i)
    for (int j = 0; j < kDim; ++j)
      A[static_cast<std::size_t>(i * kDim + j)] =
          (i == j ? 1.0f : 0.0f) + 0.01f * static_cast<float>(rng.Uniform());
  const bool transformed = state.range(0) != 0;
  int64_t sum = 0;
  for (auto _ : state)
    sum += score.Score(session.dm(), transformed ? A.data() : nullptr,
                       transformed ? b.data() : nullptr, frames);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frames.size()));
}
BENCHMARK(BM_RankScore)->Arg(0)->Arg(1);

}  // namespace
