#include "frontend/pitch_detect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "acoustic_fixture/signal_synth.h"
#include "frontend/fft_ranks.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Feeds frames of a signal to a tracker the way the live front end does:
// pre-emphasis, a Hamming window, zero padding, a real FFT.
class Tracker {
 public:
  Tracker(int rate, int fft_size, int window)
      : rate_(rate), n_(fft_size), w_(window), shift_(rate / 100), detector_("Pitch Detector") {
    buffer_ = fft_.fft_init(fft_size);
    init_ = detector_.Init(rate, shift_, fft_size, window);
  }
  int init() const { return init_; }
  int shift() const { return shift_; }
  PitchDetect& detector() { return detector_; }

  // Pitch of the frame starting at x[start] (start >= 1).
  float Frame(const std::vector<float>& x, int start) {
    const float a = static_cast<float>(std::exp(-6.2832 * 200.0 / rate_));
    for (int i = 0; i < n_; ++i) buffer_[i] = 0;
    for (int i = 0; i < w_; ++i) {
      const float s = x[start + i] - a * x[start + i - 1];
      buffer_[i] = static_cast<float>(s * (0.54 - 0.46 * std::cos(2 * kPi * i / (w_ - 1))));
    }
    fft_.fft_real();
    float out = -1;
    EXPECT_EQ(detector_.Compute_Pitch(&fft_, &out), 0);
    return out;
  }
  // Pitch of each of frames frames, one shift apart.
  std::vector<float> Run(const std::vector<float>& x, int frames, int first = 1) {
    std::vector<float> track;
    for (int f = 0; f < frames; ++f) track.push_back(Frame(x, first + f * shift_));
    return track;
  }

 private:
  int rate_, n_, w_, shift_;
  FFTRanks fft_;
  float* buffer_ = nullptr;
  PitchDetect detector_;
  int init_ = -2;
};

// Harmonics of f0 below 4000 Hz with amplitudes 3000 / h, or a chosen set.
std::vector<float> Harmonics(int rate, int count, double f0, int step = 1) {
  std::vector<float> x(count);
  for (int i = 0; i < count; ++i) {
    double v = 0;
    for (int h = step; h * f0 < 3900; h += step)
      v += 3000.0 / h * std::sin(2 * kPi * h * f0 * i / rate + h);
    x[i] = static_cast<float>(v);
  }
  return x;
}

TEST(PitchDetect, HarmonicComplexAt125HzIsReportedAs64) {
  struct Case {
    int rate, fft_size, window;
  };
  const Case cases[] = {{8000, 256, 256}, {11025, 256, 256}, {22050, 512, 512}};
  for (const Case& c : cases) {
    Tracker t(c.rate, c.fft_size, c.window);
    ASSERT_EQ(t.init(), 0) << c.rate;
    const std::vector<float> x = Harmonics(c.rate, c.rate, 125.0);
    const std::vector<float> track = t.Run(x, 40);
    // 64 samples at 8 kHz, within the resolution of the candidate grid.
    for (int f = 3; f < 40; ++f) EXPECT_NEAR(track[f], 64.0f, 1.3f) << c.rate << " frame " << f;
  }
}

TEST(PitchDetect, WhiteNoiseIsMostlyUnvoiced) {
  for (int rate : {8000, 11025}) {
    Tracker t(rate, 256, 256);
    ASSERT_EQ(t.init(), 0);
    std::mt19937 rng(5);
    std::normal_distribution<double> g(0, 2000);
    std::vector<float> x(rate * 2);
    for (float& v : x) v = static_cast<float>(g(rng));
    int voiced = 0;
    for (float p : t.Run(x, 150)) voiced += p != 0;
    EXPECT_LE(voiced, 15) << rate;
  }
}

