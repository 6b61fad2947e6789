// Cepstrum codec speed. Targets: encode at most 5 us and decode at most
// 1 us per frame (13-dimensional cepstra, blocks of 36 frames).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "acoustic_fixture/codebook_file.h"
#include "audio/vkl_compress.h"

namespace {

// Times encoding and decoding of one synthetic utterance. Both benchmarks share a single codec and
// its buffers, built on first use outside the timed loops. Decoding encodes once before timing, so
// it can run alone, and writes to its own arrays so the shared input stays unchanged.
constexpr int kDimension = 13;
// Ten full blocks of 36, so no partial block is timed.
constexpr int kFrames = 360;

struct Codec {
  VKLCompress codec;
  std::vector<float> ceps = std::vector<float>(static_cast<size_t>(kFrames) * kDimension);
  std::vector<float> pitch = std::vector<float>(kFrames);
  // Sized for blocks of 36 frames, so the encode calls must pass the same 36.
  std::vector<unsigned char> bytes =
      std::vector<unsigned char>(static_cast<size_t>(VKLCompress::BufferBytes(kDimension, 36, kFrames)));
  Codec() {
    const std::string path = "/tmp/vkl_bench_comp_tbl.vqf";
    const std::string table = acoustic_fixture::CodebookBytes();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(table.data(), 1, table.size(), f) != table.size()) std::abort();
    // Closing flushes the buffered table before Init reads it by path.
    std::fclose(f);
    if (codec.Init(kDimension, 11025, path.c_str()) != 0) std::abort();
    for (int t = 0; t < kFrames; ++t) {
      for (int k = 0; k < kDimension; ++k) {
        ceps[t * kDimension + k] = static_cast<float>(1500.0 / (1 + k) * std::sin(0.05 * t * (k + 1)));
      }
      // Frames 0, 11, 22 and so on get pitch 0; the others swing between 45 and 75.
      pitch[t] = t % 11 == 0 ? 0.0f : static_cast<float>(60 + 15 * std::sin(0.1 * t));
    }
  }
};

Codec& Shared() {
  static Codec* codec = new Codec();
  return *codec;
}

void BM_VklEncode(benchmark::State& state) {
  Codec& c = Shared();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        c.codec.CompressCepsAndPitchBuffer(c.ceps.data(), c.pitch.data(), c.bytes.data(), 36, kFrames));
  }
  // Counting frames makes the reported rate frames per second: 5 us per frame shows as 200,000
  // items per second.
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_VklEncode);

void BM_VklDecode(benchmark::State& state) {
  Codec& c = Shared();
  c.codec.CompressCepsAndPitchBuffer(c.ceps.data(), c.pitch.data(), c.bytes.data(), 36, kFrames);
  std::vector<float> ceps(c.ceps.size());
  std::vector<float> pitch(kFrames);
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.codec.DecompressCepsAndPitchBuffer(ceps.data(), pitch.data(), c.bytes.data(),
                                                                  c.bytes.size(), 36, kFrames));
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_VklDecode);

}  // namespace
