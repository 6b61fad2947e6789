// Alternatives and confidence of a decoded phrase.
// Target: Compute_Alternates over 100 stacks of 10 hypotheses with score
// type 4 (confidence walk included) in at most 1 ms at N-best depth 100.
// Heap allocations per call after warm-up are reported as "allocs".
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "decoder/dc_nbest.h"
#include "decoder/nbest_fixture.h"

namespace {

using nbest_fixture::NbestScope;

constexpr int kWords = 20;
constexpr int kStacks = 100;
constexpr int kPerStack = 10;
constexpr int kWordFrames = 10;
constexpr int kLeadStacks = 29;  // word stacks before the window, every 10 frames
constexpr int kLeadPerStack = 3;
constexpr int kFirst = (kLeadStacks + 1) * kWordFrames;  // first frame of the window

// Lead-in: three hypotheses every 10 frames, each extending the same-rank
// one before. Window: 100 stacks one frame apart, 10 hypotheses each,
// extending a hypothesis a word length earlier; even ranks open.
sel* BuildSearch(int voc, sel* head) {
  std::vector<std::vector<sel*>> at(kFirst + kStacks);
  at[0].push_back(head);
  for (int k = 1; k <= kLeadStacks; ++k) {
    const int t = k * kWordFrames;
    const std::vector<sel*>& back = at[t - kWordFrames];
    for (int i = 0; i < kLeadPerStack; ++i) {
      sel* from = back[static_cast<size_t>(i) % back.size()];
      sel* s = NbestScope::AddIn(voc, from, 1 + (k * 7 + i) % kWords, t, -t * 50 - i * 150, -256 * i, 0, i);
      if (s != nullptr) {
        s->xtns = 1;
        at[t].push_back(s);
      }
    }
  }
  sel* last = nullptr;
  for (int t = kFirst; t < kFirst + kStacks; ++t) {
    const int back_t = t - kWordFrames >= kFirst ? t - kWordFrames : kFirst - kWordFrames;
    const std::vector<sel*>& back = at[back_t];
    for (int i = 0; i < kPerStack; ++i) {
      sel* from = back[static_cast<size_t>(i) % back.size()];
      sel* s = NbestScope::AddIn(voc, from, 1 + (t * 3 + i) % kWords, t, -t * 50 - i * 120 - (t % 7) * 10,
                                 -300 * i, 0, i % 4);
      if (s == nullptr) continue;
      s->xtns = static_cast<int16_t>(i % 2 == 0 ? -1 : 1);
      at[t].push_back(s);
    }
  }
  for (sel* s : at[kFirst + kStacks - 1])
    if (last == nullptr || s->lik > last->lik) last = s;
  return last;
}

void BM_ComputeAlternates(benchmark::State& state) {
  const bool dictation = state.range(0) != 0;
  NbestScope n(dictation ? DC_Vocab::kDictation : DC_Vocab::kCommand);
  std::vector<std::string> spellings;
  for (int w = 1; w <= kWords; ++w) spellings.push_back("w" + std::to_string(w));
  dc_vocab_fixture::TestVocab* v =
      n.AddVocab("words", dictation ? DC_Vocab::kDictation : DC_Vocab::kCommand, spellings);
  if (v == nullptr) {
    state.SkipWithError("no vocabulary");
    return;
  }
  n.stack.settings.current_max_stack_depth = kPerStack;
  n.stack.settings.score_type = 4;
  n.stack.settings.altword_fuzziness = kStacks;
  deco_parms.dictation = dictation ? 1 : 0;
  nBest.setDepth(nbest::kMaxDepth);
  sel* last = BuildSearch(v->Number(), n.root);
  if (last == nullptr) {
    state.SkipWithError("no search");
    return;
  }
  nBest.Compute_Alternates(last);  // warm-up: the tables take their size
  const int64_t before = AllocationCount();
  int64_t calls = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(nBest.Compute_Alternates(last));
    ++calls;
  }
  state.counters["allocs"] = calls > 0 ? static_cast<double>(AllocationCount() - before) / static_cast<double>(calls) : 0;
  int count = 0;
  for (int e = nBest.entry(0).next; e != 0; e = nBest.entry(e).next) ++count;
  state.counters["alternatives"] = count;
  deco_parms.dictation = 0;
}
BENCHMARK(BM_ComputeAlternates)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
