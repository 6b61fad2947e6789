/*
 * Estimates the pitch of a frame from the peaks of its spectrum up to 4000 Hz. Compute_Pitch
 * centres the FFT, interpolates it to half bins, searches the current F0 interval with one frame
 * or with two joined frames, and lets Accept keep or drop the result. A search picks peaks, then
 * adds them strongest first to a piecewise linear score over F0, narrowing the intervals as it
 * goes. FindPitchAverageRegion sets the next frame's interval, so frames must come in order. F0 is
 * in units of 31.25 Hz, and pitch_ = 256 / f0_ is the period in samples at 8000 Hz.
 */
#include "frontend/pitch_detect.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "frontend/fft_ranks.h"

namespace {

constexpr float kPi = 3.1415927f;
// Harmonic ratios at the breakpoints, relative to an integer: the weight
// rises from 0 at -0.185546875 to 1 at -0.068359375, stays 1 to
// +0.068359375 and falls to 0 at +0.185546875.
constexpr double kInner = 0.068359375;
constexpr double kOuter = 0.185546875;
// This is 1 - kOuter, the ratio at which the first harmonic starts to count. Measured from there,
// a period runs through rise, flat top, fall and a gap of weight 0.
constexpr double kFirstRatio = 0.814453125;
// Offsets of the four breakpoints of a period from k + kFirstRatio.
constexpr double kSegment1 = 0.931640625 - kFirstRatio;
constexpr double kSegment2 = 1.068359375 - kFirstRatio;
constexpr double kSegment3 = 1.185546875 - kFirstRatio;
// 1 / (kOuter - kInner), so the weight is continuous at both ends of the slope.
constexpr float kRecheckSlope = 8.533334f;
// In units of 31.25 Hz the two band limits are about 1333 and 2667 Hz.
constexpr float kBand1 = 42.666668f;
constexpr float kBand2 = 85.333336f;
constexpr float kAverageWeight = 0.050000012f;
// New points of one peak: every breakpoint plus both ends of every interval.
constexpr int kFresh = PitchDetect::kBreakpoints + 2 * PitchDetect::kIntervals + 2;
// The merged list holds the old candidates and all new points of one peak before it is trimmed.
constexpr int kMerge = PitchDetect::kCandidates + kFresh;

// Value-initialises the array and returns false instead of throwing, so that Init can undo a
// partial allocation.
template <class T>
bool MakePitch(std::unique_ptr<T[]>& p, int n) {
  p.reset(new (std::nothrow) T[static_cast<std::size_t>(n)]());
  return p != nullptr;
}

// trunc(v) limited to [lo, hi]; NaN gives lo.
int TruncPitchInRange(double v, int lo, int hi) {
  if (!(v > lo)) return lo;
  if (!(v < hi)) return hi;
  return static_cast<int>(v);
}

}  // namespace

PitchDetect::PitchDetect(const char*) {}

PitchDetect::~PitchDetect() { Deinit(); }

int PitchDetect::Init(int sample_rate, int frame_shift, int fft_size, int window_size) {
  return Init(sample_rate, frame_shift, fft_size, window_size, Thresholds{});
}

int PitchDetect::Init(int sample_rate, int frame_shift, int fft_size, int window_size,
                      const Thresholds& thresholds) {
  // Starting from the released state means that a refused Init leaves the detector not ready,
  // whatever it was before.
  Deinit();
  if (sample_rate < 8000 || fft_size < 32 || (fft_size & (fft_size - 1)) != 0 ||
      window_size < 1 || window_size > fft_size || frame_shift < 0)
    return kRefused;
  // The number of bins up to 4000 Hz: 128 for an FFT of 512 at 16000 Hz. The product is 64-bit
  // because a large FFT size times 4000 can exceed an int.
  const int band_bins =
      static_cast<int>(static_cast<int64_t>(fft_size) * 4000 / static_cast<int64_t>(sample_rate));
  if (band_bins < 4) return kRefused;
  sample_rate_ = sample_rate;
  frame_shift_ = frame_shift;
  fft_size_ = fft_size;
  window_size_ = window_size;
  band_bins_ = band_bins;
  // Bins 0 to band_bins and the half bins between them.
  line_points_ = 2 * band_bins + 1;
  thresholds_ = thresholds;
  min_f0_ = 1.76f;
  max_f0_ = 13.44f;
  // The step of one line point in units of 31.25 Hz. At 8000 Hz with an FFT of 256 it is 0.5, half
  // a bin of 31.25 Hz.
  unit_ = static_cast<float>(sample_rate * 0.000125 * 0.5 * (256.0 / fft_size));
  // The lowest F0 that a single window is trusted to resolve. A window of 200 samples at 8000 Hz
  // gives 2.64, about 82 Hz; longer windows lower it.
  resolution_limit_ = static_cast<float>(527.36 / window_size * sample_rate * 0.000125);
  if (!Allocate()) {
    Deinit();
    return kRefused;
  }
  BuildTables();
  // Must precede Reset, which does nothing while the detector is not ready.
  ready_ = true;
  Reset();
  return 0;
}

bool PitchDetect::Allocate() {
  const int bins = fft_size_ / 2 + 1;
  const int points = line_points_;
  const int peaks = points + 2;
  bool ok = MakePitch(centring_, band_bins_ + 1) && MakePitch(shift_, points) && MakePitch(copy_, 2 * bins) &&
            MakePitch(spectrum_, bins) && MakePitch(line_, points) && MakePitch(previous_, points) &&
            MakePitch(combined_, points) && MakePitch(power_, points) && MakePitch(positions_, peaks) &&
            MakePitch(refined_, peaks) && MakePitch(magnitudes_, peaks) && MakePitch(peaks_, peaks) &&
            MakePitch(levels_, peaks) && MakePitch(saved_[kLong].peaks, peaks) &&
            MakePitch(saved_[kShort].peaks, peaks) && MakePitch(candidates_, kMerge) &&
            MakePitch(merged_, kMerge) && MakePitch(fresh_, kFresh) && MakePitch(scratch_, kMerge) &&
            MakePitch(runs_, 2 * kMerge) && MakePitch(intervals_, kIntervals);
  return ok;
}

