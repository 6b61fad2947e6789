// The decision step ends every search iteration.
// Target: dc_decid over 100 stacks of 10 hypotheses with 30-word paths in
// at most 30 us per call, and no heap allocation once the path arrays have
// their size (counted by the allocation counter).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "alloc_counter.h"
#include "decoder/dc_decid.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_settings.h"
#include "server/search_records.h"
#include "server/session.h"

namespace {

constexpr int kStacks = 100;
constexpr int kPerStack = 10;
constexpr int kWords = 30;
constexpr int kWordFrames = 10;
constexpr int kFirstFrame = kWords * kWordFrames;  // the paths' earlier words end before it

// Stacks one frame apart; hypothesis i of a stack extends hypothesis i of
// the stack a word length earlier, so every path has 30 words. Even
// hypotheses are open, odd ones extended.
struct Search {
  std::deque<stack> stacks;
  std::deque<sel> sels;
  stack* dawn = nullptr;

  Search() {
    stack* next = nullptr;
    sel* root = nullptr;
    std::vector<stack*> by_time;
    // Earlier words, one stack each, already extended.
    for (int t = 0; t < kFirstFrame + kStacks; ++t) {
      const bool window = t >= kFirstFrame;
      if (!window && t % kWordFrames != 0) {
        by_time.push_back(nullptr);
        continue;
      }
      stack& s = stacks.emplace_back();
      s.time = t;
      s.next = next;
      s.bndy.count = 1;
      s.bndy.lb = s.bndy.mlb = t;
      next = &s;
      by_time.push_back(&s);
      const int n = window ? kPerStack : 1;
      sel** link = &s.sels;
      for (int i = 0; i < n; ++i) {
        sel& h = sels.emplace_back();
        h.stk = &s;
        h.time = t;
        h.word = 1 + i;
        h.bsf = 1 + i;
        h.voc = -1;
        h.iter = t == 0 ? 0 : 1;
        h.lmst = -1;
        h.lik = -t * 100 - i * 300;
        h.xtns = static_cast<int16_t>(window && i % 2 == 0 ? -1 : 1);
        if (t == 0) {
          h.from = root;
          root = &h;
        } else {
          const stack* back = by_time[static_cast<std::size_t>(t - kWordFrames)];
          if (back == nullptr) back = by_time[static_cast<std::size_t>((t - kWordFrames) / kWordFrames * kWordFrames)];
          sel* f = back->sels;
          for (int k = 0; k < i && f->next != nullptr; ++k) f = f->next;
          h.from = f;
        }
        *link = &h;
        link = &h.next;
      }
    }
    deco_parms.stack_head = next;
    dawn = by_time[0];
  }
};

void BM_DcDecid(benchmark::State& state) {
  Session session;
  DecoderSettings settings;
  settings.current_envelope_delta = 10 * 256;
  settings.envelope_delta0 = 4 * 256;
  settings.extn_backup = 200;
  session.getProtData().RecoParms = &settings;
  CurrentSession current(&session);
  Search search;
  pathx px{};

  deco_parms.base_stack = search.dawn;
  dc_decid(&px, 0);  // sizes the path arrays
  const int64_t before = AllocationCount();
  for (auto _ : state) {
    deco_parms.base_stack = search.dawn;
    dc_decid(&px, 0);
    benchmark::DoNotOptimize(px.count);
  }
  const int64_t allocations = AllocationCount() - before;
  state.counters["allocations"] = static_cast<double>(allocations);
  state.counters["paths"] = px.count;
  if (allocations != 0) state.SkipWithError("dc_decid allocated after warm-up");
  session.getProtData().RecoParms = nullptr;
  delete[] px.paths;
  delete[] px.origin;
  deco_parms.stack_head = deco_parms.base_stack = nullptr;
}
BENCHMARK(BM_DcDecid);

}  // namespace
