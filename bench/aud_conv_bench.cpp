// Targets: mu-law encoding >= 500 MB/s and IMA ADPCM encoding >= 100 MB/s
// of 16-bit input; speech reconstruction <= 200 us per frame (22050 Hz,
// 220-sample shift, 512-point FFT, 24 filters).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/aud_conv.h"
#include "audio/cep_reconstruct.h"

namespace {

// Two sines summed as 16-bit samples, low byte first whatever the host's byte order. The peaks add
// up to at most 11000, so the cast to int16_t cannot overflow.
std::vector<uint8_t> SinePcm(int samples) {
  std::vector<uint8_t> b(static_cast<size_t>(samples) * 2);
  for (int i = 0; i < samples; ++i) {
    auto s = static_cast<int16_t>(9000 * std::sin(i * 0.3456) + 2000 * std::sin(i * 0.051));
    b[2 * static_cast<size_t>(i)] = static_cast<uint8_t>(s);
    b[2 * static_cast<size_t>(i) + 1] = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
  }
  return b;
}

void BM_MuLawEncode(benchmark::State& state) {
  Aud_Conv conv;
  conv.Initialize(5, 8000, 1010, 505, 0, 0, nullptr, 0, 0, 0, 0, 1.0f);
  const int blocks = 64;
  // 64 * 505 samples are 64640 bytes, that is 64 blocks of the 1010 bytes given to Initialize. At
  // one output byte per sample each block yields 505, so the output buffer is half the input's
  // size.
  std::vector<uint8_t> in = SinePcm(blocks * 505);
  std::vector<uint8_t> out(in.size() / 2);
  for (auto _ : state) {
    int bytes = 0;
    conv.Convert_Audio(in.data(), static_cast<int>(in.size()), out.data(), &bytes, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput counts the 16-bit input, not the encoded output, to match the unit of the targets.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_MuLawEncode);

void BM_AdpcmEncode(benchmark::State& state) {
  Aud_Conv conv;
  conv.Initialize(9, 8000, 1010, 256, 0, 0, nullptr, 0, 0, 0, 0, 1.0f);
  const int blocks = 64;
  std::vector<uint8_t> in = SinePcm(blocks * 505);
  // The input is the same 64 blocks of 1010 bytes as for mu-law, but each block has 256 bytes of
  // room here, 16384 in all, in line with the 256 given to Initialize.
  std::vector<uint8_t> out(static_cast<size_t>(blocks) * 256);
  for (auto _ : state) {
    int bytes = 0;
    conv.Convert_Audio(in.data(), static_cast<int>(in.size()), out.data(), &bytes, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_AdpcmEncode);

void BM_CepReconstructFrame(benchmark::State& state) {
  CepReconstruct rec;
  rec.Init(22050, 220, 512, 512, 24, 12, 1.0f, 1.0f, 1.0f);
  std::vector<float> cep(13, 0.0f);
  cep[0] = 3;
  cep[12] = 24 * 60;
  // One frame of output: the size must follow the 220-sample shift passed to Init.
  std::vector<int16_t> pcm(220);
  int frame = 0;
  for (auto _ : state) {
    // Alternate voiced and unvoiced frames, the voiced ones gliding.
    float pitch = (frame % 4 == 3) ? 0.0f : 60.0f + static_cast<float>(frame % 20);
    rec.Cep_To_Pcm(cep.data(), pitch, pcm.data());
    benchmark::DoNotOptimize(pcm.data());
    // The count runs on across iterations and the pitch pattern repeats every 20 frames: frame 3
    // gets 0, frame 18 gets 78, frame 19 gets 0 again.
    ++frame;
  }
}
BENCHMARK(BM_CepReconstructFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