void PitchDetect::Deinit() {
  ready_ = false;
  centring_.reset();
  shift_.reset();
  copy_.reset();
  spectrum_.reset();
  line_.reset();
  previous_.reset();
  combined_.reset();
  power_.reset();
  positions_.reset();
  refined_.reset();
  magnitudes_.reset();
  peaks_.reset();
  levels_.reset();
  for (SavedPeaks& s : saved_) {
    s.peaks.reset();
    s.count = 0;
  }
  candidates_.reset();
  merged_.reset();
  fresh_.reset();
  scratch_.reset();
  runs_.reset();
  intervals_.reset();
  candidate_count_ = merged_count_ = fresh_count_ = interval_count_ = 0;
}

// Tables that depend on the rate, the sizes and the emphasis coefficient; Init must have stored
// those before this runs.
void PitchDetect::BuildTables() {
  // The weight is 1 / |alpha - e^(j theta)|, which falls with frequency and is indexed in steps of
  // 15.625 Hz whatever the sample rate.
  const double alpha = (1.0 + thresholds_.emphasis_coefficient) / 2.0;
  for (int i = 0; i < kWeights; ++i) {
    const double theta = i * (8000.0 / sample_rate_) * kPi / 256.0;
    const double re = alpha - std::cos(theta);
    const double im = std::sin(theta);
    weights_[i] = static_cast<float>(1.0 / std::sqrt(re * re + im * im));
  }
  // The curve is steepest near 0 Hz, and entry 0 would be infinite with a coefficient of 1, so the
  // lowest entries are held at entry 6.
  for (int i = 0; i < 6; ++i) weights_[i] = weights_[6];

  const double two_n = 2.0 * fft_size_;
  // Interpolation weights for a point halfway between two bins, for the pair at distance m + 0.5.
  // They alternate in sign and shrink: about 0.637, then -0.212.
  for (int m = 0; m < kDirichlet; ++m) {
    const double x = (m + 0.5) * kPi;
    dirichlet_[m] = static_cast<float>(std::sin(x) / (two_n * std::sin(x / two_n)));
  }
  // Moves the time origin to the middle of the FFT frame, (N - 1) / 2 samples on. This removes the
  // fast phase turn between neighbouring bins that would upset interpolation.
  for (int k = 0; k <= band_bins_; ++k) {
    const double angle = k * kPi * (fft_size_ - 1.0) / fft_size_;
    centring_[k] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
  }
  // The phase of a delay by frame_shift_ samples. The index counts half bins, hence pi and not 2
  // pi in the angle.
  for (int k = 0; k < line_points_; ++k) {
    const double angle = k * kPi * static_cast<double>(frame_shift_) / fft_size_;
    shift_[k] = {static_cast<float>(std::cos(angle)), static_cast<float>(-std::sin(angle))};
  }
  // Reciprocals of the breakpoint ratios: a peak at f meets breakpoint j at F0 = f *
  // breakpoints_[j]. For f = 10 the first is 10 / 0.8145 = 12.28. The values fall as j grows, and
  // the searches depend on that.
  breakpoints_[0] = static_cast<float>(1.0 / 0.814453125);
  breakpoints_[1] = static_cast<float>(1.0 / 0.931640625);
  for (int k = 1; k <= 72; ++k) {
    breakpoints_[4 * k - 2] = static_cast<float>(1.0 / (k + 0.068359375));
    breakpoints_[4 * k - 1] = static_cast<float>(1.0 / (k + 0.185546875));
    breakpoints_[4 * k] = static_cast<float>(1.0 / (k + 0.814453125));
    breakpoints_[4 * k + 1] = static_cast<float>(1.0 / (k + 0.931640625));
  }
  for (int j = 0; j + 1 < kBreakpoints; ++j)
    inverse_spans_[j] = 1.0f / (breakpoints_[j] - breakpoints_[j + 1]);
}

void PitchDetect::SetInterval(float lo, float hi) {
  intervals_[0] = {lo, hi};
  interval_count_ = 1;
}

// Clearing previous_ makes the first two-frame search combine the new frame with silence instead
// of the end of older speech.
void PitchDetect::Reset() {
  if (!ready_) return;
  SetInterval(min_f0_, max_f0_);
  region_lo_ = min_f0_;
  region_hi_ = max_f0_;
  history_count_ = 0;
  previous_pitch_ = previous_confidence_ = 0;
  stable_count_ = 0;
  average_f0_ = 0;
  stable_region_count_ = 0;
  for (int i = 0; i < line_points_; ++i) previous_[i] = {0, 0};
  smooth_history_[0] = smooth_history_[1] = 0;
  f0_ = pitch_ = confidence_ = 0;
  saved_flag_ = false;
  candidate_count_ = 0;
  saved_[kLong].count = saved_[kShort].count = 0;
}

