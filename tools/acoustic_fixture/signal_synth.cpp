/*
 * Renders a plan of segments into 16-bit samples. Synthesize sends each segment to
 * HarmonicComplex, BandNoise or WhiteNoise, joins the float pieces while noting where each lies,
 * adds the background noise and rounds once at the end. The filters carry state from sample to
 * sample, so each piece builds fresh ones and starts from rest.
 */
#include "acoustic_fixture/signal_synth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "acoustic_fixture/rng.h"

namespace acoustic_fixture {

namespace {

constexpr double kPi = std::numbers::pi;

// Two-pole resonator with unit gain at 0 Hz.
class Resonator {
 public:
  // The bandwidth sets the pole radius r and the frequency its angle. A narrower band brings r
  // closer to 1 and rings longer; r stays below 1 only for a positive bandwidth. For a constant
  // input the output settles at a / (1 - b - c), which the choice of a_ makes 1.
  Resonator(int32_t rate, const Formant& f) {
    const double r = std::exp(-kPi * f.bandwidth / rate);
    b_ = 2.0 * r * std::cos(2.0 * kPi * f.hz / rate);
    c_ = -r * r;
    a_ = 1.0 - b_ - c_;
  }
  double Step(double x) {
    const double y = a_ * x + b_ * y1_ + c_ * y2_;
    y2_ = y1_;
    y1_ = y;
    return y;
  }

 private:
  double a_, b_, c_;
  double y1_ = 0, y2_ = 0;
};

// Second-order section (high-pass or low-pass, Q = 1/sqrt 2).
class Biquad {
 public:
  Biquad(int32_t rate, double hz, bool high) {
    // Keeps the cutoff strictly between 0 Hz and half the rate, where sin(w) and so alpha are
    // positive and the recursion is stable. At 11025 Hz the highest cutoff is 5402.25 Hz.
    const double w = 2.0 * kPi * std::clamp(hz, 1.0, 0.49 * rate) / rate;
    const double alpha = std::sin(w) / std::sqrt(2.0);
    const double cw = std::cos(w);
    const double a0 = 1.0 + alpha;
    if (high) {
      b0_ = (1.0 + cw) / 2.0 / a0;
      b1_ = -(1.0 + cw) / a0;
    } else {
      b0_ = (1.0 - cw) / 2.0 / a0;
      b1_ = (1.0 - cw) / a0;
    }
    // Both forms have equal outer coefficients. All are divided by a0, so Step needs no factor on
    // the new output.
    b2_ = b0_;
    a1_ = -2.0 * cw / a0;
    a2_ = (1.0 - alpha) / a0;
  }
  double Step(double x) {
    const double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = y;
    return y;
  }

