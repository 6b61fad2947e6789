// Insertion of a hypothesis into a full search stack, equivalence on
// (continuous speech, phones compared). Target: at most 200 ns per
// insertion at depth 10; no heap allocation after warm-up (counted by the
// allocation counter, reported as "allocs").

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "decoder/dc_search.h"
#include "decoder/stack_fixture.h"

namespace {

using stack_fixture::StackScope;

// A stack of depth entries of distinct words after one shared word; each
// round a better equivalent of the entry just above the limit replaces it,
// and the newcomer then takes the old score so every round is alike.
void BM_DcInselEquivalent(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  StackScope scope;
  scope.settings.continuous_speech = 1;
  scope.settings.current_max_stack_depth = static_cast<int16_t>(depth);
  std::vector<std::string> words;
  for (int w = 1; w <= depth + 1; ++w) words.push_back("w" + std::to_string(w));
  dc_vocab_fixture::TestVocab* v = scope.table.Add("cmd", DC_Vocab::kCommand, 1, words);
  if (v == nullptr) {
    state.SkipWithError("no vocabulary");
    return;
  }
  v->SetEnabled(1);
  for (int w = 1; w <= depth + 1; ++w) scope.cloud.Set(w, {1, 2, static_cast<uint8_t>(w), 4, 5, 6});
  deco_parms.iteration = 1;
  sel* a = StackScope::Insert(scope.Start(), v->Number(), 1, 10, -100, 1, -100);
  for (int i = 0; i < depth; ++i)
    if (StackScope::Insert(a, v->Number(), i + 2, 20, -200 - 10 * i, i + 2, -100 - 10 * i) == nullptr) {
      state.SkipWithError("stack not filled");
      return;
    }
  const int target = depth >= 2 ? depth - 2 : 0;
  const int32_t lik = -200 - 10 * target;
  const int32_t dm = -100 - 10 * target - 1;
  const int word = target + 2;

  // Warm-up: the first rounds may still take records from a fresh block.
  for (int i = 0; i < 4; ++i) {
    sel* s = StackScope::Make(a, v->Number(), word, 20, lik + 1, word, dm);
    if (dc_insel(s, a) != 1) {
      state.SkipWithError("not inserted");
      return;
    }
    s->lik = lik;
  }
  const int64_t before = AllocationCount();
  for (auto _ : state) {
    sel* s = StackScope::Make(a, v->Number(), word, 20, lik + 1, word, dm);
    benchmark::DoNotOptimize(dc_insel(s, a));
    s->lik = lik;
  }
  const int64_t allocations = AllocationCount() - before;
  state.counters["allocs"] = static_cast<double>(allocations);
  if (allocations != 0) state.SkipWithError("heap allocation after warm-up");
}
BENCHMARK(BM_DcInselEquivalent)->Arg(10)->Arg(50);

}  // namespace
