/*
 * Times the checksum and hash primitives: a CRC over a short and a 1 MiB buffer, the making of a
 * polynomial with its table, and a hash of a short key. Inputs are fixed or derived from counters,
 * so runs repeat the same work.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "foundation/crc.h"
#include "foundation/ghash.h"

namespace {

void BM_CrcCalc(benchmark::State& state) {
  uint8_t seed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const auto table = crc_init(new_poly(seed));
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
  std::mt19937 rng(3);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  uint32_t crc = 0;
  for (auto _ : state) {
    // Each result is the start value of the next call, which chains the calls together.
    crc = crc_calc(*table, crc, data.data(), data.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_CrcCalc)->Arg(64)->Arg(1 << 20);

void BM_NewPolyAndTable(benchmark::State& state) {
  uint32_t i = 0;
  for (auto _ : state) {
    // The low 16 bits of the counter vary the seed, so seeds repeat only after 65536 iterations.
    uint8_t seed[8] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 3, 4, 5, 6, 7, 8};
    auto table = crc_init(new_poly(seed));
    benchmark::DoNotOptimize(table->entry[255]);
    ++i;
  }
}
BENCHMARK(BM_NewPolyAndTable);

void BM_Ghashr(benchmark::State& state) {
  const char key[] = "user.lm.cache.k";
  int k = 0;
  for (auto _ : state) {
    // 15 is the key's length without its terminating zero.
    benchmark::DoNotOptimize(ghashr(15, key, k++));
  }
}
BENCHMARK(BM_Ghashr);

}  // namespace