// Returns 0 in every case; a detector that is not ready or an FFT of another size shows up as an
// output of 0.
int PitchDetect::Compute_Pitch(FFTRanks* fft, float* out) {
  if (out) *out = 0;
  if (!ready_ || fft == nullptr || fft->work_buffer == nullptr ||
      fft->half_size != fft_size_ / 2)
    return 0;
  const int bins = fft_size_ / 2 + 1;
  fft->fft_copy(copy_.get(), bins);
  for (int k = 0; k < bins; ++k) spectrum_[k] = {copy_[2 * k], copy_[2 * k + 1]};
  for (int k = 0; k <= band_bins_; ++k) {
    const Complex x = spectrum_[k];
    const Complex e = centring_[k];
    spectrum_[k] = {x.re * e.re - x.im * e.im, x.re * e.im + x.im * e.re};
  }
  LineSpectrum();

  SearchKind recheck_kind = kLong;
  // A silent frame still becomes the previous one, since a later two-frame search joins directly
  // consecutive frames.
  if (IsSilent()) {
    for (int i = 0; i < line_points_; ++i) previous_[i] = line_[i];
    f0_ = pitch_ = confidence_ = 0;
  } else {
    // Copied first because the searches overwrite intervals_ while narrowing it.
    const float lo = intervals_[0].lo;
    const float hi = intervals_[0].hi;
    const float limit = resolution_limit_;
    saved_flag_ = false;
    if (hi <= limit) {
      Search(kLong, false);
    } else if (lo >= limit) {
      Search(kShort, false);
      recheck_kind = kShort;
    } else {
      // The short window resolves only the upper part; the lower part needs
      // two frames.
      SetInterval(limit, hi);
      // The previous line must survive this search: the two-frame search below still needs the
      // last frame and replaces it itself.
      if (Search(kShort, true)) {
        saved_flag_ = true;
        saved_f0_ = f0_;
        saved_score_ = confidence_;
      }
      SetInterval(lo, limit);
      // When the short search succeeded, ChooseBest of the long one weighs its result too. This
      // branch restores it when the long search found no peaks, and the check then has to use the
      // short window's peaks.
      if (!Search(kLong, false) && saved_flag_) {
        f0_ = saved_f0_;
        pitch_ = 256.0f / f0_;
        confidence_ = saved_score_;
        recheck_kind = kShort;
      }
    }
  }
  // Runs for silent frames as well, so that the previous pitch and the stability count are
  // cleared.
  Accept(recheck_kind);
  FindPitchAverageRegion();
  if (out) *out = pitch_;
  return 0;
}

void PitchDetect::LineSpectrum() {
  const int half = fft_size_ / 2;
  const Complex* x = spectrum_.get();
  // Bins outside 0..N/2 by the symmetry of a centred real spectrum.
  auto at = [&](int j) -> Complex {
    if (j < 0) return {x[-j].re, -x[-j].im};
    if (j > half) return {-x[fft_size_ - j].re, x[fft_size_ - j].im};
    return x[j];
  };
  for (int k = 0; k <= band_bins_; ++k) line_[2 * k] = x[k];
  for (int k = 0; k < band_bins_; ++k) {
    float re = 0, im = 0;
    // Each term pairs the bins m + 0.5 to the left and right of the half bin, which share one
    // weight.
    for (int m = 0; m < kDirichlet; ++m) {
      const Complex a = at(k - m);
      const Complex b = at(k + m + 1);
      re += dirichlet_[m] * (a.re + b.re);
      im += dirichlet_[m] * (a.im + b.im);
    }
    line_[2 * k + 1] = {re, im};
  }
}

// The sum covers half the spectrum, hence the factor 2. With an unscaled transform, Parseval's
// relation makes this a mean square below about 1 per window sample.
bool PitchDetect::IsSilent() const {
  double sum = 0;
  for (int k = 0; k <= fft_size_ / 2; ++k)
    sum += static_cast<double>(spectrum_[k].re) * spectrum_[k].re +
           static_cast<double>(spectrum_[k].im) * spectrum_[k].im;
  return 2.0 * sum < static_cast<double>(fft_size_) * window_size_;
}

bool PitchDetect::Search(SearchKind kind, bool keep_previous) {
  const Complex* line = line_.get();
  if (kind == kShort) {
    ++short_searches_;
    if (!keep_previous)
      for (int i = 0; i < line_points_; ++i) previous_[i] = line_[i];
  } else {
    ++long_searches_;
    // Two consecutive frames as one window: this frame delayed by the
    // shift plus the previous one.
    for (int i = 0; i < line_points_; ++i) {
      // previous_[i] is read into p before this frame replaces it, so one pass does both jobs.
      const Complex l = line_[i];
      const Complex s = shift_[i];
      const Complex p = previous_[i];
      combined_[i] = {l.re * s.re - l.im * s.im + p.re, l.re * s.im + l.im * s.re + p.im};
      previous_[i] = l;
    }
    line = combined_.get();
  }
  const int count = PickPeaks(line);
  return FindPitch(kind, count);
}

