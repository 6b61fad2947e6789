/*
 * Checks the signal generator sample by sample and the WAV encoder byte by byte. Plan builds one
 * five-segment signal that the first two tests share, while the band noise and harmonic tests call
 * their generators directly and judge the result by spectrum or by repetition. The WAV tests
 * decode header fields through Le16 and Le32, so the byte order they expect does not depend on the
 * machine running them.
 */
#include "acoustic_fixture/signal_synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "acoustic_fixture/wav_writer.h"
#include "fixtures/temp_dir.h"

namespace {

using acoustic_fixture::Segment;
using acoustic_fixture::SignalPlan;

// The order of the segments matters to the tests, which use index 0 for the voice, 1 for digital
// silence, 2 for noise and 3 for the low-level gap. One test also repeats the five lengths. Only
// the seed varies between calls.
SignalPlan Plan(uint64_t seed) {
  SignalPlan plan;
  plan.rate = 11025;
  plan.seed = seed;
  Segment voiced;
  voiced.kind = Segment::kVoiced;
  voiced.samples = 2205;
  voiced.f0 = 140;
  voiced.f0_end = 180;
  voiced.formants = acoustic_fixture::VowelA();
  Segment gap;
  gap.kind = Segment::kGap;
  gap.samples = 555;
  gap.level = 0;
  Segment noise;
  noise.kind = Segment::kNoise;
  noise.samples = 1103;
  noise.level = 1500;
  Segment hum;
  hum.kind = Segment::kGap;
  hum.samples = 321;
  hum.level = 3;
  Segment vowel = voiced;
  vowel.f0 = 220;
  vowel.f0_end = 0;
  vowel.formants = acoustic_fixture::VowelI();
  vowel.samples = 400;
  plan.segments = {voiced, gap, noise, hum, vowel};
  return plan;
}

uint32_t Le32(const std::string& b, std::size_t at) {
  uint32_t v = 0;
  // The cast to unsigned char comes first because a plain char may be signed: 0x88 would widen to
  // 0xFFFFFF88 and set the upper bits. The bytes 22 56 00 00 in hex give 0x5622, which is 22050.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}
uint16_t Le16(const std::string& b, std::size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               static_cast<unsigned char>(b[at + 1]) << 8);
}

TEST(SignalSynth, SameSeedGivesTheSameSamplesAndBytes) {
  const auto a = acoustic_fixture::Synthesize(Plan(9));
  const auto b = acoustic_fixture::Synthesize(Plan(9));
  EXPECT_EQ(a.samples, b.samples);
  EXPECT_EQ(acoustic_fixture::WavBytes(a.samples, a.rate), acoustic_fixture::WavBytes(b.samples, b.rate));
  // Another seed changes the noise, not the voiced parts.
  const auto c = acoustic_fixture::Synthesize(Plan(10));
  // Must stop the test on a mismatch, since std::equal below walks c by positions taken from a.
  ASSERT_EQ(c.samples.size(), a.samples.size());
  EXPECT_NE(c.samples, a.samples);
  EXPECT_TRUE(std::equal(a.samples.begin(), a.samples.begin() + a.end[0], c.samples.begin()));
  EXPECT_FALSE(std::equal(a.samples.begin() + a.begin[2], a.samples.begin() + a.end[2],
                          c.samples.begin() + c.begin[2]));
}

TEST(SignalSynth, SegmentsHaveTheirRequestedLengthsAndLevels) {
  const auto s = acoustic_fixture::Synthesize(Plan(3));
  const int32_t lengths[] = {2205, 555, 1103, 321, 400};
  ASSERT_EQ(s.begin.size(), 5u);
  // Holds the end of the previous segment, so the segments must follow each other without gap or
  // overlap: they begin at 0, 2205, 2760, 3863 and 4184, and the signal ends at 4584.
  int32_t at = 0;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(s.begin[i], at) << i;
    EXPECT_EQ(s.end[i] - s.begin[i], lengths[i]) << i;
    at = s.end[i];
  }
  EXPECT_EQ(static_cast<int32_t>(s.samples.size()), at);
  // The silent gap is digital zero; the low-level one stays quiet.
  for (int32_t i = s.begin[1]; i < s.end[1]; ++i) ASSERT_EQ(s.samples[i], 0) << i;
  double sum = 0;
  int peak = 0;
  for (int32_t i = s.begin[3]; i < s.end[3]; ++i) {
    sum += s.samples[i] * s.samples[i];
    peak = std::max(peak, std::abs(static_cast<int>(s.samples[i])));
  }
  // The level of this gap is checked as an RMS value over its 321 samples. The tolerance leaves
  // room for rounding such small values to whole numbers.
  EXPECT_NEAR(std::sqrt(sum / lengths[3]), 3.0, 0.5);
  EXPECT_LE(peak, 16);
  // The voiced part reaches its peak level.
  int voiced_peak = 0;
  for (int32_t i = s.begin[0]; i < s.end[0]; ++i)
    voiced_peak = std::max(voiced_peak, std::abs(static_cast<int>(s.samples[i])));
  EXPECT_EQ(voiced_peak, 8000);
}

