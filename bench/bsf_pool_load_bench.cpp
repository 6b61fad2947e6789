// Loading a large user pool file whose records are in random order.
// Target: a 200k-entry shuffled pool loads in under 1 s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fixtures/pool_files.h"
#include "fixtures/temp_dir.h"
#include "vocab/bsf_pool.h"

namespace {

void BM_LoadShuffledUserPool(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<fixtures::PoolRecord> records;
  records.reserve(static_cast<std::size_t>(n));
  // The words are all distinct, so a full load must count exactly n. The third field varies in
  // length and content without ever holding a zero byte: i = 7 gives two bytes of value 8.
  for (int i = 0; i < n; ++i)
    records.push_back({"word" + std::to_string(i), "", std::string(1 + i % 6, static_cast<char>(1 + i % 9))});
  // The fixed seed gives the same shuffled order on every run, which keeps timings comparable.
  std::mt19937 rng(11);
  std::shuffle(records.begin(), records.end(), rng);
  fixtures::TempDir dir;
  const std::string path = dir.file("user.ppl");
  if (!fixtures::WriteUserPool(path, 0, "en_USR", records)) {
    state.SkipWithError("cannot write the pool file");
    return;
  }
  for (auto _ : state) {
    // A new pool each time makes every load start from empty; its construction and destruction are
    // therefore timed too.
    BsfPool pool(10, nullptr);
    char lang[kLangAlphaSize] = "en_USR";
    if (pool.Load(path.c_str(), 1, lang) != 0 || pool.Count() != n) {
      state.SkipWithError("load failed");
      return;
    }
  }
}
BENCHMARK(BM_LoadShuffledUserPool)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
