/*
 * Tests the LogPitch tracker, which turns a frame of samples into a lag and a smoothed log pitch
 * value. A voiced frame pulls the running mean and the search range towards its log10 frequency;
 * an unvoiced one lets the output decay and puts the range back around the mean. State thus
 * carries over between frames, and the tests compare it through snapshots or the 28-byte block
 * that saves and restores it. The signals are synthetic, with periods given in samples so that the
 * expected lag is known.
 */
#include "frontend/log_pitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr float kRate = 8000.0f;
constexpr int kShift = 80;  // 10 ms frames

// A 125 Hz sawtooth (period 64 at 8000 Hz), rich in harmonics like a voice.
// A pure sinusoid would not do: with L - k products per lag the sum at lag
// 63 outgrows the one at the true period 64.
std::vector<float> Sawtooth(int start, int length, int period, float amplitude) {
  // Subtracting (period - 1) / 2 centres each full period on zero: for period 64 the phase runs
  // from 0 to 63, so the values run from -31.5/32 to 31.5/32 of the amplitude. The start offset
  // keeps the phase going from one frame to the next.
  std::vector<float> x(length);
  for (int i = 0; i < length; ++i)
    x[i] = amplitude * (static_cast<float>((start + i) % period) - (period - 1) / 2.0f) /
           (period / 2.0f);
  return x;
}

std::vector<float> Sine(int start, int length, double period, float amplitude) {
  std::vector<float> x(length);
  for (int i = 0; i < length; ++i)
    x[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * (start + i) / period));
  return x;
}

// The lag in [lo, hi] with the largest correlation, first on ties.
int BestLag(const std::vector<float>& x, int lo, int hi) {
  const int length = static_cast<int>(x.size());
  int best = 0;
  double best_c = 0;
  for (int k = lo; k <= hi; ++k) {
    double c = 0;
    // Lag k has length - k products and no normalisation, so among multiples of a period the
    // shorter lag wins: with period 28 and 239 samples, lag 28 sums 211 products and lag 56 only
    // 183.
    for (int i = 0; i + k < length; ++i) c += static_cast<double>(x[i]) * x[i + k];
    if (c > best_c) {
      best_c = c;
      best = k;
    }
  }
  return best;
}

// The state that restoreState and newCall are checked against, in the order of the saved block but
// with the lags as ints. Comparison is exact, and a NaN in a field would make a snapshot unequal
// even to itself.
struct Snapshot {
  float mean, deviation, lower, upper, previous;
  int min_lag, max_lag;
  bool operator==(const Snapshot&) const = default;
};
Snapshot Take(const LogPitch& p) {
  return {p.mean_log_f0,     p.deviation, p.lower_log_f0, p.upper_log_f0,
          p.previous_output, p.min_lag,   p.max_lag};
}

// Builds a block by hand: seven floats of four bytes, low byte first, the lags included as floats.
// 1.0f, for example, gives 00 00 80 3f. Writing the bytes with shifts keeps the layout the same
// whatever the host.
std::vector<unsigned char> StateBlock(const float (&values)[7]) {
  std::vector<unsigned char> block(28);
  for (int i = 0; i < 7; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &values[i], 4);
    for (int b = 0; b < 4; ++b) block[4 * i + b] = static_cast<unsigned char>(bits >> (8 * b));
  }
  return block;
}

class LogPitchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pitch_.init(kRate, 0), 0); }
  // Runs one frame; returns the output and stores the lag.
  float Frame(const std::vector<float>& x) {
    EXPECT_EQ(static_cast<int>(x.size()), pitch_.analysis_length);
    float out = -99, lag = -99;
    EXPECT_EQ(pitch_.Compute_Pitch(x.data(), &out, &lag), 0);
    lag_ = lag;
    return out;
  }
  LogPitch pitch_;
  float lag_ = 0;
};