// Finds the maxima of the power, refines them to fractions of a line point and leaves positions
// counted from 0 in positions_, with their amplitudes in magnitudes_. Returns their number.
int PitchDetect::PickPeaks(const Complex* line) {
  const int n = line_points_;
  const int last = n - 1;
  float* q = power_.get();
  for (int i = 0; i < n; ++i) q[i] = line[i].re * line[i].re + line[i].im * line[i].im;

  // Local maxima, as positions counted from 1.
  float* pos = positions_.get();
  int count = 0;
  if (q[1] <= q[0]) pos[count++] = 1;
  for (int i = 1; i < last; ++i) {
    // One side may be equal, so a flat top of two points lists both of its ends; the crossing step
    // below joins them.
    if ((q[i - 1] <= q[i] && q[i + 1] < q[i]) || (q[i - 1] < q[i] && q[i + 1] <= q[i]))
      pos[count++] = static_cast<float>(i + 1);
  }
  if (q[last - 1] <= q[last]) pos[count++] = static_cast<float>(n);
  if (count > 0 && pos[0] >= 4) {
    for (int i = count; i > 0; --i) pos[i] = pos[i - 1];
    pos[0] = 1;
    ++count;
  }
  if (count > 0 && pos[count - 1] < n - 4) pos[count++] = static_cast<float>(n);

  // Parabolic refinement; flat or empty peaks are dropped.
  float* refined = refined_.get();
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    const int index = static_cast<int>(pos[i]) - 1;
    const float centre = q[index];
    // At either end of the line the missing neighbour takes the value of the centre.
    const float left = index > 0 ? q[index - 1] : centre;
    const float right = index < last ? q[index + 1] : centre;
    const float d = 2 * right + 2 * left - 4 * centre;
    // t is the vertex of the parabola through the three points, as an offset from the centre.
    // Powers 2, 4, 3 give d = -6 and t = 1/6. o is the same offset mapped from -1..1 to 0..1.
    const float t = d != 0 ? -(right - left) / d : 0.0f;
    const float v = t * (right - left) * 0.25f + centre;
    float o = 0;
    float best = left;
    if (left <= v) {
      best = v;
      o = (t + 1) / 2;
    }
    if (best <= centre) {
      best = centre;
      o = 0.5f;
    }
    if (best <= right) o = 1;
    if (!(centre > 0 && 2 * centre - left - right > 0)) continue;
    refined[kept++] = static_cast<float>(index) + 2 * (o - 0.5f);
  }
  // A maximum on the first point refines to -0.5, as its left neighbour is a copy of itself.
  if (kept > 0 && refined[0] < 0) refined[0] = 0;

  // Positions that crossed their neighbour meet halfway.
  int merged = 0;
  int i = 0;
  while (i < kept - 1) {
    // For powers 1, 3, 3, 1 at points 10 to 13, points 11 and 12 both refine to 11.5 and become
    // one position here.
    if (refined[i + 1] <= refined[i]) {
      pos[merged++] = (refined[i] + refined[i + 1]) / 2;
      i += 2;
    } else {
      pos[merged++] = refined[i];
      i += 1;
    }
  }
  // The final position has no right neighbour to compare with, so it is checked against the last
  // one written and averaged with it if they crossed.
  if (i == kept - 1) {
    if (merged == 0 || refined[i] > pos[merged - 1])
      pos[merged++] = refined[i];
    else
      pos[merged - 1] = (pos[merged - 1] + refined[i]) / 2;
  }
  int end = merged;
  while (end > 0 && pos[end - 1] >= static_cast<float>(last)) --end;
  // Everything at or past the last point becomes a single position on it.
  if (end < merged) {
    pos[end] = static_cast<float>(last);
    merged = end + 1;
  }

  // Complex amplitude at each position, between its two line points.
  for (int k = 0; k < merged; ++k) {
    float p = pos[k];
    if (!(p >= 0)) p = 0;
    if (p > static_cast<float>(last)) p = static_cast<float>(last);
    pos[k] = p;
    const int i0 = static_cast<int>(p);
    Complex a;
    // Keeps the interpolation from reading beyond the last line point.
    if (i0 >= last) {
      a = line[last];
    } else {
      const float frac = p - static_cast<float>(i0);
      a = {line[i0].re + (line[i0 + 1].re - line[i0].re) * frac,
           line[i0].im + (line[i0 + 1].im - line[i0].im) * frac};
    }
    // Interpolating the complex values and taking the magnitude afterwards takes account of the
    // phase between the two points.
    magnitudes_[k] = std::sqrt(a.re * a.re + a.im * a.im);
  }
  return merged;
}

