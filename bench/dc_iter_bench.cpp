// The search step's own work: INIT, FM, DM and the decision over scripted
// matches and a scripted language model, walking a 500-frame utterance
// (paced, one path a step) with 20-word candidate lists at stack depth 10
// and 50.
// Target: at most 20 us per step; no heap allocation after warm-up
// (counted by the allocation counter, reported as "allocs").

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "decoder/dc_iter.h"
#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "decoder/iter_fixture.h"

namespace {

using iter_fixture::Entry;
using iter_fixture::IterScope;
using iter_fixture::LmScript;

constexpr int kFrames = 500;
constexpr int kWords = 20;
// Records taken from the pools and given back after each reset, so that
// the pools' blocks are there before the timed steps.
constexpr int kSpareSels = 8000;
constexpr int kSpareStacks = 1000;

// Every queued word ends 10 or 11 frames after the boundary, scored by
// word: each step fills two stacks with ten candidates each.
class RollingDm final : public detailedMatch {
 public:
  RollingDm() : detailedMatch(nullptr, nullptr) {}
  int16_t getRankProb(int16_t) override { return 0; }
  int16_t getSelfTrans(int16_t) override { return 0; }
  int16_t getForwardTrans(int16_t) override { return 0; }
  int runMatch(bndy* b, int) override {
    for (int i = StartStem(); i < PastStem(); ++i) {
      dmResultsStem& stem = Queue()[i];
      const int word = stem.selection != nullptr ? stem.selection->word : 0;
      dmResStruct& r = *stem.res;
      r.status = dmResStruct::DONE;
      r.score = -300 - 40 * (word % 10);
      r.bestEnd = b->mlb + 10 + word % 2;
      r.firstEnd = r.bestEnd;
      r.wordEnd = r.bestEnd;
      r.profileLen = 1;
      r.profile = zero_;
    }
    return 0;
  }
  int runMumbleMatch(bndy*) override { return 0; }
  int runSilenceMatch(bndy*) override { return 0; }
  int continueMatch(bndy*) override { return 0; }

 private:
  int16_t zero_[1] = {0};
};

void Spares() {
  std::vector<sel*> sels(kSpareSels);
  std::vector<stack*> stacks(kSpareStacks);
  for (sel*& s : sels) s = dc_new(static_cast<sel*>(nullptr));
  for (stack*& s : stacks) s = dc_new(static_cast<stack*>(nullptr));
  for (sel* s : sels) dc_delete(s);
  for (stack* s : stacks) dc_delete(s);
}

// A new utterance: empty pools with their blocks, a fresh step state and
// the first stack at frame 0.
void Restart(IterScope& scope, RollingDm& dm) {
  dm.resetMatch();
  dc_free(nullptr);
  ResetIterState();
  Spares();
  scope.Start(0);
}

void BM_DcIterStep(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  IterScope scope(kFrames + 20);
  RollingDm dm;
  scope.table.session.setDM(&dm);
  scope.settings.current_max_stack_depth = static_cast<int16_t>(depth);
  scope.settings.continuous_speech = 0;
  std::vector<std::string> words;
  for (int w = 1; w <= kWords; ++w) words.push_back("w" + std::to_string(w));
  LmScript script;
  dc_vocab_fixture::TestVocab* v =
      scope.Vocabulary("cmd", DC_Vocab::kCommand, words, &script);
  if (v == nullptr) {
    state.SkipWithError("no vocabulary");
    scope.table.session.setDM(&scope.dm);
    return;
  }
  std::vector<FM_ScoreStruct> list;
  for (int w = 1; w <= kWords; ++w) list.push_back(Entry(w, static_cast<int16_t>(-100 - 20 * w)));
  scope.fm.lists = {list};

  auto step = [&]() {
    const int code = dc_iter(&scope.px, nullptr);
    return code == kIterOk && scope.px.time < kFrames && scope.px.count > 0;
  };
  // Warm-up: two whole utterances size the path arrays and the match's queue.
  for (int round = 0; round < 2; ++round) {
    Restart(scope, dm);
    for (int i = 0; i < kFrames && step(); ++i) {
    }
  }
  Restart(scope, dm);
  int64_t allocations = 0;
  int64_t steps = 0;
  int64_t utterances = 0;
  for (auto _ : state) {
    const int64_t before = AllocationCount();
    const bool going = step();
    allocations += AllocationCount() - before;
    ++steps;
    if (!going) {
      ++utterances;
      state.PauseTiming();
      Restart(scope, dm);
      state.ResumeTiming();
    }
  }
  scope.table.session.setDM(&scope.dm);
  dm.resetMatch();
  state.counters["allocs"] = static_cast<double>(allocations);
  // Steps per utterance: a walk that ended early would show here.
  state.counters["steps/utt"] = utterances > 0 ? static_cast<double>(steps) / static_cast<double>(utterances) : 0.0;
  if (allocations != 0) state.SkipWithError("heap allocation after warm-up");
}
BENCHMARK(BM_DcIterStep)->Arg(10)->Arg(50);

}  // namespace