TEST_F(LogPitchTest, InitAt8000Hz) {
  EXPECT_EQ(pitch_.analysis_length, 239);
  EXPECT_FLOAT_EQ(pitch_.inverse_length, 1.0f / 239);
  // The lag limits are the rate over the frequency limits, fraction cut: 8000 / (160 * 1.732) =
  // 28.9 gives 28 and 8000 / (160 / 1.732) = 86.6 gives 86.
  EXPECT_EQ(pitch_.min_lag, 28);
  EXPECT_EQ(pitch_.max_lag, 86);
  EXPECT_FLOAT_EQ(pitch_.mean_log_f0, std::log10(160.0f));
  EXPECT_FLOAT_EQ(pitch_.lower_log_f0, std::log10(160.0f / 1.732f));
  EXPECT_FLOAT_EQ(pitch_.upper_log_f0, std::log10(160.0f * 1.732f));
  EXPECT_FLOAT_EQ(pitch_.output_smoothing, std::exp(-0.32f * std::numbers::pi_v<float>));
  EXPECT_FLOAT_EQ(pitch_.unvoiced_decay, std::exp(-0.01f * std::numbers::pi_v<float>));
  EXPECT_FLOAT_EQ(pitch_.mean_smoothing, pitch_.unvoiced_decay);
  EXPECT_FLOAT_EQ(pitch_.bound_margin, std::log10(1.25f));
  EXPECT_EQ(pitch_.previous_output, 0.0f);
  EXPECT_EQ(pitch_.energy_floor, 30.0f);
  EXPECT_EQ(pitch_.dither, 0);
}

TEST_F(LogPitchTest, AnalysisLengthUsesTheSinglePrecisionHundredth) {
  // 0.01f lies slightly below 0.01, so 30 ms at 8000 Hz come to just under 240 and are cut to 239;
  // likewise a rate of 100 gives 2, not 3. 11025 gives 330.75, cut to 330.
  const struct {
    float rate;
    int length;
  } cases[] = {{8000, 239}, {11025, 330}, {16000, 479}, {22050, 661}, {100, 2}, {0, 0}};
  for (const auto& c : cases) {
    LogPitch p;
    p.init(c.rate, 0);
    EXPECT_EQ(p.analysis_length, c.length) << c.rate;
    EXPECT_GE(p.min_lag, 1) << c.rate;
    EXPECT_LE(p.max_lag, std::max(c.length - 1, 0)) << c.rate;
  }
}

TEST_F(LogPitchTest, InitSeedsTheSharedGenerator) {
  // Moves the process-wide generator on first, so that the match below depends on init reseeding
  // it.
  drand48();
  pitch_.init(kRate, 1);
  const double first = drand48();
  srand48(-1258404);
  EXPECT_EQ(first, drand48());
}

TEST_F(LogPitchTest, HarmonicToneAt125HzGivesLag64AndPullsTheRange) {
  const float o = std::log10(125.0f);
  double lower = pitch_.lower_log_f0, upper = pitch_.upper_log_f0, mean = pitch_.mean_log_f0;
  for (int frame = 0; frame < 30; ++frame) {
    const float out = Frame(Sawtooth(frame * kShift, 239, 64, 1000.0f));
    ASSERT_EQ(lag_, 64.0f) << frame;
    mean = pitch_.mean_smoothing * mean + (1 - pitch_.mean_smoothing) * o;
    // The margin of 1.25 sets the targets at 125 / 1.25 = 100 Hz and 125 * 1.25 = 156.25 Hz, and
    // each frame covers a fifth of the remaining distance. The first step takes the lower bound
    // from 1.9656, log10 of 92.4 Hz, to 1.9725.
    lower += (o - std::log10(1.25) - lower) * 0.2;
    upper += (o + std::log10(1.25) - upper) * 0.2;
    EXPECT_NEAR(pitch_.lower_log_f0, lower, 1e-5) << frame;
    EXPECT_NEAR(pitch_.upper_log_f0, upper, 1e-5) << frame;
    EXPECT_NEAR(pitch_.mean_log_f0, mean, 1e-5) << frame;
    EXPECT_FLOAT_EQ(pitch_.last_log_f0, o);
    EXPECT_EQ(out, pitch_.previous_output);
    // Below the running mean of log10 160: negative deviation.
    EXPECT_LT(out, 0.0f) << frame;
  }
  // The range has closed in on 100 .. 156.25 Hz.
  EXPECT_EQ(pitch_.min_lag, 51);
  EXPECT_EQ(pitch_.max_lag, 80);
}

TEST_F(LogPitchTest, SilenceIsZeroAtFirstAndDecaysAfterVoicedFrames) {
  const std::vector<float> silence(239, 0.0f);
  EXPECT_EQ(Frame(silence), 0.0f);
  EXPECT_EQ(lag_, 0.0f);

  for (int frame = 0; frame < 5; ++frame) Frame(Sawtooth(frame * kShift, 239, 64, 1000.0f));
  float previous = pitch_.previous_output;
  ASSERT_NE(previous, 0.0f);
  for (int frame = 0; frame < 20; ++frame) {
    const float out = Frame(silence);
    EXPECT_EQ(lag_, 0.0f);
    // The decayed value is then smoothed with the previous one. With factors of about 0.969 and
    // 0.366 each silent frame keeps about 98 % of the output, so it shrinks without changing sign.
    const float decayed = previous * pitch_.unvoiced_decay;
    EXPECT_FLOAT_EQ(out, decayed + (previous - decayed) * pitch_.output_smoothing) << frame;
    EXPECT_LT(std::abs(out), std::abs(previous));
    // The range goes back around the mean.
    EXPECT_FLOAT_EQ(pitch_.lower_log_f0, pitch_.mean_log_f0 - pitch_.half_range);
    EXPECT_FLOAT_EQ(pitch_.upper_log_f0, pitch_.mean_log_f0 + pitch_.half_range);
    previous = out;
  }
}

