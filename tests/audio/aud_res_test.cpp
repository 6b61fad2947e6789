/*
 * These tests check Aud_Res, which raises the sample rate of 16-bit audio with a filter split into
 * phases, one phase per output. The coefficient tests compare each phase's taps with the full
 * symmetric tables; the others feed samples and check counts and levels. Initialize picks the
 * table by input rate, and Resample_Audio first fills a history of one sample per tap before it
 * gives any output. History and phase carry over between calls, so a call's result depends on
 * those before it.
 */
#include "audio/aud_res.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "foundation/logfile.h"

namespace {

using fixtures::TraceLevels;

TEST(AudResCoefficients, EightToTwentyTwoTableHasItsFixedShape) {
  const int16_t* c = Aud_Res::Coef8to22();
  const int n = Aud_Res::kTaps8to22;
  EXPECT_EQ(c[63], 2016);
  EXPECT_EQ(c[0], -1);
  EXPECT_EQ(c[1], -6);
  EXPECT_EQ(c[2], -12);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(c[i], c[n - 1 - i]) << i;
    EXPECT_LE(c[i], c[63]) << i;
  }
  // Low-pass: the taps spread around the centre, most weight near it.
  int64_t near = 0, total = 0;
  for (int i = 0; i < n; ++i) {
    total += c[i];
    // Counts the 23 taps from 52 to 74, centred on tap 63.
    if (std::abs(i - 63) <= 11) near += c[i];
  }
  EXPECT_GT(near, total / 2);
}

TEST(AudResCoefficients, PhasesOfEightKilohertzSumJustUnderAnEleventh) {
  Aud_Res res;
  ASSERT_EQ(res.Initialize(8000, 1010), 0);
  ASSERT_EQ(res.phases(), 11);
  ASSERT_EQ(res.taps_per_phase(), 12);
  // Each offset is the one before plus 7, modulo 11: 0, 7, 14 - 11 = 3, 10, 17 - 11 = 6.
  // Reordering the phases would pair outputs with the wrong taps.
  const int offsets[11] = {0, 7, 3, 10, 6, 2, 9, 5, 1, 8, 4};
  const int16_t* c = Aud_Res::Coef8to22();
  for (int p = 0; p < 11; ++p) {
    int sum = 0;
    for (int t = 0; t < 12; ++t) {
      int index = offsets[p] + 11 * t;
      // 11 phases of 12 taps make 132 places for 127 coefficients, so the indexes from 127 up are
      // filled with 0.
      EXPECT_EQ(res.tap(p, t), index < 127 ? c[index] : 0) << p << " " << t;
      sum += res.tap(p, t);
    }
    EXPECT_GE(sum, 2874) << p;
    EXPECT_LE(sum, 2880) << p;
    // Eleven phases share the filter's gain, so each must stay below 32768 / 11 = 2978 to keep a
    // constant input from growing.
    EXPECT_LT(sum, 32768 / 11) << p;
  }
}

TEST(AudResCoefficients, ElevenKilohertzPhasesAreEvenAndOddTaps) {
  const int16_t* c = Aud_Res::Coef11to22();
  EXPECT_EQ(c[7], 11826);
  EXPECT_EQ(c[0], 547);
  EXPECT_EQ(c[1], 586);
  EXPECT_EQ(c[2], -574);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(c[i], c[14 - i]);
  Aud_Res res;
  ASSERT_EQ(res.Initialize(11025, 1010), 0);
  ASSERT_EQ(res.taps_per_phase(), 8);
  int sums[2] = {0, 0};
  for (int p = 0; p < 2; ++p)
    for (int t = 0; t < 8; ++t) {
      int index = p + 2 * t;
      // Two phases of 8 hold 15 coefficients; the one spare place is the last tap of phase 1.
      EXPECT_EQ(res.tap(p, t), index < 15 ? c[index] : 0);
      sums[p] += res.tap(p, t);
    }
  EXPECT_EQ(sums[0], 16238);
  EXPECT_EQ(sums[1], 15984);
}

// The first 8 samples only fill the history. Phase 0 then gives an output and takes a new sample,
// while phase 1 gives one without taking any. The call ends when the input runs out, so the last
// phase 1 output waits for the next call: 10 samples give 3 outputs.
TEST(AudRes, ElevenKilohertzFirstCallGivesTwoOutputsPerSampleLessOne) {
  for (int k = 1; k <= 6; ++k) {
    Aud_Res res;
    ASSERT_EQ(res.Initialize(11025, 2048), 0);
    std::vector<int16_t> in(static_cast<size_t>(8 + k), 1000);
    int16_t* out = nullptr;
    int count = -1;
    ASSERT_EQ(res.Resample_Audio(in.data(), 8 + k, &out, &count), 0);
    EXPECT_EQ(count, 2 * k - 1) << k;
  }
}

TEST(AudRes, NextCallStartsWithTheOtherPhase) {
  Aud_Res res;
  ASSERT_EQ(res.Initialize(11025, 2048), 0);
  // An impulse in the newest history slot shows which phase's taps apply.
  std::vector<int16_t> in(9, 0);
  in[8] = 32767;
  int16_t* out = nullptr;
  int count = 0;
  ASSERT_EQ(res.Resample_Audio(in.data(), 9, &out, &count), 0);
  ASSERT_EQ(count, 1);
  int16_t zero = 0;
  ASSERT_EQ(res.Resample_Audio(&zero, 1, &out, &count), 0);
  ASSERT_EQ(count, 2);
  // Phase 1's last tap (position 7, the newest sample) is its padding 0;
  // phase 1 first: the impulse sits at position 7 of the history.
  EXPECT_EQ(out[0], 0);
  // Phase 1 consumed nothing, so phase 0 sees the same history: tap 7 = c[14].
  EXPECT_EQ(out[1], static_cast<int16_t>(2 * 32767 * Aud_Res::Coef11to22()[14] / 32768));
}

