// Charging time to a phase of work happens several times per search step.
// Target: dc_timechrg at most 1 us per charge with the process clock.
#include <benchmark/benchmark.h>

#include "decoder/dc_times.h"

namespace {

void BM_DcTimechrg(benchmark::State& state) {
  Dc_Times times;
  times.SetTables(1);
  times.dc_times(1, 0);
  int i = 0;
  for (auto _ : state) {
    times.dc_timechrg((i++ & 1) != 0 ? dct::FM : dct::HypSrch, 1, 0);
    benchmark::DoNotOptimize(times);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DcTimechrg);

}  // namespace