TEST_F(LogPitchTest, DitherAddsASmallDrawWhileUnvoiced) {
  pitch_.init(kRate, 1);
  const std::vector<float> silence(239, 0.0f);
  float previous = 0;
  // The draws are taken before newCall because the tracker uses the same generator; reseeding then
  // lets it meet the same ten values, one per frame.
  srand48(-1258404);
  std::vector<double> draws(10);
  for (double& d : draws) d = drand48();
  pitch_.newCall();  // reseeds the same way
  for (double u : draws) {
    const float out = Frame(silence);
    const float deviation =
        previous * pitch_.unvoiced_decay + static_cast<float>((u - 0.5) * pitch_.dither_amplitude);
    EXPECT_FLOAT_EQ(out, deviation + (previous - deviation) * pitch_.output_smoothing);
    previous = out;
  }
  EXPECT_NE(previous, 0.0f);
}

TEST_F(LogPitchTest, UnvoicedFrames) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> noise(-3000.0f, 3000.0f);
  std::vector<float> white(239);
  for (float& v : white) v = noise(gen);
  std::vector<float> not_finite = Sawtooth(0, 239, 64, 1000.0f);
  not_finite[17] = std::numeric_limits<float>::quiet_NaN();

  // A peak on either limit counts as unvoiced, since the correlation may go on rising beyond the
  // range. The NaN case matters because one such sample makes every sum that includes it NaN.
  const struct {
    const char* name;
    std::vector<float> x;
  } cases[] = {
      {"silence", std::vector<float>(239, 0.0f)},
      // RMS 40 / sqrt(3), below 30.
      {"quiet", Sawtooth(0, 239, 64, 40.0f)},
      {"white noise", white},
      // Period 28: the best correlation is at min_lag.
      {"peak at min_lag", Sine(0, 239, 28.0, 1000.0f)},
      // Period 90: the correlation still rises at max_lag 86.
      {"peak at max_lag", Sine(0, 239, 90.0, 1000.0f)},
      {"not a number", not_finite},
  };
  for (const auto& c : cases) {
    pitch_.init(kRate, 0);
    Frame(c.x);
    EXPECT_EQ(lag_, 0.0f) << c.name;
    EXPECT_EQ(pitch_.previous_output, 0.0f) << c.name;
  }
  // The limit cases really peak on the limits, strongly enough to count.
  EXPECT_EQ(BestLag(Sine(0, 239, 28.0, 1000.0f), 28, 86), 28);
  EXPECT_EQ(BestLag(Sine(0, 239, 90.0, 1000.0f), 28, 86), 86);
  // Inside the range the same kind of signal is voiced.
  pitch_.init(kRate, 0);
  Frame(Sawtooth(0, 239, 40, 1000.0f));
  EXPECT_EQ(lag_, 40.0f);
}