TEST(PitchDetect, SilentFirstFrameWidensTheSearchRegion) {
  Tracker t(8000, 256, 256);
  ASSERT_EQ(t.init(), 0);
  const std::vector<float> zeros(2000, 0.0f);
  EXPECT_EQ(t.Frame(zeros, 1), 0.0f);
  PitchDetect& d = t.detector();
  EXPECT_EQ(d.Confidence(), 0.0f);
  EXPECT_FLOAT_EQ(d.Region().lo, 1.76f * 0.93f);
  EXPECT_FLOAT_EQ(d.Region().hi, 13.44f * 1.26f);
  EXPECT_FLOAT_EQ(d.NextInterval().lo, 1.76f);
  EXPECT_FLOAT_EQ(d.NextInterval().hi, 13.44f);
  // A silent frame runs no search.
  EXPECT_EQ(d.LongSearches() + d.ShortSearches(), 0);
  EXPECT_EQ(t.Frame(zeros, 81), 0.0f);
  EXPECT_FLOAT_EQ(d.Region().lo, 1.76f * 0.93f * 0.93f);
}

TEST(PitchDetect, SplitSearchRunsWhenTheResolutionLimitFallsInside) {
  Tracker t(8000, 256, 256);
  ASSERT_EQ(t.init(), 0);
  PitchDetect& d = t.detector();
  EXPECT_NEAR(d.ResolutionLimit(), 2.06f, 1e-5);
  EXPECT_EQ(d.BandBins(), 128);
  const std::vector<float> x = Harmonics(8000, 8000, 125.0);
  t.Frame(x, 1);
  // [1.76, 13.44] holds 2.06: a short search above it, a long one below.
  EXPECT_EQ(d.ShortSearches(), 1);
  EXPECT_EQ(d.LongSearches(), 1);
  // Once the region has settled around 4 units only the short one runs.
  t.Run(x, 12, 81);
  const PitchDetect::Interval next = d.NextInterval();
  EXPECT_GT(next.lo, 2.06f);
  EXPECT_LT(next.lo, 4.0f);
  EXPECT_GT(next.hi, 4.0f);
  const int longs = d.LongSearches();
  t.Run(x, 5, 1001);
  EXPECT_EQ(d.LongSearches(), longs);

  // With a window of 512 the limit lies below the range: short searches
  // only; with 128 above it: long searches only.
  Tracker wide(8000, 512, 512);
  wide.Run(x, 3);
  EXPECT_EQ(wide.detector().LongSearches(), 0);
  EXPECT_EQ(wide.detector().ShortSearches(), 3);
  Tracker narrow(8000, 64, 32);
  EXPECT_GT(narrow.detector().ResolutionLimit(), 13.44f);
  narrow.Run(x, 3);
  EXPECT_EQ(narrow.detector().LongSearches(), 3);
  EXPECT_EQ(narrow.detector().ShortSearches(), 0);
}

// 125 Hz harmonics 1 to 6 of equal amplitude, then (from frame `from`) only
// the even ones, a 250 Hz complex; a steady inharmonic 201 Hz tone keeps
// the confidence below what narrows the search region.
std::vector<float> OctaveSwitch(int from) {
  const int rate = 8000;
  std::vector<float> x(rate * 2);
  for (int i = 0; i < static_cast<int>(x.size()); ++i) {
    const bool octave = i >= from * 80;
    double v = 700.0 * std::sin(2 * kPi * 201.0 * i / rate);
    for (int h = 1; h <= 6; ++h)
      if (!octave || h % 2 == 0) v += 1000.0 * std::sin(2 * kPi * 125.0 * h * i / rate + h);
    x[i] = static_cast<float>(v);
  }
  return x;
}

TEST(PitchDetect, ContinuityKeepsTheSteadyPitchOnlyAfterSixStableFrames) {
  // Settled: at the switch the stable count is past 6; the octave above
  // scores as well but the previous pitch holds.
  {
    Tracker t(8000, 512, 512);
    const std::vector<float> track = t.Run(OctaveSwitch(8), 16);
    for (int f = 0; f < 8; ++f) EXPECT_NEAR(track[f], 64.0f, 1.3f) << f;
    EXPECT_GE(t.detector().StableCount(), 6);
    for (int f = 8; f < 16; ++f) EXPECT_NEAR(track[f], 64.0f, 1.3f) << f;
    // The region stayed wide: the octave was in reach.
    EXPECT_FLOAT_EQ(t.detector().NextInterval().hi, 13.44f);
  }
  // Too early: the octave candidate wins.
  {
    Tracker t(8000, 512, 512);
    const std::vector<float> track = t.Run(OctaveSwitch(3), 12);
    int octave = 0;
    for (int f = 4; f < 12; ++f) {
      EXPECT_GT(std::fabs(track[f] - 64.0f), 5.0f) << f;
      octave += std::fabs(track[f] - 32.0f) < 1.3f;
    }
    EXPECT_GE(octave, 3);
  }
}

