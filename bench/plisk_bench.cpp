/*
 * Times plisk compressing and expanding 1 MiB of either word-like text or random bytes. Benchmark
 * argument 0 picks the text and 1 the random bytes, and the input is built before the timed loop
 * starts. The expand benchmark compresses its input once, outside the loop, and then expands that
 * same block in each iteration. Both report throughput in uncompressed bytes, so the two rates can
 * be compared directly.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "foundation/plisk.h"

namespace {

constexpr size_t kSize = 1 << 20;

std::vector<uint8_t> Text() {
  static const char* const kWords[] = {
      "the",     "speech", "engine", "recognizes", "word",    "of",     "and",    "to",
      "session", "client", "audio",  "frame",      "score",   "model",  "in",     "language",
      "a",       "with",   "result", "vocabulary", "phrase",  "topic",  "user",   "is",
      "enroll",  "for",    "that",   "alternate",  "grammar", "dictat", "correct"};
  // The fixed seed gives the same text on every run, so times and ratios stay comparable.
  std::mt19937 rng(1);
  std::string s;
  while (s.size() < kSize) {
    s += kWords[rng() % (sizeof kWords / sizeof *kWords)];
    s += rng() % 11 == 0 ? ".\n" : " ";
  }
  // The loop can overshoot by part of a word, so the text is cut to exactly kSize, the length of
  // the random input.
  s.resize(kSize);
  return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> Random() {
  std::mt19937 rng(2);
  std::vector<uint8_t> b(kSize);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

std::vector<uint8_t> Input(int kind) { return kind == 0 ? Text() : Random(); }

void BM_PliskCompress(benchmark::State& state) {
  const std::vector<uint8_t> in = Input(static_cast<int>(state.range(0)));
  // Half as much again plus 8 bytes, 1572872 for 1 MiB, leaves room for input that grows when
  // compressed.
  std::vector<uint8_t> out(in.size() * 3 / 2 + 8);
  int n = 0;
  for (auto _ : state) {
    n = plisk(kPliskCompress, static_cast<int>(in.size()), in.data(), static_cast<int>(out.size()),
              out.data());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  // Compressed size over original size from the last iteration: 0.5 means halved, above 1 means
  // the data grew.
  state.counters["ratio"] = static_cast<double>(n) / static_cast<double>(in.size());
  state.SetLabel(state.range(0) == 0 ? "text" : "random");
}
BENCHMARK(BM_PliskCompress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PliskExpand(benchmark::State& state) {
  const std::vector<uint8_t> in = Input(static_cast<int>(state.range(0)));
  std::vector<uint8_t> z(in.size() * 3 / 2 + 8);
  // Cut to the length plisk returned, so that z.size() below passes the compressed length and not
  // the buffer's capacity.
  z.resize(plisk(kPliskCompress, static_cast<int>(in.size()), in.data(), static_cast<int>(z.size()),
                 z.data()));
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    const int n = plisk(kPliskExpand, static_cast<int>(z.size()), z.data(),
                        static_cast<int>(out.size()), out.data());
    benchmark::DoNotOptimize(n);
  }
  // Throughput in uncompressed bytes produced.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.SetLabel(state.range(0) == 0 ? "text" : "random");
}
BENCHMARK(BM_PliskExpand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