TEST_F(LogPitchTest, SavedStateReproducesTheOutputs) {
  // Seven frames leave max_lag at 81, as the lower bound has reached about 98.3 Hz, so the 100 Hz
  // frames with lag 80 are still inside the range. After 30 frames max_lag would be 80, and a peak
  // on the limit counts as unvoiced.
  for (int frame = 0; frame < 7; ++frame) Frame(Sawtooth(frame * kShift, 239, 64, 1000.0f));
  int16_t size = 0;
  void* block = nullptr;
  pitch_.saveState(&size, &block);
  ASSERT_EQ(size, 28);
  ASSERT_EQ(block, static_cast<void*>(pitch_.saved_state));
  // saveState hands out a pointer to the tracker's own buffer, so the bytes are copied before the
  // tracker goes on, and there is nothing to free.
  const std::vector<unsigned char> saved(pitch_.saved_state, pitch_.saved_state + 28);
  const float expected_layout[7] = {pitch_.mean_log_f0,
                                    pitch_.deviation,
                                    pitch_.lower_log_f0,
                                    pitch_.upper_log_f0,
                                    pitch_.previous_output,
                                    static_cast<float>(pitch_.min_lag),
                                    static_cast<float>(pitch_.max_lag)};
  EXPECT_EQ(saved, StateBlock(expected_layout));

  // Mixed frames afterwards: 100 Hz, silence, 125 Hz.
  std::vector<std::vector<float>> later;
  for (int frame = 0; frame < 4; ++frame)
    later.push_back(Sawtooth(frame * kShift, 239, 80, 900.0f));
  later.push_back(std::vector<float>(239, 0.0f));
  later.push_back(Sawtooth(0, 239, 64, 1000.0f));
  std::vector<float> first_outputs, first_lags;
  for (const auto& x : later) {
    first_outputs.push_back(Frame(x));
    first_lags.push_back(lag_);
  }

  EXPECT_EQ(first_lags[0], 80.0f);

  // Another tracker, and this one again, from the saved block (unaligned).
  LogPitch other;
  other.init(kRate, 0);
  {
    LogPitch fresh;
    fresh.init(kRate, 0);
    float out = 0;
    fresh.Compute_Pitch(later[0].data(), &out, nullptr);
    EXPECT_NE(out, first_outputs[0]);  // the state matters
  }
  // The offset of one byte makes sure that restoring does not depend on the block being aligned
  // for floats.
  std::vector<unsigned char> unaligned(29);
  std::memcpy(unaligned.data() + 1, saved.data(), 28);
  for (LogPitch* p : {&other, &pitch_}) {
    ASSERT_EQ(p->restoreState(28, unaligned.data() + 1), 0);
    for (size_t i = 0; i < later.size(); ++i) {
      float out = 0, lag = 0;
      p->Compute_Pitch(later[i].data(), &out, &lag);
      EXPECT_EQ(out, first_outputs[i]) << i;
      EXPECT_EQ(lag, first_lags[i]) << i;
    }
  }
}

TEST_F(LogPitchTest, RestoreRefusesBadBlocksAndChangesNothing) {
  for (int frame = 0; frame < 3; ++frame) Frame(Sawtooth(frame * kShift, 239, 64, 1000.0f));
  const Snapshot before = Take(pitch_);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float good[7] = {2.1f, 0.01f, 1.9f, 2.3f, 0.02f, 40.0f, 70.0f};

  // The lags arrive as floats and have to fit the frame: 239 equals the length and leaves no
  // product to sum, 0.9 cuts to 0, and 3e9 is beyond a 32-bit int, so it has to be caught before
  // conversion.
  const struct {
    const char* name;
    int index;
    float value;
  } cases[] = {
      {"min lag 0", 5, 0.0f},    {"min lag below 1", 5, 0.9f}, {"min lag negative", 5, -4.0f},
      {"max lag 0", 6, 0.0f},    {"max lag L", 6, 239.0f},     {"max lag huge", 6, 3e9f},
      {"min lag L", 5, 239.0f},  {"min above max", 5, 71.0f},  {"mean NaN", 0, nan},
      {"deviation inf", 1, inf}, {"lower -inf", 2, -inf},      {"upper NaN", 3, nan},
      {"output NaN", 4, nan},    {"min lag NaN", 5, nan},      {"max lag inf", 6, inf},
  };
  for (const auto& c : cases) {
    float values[7];
    std::memcpy(values, good, sizeof values);
    values[c.index] = c.value;
    const std::vector<unsigned char> block = StateBlock(values);
    EXPECT_EQ(pitch_.restoreState(28, block.data()), 1) << c.name;
    EXPECT_EQ(Take(pitch_), before) << c.name;
  }
  const std::vector<unsigned char> block = StateBlock(good);
  EXPECT_EQ(pitch_.restoreState(27, block.data()), 1);
  EXPECT_EQ(pitch_.restoreState(29, block.data()), 1);
  EXPECT_EQ(pitch_.restoreState(0, block.data()), 1);
  EXPECT_EQ(pitch_.restoreState(28, nullptr), 1);
  EXPECT_EQ(Take(pitch_), before);

  // The edges that are allowed: lags 1 and L - 1, equal lags, fractions cut.
  const float edges[7] = {2.1f, 0.01f, 1.9f, 2.3f, 0.02f, 1.0f, 238.9f};
  ASSERT_EQ(pitch_.restoreState(28, StateBlock(edges).data()), 0);
  EXPECT_EQ(pitch_.min_lag, 1);
  EXPECT_EQ(pitch_.max_lag, 238);
  EXPECT_EQ(pitch_.previous_output, 0.02f);
  // The widest search stays within the frame (asan).
  Frame(Sawtooth(0, 239, 64, 1000.0f));
  // 50.5 is above 50.0, yet both cut to 50: the order of the lags is judged after the conversion.
  const float equal[7] = {2.1f, 0.01f, 1.9f, 2.3f, 0.02f, 50.5f, 50.0f};
  ASSERT_EQ(pitch_.restoreState(28, StateBlock(equal).data()), 0);
  EXPECT_EQ(pitch_.min_lag, 50);
  EXPECT_EQ(pitch_.max_lag, 50);
}