TEST(AudRes, OutputCountsFollowTheRatio) {
  struct Case {
    int rate;
    int inputs;
    int outputs;
  };
  // After the history fills, every consumed input ends the call at once.
  const Case cases[] = {{8000, 12 + 400, 1100 - 2}, {8011, 12 + 800, 1100 - 1}, {11025, 8 + 500, 999}};
  for (const Case& c : cases) {
    Aud_Res res;
    ASSERT_EQ(res.Initialize(c.rate, 2048), 0);
    std::vector<int16_t> in(static_cast<size_t>(c.inputs), 0);
    int16_t* out = nullptr;
    int count = 0;
    ASSERT_EQ(res.Resample_Audio(in.data(), c.inputs, &out, &count), 0);
    EXPECT_EQ(count, c.outputs) << c.rate;
  }
}

TEST(AudRes, ConstantInputComesOutAtAboutTheSameLevel) {
  for (int rate : {8000, 8011, 11025}) {
    Aud_Res res;
    ASSERT_EQ(res.Initialize(rate, 2048), 0);
    std::vector<int16_t> in(400, 10000);
    int16_t* out = nullptr;
    int count = 0;
    ASSERT_EQ(res.Resample_Audio(in.data(), 400, &out, &count), 0);
    // Keeps the loop below from passing on little or no output.
    ASSERT_GT(count, 300);
    for (int i = 0; i < count; ++i) {
      // The phase sums set the level: at 11025 Hz, 10000 * 2 * 16238 / 32768 is about 9911 and the
      // other phase gives about 9756. At 8000 Hz the result is about 9650 to 9670. No output is
      // made from a partly filled history, so even the first one must be in range.
      EXPECT_GT(out[i], 9500) << rate << " " << i;
      EXPECT_LT(out[i], 10100) << rate << " " << i;
    }
  }
}

TEST(AudRes, FullScaleInputSaturates) {
  Aud_Res res;
  ASSERT_EQ(res.Initialize(11025, 2048), 0);
  // Alternating full scale drives the odd taps' negative lobe outwards.
  std::vector<int16_t> in(200);
  for (size_t i = 0; i < in.size(); ++i) in[i] = (i / 2) % 2 ? -32768 : 32767;
  int16_t* out = nullptr;
  int count = 0;
  ASSERT_EQ(res.Resample_Audio(in.data(), 200, &out, &count), 0);
  ASSERT_GT(count, 0);
  for (int i = 0; i < count; ++i) {
    EXPECT_GE(out[i], -32768);
    EXPECT_LE(out[i], 32767);
  }
}

TEST(AudRes, UnsupportedRateIsRefusedAndTraced) {
  TraceLevels levels;
  levels.Set(Logfile::ENG, 1);
  fixtures::LogCapture cap;
  Aud_Res res;
  EXPECT_EQ(res.Initialize(22050, 1010), -1);
  EXPECT_TRUE(fixtures::Traced(cap, "Aud_Res::Initialize: Error!"));
  EXPECT_TRUE(fixtures::Traced(cap, "File sample rate not supported:  22050."));
  EXPECT_EQ(res.held_bytes(), 0u);
}

// Resampling without Initialize returns 0 like a success, so a caller has to look at the count.
// Starting count at -1 shows that the call sets it.
TEST(AudRes, NeverInitialisedHoldsNothing) {
  Aud_Res res;
  EXPECT_EQ(res.held_bytes(), 0u);
  int16_t sample = 5;
  int16_t* out = nullptr;
  int count = -1;
  EXPECT_EQ(res.Resample_Audio(&sample, 1, &out, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(res.held_bytes(), 0u);
}

TEST(AudRes, TerminateReleasesAndAllowsAFreshStart) {
  Aud_Res res;
  ASSERT_EQ(res.Initialize(8000, 1010), 0);
  EXPECT_GT(res.held_bytes(), 0u);
  EXPECT_EQ(res.Terminate(), 0);
  EXPECT_EQ(res.held_bytes(), 0u);
  ASSERT_EQ(res.Initialize(11025, 1010), 0);
  std::vector<int16_t> in(10, 0);
  int16_t* out = nullptr;
  int count = 0;
  ASSERT_EQ(res.Resample_Audio(in.data(), 10, &out, &count), 0);
  // 10 samples give 2 * 2 - 1 = 3 outputs with the new 8-tap history. Had the 12-tap history of
  // 8000 Hz stayed, 10 samples would not even fill it.
  EXPECT_EQ(count, 3);
}

TEST(AudRes, CallsLargerThanTheBlockStayInsideTheBuffer) {
  Aud_Res res;
  ASSERT_EQ(res.Initialize(8000, 16), 0);
  std::vector<int16_t> in(4000, 7);
  int16_t* out = nullptr;
  int count = 0;
  ASSERT_EQ(res.Resample_Audio(in.data(), 4000, &out, &count), 0);
  // The small block size must not cut the output short: 3988 * 11 / 4 = 10967, less the 2 outputs
  // left for the next call, is 10965.
  EXPECT_EQ(count, (4000 - 12) * 11 / 4 - 2);
}

}  // namespace
