// Mel filter layout of the log-FFT analysis: which filter each FFT bin
// feeds and with what weight.
#include <algorithm>
#include <cmath>

#include "frontend/log_fft.h"

namespace {

// trunc(v) limited to [lo, hi]; NaN gives lo.
int TruncInRange(double v, int lo, int hi) {
  if (!(v > lo)) return lo;
  if (!(v < hi)) return hi;
  return static_cast<int>(v);
}

double HzToMel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }

}  // namespace

double LogFFTAnalysis::Mel(double bin) const {
  return 2595.0 * std::log10(1.0 + bin * mel_factor_);
}

void LogFFTAnalysis::BuildDefaultLayout() {
  const int n = options_.fft_size;
  const int half = n / 2;
  const double r = options_.mel_rescale;
  const int f = filters_;
  lo_ = 0;
  hi_ = std::min(TruncInRange(n * 0.5 * r, 0, half), half);
  magnitudes_ = hi_;

  const double top = Mel(TruncInRange(r * (half + 1), INT32_MIN + 1, INT32_MAX));
  for (int i = 0; i <= f; ++i) edges_[i + 1] = top * (i + 1) / (f + 1);
  edges_[0] = 0.0;

  // Filters whose centre lies below the Nyquist frequency.
  const double nyquist = Mel(TruncInRange(0.5 * (n - 1), 0, half));
  int used;
  if (f == 0 || Edge(0) >= nyquist) {
    used = 0;
  } else {
    used = 1;
    while (used < f && !(Edge(used) >= nyquist)) ++used;
  }
  if (options_.n_filters_max < f && options_.n_filters_max < used) used = options_.n_filters_max;
  used_ = used;
  AssignBins(0.0);
}

void LogFFTAnalysis::BuildAdjustedLayout() {
  const int n = options_.fft_size;
  const int half = n / 2;
  const double fs = host_.sample_rate;
  const double r = options_.mel_rescale;
  const double lower = options_.lower_cutoff;
  const double upper = options_.upper_cutoff;
  const int f = filters_;

  int hi = std::min(TruncInRange((upper / fs * n + 0.5) * r, 0, half), half);
  int lo = TruncInRange(lower / fs * n * r, 0, half);
  double low_mel, high_mel;
  if (options_.vtln_warp == 0) {
    low_mel = Mel(lo);
    high_mel = Mel(hi);
  } else {
    // The band follows the cut-off frequencies themselves, widened by a
    // bin and a half where there is room.
    const double d = 1.5 * fs / n;
    const double d_low = lower < d ? 0.0 : d;
    const double d_high = upper + d > fs / 2 ? 0.0 : d;
    low_mel = HzToMel(lower - d_low);
    high_mel = HzToMel(upper + d_high);
    lo = 0;
    while (lo < half && Mel(lo) < low_mel) ++lo;
    const double unwarped = fs / (n * 700.0);
    hi = lo;
    while (hi < half && Mel(hi) < high_mel &&
           2595.0 * std::log10(1.0 + hi * unwarped) < high_mel)
      ++hi;
  }
  lo_ = lo;
  hi_ = std::max(lo, hi);
  magnitudes_ = std::max(std::min(TruncInRange(n * 0.5 * r, 0, half), half), hi_);
  for (int i = 0; i <= f; ++i) edges_[i + 1] = (high_mel - low_mel) * (i + 1) / (f + 1) + low_mel;
  edges_[0] = low_mel;
  used_ = f;
  AssignBins(low_mel);
}

void LogFFTAnalysis::AssignBins(double lower_edge) {
  const int half = options_.fft_size / 2;
  const int f = filters_;
  edges_[0] = lower_edge;
  for (int k = 0; k <= half; ++k) {
    filter_of_[k] = -1;
    weight_of_[k] = 0.0f;
  }
  for (int k = lo_; k < hi_; ++k) {
    const double mel = Mel(k);
    // Largest j with edge j below the bin; an equal edge is not passed.
    int j = -1;
    while (j < f && Edge(j + 1) < mel) ++j;
    if (j >= f || !std::isfinite(mel)) {
      // Beyond the last filter: feeds nothing.
      filter_of_[k] = static_cast<int16_t>(f);
      continue;
    }
    const double span = Edge(j + 1) - Edge(j);
    const double w = span > 0 ? (Edge(j + 1) - mel) / span : 1.0;
    filter_of_[k] = static_cast<int16_t>(j);
    weight_of_[k] = static_cast<float>(w);
  }
}