 private:
  double b0_, b1_, b2_, a1_, a2_;
  double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

void ScaleToPeak(std::vector<double>* x, double peak) {
  double m = 0;
  for (double v : *x) m = std::max(m, std::fabs(v));
  // An all-zero signal is left alone, which avoids dividing by zero.
  if (m > 0)
    for (double& v : *x) v *= peak / m;
}

void ScaleToRms(std::vector<double>* x, double rms) {
  double s = 0;
  for (double v : *x) s += v * v;
  if (s > 0) {
    // The RMS is measured on these very samples, so the level is met for this draw and not just on
    // average.
    const double k = rms / std::sqrt(s / static_cast<double>(x->size()));
    for (double& v : *x) v *= k;
  }
}

std::vector<float> ToFloat(const std::vector<double>& x) {
  return std::vector<float>(x.begin(), x.end());
}

}  // namespace

std::vector<Formant> VowelA() { return {{730, 90}, {1090, 110}, {2440, 170}}; }
std::vector<Formant> VowelI() { return {{270, 60}, {2290, 100}, {3010, 120}}; }
std::vector<Formant> VowelU() { return {{300, 60}, {870, 80}, {2240, 120}}; }
std::vector<Formant> VowelAe() { return {{660, 80}, {1720, 100}, {2410, 150}}; }

std::vector<float> HarmonicComplex(int32_t rate, int32_t count, double f0, double f0_end,
                                   const std::vector<Formant>& formants, double peak) {
  if (count <= 0 || rate <= 0) return {};
  const double end = f0_end > 0 ? f0_end : f0;
  std::vector<double> x(static_cast<std::size_t>(count));
  std::vector<Resonator> tract;
  for (const Formant& f : formants) tract.emplace_back(rate, f);
  double phase = 0;  // in cycles of the fundamental
  for (int32_t i = 0; i < count; ++i) {
    // The glide stops one step short of end: from 100 to 200 Hz over 4 samples it gives 100, 125,
    // 150, 175.
    const double hz = f0 + (end - f0) * i / count;
    double source = 0;
    // The limit keeps harmonics below half the rate, where they would fold back. At 125 Hz and a
    // rate of 11025 the bound is 4961.25 Hz, so 39 harmonics sound; a rising pitch drops the top
    // ones.
    for (int h = 1; h * hz < 0.45 * rate; ++h) source += std::sin(2.0 * kPi * h * phase) / h;
    // Summing the phase step by step keeps the wave continuous while the pitch moves. Dropping
    // whole cycles changes nothing, since every h is an integer, and keeps the sine's argument
    // small.
    phase += hz / rate;
    phase -= std::floor(phase);
    double y = source;
    for (Resonator& r : tract) y = r.Step(y);
    x[static_cast<std::size_t>(i)] = y;
  }
  ScaleToPeak(&x, peak);
  return ToFloat(x);
}

std::vector<float> BandNoise(int32_t rate, int32_t count, double low_hz, double high_hz,
                             double rms, uint64_t seed) {
  if (count <= 0 || rate <= 0) return {};
  Rng rng(seed);
  // Fourth order on each side: two sections each.
  Biquad h1(rate, low_hz, true), h2(rate, low_hz, true);
  Biquad l1(rate, high_hz, false), l2(rate, high_hz, false);
  std::vector<double> x(static_cast<std::size_t>(count));
  for (double& v : x) v = l2.Step(l1.Step(h2.Step(h1.Step(rng.Normal()))));
  // Scaled after filtering, so the band reaches the asked RMS however much of the noise the
  // filters removed.
  ScaleToRms(&x, rms);
  return ToFloat(x);
}

std::vector<float> WhiteNoise(int32_t count, double rms, uint64_t seed) {
  if (count <= 0) return {};
  Rng rng(seed);
  std::vector<double> x(static_cast<std::size_t>(count));
  for (double& v : x) v = rng.Normal();
  ScaleToRms(&x, rms);
  return ToFloat(x);
}

std::vector<int16_t> ToPcm16(const std::vector<float>& samples) {
  std::vector<int16_t> out;
  out.reserve(samples.size());
  for (float v : samples) {
    // Clipped before rounding so the narrowing cast always fits: 40000 becomes 32767.
    const double c = std::clamp(static_cast<double>(v), -32768.0, 32767.0);
    out.push_back(static_cast<int16_t>(std::lround(c)));
  }
  return out;
}

Signal Synthesize(const SignalPlan& plan) {
  Signal signal;
  signal.rate = plan.rate;
  // Each segment draws from its own stream: changing one leaves the others.
  uint64_t stream = plan.seed * 0x2545f4914f6cdd1dull;
  std::vector<float> all;
  for (const Segment& s : plan.segments) {
    // Advances for voiced and silent segments too, so changing a segment's kind does not shift the
    // noise of later ones. Inserting or removing a segment does.
    ++stream;
    const int32_t count = std::max<int32_t>(s.samples, 0);
    std::vector<float> part;
    switch (s.kind) {
      case Segment::kVoiced:
        part = HarmonicComplex(plan.rate, count, s.f0, s.f0_end, s.formants, s.level);
        break;
      case Segment::kNoise:
        part = BandNoise(plan.rate, count, s.low_hz, s.high_hz, s.level, stream);
        break;
      case Segment::kGap:
        part = s.level > 0 ? WhiteNoise(count, s.level, stream) : std::vector<float>(count, 0.0f);
        break;
    }
    // Each range begins where the previous one ended; a segment of zero or negative length gets an
    // empty range.
    signal.begin.push_back(static_cast<int32_t>(all.size()));
    all.insert(all.end(), part.begin(), part.end());
    signal.end.push_back(static_cast<int32_t>(all.size()));
  }
  // Added while the samples are still floats, so the sum is rounded and clipped only once. It
  // spans segment borders without a break.
  if (plan.noise_rms > 0 && !all.empty()) {
    const std::vector<float> noise =
        WhiteNoise(static_cast<int32_t>(all.size()), plan.noise_rms, ~plan.seed);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] += noise[i];
  }
  signal.samples = ToPcm16(all);
  return signal;
}

}  // namespace acoustic_fixture
