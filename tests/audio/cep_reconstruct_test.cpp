/*
 * Exercises a synthesiser that turns cepstral frames and pitch periods into 16-bit samples, using
 * synthetic frames whose result can be worked out by hand. Apart from the phase table check, the
 * tests create their own CepReconstruct and need Init to return 0 before they feed it. Cep_To_Pcm
 * takes a single frame, after which the spectral lines can be inspected; Reconstruct_Block takes a
 * run of frames and returns the number of output frames, or -1. The period tests measure the
 * samples by autocorrelation instead of comparing them with stored audio.
 */
#include "audio/cep_reconstruct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr int kQ = 12;
// The level coefficient is stored after the kQ others, so a frame takes 13 floats.
constexpr int kDim = kQ + 1;

// Cepstra of a frame: flat envelope at level c0, a gentle tilt in c1.
std::vector<float> Frames(int frames, float c0, float c1 = 0) {
  std::vector<float> cep(static_cast<size_t>(frames * kDim), 0.0f);
  for (int t = 0; t < frames; ++t) {
    // The order within a frame is c1 first and the level last: frame 1 has c1 at index 13 and c0
    // at index 25. The coefficients between them stay zero.
    cep[static_cast<size_t>(t * kDim)] = c1;
    cep[static_cast<size_t>(t * kDim + kQ)] = c0;
  }
  return cep;
}

// Period (in samples) with the strongest normalised autocorrelation in
// [lo, hi].
int BestLag(const std::vector<int16_t>& x, size_t from, int lo, int hi) {
  int best = lo;
  // A normalised correlation cannot go below -1, so the first lag replaces this start value. The
  // strict comparison below keeps the shorter of two lags that tie, which favours the period over
  // its multiples.
  double best_r = -2;
  for (int lag = lo; lag <= hi; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = from; i + static_cast<size_t>(lag) < x.size(); ++i) {
      double a = x[i], b = x[i + static_cast<size_t>(lag)];
      xy += a * b;
      xx += a * a;
      yy += b * b;
    }
    // Both energies are summed over the same overlap as the product, so long lags with fewer terms
    // stay comparable. An all-zero stretch counts as 0 instead of dividing by zero.
    double r = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
    if (r > best_r) {
      best_r = r;
      best = lag;
    }
  }
  return best;
}

TEST(CepReconstructTables, UnvoicedPhasesAreFixedHundredthsSpreadEvenly) {
  const float* t = CepReconstruct::UnvoicedPhaseTable();
  // Pinning both ends of the table catches a changed, shifted or reordered sequence, which the
  // distribution checks below would let through.
  const float head[8] = {-1.37f, 2.40f, 2.39f, -1.83f, -1.53f, 2.60f, 1.20f, 2.69f};
  const float tail[4] = {-2.19f, -0.94f, -2.78f, 0.00f};
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(t[i], head[i]);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(t[CepReconstruct::kUnvoicedPhases - 4 + i], tail[i]);
  int quarters[4] = {0, 0, 0, 0};
  double mean = 0;
  for (int i = 0; i < CepReconstruct::kUnvoicedPhases; ++i) {
    // Entries have two decimals, so a hundredfold value must be almost whole; the tolerance covers
    // float rounding.
    float hundredths = t[i] * 100;
    EXPECT_NEAR(hundredths, std::round(hundredths), 1e-3) << i;
    EXPECT_GE(t[i], -3.14f - 1e-6f);
    EXPECT_LE(t[i], 3.14f + 1e-6f);
    // Splits -3.14 to 3.14 into four bins 1.57 wide: -1.37 gives 1.77 / 1.57 = 1.13, bin 1, and
    // 2.40 gives 3.53, bin 3. The min keeps an entry of exactly 3.14 from indexing a fifth bin.
    ++quarters[std::min(3, static_cast<int>((t[i] + 3.14f) / 1.57f))];
    mean += t[i];
  }
  mean /= CepReconstruct::kUnvoicedPhases;
  EXPECT_LT(std::fabs(mean), 0.2);
  for (int q : quarters) {
    // An even spread puts 25% in each quarter; 20% to 30% is accepted.
    EXPECT_GT(q, CepReconstruct::kUnvoicedPhases * 20 / 100);
    EXPECT_LT(q, CepReconstruct::kUnvoicedPhases * 30 / 100);
  }
}