TEST(SignalSynth, BandNoiseKeepsItsPowerInTheBand) {
  const int rate = 11025;
  const std::vector<float> x = acoustic_fixture::BandNoise(rate, 4096, 2000, 4000, 1000, 4);
  double total = 0;
  for (float v : x) total += static_cast<double>(v) * v;
  EXPECT_NEAR(std::sqrt(total / x.size()), 1000.0, 1.0);
  // Power per DFT bin of one block, inside and well outside the band.
  const int n = 1024;
  // Bins lie 11025 / 1024, about 10.8 Hz, apart. Those near the band edges count in neither sum,
  // because a block cut out without a window leaks some power across the edges.
  double inside = 0, outside = 0;
  int inside_bins = 0, outside_bins = 0;
  for (int k = 1; k < n / 2; ++k) {
    std::complex<double> bin = 0;
    for (int t = 0; t < n; ++t)
      bin += static_cast<double>(x[1000 + t]) * std::polar(1.0, -2 * M_PI * k * t / n);
    const double hz = static_cast<double>(k) * rate / n;
    if (hz > 2300 && hz < 3700) {
      inside += std::norm(bin);
      ++inside_bins;
    } else if (hz < 1000 || hz > 5000) {
      outside += std::norm(bin);
      ++outside_bins;
    }
  }
  // Averages per bin are compared because the two regions hold different numbers of bins. The
  // factor of 100 is 20 dB.
  EXPECT_GT(inside / inside_bins, 100 * outside / outside_bins);
}

TEST(SignalSynth, VoicedSegmentIsPeriodicAtItsFundamental) {
  const int rate = 8000;
  const std::vector<float> x =
      acoustic_fixture::HarmonicComplex(rate, 4000, 125, 0, acoustic_fixture::VowelU(), 5000);
  // One period is 64 samples: the signal repeats.
  double diff = 0, power = 0;
  // The furthest sample read is 2999 + 64 = 3063, within the 4000 generated. The bound is relative
  // to the signal power, so it holds whatever the peak level.
  for (int i = 2000; i < 3000; ++i) {
    diff += std::pow(x[i] - x[i + 64], 2);
    power += x[i] * x[i];
  }
  EXPECT_LT(diff, 1e-6 * power);
}

TEST(WavWriter, HeaderFieldsDescribeMono16BitPcm) {
  const std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 1234};
  const std::string bytes = acoustic_fixture::WavBytes(samples, 22050);
  ASSERT_EQ(bytes.size(), 44u + 12u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own field and the tag before it: 56 - 8 = 48.
  EXPECT_EQ(Le32(bytes, 4), 36u + 12u);
  EXPECT_EQ(bytes.substr(8, 4), "WAVE");
  EXPECT_EQ(bytes.substr(12, 4), "fmt ");
  EXPECT_EQ(Le32(bytes, 16), 16u);
  EXPECT_EQ(Le16(bytes, 20), 1);  // PCM
  EXPECT_EQ(Le16(bytes, 22), 1);  // channels
  EXPECT_EQ(Le32(bytes, 24), 22050u);
  // Bytes per second: 22050 frames of one 2-byte sample.
  EXPECT_EQ(Le32(bytes, 28), 44100u);
  EXPECT_EQ(Le16(bytes, 32), 2);
  EXPECT_EQ(Le16(bytes, 34), 16);
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(Le32(bytes, 40), 12u);
  for (std::size_t i = 0; i < samples.size(); ++i)
    EXPECT_EQ(static_cast<int16_t>(Le16(bytes, 44 + 2 * i)), samples[i]) << i;

  fixtures::TempDir dir;
  const std::string path = dir.file("speech/utterance.wav");
  ASSERT_TRUE(acoustic_fixture::WriteWav(path, samples, 22050));
  EXPECT_EQ(fixtures::ReadFile(path), bytes);
}

TEST(WavWriter, EmptySignalHasAnEmptyDataChunk) {
  const std::string bytes = acoustic_fixture::WavBytes({}, 8000);
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(Le32(bytes, 4), 36u);
  EXPECT_EQ(Le32(bytes, 40), 0u);
}

}  // namespace