TEST_F(LogPitchTest, JustLogSmoothMatchesAHandComputation) {
  LogPitch hand;
  hand.init(kRate, 0);
  // The method overwrites its input, hence the second copy in inputs below. Zero and negative
  // values stand for unvoiced frames.
  std::vector<float> values = {200.0f, 0.0f, 100.0f, 100.0f, 0.0f, -5.0f};
  const int min_lag = pitch_.min_lag, max_lag = pitch_.max_lag;
  pitch_.Pitch_Just_Log_Smooth(values.data(), static_cast<int>(values.size()));

  const float a = hand.mean_smoothing, s = hand.output_smoothing, d = hand.unvoiced_decay;
  float mean = hand.mean_log_f0, previous = 0;
  float lower = hand.lower_log_f0, upper = hand.upper_log_f0;
  const float inputs[] = {200.0f, 0.0f, 100.0f, 100.0f, 0.0f, -5.0f};
  for (size_t i = 0; i < values.size(); ++i) {
    float deviation;
    if (inputs[i] > 0) {
      const float o = std::log10(inputs[i]);
      mean = a * mean + (1 - a) * o;
      deviation = o - mean;
      lower += (o - hand.bound_margin - lower) * 0.2f;
      upper += (o + hand.bound_margin - upper) * 0.2f;
    } else {
      deviation = previous * d;
      lower = mean - hand.half_range;
      upper = mean + hand.half_range;
    }
    // For 200 the mean goes from 2.2041 to 2.2071, the deviation is 0.0939 and the output 0.0595;
    // the 0 after it gives a deviation of 0.0577 and an output of 0.0584.
    previous = deviation + (previous - deviation) * s;
    EXPECT_FLOAT_EQ(values[i], previous) << i;
  }
  EXPECT_FLOAT_EQ(pitch_.mean_log_f0, mean);
  EXPECT_FLOAT_EQ(pitch_.lower_log_f0, lower);
  EXPECT_FLOAT_EQ(pitch_.upper_log_f0, upper);
  // The first value by hand: o = log10 200, mean moves 3 % of the way.
  const double o = std::log10(200.0), m = 0.969 * std::log10(160.0) + 0.031 * o;
  EXPECT_NEAR(values[0], (o - m) * (1 - 0.366), 2e-4);
  EXPECT_EQ(pitch_.min_lag, min_lag);
  EXPECT_EQ(pitch_.max_lag, max_lag);
}

TEST_F(LogPitchTest, NewCallRestarts) {
  for (int frame = 0; frame < 5; ++frame) Frame(Sawtooth(frame * kShift, 239, 64, 1000.0f));
  LogPitch fresh;
  fresh.init(kRate, 0);
  // Makes sure that the frames did change the state; otherwise the equality below would prove
  // nothing.
  ASSERT_NE(Take(pitch_), Take(fresh));
  EXPECT_EQ(pitch_.newCall(), 0);
  EXPECT_EQ(Take(pitch_), Take(fresh));
  EXPECT_EQ(pitch_.sample_rate, kRate);
}

TEST(LogPitch, DdotSumsProducts) {
  std::vector<float> x(11), y(11);
  for (int i = 0; i < 11; ++i) {
    x[i] = 0.5f * i - 2.0f;
    y[i] = 3.0f - 0.25f * i;
  }
  // Steps of 7 and 9 would run past the 11 elements, so the matching sums show that the step
  // arguments are not applied. For n = 2 the sum is -2 * 3 + -1.5 * 2.75 = -10.125; for n = 0 it
  // is 0.
  for (int n = 0; n <= 11; ++n) {
    double expected = 0;
    for (int i = 0; i < n; ++i) expected += static_cast<double>(x[i]) * y[i];
    EXPECT_DOUBLE_EQ(LogPitch::ddot(n, x.data(), 7, y.data(), 9), expected) << n;
  }
  EXPECT_EQ(LogPitch::ddot(-3, x.data(), 1, y.data(), 1), 0.0);
}

}  // namespace