// Vowels at 100 to 250 Hz between a silent gap and band noise: voiced
// frames give the period at 8 kHz, the gap 0, the noise mostly 0.
TEST(PitchDetect, SynthesizedVowelsGiveTheirPeriodAndGapsGiveZero) {
  using acoustic_fixture::Segment;
  for (int rate : {8000, 11025, 22050}) {
    for (double f0 : {100.0, 160.0, 250.0}) {
      acoustic_fixture::SignalPlan plan;
      plan.rate = rate;
      plan.seed = 3;
      Segment vowel;
      vowel.kind = Segment::kVoiced;
      vowel.samples = rate / 2;
      vowel.f0 = f0;
      vowel.formants = f0 < 200 ? acoustic_fixture::VowelA() : acoustic_fixture::VowelI();
      Segment gap;
      gap.kind = Segment::kGap;
      gap.samples = rate / 5;
      gap.level = 0;
      Segment noise;
      noise.kind = Segment::kNoise;
      noise.samples = rate / 3;
      noise.level = 1500;
      plan.segments = {vowel, gap, noise};
      const acoustic_fixture::Signal signal = acoustic_fixture::Synthesize(plan);
      std::vector<float> x(signal.samples.begin(), signal.samples.end());
      const int window = rate > 16000 ? 512 : 256;
      Tracker t(rate, window, window);
      ASSERT_EQ(t.init(), 0);
      const std::string name = std::to_string(rate) + " Hz, f0 " + std::to_string(f0);
      int noise_frames = 0, noise_voiced = 0;
      for (int start = 1; start + window < static_cast<int>(x.size()); start += t.shift()) {
        const float pitch = t.Frame(x, start);
        // Inside a segment with a frame to spare before (the long search
        // joins two frames).
        auto inside = [&](int k) {
          return start - t.shift() >= signal.begin[k] && start + window <= signal.end[k];
        };
        if (inside(0) && start > 4 * t.shift()) {
          EXPECT_NEAR(pitch, 8000.0 / f0, 0.03 * 8000.0 / f0) << name << " at " << start;
        } else if (inside(1)) {
          EXPECT_EQ(pitch, 0.0f) << name << " at " << start;
        } else if (inside(2)) {
          ++noise_frames;
          noise_voiced += pitch != 0;
        }
      }
      EXPECT_GT(noise_frames, 20) << name;
      EXPECT_LE(noise_voiced * 5, noise_frames) << name;
    }
  }
}

TEST(PitchDetect, ResetForgetsTheRegionAndTheHistory) {
  Tracker t(8000, 256, 256);
  const std::vector<float> x = Harmonics(8000, 8000, 125.0);
  t.Run(x, 10);
  PitchDetect& d = t.detector();
  ASSERT_GT(d.StableCount(), 0);
  ASSERT_LT(d.NextInterval().hi, 13.44f);
  d.Reset();
  EXPECT_EQ(d.StableCount(), 0);
  EXPECT_EQ(d.Pitch(), 0.0f);
  EXPECT_FLOAT_EQ(d.NextInterval().lo, 1.76f);
  EXPECT_FLOAT_EQ(d.NextInterval().hi, 13.44f);
  EXPECT_FLOAT_EQ(d.Region().lo, 1.76f);
}

TEST(PitchDetect, InitRefusesWhatItCannotTrack) {
  struct Case {
    const char* name;
    int rate, shift, fft_size, window;
  };
  const Case cases[] = {
      {"rate below 8000", 7999, 80, 256, 256}, {"FFT not a power of two", 8000, 80, 384, 256},
      {"FFT too small", 8000, 80, 16, 16},     {"window beyond the FFT", 8000, 80, 256, 257},
      {"empty window", 8000, 80, 256, 0},      {"negative shift", 8000, -1, 256, 256},
      {"no band left", 400000, 80, 256, 256},
  };
  for (const Case& c : cases) {
    PitchDetect d("Pitch Detector");
    EXPECT_EQ(d.Init(c.rate, c.shift, c.fft_size, c.window), PitchDetect::kRefused) << c.name;
    FFTRanks fft;
    fft.fft_init(256);
    float out = 5;
    EXPECT_EQ(d.Compute_Pitch(&fft, &out), 0) << c.name;
    EXPECT_EQ(out, 0.0f) << c.name;
  }
}