// Turns positions into weighted peaks whose amplitudes add up to 1, and returns how many remain. A
// copy from before the selection goes to saved_ for Recheck.
int PitchDetect::CollectPeaks(SearchKind kind, int position_count) {
  const float* pos = positions_.get();
  Peak* peaks = peaks_.get();
  int start = 0;
  // A peak below this is under 0.8145 times even the lowest F0, so it can support no candidate.
  const float lowest = min_f0_ * static_cast<float>(kFirstRatio);
  while (start < position_count && unit_ * pos[start] <= lowest) ++start;
  int count = 0;
  for (int i = start; i < position_count; ++i) {
    const float f = unit_ * pos[i];
    // Rounds to the nearest step of the weight table: f = 10 uses entry 20.
    const int w = TruncPitchInRange(2.0 * f + 0.5, 0, kWeights - 1);
    peaks[count++] = {f, magnitudes_[i] * weights_[w]};
  }

  // Keep the upper bands from outweighing the first.
  float m1 = 0, m2 = 0, m3 = 0;
  for (int i = 0; i < count; ++i) {
    const Peak& p = peaks[i];
    if (p.f <= kBand1)
      m1 = std::max(m1, p.a);
    else if (p.f <= kBand2)
      m2 = std::max(m2, p.a);
    else
      m3 = std::max(m3, p.a);
  }
  // With m1 = 100 and m2 = 130 the cap is 65 and the strongest peak of the band comes down to
  // exactly that. m2 is above 0 here, so the division is defined even when m1 is 0.
  if (0.65f * m1 < m2) {
    const float cap = 0.65f * m1;
    for (int i = 0; i < count; ++i)
      if (peaks[i].f > kBand1 && peaks[i].f <= kBand2 && peaks[i].a > cap) peaks[i].a *= cap / m2;
  }
  if (0.45f * m1 < m3) {
    const float cap = 0.45f * m1;
    for (int i = 0; i < count; ++i)
      if (peaks[i].f > kBand2 && peaks[i].a > cap) peaks[i].a *= cap / m3;
  }

  // Kept separately for each window kind, because one frame may run both searches and Recheck
  // needs the peaks of the one that won.
  SavedPeaks& saved = saved_[kind];
  saved.count = count;
  // Stays 0 with 8 peaks or fewer; Recheck leaves such frames alone.
  saved.last_level = 0;
  saved.largest = 0;
  for (int i = 0; i < count; ++i) {
    saved.peaks[i] = peaks[i];
    saved.largest = std::max(saved.largest, peaks[i].a);
  }

  if (count > 8) {
    // Distinct levels from the top until they hold 95 % of the total.
    float* levels = levels_.get();
    double total = 0;
    for (int i = 0; i < count; ++i) {
      levels[i] = peaks[i].a;
      total += peaks[i].a;
    }
    std::sort(levels, levels + count, [](float a, float b) { return a > b; });
    const int distinct = static_cast<int>(std::unique(levels, levels + count) - levels);
    double sum = 0;
    int taken = 0;
    float last = 0;
    for (int i = 0; i < distinct; ++i) {
      sum += levels[i];
      ++taken;
      last = levels[i];
      if (sum > 0.95 * total || taken == 8) break;
    }
    // After eight levels the cut is scaled by the configured factor; if 95 % was reached earlier,
    // the last level itself is the cut.
    const float cut = taken == 8 ? last * thresholds_.level_cut_factor : last;
    saved.last_level = last;
    saved.largest = distinct > 0 ? levels[0] : 0;
    int kept = 0;
    for (int i = 0; i < count; ++i)
      if (peaks[i].a > cut) peaks[kept++] = peaks[i];
    count = kept;
  }

  double sum = 0;
  for (int i = 0; i < count; ++i) sum += peaks[i].a;
  if (!(sum > 0)) return 0;
  // Because the weights add up to 1 and a harmonic weight is meant as a fraction of a peak, scores
  // can be compared with fixed thresholds.
  for (int i = 0; i < count; ++i) peaks[i].a = static_cast<float>(peaks[i].a / sum);
  return count;
}

bool PitchDetect::FindPitch(SearchKind kind, int position_count) {
  const int count = CollectPeaks(kind, position_count);
  // Cleared before any return, so a failed search leaves no result of an earlier one;
  // Compute_Pitch saves the short result first for this reason.
  f0_ = pitch_ = confidence_ = 0;
  if (count == 0) return false;
  ScoreCandidates(count);
  return ChooseBest();
}

// How well a peak at f fits as a harmonic of f0. With f = 20 and f0 = 10 the ratio is 2, q is
// 1.186, and its fraction 0.186 lies on the flat top, so the weight is 1. With f0 = 8.5 the ratio
// 2.353 falls in the gap and gives 0.
float PitchDetect::Harmonic(float f, float inverse_f, float f0) const {
  if (!(f0 > 0) || !(f > 0)) return 0;
  const double q = static_cast<double>(f) / f0 - kFirstRatio;
  // Below the first breakpoint, or beyond the table.
  if (!(q >= 0) || q >= kBreakpoints / 4 + 1) return 0;
  const int period = static_cast<int>(q);
  const double frac = q - period;
  const int base = 4 * period;
  int j;
  if (frac < kSegment1) {
    j = base;  // rising towards the harmonic
  } else if (frac < kSegment2) {
    return base + 2 < kBreakpoints ? 1.0f : 0.0f;
  } else if (frac < kSegment3) {
    j = base + 2;  // falling away from it
  } else {
    return 0.0f;
  }
  if (j + 1 >= kBreakpoints) return 0;
  // Linear in f0 between the breakpoints f H[j] (the larger f0) and
  // f H[j + 1]; breakpoint j weighs breakpoint_weights_[(j + 3) % 4].
  const float v_hi = breakpoint_weights_[(j + 3) % 4];
  const float v_lo = breakpoint_weights_[(j + 4) % 4];
  // Linear in f0, not in the ratio, which keeps the summed score piecewise linear between stored
  // points. The clamp absorbs rounding at the ends of a segment.
  const double t = std::clamp(
      (static_cast<double>(f0) * inverse_f - breakpoints_[j + 1]) * inverse_spans_[j], 0.0, 1.0);
  return static_cast<float>(v_lo + (v_hi - v_lo) * t);
}

// A binary search; when even the largest breakpoint is not above lo, the result -1 makes the
// caller's loop empty.
int PitchDetect::FirstBreakpointAbove(float f, float lo) const {
  // breakpoints_ falls with j: the largest j with f H[j] > lo, or -1.
  int low = 0, high = kBreakpoints;  // answer + 1 lies in [low, high]
  while (low < high) {
    const int mid = (low + high) / 2;
    if (f * breakpoints_[mid] > lo)
      low = mid + 1;
    else
      high = mid;
  }
  return low - 1;
}

// The score at f0 of the peaks added so far, interpolated between neighbours and held constant
// outside the list. The cursor moves forward, so calls that share one must come with f0 not
// decreasing.
float PitchDetect::ExistingScore(float f0, int* cursor) const {
  const int n = candidate_count_;
  if (n == 0) return 0;
  const Point* c = candidates_.get();
  int i = *cursor;
  while (i < n && c[i].f0 < f0) ++i;
  *cursor = i;
  if (i < n && c[i].f0 == f0) return c[i].score;
  if (i == 0) return c[0].score;
  if (i == n) return c[n - 1].score;
  const Point& a = c[i - 1];
  const Point& b = c[i];
  return a.score + (b.score - a.score) * (f0 - a.f0) / (b.f0 - a.f0);
}