TEST(CepReconstructTables, WindowSpectrumPeaksAtZeroOffset) {
  CepReconstruct rec;
  ASSERT_EQ(rec.Init(8000, 80, 256, 256, 24, kQ, 1.0f, 1.0f, 1.0f), 0);
  const float* w = rec.window_table();
  EXPECT_FLOAT_EQ(w[0], 1.0f);
  for (int i = 1; i < 40; ++i) EXPECT_LT(w[i], w[i - 1]) << i;
}

TEST(CepReconstruct, KernelWidthAt22050Hz) {
  CepReconstruct rec;
  ASSERT_EQ(rec.Init(22050, 220, 512, 512, 24, kQ, 1.0f, 1.0f, 1.0f), 0);
  EXPECT_EQ(rec.kernel_half_width(), 2);
  std::vector<float> cep = Frames(1, 60);
  std::vector<int16_t> pcm(220);
  ASSERT_EQ(rec.Cep_To_Pcm(cep.data(), 80, pcm.data()), 0);
  // Makes sure the loop below has lines to look at. A half width of 2 means 2 + 1 + 2 = 5 bins for
  // a line's kernel.
  ASSERT_GT(rec.line_count(), 3);
  for (int i = 1; i < rec.line_count(); ++i) EXPECT_EQ(rec.line_kernel_bins(i), 5) << i;
}

TEST(CepReconstruct, UnvoicedFrameHasALinePerBin) {
  CepReconstruct rec;
  ASSERT_EQ(rec.Init(8000, 80, 256, 256, 24, kQ, 1.0f, 1.0f, 1.0f), 0);
  std::vector<float> cep = Frames(1, 40);
  std::vector<int16_t> pcm(80);
  // A period of 0 marks the frame as unvoiced. The lines then follow the FFT bins, 256 / 2 = 128
  // of them, at i / 256 cycles per sample.
  ASSERT_EQ(rec.Cep_To_Pcm(cep.data(), 0, pcm.data()), 0);
  EXPECT_EQ(rec.line_bins(), 128);
  EXPECT_EQ(rec.line_count(), rec.line_bins());
  for (int i = 0; i < rec.line_count(); ++i) {
    EXPECT_FLOAT_EQ(rec.line_frequency(i), i / 256.0f);
    EXPECT_GE(rec.line_amplitude(i), 0.0f);
  }
}

TEST(CepReconstruct, VoicedLinesSitOnTheHarmonics) {
  CepReconstruct rec;
  ASSERT_EQ(rec.Init(8000, 80, 256, 256, 24, kQ, 1.0f, 1.0f, 1.0f), 0);
  std::vector<float> cep = Frames(1, 40);
  std::vector<int16_t> pcm(80);
  ASSERT_EQ(rec.Cep_To_Pcm(cep.data(), 64, pcm.data()), 0);
  // Period 64 in a 256-point FFT: a line every 4 bins up to bin 127.
  EXPECT_EQ(rec.line_count(), 32);
  for (int i = 0; i < rec.line_count(); ++i) EXPECT_FLOAT_EQ(rec.line_frequency(i), i / 64.0f);
}