TEST(PitchDetect, SpectrumOfAnotherSizeReadsAsUnvoiced) {
  PitchDetect d("Pitch Detector");
  ASSERT_EQ(d.Init(8000, 80, 256, 256), 0);
  FFTRanks fft;
  float* buffer = fft.fft_init(512);
  for (int i = 0; i < 512; ++i) buffer[i] = static_cast<float>(1000 * std::sin(i * 0.3));
  fft.fft_real();
  float out = 5;
  EXPECT_EQ(d.Compute_Pitch(&fft, &out), 0);
  EXPECT_EQ(out, 0.0f);
  EXPECT_EQ(d.Compute_Pitch(nullptr, &out), 0);
  d.Deinit();
  EXPECT_EQ(d.Compute_Pitch(&fft, &out), 0);
}

TEST(PitchDetect, LongFormTakesTheThresholds) {
  PitchDetect::Thresholds strict;
  strict.voicing_threshold = 1.5f;  // nothing is confident enough
  strict.previous_confidence_threshold = 1.5f;
  PitchDetect d("Pitch Detector");
  ASSERT_EQ(d.Init(8000, 80, 256, 256, strict), 0);
  EXPECT_FLOAT_EQ(d.Settings().voicing_threshold, 1.5f);
  EXPECT_FLOAT_EQ(d.Settings().best_score_margin, 0.095f);
  const std::vector<float> x = Harmonics(8000, 8000, 125.0);
  FFTRanks fft;
  float* buffer = fft.fft_init(256);
  for (int f = 0; f < 5; ++f) {
    for (int i = 0; i < 256; ++i) buffer[i] = x[1 + 80 * f + i];
    fft.fft_real();
    float out = -1;
    d.Compute_Pitch(&fft, &out);
    EXPECT_EQ(out, 0.0f) << f;
  }
}

TEST(PitchDetect, SmoothingRemovesIsolatedVoicedValues) {
  PitchDetect d("Pitch Detector");
  struct Case {
    const char* name;
    std::vector<float> in, out;
  };
  const Case cases[] = {
      {"single and pair", {0, 0, 70, 0, 0, 65, 66, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"run of three kept", {0, 0, 70, 71, 72, 0, 0, 0, 0, 0}, {0, 0, 70, 71, 72, 0, 0, 0, 0, 0}},
      {"last two never change", {0, 0, 0, 0, 0, 0, 0, 0, 0, 50}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 50}},
      {"voiced neighbours keep it", {60, 61, 0, 64, 0, 0, 0, 0, 0, 0},
       {60, 61, 0, 64, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    PitchDetect fresh("Pitch Detector");
    std::vector<float> track = c.in;
    EXPECT_EQ(fresh.Smooth_Pitch_Block(track.data(), static_cast<int>(track.size())), 0);
    EXPECT_EQ(track, c.out) << c.name;
  }
}

TEST(PitchDetect, SmoothingCarriesTheLastTwoValuesToTheNextBlock) {
  PitchDetect d("Pitch Detector");
  // The block ends voiced: the next block's first value has voiced values
  // before it and stays.
  std::vector<float> first = {0, 0, 0, 0, 0, 0, 0, 0, 60, 61};
  d.Smooth_Pitch_Block(first.data(), 10);
  std::vector<float> second = {62, 0, 0, 0, 0, 0};
  d.Smooth_Pitch_Block(second.data(), 6);
  EXPECT_EQ(second[0], 62.0f);
  // Now the history is zero: an isolated first value goes.
  std::vector<float> third = {63, 0, 0, 0, 0, 0};
  d.Smooth_Pitch_Block(third.data(), 6);
  EXPECT_EQ(third[0], 0.0f);
  // Blocks too short to test anything are left alone.
  std::vector<float> tiny = {5};
  d.Smooth_Pitch_Block(tiny.data(), 1);
  EXPECT_EQ(tiny[0], 5.0f);
  EXPECT_EQ(d.Smooth_Pitch_Block(nullptr, 4), 0);
}

}  // namespace