bool PitchDetect::NearExisting(float f0, int* cursor) const {
  const int n = candidate_count_;
  if (n == 0) return false;
  const Point* c = candidates_.get();
  int i = *cursor;
  while (i < n && c[i].f0 < f0) ++i;
  *cursor = i;
  // A reach of 0.0006 f0^2 is about the same step in period everywhere, 256 * 0.0006 = 0.15
  // samples at 8000 Hz. At f0 = 10 it is 0.06.
  const float reach = 0.0006f * f0 * f0;
  if (i < n && c[i].f0 - f0 < reach) return true;
  if (i > 0 && f0 - c[i - 1].f0 < reach) return true;
  return false;
}

// Adds one peak's harmonic weights to the score function. Since that function is linear between
// breakpoints, its values at the points are enough to describe it. Returns false when no F0 can
// still reach the threshold.
bool PitchDetect::AddPeak(const Peak& peak, float remaining) {
  const float f = peak.f;
  const float a = peak.a;

  // New points: the interval ends and the breakpoints inside, each with
  // the existing scores added.
  const float inverse_f = 1.0f / f;
  fresh_count_ = 0;
  // Separate cursors, because breakpoints skipped as near ones move the first and not the second.
  int near_cursor = 0;
  int score_cursor = 0;
  auto add = [&](float f0) {
    if (fresh_count_ >= kFresh) return;
    // This must run before the old points are updated below, or the peak would be counted twice in
    // the interpolated part.
    fresh_[fresh_count_++] = {f0, a * Harmonic(f, inverse_f, f0) + ExistingScore(f0, &score_cursor)};
  };
  for (int k = 0; k < interval_count_; ++k) {
    const float lo = intervals_[k].lo;
    const float hi = intervals_[k].hi;
    // Neighbouring intervals may share an end, which is added once.
    if (k == 0 || lo != intervals_[k - 1].hi) add(lo);
    // Breakpoints inside, from the smallest f0 up.
    for (int j = FirstBreakpointAbove(f, lo); j >= 0; --j) {
      const float b = f * breakpoints_[j];
      if (b >= hi) break;
      if (NearExisting(b, &near_cursor)) continue;
      add(b);
    }
    add(hi);
  }
  // The new function at the existing points.
  Point* c = candidates_.get();
  // With the first peak there are no old points, and the new ones make up the whole list.
  for (int i = 0; i < candidate_count_; ++i) c[i].score += a * Harmonic(f, inverse_f, c[i].f0);

  // Merge by f0, new points first at equal f0.
  Point* m = merged_.get();
  int count = 0, i = 0, j = 0;
  while (i < fresh_count_ || j < candidate_count_) {
    if (j >= candidate_count_ || (i < fresh_count_ && fresh_[i].f0 <= c[j].f0))
      m[count++] = fresh_[i++];
    else
      m[count++] = c[j++];
  }
  merged_count_ = count;
  // Brings the list back to its capacity, so the next peak's points fit in merged_ again.
  TrimPoints(m, &merged_count_, kCandidates);
  float best = 0;
  for (int k = 0; k < merged_count_; ++k) best = std::max(best, m[k].score);
  return Sift(remaining, best);
}

// Keeps the best capacity points in their F0 order. With scores 5, 4, 4, 4 and capacity 3, the
// threshold is 4, one point is above it and the first two ties stay.
void PitchDetect::TrimPoints(Point* list, int* count, int capacity) {
  const int n = *count;
  if (n <= capacity) return;
  float* s = scratch_.get();
  for (int i = 0; i < n; ++i) s[i] = list[i].score;
  // The capacity-th best score; ties at it are kept from low f0 up.
  std::nth_element(s, s + (n - capacity), s + n);
  const float threshold = s[n - capacity];
  int above = 0;
  for (int i = 0; i < n; ++i)
    if (list[i].score > threshold) ++above;
  int ties = capacity - above;
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    if (list[i].score > threshold || (list[i].score == threshold && ties-- > 0))
      list[kept++] = list[i];
  }
  *count = kept;
}

// Drops points that cannot win any more. remaining is the weight of the peaks still to come, so
// score + remaining is the most a point can reach; done is the weight already used.
bool PitchDetect::Sift(float remaining, float best) {
  Point* m = merged_.get();
  const int n = merged_count_;
  const float done = 1.0f - remaining;
  // With done = 0.5 and best = 0.45 the threshold is 0.9 - 0.25 = 0.65, so points scoring 0.15 or
  // more survive.
  float threshold = done > 0 ? best / done - 0.25f : 0.6f;
  if (!(threshold >= 0.6f)) threshold = 0.6f;

  // Runs of surviving points.
  int* runs = runs_.get();
  int run_count = 0;
  for (int i = 0; i < n;) {
    if (m[i].score + remaining < threshold) {
      ++i;
      continue;
    }
    int e = i;
    while (e + 1 < n && m[e + 1].score + remaining >= threshold) ++e;
    runs[2 * run_count] = i;
    runs[2 * run_count + 1] = e;
    ++run_count;
    i = e + 1;
  }
  if (run_count == 0) {
    // Nothing survives: the merged list is the result.
    std::swap(candidates_, merged_);
    candidate_count_ = merged_count_;
    return false;
  }

  // Too many intervals: the runs with the lowest peaks go.
  float floor_score = -INFINITY;
  int floor_ties = 0;
  if (run_count > kIntervals) {
    float* s = scratch_.get();
    for (int r = 0; r < run_count; ++r) {
      float top = m[runs[2 * r]].score;
      for (int k = runs[2 * r]; k <= runs[2 * r + 1]; ++k) top = std::max(top, m[k].score);
      s[r] = top;
    }
    // Runs are separated by at least one dropped point, so two values per run fit in scratch_. The
    // first half stays in run order for the loop below; the second is the one reordered.
    float* order = s + run_count;
    std::copy(s, s + run_count, order);
    std::nth_element(order, order + (run_count - kIntervals), order + run_count);
    floor_score = order[run_count - kIntervals];
    int above = 0;
    for (int r = 0; r < run_count; ++r)
      if (s[r] > floor_score) ++above;
    floor_ties = kIntervals - above;
  }

  // Each run with its neighbours becomes an interval; its points the new
  // list (compacted in place, a shared neighbour once).
  int written = 0;
  int last_taken = -1;
  interval_count_ = 0;
  for (int r = 0; r < run_count; ++r) {
    if (run_count > kIntervals) {
      const float top = scratch_[r];
      if (top < floor_score || (top == floor_score && floor_ties-- <= 0)) continue;
    }
    // The neighbours are included because the score may cross the threshold between a surviving
    // point and a dropped one.
    const int from = runs[2 * r] > 0 ? runs[2 * r] - 1 : runs[2 * r];
    const int to = runs[2 * r + 1] < n - 1 ? runs[2 * r + 1] + 1 : runs[2 * r + 1];
    intervals_[interval_count_++] = {m[from].f0, m[to].f0};
    // written does not get ahead of k, so compacting in place overwrites no point that is still to
    // be read.
    for (int k = std::max(from, last_taken + 1); k <= to; ++k) m[written++] = m[k];
    last_taken = to;
  }
  std::swap(candidates_, merged_);
  candidate_count_ = written;
  return true;
}