TEST(CepReconstruct, SilentFrameAddsNothing) {
  CepReconstruct rec;
  ASSERT_EQ(rec.Init(8000, 80, 256, 256, 24, kQ, 1.0f, 1.0f, 1.0f), 0);
  std::vector<float> cep = Frames(3, -4000);
  // The zero in the middle takes the unvoiced path between two voiced frames, so both kinds must
  // come out silent.
  const float pitch[3] = {60, 0, 60};
  // The non-zero fill shows that the zeros found afterwards were written by the call.
  std::vector<int16_t> pcm(3 * 80, 7);
  ASSERT_EQ(rec.Reconstruct_Block(cep.data(), pitch, pcm.data(), 3, 1.0f, 1), 3);
  for (int16_t s : pcm) EXPECT_EQ(s, 0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(rec.overlap_buffer()[i], 0.0f);
  for (int i = 0; i < rec.line_count(); ++i) EXPECT_EQ(rec.line_amplitude(i), 0.0f);
}

TEST(CepReconstruct, StepChangesTheNumberOfFrames) {
  struct Case {
    float step;
    int frames;
    int outputs;
  };
  // The step is the advance through the input for each output frame: 10 / 0.5 = 20 frames and 10 /
  // 2 = 5.
  const Case cases[] = {{1.0f, 10, 10}, {0.5f, 10, 20}, {2.0f, 10, 5}};
  for (const Case& c : cases) {
    CepReconstruct rec;
    ASSERT_EQ(rec.Init(8000, 80, 256, 256, 24, kQ, 1.0f, 1.0f, 1.0f), 0);
    std::vector<float> cep = Frames(c.frames, 40);
    std::vector<float> pitch(static_cast<size_t>(c.frames), 70);
    std::vector<int16_t> pcm(static_cast<size_t>((c.outputs + 1) * 80));
    EXPECT_EQ(rec.Reconstruct_Block(cep.data(), pitch.data(), pcm.data(), c.frames, c.step, 1),
              c.outputs)
        << c.step;
  }
}

TEST(CepReconstruct, StepCarriesAcrossCalls) {
  CepReconstruct rec;
  ASSERT_EQ(rec.Init(8000, 80, 256, 256, 24, kQ, 1.0f, 1.0f, 1.0f), 0);
  std::vector<float> cep = Frames(3, 40);
  const float pitch[3] = {70, 70, 70};
  std::vector<int16_t> pcm(10 * 80);
  int total = 0;
  // Four calls bring 12 input frames, which a step of 2 turns into 6. If the position restarted at
  // each call, frames 0 and 2 would be taken every time and the total would be 8.
  for (int call = 0; call < 4; ++call)
    total += rec.Reconstruct_Block(cep.data(), pitch, pcm.data(), 3, 2.0f, 0);
  EXPECT_EQ(total, 6);
}

TEST(CepReconstruct, PeriodLongerThanTheFftFails) {
  CepReconstruct rec;
  ASSERT_EQ(rec.Init(8000, 80, 256, 256, 24, kQ, 1.0f, 1.0f, 1.0f), 0);
  std::vector<float> cep = Frames(2, 40);
  // The second period exceeds the 256-point FFT. The valid first frame does not rescue the call:
  // the whole block returns -1.
  const float pitch[2] = {70, 300};
  std::vector<int16_t> pcm(3 * 80);
  EXPECT_EQ(rec.Reconstruct_Block(cep.data(), pitch, pcm.data(), 2, 1.0f, 1), -1);
}

TEST(CepReconstruct, LoudFramesClipToSixteenBits) {
  CepReconstruct rec;
  ASSERT_EQ(rec.Init(8000, 80, 256, 256, 24, kQ, 1.0f, 1.0f, 1.0f), 0);
  std::vector<float> cep = Frames(8, 24 * 130);
  std::vector<float> pitch(8, 50);
  std::vector<int16_t> pcm(9 * 80);
  ASSERT_EQ(rec.Reconstruct_Block(cep.data(), pitch.data(), pcm.data(), 8, 1.0f, 1), 8);
  bool high = false, low = false;
  // Looks only at the 8 frames reported as produced, not at the spare ninth in the buffer. Both
  // limits of the 16-bit range must be reached exactly.
  for (size_t i = 0; i < 8 * 80; ++i) {
    high |= pcm[i] == 32767;
    low |= pcm[i] == -32768;
  }
  EXPECT_TRUE(high);
  EXPECT_TRUE(low);
}

TEST(CepReconstruct, VoicedFramesKeepTheirPeriod) {
  for (float period : {50.0f, 80.0f, 100.0f}) {
    CepReconstruct rec;
    ASSERT_EQ(rec.Init(8000, 80, 256, 256, 24, kQ, 0.0f, 0.0f, 1.0f), 0);
    const int frames = 30;
    std::vector<float> cep = Frames(frames, 24 * 70, 2);
    std::vector<float> pitch(static_cast<size_t>(frames), period);
    std::vector<int16_t> pcm(static_cast<size_t>((frames + 1) * 80));
    ASSERT_EQ(rec.Reconstruct_Block(cep.data(), pitch.data(), pcm.data(), frames, 1.0f, 1), frames);
    // Drops the spare frame so that it does not enter the correlation. BestLag also skips the
    // first 800 samples, ten frames, to measure the signal after its start.
    pcm.resize(static_cast<size_t>(frames * 80));
    int lag = BestLag(pcm, 800, 20, 140);
    // Three per cent allows 1.5 samples at a period of 50 and 3 at a period of 100.
    EXPECT_NEAR(lag, period, period * 0.03) << period;
  }
}

// Frames join in phase at every rate: the fundamental phase advances by
// the frame shift at the periods' own scale.
TEST(CepReconstruct, VoicedFramesJoinInPhaseAboveEightKilohertz) {
  struct Case {
    int rate, shift, fft;
  };
  for (Case c : {Case{11025, 110, 256}, Case{22050, 220, 512}}) {
    for (float period : {50.0f, 64.0f, 80.0f}) {
      CepReconstruct rec;
      ASSERT_EQ(rec.Init(c.rate, c.shift, c.fft, c.fft, 24, kQ, 0.0f, 0.0f, 1.0f), 0);
      const int frames = 30;
      std::vector<float> cep = Frames(frames, 24 * 70, 2);
      std::vector<float> pitch(static_cast<size_t>(frames), period);
      std::vector<int16_t> pcm(static_cast<size_t>((frames + 1) * c.shift));
      ASSERT_EQ(rec.Reconstruct_Block(cep.data(), pitch.data(), pcm.data(), frames, 1.0f, 1), frames);
      pcm.resize(static_cast<size_t>(frames * c.shift));
      // Periods are given in samples at 8000 Hz whatever the output rate: 64 becomes 88.2 samples
      // at 11025 Hz. The search then runs from lag 52 to 141, which leaves out half and twice the
      // period.
      const float samples = period * static_cast<float>(c.rate) / 8000.0f;
      // Lags up to three frame shifts: a phase jump at each frame start
      // moves the best lag off the period.
      const int lag = BestLag(pcm, static_cast<size_t>(10 * c.shift), static_cast<int>(samples * 0.6f),
                              static_cast<int>(samples * 1.6f));
      EXPECT_NEAR(lag, samples, samples * 0.03) << c.rate << " Hz, period " << period;
    }
  }
}

TEST(CepReconstruct, DeinitThenInitStartsAfresh) {
  CepReconstruct rec;
  ASSERT_EQ(rec.Init(8000, 80, 256, 256, 24, kQ, 1.0f, 1.0f, 1.0f), 0);
  rec.Deinit();
  std::vector<float> cep = Frames(1, 40);
  const float pitch[1] = {60};
  std::vector<int16_t> pcm(2 * 80);
  // After Deinit the object refuses to work until the next Init. That Init uses another rate,
  // shift and FFT size, so nothing sized for the first set-up may linger.
  EXPECT_EQ(rec.Reconstruct_Block(cep.data(), pitch, pcm.data(), 1, 1.0f, 1), -1);
  ASSERT_EQ(rec.Init(11025, 110, 512, 400, 24, kQ, 1.0f, 1.0f, 1.0f), 0);
  EXPECT_EQ(rec.Reconstruct_Block(cep.data(), pitch, pcm.data(), 1, 1.0f, 1), 1);
}

}  // namespace
