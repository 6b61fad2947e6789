/*
 * Checks CDCN2, which estimates the noise and tilt of a recording environment from cepstral frames
 * and removes the resulting correction, weighted over the codewords of a book. A test sets
 * dimensions and switches first, then calls Load with a generated book, then compute or one of the
 * inner steps. compute takes frames in front-end units, while the inner EM steps expect them
 * divided by cepScale, so tests that call those directly do the division themselves. c0 is the
 * last coefficient of a vector.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "acoustic_fixture/cdcn_files.h"
#include "cdcn_test_fixture.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "foundation/message_ids.h"

namespace {

using acoustic_fixture::CdcnBook;
using acoustic_fixture::DefaultCdcnBook;
using fixtures::Messages;

// Frames near the generated codewords, in front-end units: every second
// one near codeword 0 (silence), the others near codewords 1, 2, ...
std::vector<float> Frames(const CdcnBook& book, int T) {
  const int D = static_cast<int>(book.means[0].size());
  std::vector<float> frames;
  for (int t = 0; t < T; ++t) {
    // Odd frames walk through the speech codewords: t = 1 takes codeword 1, t = 3 codeword 2, and
    // so on round. The book needs at least two codewords, as the modulo would otherwise divide by
    // zero.
    const auto& x = book.means[t % 2 == 0 ? 0 : 1 + (t / 2) % (book.means.size() - 1)];
    // A repeatable offset of at most 0.3 keeps the frames close to a codeword without lying on it.
    for (int j = 0; j < D; ++j) frames.push_back(x[j] + 0.3f * std::sin(1.7f * (t + 1) * (j + 1)));
  }
  return frames;
}

// Every case has at least as many filters as coefficients. With fewer, the cosine terms would no
// longer be independent and the way back could not restore the cepstrum.
TEST_F(CdcnTest, CepstrumThroughLogSpectrumAndBackIsTheIdentity) {
  struct Case {
    int dim, filters;
  } cases[] = {{13, 24}, {13, 13}, {2, 4}, {24, 24}, {1, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dim);
    CDCN2 cdcn;
    cdcn.cepDimension = cdcn.outDimension = c.dim;
    cdcn.numFilters = c.filters;
    CdcnBook book = DefaultCdcnBook(2, c.dim);
    ASSERT_EQ(Load(cdcn, book), 0);
    std::vector<float> cep(c.dim), lp(c.filters), back(c.dim);
    for (int j = 0; j < c.dim; ++j) cep[j] = 0.7f * std::cos(2.3f * j) + 0.1f * j;
    cdcn.cep2lp(cep.data(), lp.data());
    cdcn.lp2cep(lp.data(), back.data());
    for (int j = 0; j < c.dim; ++j) EXPECT_NEAR(back[j], cep[j], 2e-5) << j;
  }
}

// With zero codewords and zero tilt the correction of each codeword is just ln(1 + e^noise), taken
// in the log spectrum. e^x overflows a double a little above x = 709, which is why larger values
// need a path of their own.
TEST_F(CdcnTest, LogSpectrumAbove709PassesUnchanged) {
  CDCN2 cdcn;
  CdcnBook book = DefaultCdcnBook(2, 13);
  for (auto& x : book.means) std::fill(x.begin(), x.end(), 0.0f);
  // Flat noise of 720 in every log-spectrum point: ln(1 + e^720) is not
  // representable, the value itself is the answer.
  std::vector<float> noise(13, 0.0f), tilt(13, 0.0f);
  // c0 raises all points of the log spectrum equally, so the result is flat too and shows up in c0
  // alone.
  noise[12] = 720.0f;
  ASSERT_EQ(Load(cdcn, book, noise, tilt), 0);
  for (int k = 0; k < 2; ++k) {
    // The corrections lie one after the other, dim() values for each codeword.
    const float* r = cdcn.corrbook.get() + k * cdcn.dim();
    EXPECT_NEAR(r[12], 720.0f, 1e-3);
    for (int j = 0; j < 12; ++j) EXPECT_NEAR(r[j], 0.0f, 1e-3);
  }
  // Just below, the soft maximum still applies: ln(1 + e^-5) for a noise
  // of -5 everywhere.
  noise[12] = -5.0f;
  CDCN2 low;
  ASSERT_EQ(Load(low, book, noise, tilt), 0);
  EXPECT_NEAR(low.corrbook[12], std::log1p(std::exp(-5.0)), 1e-6);
}

TEST_F(CdcnTest, FrameThatFitsNoCodewordBecomesTheSilenceCentroid) {
  CDCN2 cdcn;
  const CdcnBook book = DefaultCdcnBook();
  ASSERT_EQ(Load(cdcn, book), 0);
  // So far from all codewords that each likelihood comes out as zero, and the posteriors cannot be
  // formed by dividing by their sum.
  std::vector<float> far(13, 5000.0f), out(13, 0.0f);
  ASSERT_EQ(cdcn.compute(far.data(), out.data(), 1), 0);
  for (int j = 0; j < 13; ++j) EXPECT_NEAR(out[j], book.means[0][j], 1e-4) << j;

  // Nor does it weigh in an EM pass: the estimate is the one of the other
  // frames, the distortion only divided by one more frame.
  std::vector<float> frames = Frames(book, 8);
  for (float& v : frames) v /= cdcn.cepScale;
  const float distortion = cdcn.EM_1iter_fast(frames.data(), 8);
  const std::vector<float> noise(cdcn.noise.get(), cdcn.noise.get() + 13);
  const std::vector<float> tilt(cdcn.tilt.get(), cdcn.tilt.get() + 13);
  // Loading again puts noise and tilt back, so both passes start from the same environment.
  ASSERT_EQ(Load(cdcn, book), 0);
  std::vector<float> withFar = frames;
  for (int j = 0; j < 13; ++j) withFar.push_back(5000.0f / cdcn.cepScale);
  const float distortionFar = cdcn.EM_1iter_fast(withFar.data(), 9);
  // The distortion is an average over the frames. Multiplying by 9 and by 8 compares the sums, to
  // which the far frame adds nothing.
  EXPECT_NEAR(distortionFar * 9, distortion * 8, 1e-3 * std::fabs(distortion * 8));
  for (int j = 0; j < 13; ++j) {
    EXPECT_FLOAT_EQ(cdcn.noise[j], noise[j]);
    EXPECT_FLOAT_EQ(cdcn.tilt[j], tilt[j]);
  }
}

TEST_F(CdcnTest, PercentileOfC0) {
  CDCN2 cdcn;
  std::vector<float> equal(7, 3.25f);
  EXPECT_EQ(cdcn.percentile_of(0.05f, equal.data(), 7), 3.25f);
  std::vector<float> ramp;
  for (int i = 0; i < 100; ++i) ramp.push_back(static_cast<float>(i));
  // The sixth value (5) crosses 5 %; it sits in bucket 50 of steps of 0.099.
  EXPECT_NEAR(cdcn.percentile_of(0.05f, ramp.data(), 100), 49 * 0.099f, 1e-4);
  // The walk stops in the first bucket: no step below lo.
  EXPECT_EQ(cdcn.percentile_of(0.0f, ramp.data(), 100), 0.0f);
  // 46 values pass 45.5 %: value 45, bucket 454.
  EXPECT_NEAR(cdcn.percentile_of(0.455f, ramp.data(), 100), 453 * 0.099f, 1e-3);
  // Values that are not numbers are left out of the histogram.
  std::vector<float> nans(3, std::nanf(""));
  cdcn.percentile_of(0.05f, nans.data(), 3);
  // Exactly one warning in all, so the calls with ordinary values above raised none.
  EXPECT_EQ(Messages(cap_, KDZAE0154W).size(), 1u);
  std::vector<float> mixed = {std::nanf(""), 2.0f, 2.0f};
  EXPECT_EQ(cdcn.percentile_of(0.05f, mixed.data(), 3), 2.0f);
}

// The index is held within 0 and 999. A step of 0 must not reach the integer conversion as it is:
// 0 / 0 is not a number and 1 / 0 is infinite, and converting either is undefined.
TEST(CdcnBucket, Cases) {
  struct Case {
    float value, step;
    int bucket;
  } cases[] = {{0, 0, 0},        {0.5f, 0.1f, 5},  {-1, 0.1f, 0},           {1000, 1, 999},
               {5000, 1, 999},   {999.5f, 1, 999}, {std::nanf(""), 1, 0}, {1, 0, 999}};
  for (const Case& c : cases) EXPECT_EQ(CDCN2::bucket(c.value, c.step), c.bucket) << c.value;
}

// The arguments are the distortion ratio and the pass. At pass 0 even a ratio of 5 does not stop
// the loop, while from pass maxEMIterations on any ratio does. In between the threshold rises with
// the pass: for a maximum of 6 it is 0.9915 after pass 1, so 0.5 goes on.
TEST(CdcnConverged, Cases) {
  CDCN2 cdcn;
  cdcn.maxEMIterations = 6;
  EXPECT_EQ(cdcn.converged(5.0f, 0), 0);
  EXPECT_EQ(cdcn.converged(0.0f, 6), 1);
  EXPECT_EQ(cdcn.converged(0.5f, 1), 0);
  // Threshold after pass 3: 0.99 + 0.009 * 3 / 6 = 0.9945.
  EXPECT_EQ(cdcn.converged(0.9946f, 3), 1);
  EXPECT_EQ(cdcn.converged(0.9944f, 3), 0);
  cdcn.maxEMIterations = 0;
  EXPECT_EQ(cdcn.converged(0.0f, 1), 1);
}

// Passes count from 0, pass 0 is never the last, and the pass with the number of the maximum
// always is. A maximum of 6 therefore allows 2 to 7 passes, while 1, 0 and negative values all
// give exactly 2.
TEST_F(CdcnTest, EmPassLimits) {
  const CdcnBook book = DefaultCdcnBook();
  std::vector<float> frames = Frames(book, 40);
  // envParmEst takes internal units. No CDCN2 is loaded yet, so the scale comes from the helper,
  // for 24 filters.
  for (float& v : frames) v /= acoustic_fixture::CdcnScale(24);
  struct Case {
    int maxIterations;
    int fewest, most;
  } cases[] = {{6, 2, 7}, {0, 2, 2}, {-3, 2, 2}, {1, 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxIterations);
    CDCN2 cdcn;
    cdcn.maxEMIterations = c.maxIterations;
    ASSERT_EQ(Load(cdcn, book), 0);
    cdcn.envParmEst(frames.data(), 40);
    EXPECT_GE(cdcn.lastPasses(), c.fewest);
    EXPECT_LE(cdcn.lastPasses(), c.most);
  }
  // A ratio that never crosses the threshold runs every pass: a constant
  // distortion of one pass to the next only stops at M.
  CDCN2 cdcn;
  cdcn.maxEMIterations = 6;
  ASSERT_EQ(Load(cdcn, book), 0);
  std::vector<float> one(frames.begin(), frames.begin() + 13);
  cdcn.envParmEst(one.data(), 1);
  EXPECT_LE(cdcn.lastPasses(), 7);
}

// An output of 12 drops the coefficient before c0, not c0 itself: places 0 to 10 stay and c0 moves
// from place 12 to 11.
TEST_F(CdcnTest, ShorterOutputKeepsC0Last) {
  const CdcnBook book = DefaultCdcnBook();
  std::vector<float> frames = Frames(book, 6);
  CDCN2 full, narrow;
  narrow.outDimension = 12;
  ASSERT_EQ(Load(full, book), 0);
  ASSERT_EQ(Load(narrow, book), 0);
  // Each call gets its own copy, because compute without a pitch slot leaves its input in internal
  // units.
  std::vector<float> in1 = frames, in2 = frames, out13(6 * 13), out12(6 * 12);
  ASSERT_EQ(full.compute(in1.data(), out13.data(), 6), 0);
  ASSERT_EQ(narrow.compute(in2.data(), out12.data(), 6), 0);
  for (int t = 0; t < 6; ++t) {
    for (int j = 0; j < 11; ++j) EXPECT_FLOAT_EQ(out12[t * 12 + j], out13[t * 13 + j]);
    EXPECT_FLOAT_EQ(out12[t * 12 + 11], out13[t * 13 + 12]);
  }
}

TEST_F(CdcnTest, PitchValueComesBackUnchanged) {
  const CdcnBook plain = DefaultCdcnBook();
  // The same book with a pitch slot ahead of c0.
  CdcnBook withSlot = plain;
  // Inserting before the last element puts the slot at index 12 and moves c0 to 13. The mean of
  // 123 and the precision of 9 are chosen to disturb the result visibly if the slot ever took part
  // in the distance.
  for (auto& x : withSlot.means) x.insert(x.end() - 1, 123.0f);
  withSlot.precision.insert(withSlot.precision.end() - 1, 9.0f);
  CDCN2 ref, pitch;
  pitch.pitchSlot = 1;
  pitch.cepDimension = pitch.outDimension = 14;
  ASSERT_EQ(Load(ref, plain), 0);
  ASSERT_EQ(Load(pitch, withSlot), 0);
  const int T = 5;
  std::vector<float> frames = Frames(plain, T), slotted;
  for (int t = 0; t < T; ++t) {
    slotted.insert(slotted.end(), frames.begin() + t * 13, frames.begin() + t * 13 + 12);
    slotted.push_back(40.0f + t);  // pitch
    slotted.push_back(frames[t * 13 + 12]);
  }
  const std::vector<float> slottedIn = slotted;
  std::vector<float> refOut(T * 13), out(T * 14);
  // The slotted frames had to be built before this call, which rescales its input in place.
  ASSERT_EQ(ref.compute(frames.data(), refOut.data(), T), 0);
  ASSERT_EQ(pitch.compute(slotted.data(), out.data(), T), 0);
  EXPECT_EQ(slotted, slottedIn);  // the input is copied, not scaled
  for (int t = 0; t < T; ++t) {
    EXPECT_EQ(out[t * 14 + 12], 40.0f + t);
    for (int j = 0; j < 12; ++j) EXPECT_NEAR(out[t * 14 + j], refOut[t * 13 + j], 1e-4);
    EXPECT_NEAR(out[t * 14 + 13], refOut[t * 13 + 12], 1e-4);
  }
}

// The slot is taken off both sizes, 14 to 13 and 13 to 12, which is why the message names 12 and
// 13. Load still accepts the settings; the failure shows only in compute.
TEST_F(CdcnTest, PitchSlotWithShorterOutputFailsCompute) {
  CdcnBook book = DefaultCdcnBook();
  for (auto& x : book.means) x.insert(x.end() - 1, 0.0f);
  book.precision.insert(book.precision.end() - 1, 1.0f);
  CDCN2 cdcn;
  cdcn.pitchSlot = 1;
  cdcn.cepDimension = 14;
  cdcn.outDimension = 13;
  ASSERT_EQ(Load(cdcn, book), 0);
  std::vector<float> in(14, 1.0f), out(14, -7.0f);
  EXPECT_EQ(cdcn.compute(in.data(), out.data(), 1), -1);
  const auto warnings = Messages(cap_, KDZAE0174W);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("CDCN2::compute: Output dimension 12 should be greater than or equal to 13"),
            std::string::npos);
  EXPECT_EQ(out[13], -7.0f);  // not widened
}

// Two codewords of dimension 2 over 4 filters, worked through with the
// formulas in double precision.
TEST_F(CdcnTest, TwoCodewordBookGivesTheWorkedOutput) {
  const int L = 4;
  // The factor between front-end and internal units, about 17.37 for 4 filters.
  const double S = L * 10 / std::log(10.0);
  CdcnBook book;
  book.means = {{0.0f, 20.0f}, {4.0f, 60.0f}};
  book.precision = {0.5f, 0.02f};
  const std::vector<float> noise = {0.01f, 0.2f}, tilt = {0.02f, -0.05f};
  CDCN2 cdcn;
  cdcn.numFilters = L;
  cdcn.cepDimension = cdcn.outDimension = 2;
  ASSERT_EQ(Load(cdcn, book, noise, tilt), 0);

  const std::vector<double> z = {2.0, 45.0};  // between the two
  double r[2][2], p[2];
  for (int k = 0; k < 2; ++k) {
    // Index 0 holds c1 and index 1 holds c0. Both differences are noise minus tilt minus codeword,
    // in internal units.
    const double d1 = noise[0] - tilt[0] - book.means[k][0] / S;
    const double d0 = noise[1] - tilt[1] - book.means[k][1] / S;
    r[k][0] = r[k][1] = 0;
    for (int i = 0; i < L; ++i) {
      const double c = std::cos(std::numbers::pi * (i + 0.5) / L);
      // The log spectrum at filter i, put through the soft maximum ln(1 + e^x). The factor 2
      // belongs to the way out of the cepstrum, and the division by L below to the way back.
      const double f = std::log1p(std::exp(d0 + 2 * d1 * c));
      r[k][0] += c * f / L;
      r[k][1] += f / L;
    }
    double delta = 0;
    for (int j = 0; j < 2; ++j) {
      // The precision is given for front-end units. The error is S times smaller in internal
      // units, so the weight has to grow by S squared.
      const double w = book.precision[j] * S * S;
      const double e = z[j] / S - book.means[k][j] / S - tilt[j] - r[k][j];
      delta += w * e * e;
    }
    // The normalising factor of the Gaussian is left out: the codewords share one precision, so it
    // cancels in the posterior.
    p[k] = std::exp(-delta / 2);
  }
  const double posterior1 = p[1] / (p[0] + p[1]);
  // Guards the test itself: with a posterior near 0 or 1 a single codeword would decide the output
  // and a wrong weighting could pass unnoticed.
  ASSERT_GT(posterior1, 0.01);  // both codewords matter
  ASSERT_LT(posterior1, 0.99);
  std::vector<float> in = {2.0f, 45.0f}, out(2);
  ASSERT_EQ(cdcn.compute(in.data(), out.data(), 1), 0);
  for (int j = 0; j < 2; ++j) {
    // The average of the two corrected frames, weighted by posterior and brought back to front-end
    // units.
    const double expected =
        S * ((1 - posterior1) * (z[j] / S - tilt[j] - r[0][j]) + posterior1 * (z[j] / S - tilt[j] - r[1][j]));
    EXPECT_NEAR(out[j], expected, 1e-3 * std::fabs(expected) + 1e-4) << j;
  }
  // Without the pitch slot the input is left in internal units.
  EXPECT_NEAR(in[1], 45.0 / S, 1e-6);
}

// freezeEM keeps its default here, under which compute applies the loaded noise and tilt without
// estimating them again.
TEST_F(CdcnTest, FrozenEmKeepsTheEnvironment) {
  const CdcnBook book = DefaultCdcnBook();
  CDCN2 cdcn;
  ASSERT_EQ(Load(cdcn, book), 0);
  const std::vector<float> noise(cdcn.noise.get(), cdcn.noise.get() + 13);
  std::vector<float> frames = Frames(book, 10), out(10 * 13);
  ASSERT_EQ(cdcn.compute(frames.data(), out.data(), 10), 0);
  EXPECT_EQ(std::vector<float>(cdcn.noise.get(), cdcn.noise.get() + 13), noise);
  for (float v : out) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(CdcnTest, ReestimationFollowsTheFrames) {
  const CdcnBook book = DefaultCdcnBook();
  CDCN2 cdcn;
  cdcn.freezeEM = 0;
  // A different starting noise: the estimate moves to the quiet frames.
  std::vector<float> noise(13, 0.0f), tilt(13, 0.0f);
  noise[12] = 0.5f;
  ASSERT_EQ(Load(cdcn, book, noise, tilt), 0);
  std::vector<float> frames = Frames(book, 20), out(20 * 13);
  ASSERT_EQ(cdcn.compute(frames.data(), out.data(), 20), 0);
  // At least two passes show that the estimation really ran. The new noise only has to differ from
  // the start and be finite; no exact value is fixed.
  EXPECT_GE(cdcn.lastPasses(), 2);
  EXPECT_NE(cdcn.noise[12], 0.5f);
  for (int j = 0; j < 13; ++j) {
    EXPECT_TRUE(std::isfinite(cdcn.noise[j]));
    EXPECT_TRUE(std::isfinite(cdcn.tilt[j]));
  }
  for (float v : out) EXPECT_TRUE(std::isfinite(v));
}

// Left open by the system: the estimate stays where it was rather than
// dividing by nothing.
TEST_F(CdcnTest, EstimateKeepsThePreviousNoiseWhenNothingCanBeEstimated) {
  const CdcnBook book = DefaultCdcnBook();
  // Taken from the full book even for the single-codeword case below, since Frames cannot work
  // with a book of one.
  std::vector<float> frames = Frames(book, 10);
  {
    // A single codeword: no tilt weight, no second class.
    CDCN2 cdcn;
    cdcn.freezeEM = 0;
    ASSERT_EQ(Load(cdcn, DefaultCdcnBook(1, 13)), 0);
    const std::vector<float> noise(cdcn.noise.get(), cdcn.noise.get() + 13);
    std::vector<float> in = frames, out(10 * 13);
    ASSERT_EQ(cdcn.compute(in.data(), out.data(), 10), 0);
    EXPECT_EQ(std::vector<float>(cdcn.noise.get(), cdcn.noise.get() + 13), noise);
    for (int j = 0; j < 13; ++j) EXPECT_EQ(cdcn.tilt[j], 0.0f);
    for (float v : out) EXPECT_TRUE(std::isfinite(v));
  }
  {
    // A negative speech threshold puts no frame below the c0 percentile.
    CDCN2 cdcn;
    cdcn.speechThreshold = -1.0f;
    // Keeps the run to the two passes that take place anyway.
    cdcn.maxEMIterations = 0;
    std::vector<float> noise(13, 0.25f), tilt(13, 0.0f);
    ASSERT_EQ(Load(cdcn, book, noise, tilt), 0);
    // Every frame far off: EM weighs nothing either.
    std::vector<float> far(3 * 13, 9000.0f);
    for (float& v : far) v /= cdcn.cepScale;
    cdcn.envParmEst(far.data(), 3);
    for (int j = 0; j < 13; ++j) {
      // Compared exactly: the values must be left alone, not computed afresh to something close.
      EXPECT_EQ(cdcn.noise[j], 0.25f);
      EXPECT_EQ(cdcn.tilt[j], 0.0f);
    }
  }
}

TEST_F(CdcnTest, SavedEnvironmentLoadsBack) {
  const CdcnBook book = DefaultCdcnBook();
  CDCN2 cdcn;
  ASSERT_EQ(Load(cdcn, book), 0);
  std::vector<float> frames = Frames(book, 30);
  const std::vector<float> original = frames;
  const std::string saved = dir_.file("saved.nnq");
  // Unlike compute without a pitch slot, this leaves the caller's frames as they were, which the
  // comparison with the copy confirms.
  ASSERT_EQ(cdcn.static_nq_estimate(frames.data(), 30, saved.c_str()), 0);
  EXPECT_EQ(frames, original);
  CDCN2 again;
  // Reuses the means and variances that Load put in place and swaps only the environment for the
  // saved one.
  ASSERT_EQ(again.init(MeansPath().c_str(), VarPath().c_str(), saved.c_str()), 0);
  // Exact equality, so the file has to carry the floats without losing precision.
  for (int j = 0; j < 13; ++j) {
    EXPECT_EQ(again.noise[j], cdcn.noise[j]);
    EXPECT_EQ(again.tilt[j], cdcn.tilt[j]);
  }
  // Nowhere to write.
  EXPECT_EQ(cdcn.static_nq_estimate(frames.data(), 30, dir_.file("none/x.nnq").c_str()), -1);
  EXPECT_EQ(Messages(cap_, KDZAE0153W).size(), 1u);
}

// A refused call before Load must not spoil the object, which is loaded and used afterwards. Zero
// frames count as success, a negative number as an error.
TEST_F(CdcnTest, ComputeBeforeInitOrWithNegativeCountFails) {
  CDCN2 cdcn;
  std::vector<float> in(13, 1.0f), out(13);
  EXPECT_EQ(cdcn.compute(in.data(), out.data(), 1), -1);
  ASSERT_EQ(Load(cdcn, DefaultCdcnBook()), 0);
  EXPECT_EQ(cdcn.compute(in.data(), out.data(), -1), -1);
  EXPECT_EQ(cdcn.compute(in.data(), out.data(), 0), 0);
}

}  // namespace