void PitchDetect::ScoreCandidates(int peak_count) {
  Peak* peaks = peaks_.get();
  // Strongest first makes remaining fall quickly, which lets Sift discard candidates early. The
  // weight of peaks beyond kScoredPeaks stays in remaining.
  std::sort(peaks, peaks + peak_count, [](const Peak& x, const Peak& y) { return x.a > y.a; });
  candidate_count_ = 0;
  float remaining = 1.0f;
  const int scored = std::min(peak_count, kScoredPeaks);
  for (int i = 0; i < scored; ++i) {
    remaining -= peaks[i].a;
    if (!AddPeak(peaks[i], remaining)) break;
  }
}

bool PitchDetect::ChooseBest() {
  const Point* c = candidates_.get();
  const int n = candidate_count_;
  maxima_count_ = 0;
  // The single-window result competes first, ahead of the candidates of the two-frame search.
  if (saved_flag_) maxima_[maxima_count_++] = {saved_f0_, saved_score_};
  int listed = 0;
  // Goes from high F0 to low, which the comparison below relies on.
  for (int i = n - 1; i >= 0 && listed < kMaxima; --i) {
    bool peak;
    if (n == 1)
      peak = true;
    else if (i == n - 1)
      peak = c[i].score >= c[i - 1].score;
    else if (i == 0)
      peak = c[0].score > c[1].score;
    else
      peak = c[i - 1].score <= c[i].score && c[i].score > c[i + 1].score;
    if (!peak) continue;
    maxima_[maxima_count_++] = c[i];
    ++listed;
  }
  if (maxima_count_ == 0) return false;

  Point best = maxima_[0];
  for (int k = 1; k < maxima_count_; ++k) {
    const Point& p = maxima_[k];
    // Half the true F0 also fits the harmonics, so a much lower candidate must win by the margin,
    // while one close by needs just a better score. With the best at 8, 7 is close (1.17 * 7 =
    // 8.19) and 4 is not (4.68).
    if (p.score > best.score + thresholds_.best_score_margin ||
        (best.f0 < 1.17f * p.f0 && p.score > best.score))
      best = p;
  }
  // Near a steady previous pitch, stay with it unless clearly worse.
  if (previous_pitch_ != 0 && stable_count_ >= 6) {
    const float previous_f0 = 256.0f / previous_pitch_;
    const Point* held = nullptr;
    for (int k = 0; k < maxima_count_; ++k) {
      const Point& p = maxima_[k];
      if (std::fabs(p.f0 - previous_f0) < 0.17f * previous_f0 &&
          (held == nullptr || p.score > held->score))
        held = &p;
    }
    if (held != nullptr && held->score > best.score - thresholds_.continuity_margin) best = *held;
  }
  if (!(best.f0 > 0)) return false;
  f0_ = best.f0;
  pitch_ = 256.0f / f0_;
  confidence_ = best.score;
  return true;
}

// Scores the chosen F0 again over the saved peaks, including weaker ones that the search cut off.
// Returns the old confidence when there were few peaks or the weakest level taken was small beside
// the largest.
float PitchDetect::Recheck(SearchKind kind, float f0, float confidence) const {
  const SavedPeaks& saved = saved_[kind];
  if (saved.count < 9 || saved.last_level < thresholds_.recheck_level_ratio * saved.largest)
    return confidence;
  const float keep = thresholds_.recheck_keep_factor * saved.last_level;
  double total = 0;
  for (int i = 0; i < saved.count; ++i)
    if (saved.peaks[i].a > keep) total += saved.peaks[i].a;
  if (!(total > 0) || !(f0 > 0)) return confidence;
  double sum = 0;
  for (int i = 0; i < saved.count; ++i) {
    const Peak& p = saved.peaks[i];
    if (!(p.a > keep)) continue;
    const double ratio = static_cast<double>(p.f) / f0;
    // Distance to the nearest harmonic: a ratio of 2.1 gives 0.1 and a weight of (0.1855 - 0.1) *
    // 8.533 = 0.73.
    const double d = std::fabs(ratio - std::floor(ratio + 0.5));
    double t;
    if (d <= kInner)
      t = 1.0;
    else if (d < kOuter)
      t = (kOuter - d) * kRecheckSlope;
    else
      t = 0.0;
    sum += p.a / total * t;
  }
  return static_cast<float>(sum);
}

// Decides whether the frame is voiced and records it as the previous one. The recheck can lower
// the confidence, so the threshold is tested a second time.
void PitchDetect::Accept(SearchKind recheck_kind) {
  if (pitch_ != 0) {
    bool confident = false;
    if (confidence_ > thresholds_.voicing_threshold) {
      confidence_ = Recheck(recheck_kind, f0_, confidence_);
      confident = confidence_ > thresholds_.voicing_threshold;
    }
    // Within a factor of 1.18 in both directions; false after an unvoiced frame, whose pitch is 0.
    const bool near = previous_pitch_ < 1.18f * pitch_ && pitch_ < 1.18f * previous_pitch_;
    // A weak frame survives next to a confident one of similar pitch, but it restarts the
    // stability count. Its own confidence is what the next frame will be judged by.
    if (confident ||
        (previous_confidence_ > thresholds_.previous_confidence_threshold && near)) {
      stable_count_ = confident && near ? stable_count_ + 1 : 0;
    } else {
      f0_ = pitch_ = confidence_ = 0;
      stable_count_ = 0;
    }
  }
  if (pitch_ == 0) stable_count_ = 0;
  previous_confidence_ = confidence_;
  previous_pitch_ = pitch_;
}

// True when this F0 agrees with a history that was already full, so kHistory earlier frames are
// needed. An unvoiced frame, a jump or a weak earlier score empties the history.
bool PitchDetect::StabilityCheck(float f0, float confidence) {
  if (f0 == 0) {
    history_count_ = 0;
    return false;
  }
  if (history_count_ == 0) {
    history_[0] = {f0, confidence};
    history_count_ = 1;
    return false;
  }
  float largest = history_[0].f0, smallest = history_[0].f0, weakest = history_[0].score;
  for (int i = 1; i < history_count_; ++i) {
    largest = std::max(largest, history_[i].f0);
    smallest = std::min(smallest, history_[i].f0);
    weakest = std::min(weakest, history_[i].score);
  }
  if (f0 <= 0.8333f * largest || f0 >= 1.2f * smallest || weakest < 0.9f) {
    history_count_ = 0;
    return false;
  }
  const bool passed = history_count_ == kHistory;
  const int keep = std::min(history_count_, kHistory - 1);
  // Shifts from the end so that the newest entry goes to index 0 and the oldest falls out of a
  // full history.
  for (int i = keep; i > 0; --i) history_[i] = history_[i - 1];
  history_[0] = {f0, confidence};
  history_count_ = keep + 1;
  return passed;
}

void PitchDetect::FindPitchAverageRegion() {
  bool passed = false;
  if (pitch_ == 0) {
    history_count_ = 0;
  } else if (StabilityCheck(f0_, confidence_)) {
    passed = true;
    // A stable F0 of 6 narrows the next search to about 5.0 to 7.2.
    region_lo_ = 0.8333f * f0_;
    region_hi_ = 1.2f * f0_;
    ++stable_region_count_;
    // The first stable value starts the average; later ones move it by 5 %.
    average_f0_ = average_f0_ == 0 ? f0_ : kAverageWeight * f0_ + 0.95f * average_f0_;
  }
  if (!passed) {
    // Without a usable long-term average the region widens every frame, so a search that lost the
    // voice finds its way back to the full range. The average counts after 21 stable frames and
    // when the setting asks for it.
    if (average_f0_ == 0 || stable_region_count_ < 21 || thresholds_.use_average_region != 1) {
      region_lo_ *= 0.93f;
      region_hi_ *= 1.26f;
    } else {
      region_lo_ = 0.43f * average_f0_;
      region_hi_ = 1.9f * average_f0_;
    }
  }
  float lo = std::max(min_f0_, region_lo_);
  float hi = std::min(max_f0_, region_hi_);
  // The limits may leave nothing between them; the full range is then searched.
  if (!(lo < hi)) {
    lo = min_f0_;
    hi = max_f0_;
  }
  SetInterval(lo, hi);
}

// Removes voiced spots of one or two frames that have two unvoiced frames on each side, in place.
// 0 0 5 0 0 loses its 5 in the first pass, 0 0 5 6 0 0 both values in the second.
int PitchDetect::Smooth_Pitch_Block(float* track, int n) {
  if (track == nullptr || n <= 0) return 0;
  const float h0 = smooth_history_[0];
  const float h1 = smooth_history_[1];
  // Value at j, the two before index 0 from the previous block.
  auto at = [&](int j) { return j == -2 ? h0 : j == -1 ? h1 : track[j]; };
  // Stops where j + 2 is the last frame, since the frames after the block are not known yet.
  for (int j = 0; j <= n - 3; ++j)
    if (at(j - 2) == 0 && at(j - 1) == 0 && at(j + 1) == 0 && at(j + 2) == 0) track[j] = 0;
  for (int j = 0; j <= n - 4; ++j)
    if (at(j - 2) == 0 && at(j - 1) == 0 && at(j + 2) == 0 && at(j + 3) == 0)
      track[j] = track[j + 1] = 0;
  // The next block sees the smoothed values. A block of one frame has to keep the newer of the two
  // old ones.
  if (n >= 2) {
    smooth_history_[0] = track[n - 2];
    smooth_history_[1] = track[n - 1];
  } else {
    smooth_history_[0] = h1;
    smooth_history_[1] = track[0];
  }
  return 0;
}
