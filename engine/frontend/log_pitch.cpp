/*
 * Turns a speech frame, or a ready-made F0 track, into a smoothed log-pitch deviation. A frame
 * passes an energy gate and a voicing test, then an autocorrelation search between min_lag and
 * max_lag. The outcome goes to Voiced or Unvoiced, which set the deviation and move the log F0
 * bounds; SetLags turns those bounds into the next frame's lags, and Smooth filters the deviation
 * into previous_output. That field carries the output from frame to frame, so frames must come in
 * order, after init.
 */
#include "frontend/log_pitch.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace {

// trunc(v) limited to [lo, hi] (lo <= hi); NaN gives lo.
int32_t TruncLogPitchInRange(double v, int32_t lo, int32_t hi) {
  // Both tests are negated so that NaN leaves here: casting a NaN or an out-of-range double to
  // int32_t is undefined.
  if (!(v > lo)) return lo;
  if (!(v < hi)) return hi;
  return static_cast<int32_t>(v);
}

void StoreLeFloat(unsigned char* p, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Shifting fixes the byte order whatever the host's, so a saved block reads the same on another
  // machine.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(bits >> (8 * i));
}

float LoadLeFloat(const unsigned char* p) {
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(p[i]) << (8 * i);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

int LogPitch::init(float rate, int dither_flag) {
  sample_rate = rate;
  dither = dither_flag;
  energy_floor = 30.0f;
  strong_correlation = 0.7f;
  weak_correlation = 0.3f;
  peak_correlation = 0.4f;
  high_crossing_rate = 0.7f;
  low_crossing_rate = 0.3f;
  last_log_f0 = 0.0f;
  deviation = 0.0f;
  previous_output = 0.0f;
  mean_log_f0 = static_cast<float>(std::log10(160.0));
  // About 0.366, the share of the old output that Smooth keeps.
  output_smoothing = static_cast<float>(std::exp(-0.32 * std::numbers::pi));
  unvoiced_decay = static_cast<float>(std::exp(-0.01 * std::numbers::pi));
  mean_smoothing = unvoiced_decay;
  dither_amplitude = 0.005f;
  half_range = static_cast<float>(std::log10(1.732));
  lower_log_f0 = mean_log_f0 - half_range;
  upper_log_f0 = mean_log_f0 + half_range;
  bound_margin = static_cast<float>(std::log10(1.25));
  bound_rate = 0.2f;
  // 30 ms with the single-precision 0.01: 239 samples at 8000 Hz.
  analysis_length = TruncLogPitchInRange(3.0 * sample_rate * static_cast<double>(0.01f), 0, 1 << 30);
  inverse_length = analysis_length > 0 ? 1.0f / static_cast<float>(analysis_length) : 0.0f;
  SetLags();
  srand48(kSeed);
  return 0;
}

int LogPitch::newCall() { return init(sample_rate, dither); }

// The period is the rate over F0, so the upper bound gives the shortest lag. Straight after init
// at 8000 Hz the bounds are 92.4 and 277.1 Hz, which gives lags 28 to 86.
void LogPitch::SetLags() {
  const int32_t length = analysis_length;
  // A min_lag of length or more searches nothing, as any larger one would.
  min_lag = TruncLogPitchInRange(std::pow(10.0, -static_cast<double>(upper_log_f0)) * sample_rate, 1,
                         length > 1 ? length : 1);
  // The limit length - 1 keeps x + k inside the frame in Compute_Pitch. With length 0 both limits
  // are -1, below min_lag, and the search loop is empty.
  max_lag = TruncLogPitchInRange(std::pow(10.0, -static_cast<double>(lower_log_f0)) * sample_rate,
                         length - 1 < 0 ? length - 1 : 0, length - 1);
}

// The deviation is taken from the mean after it has moved about 3 % of the way to this frame. Each
// bound goes a fifth of the way to a factor of 1.25 below or above the current F0, so the lag
// range narrows round a steady voice.
void LogPitch::Voiced(float log_f0) {
  const float mean = mean_smoothing * mean_log_f0 + (1.0f - mean_smoothing) * log_f0;
  deviation = log_f0 - mean;
  mean_log_f0 = mean;
  last_log_f0 = log_f0;
  lower_log_f0 += (log_f0 - bound_margin - lower_log_f0) * bound_rate;
  upper_log_f0 += (log_f0 + bound_margin - upper_log_f0) * bound_rate;
}

// Without dither, this and Smooth together leave about 0.98 of the previous output per frame:
// 0.969 + 0.031 * 0.366. The bounds return to the full range round the mean, as the next voiced
// stretch may start elsewhere.
void LogPitch::Unvoiced() {
  deviation = previous_output * unvoiced_decay;
  if (dither) deviation += static_cast<float>((drand48() - 0.5) * dither_amplitude);
  lower_log_f0 = mean_log_f0 - half_range;
  upper_log_f0 = mean_log_f0 + half_range;
}

void LogPitch::Smooth() {
  const float out = deviation + (previous_output - deviation) * output_smoothing;
  deviation = out;
  previous_output = out;
}

int LogPitch::Compute_Pitch(const float* x, float* out, float* lag) {
  const int32_t length = analysis_length;
  int32_t best_lag = 0;
  bool voiced = false;
  if (x != nullptr && length > 0) {
    const double energy = ddot(length, x, 1, x, 1);
    // Past this gate energy is positive, so the divisions below are defined; a NaN energy fails
    // the comparison and counts as unvoiced.
    if (std::sqrt(energy / length) > energy_floor) {
      int32_t crossings = 0;
      for (int32_t i = 1; i < length; ++i) crossings += (x[i] > 0) != (x[i - 1] > 0);
      const double z = static_cast<double>(crossings) / length;
      const double r = ddot(length - 1, x, 1, x + 1, 1) / energy;
      if (r > strong_correlation || z < low_crossing_rate ||
          (z < high_crossing_rate && r > weak_correlation)) {
        double best = 0.0;
        for (int32_t k = min_lag; k <= max_lag; ++k) {
          const double c = ddot(length - k, x, 1, x + k, 1);
          // Starting from 0 and comparing strictly ignores negative correlations and keeps the
          // shortest of equally good lags.
          if (c > best) {
            best = c;
            best_lag = k;
          }
        }
        // A peak on either limit may lie outside the range: not a period.
        voiced = best_lag > 0 && best / energy > peak_correlation && min_lag < best_lag &&
                 best_lag < max_lag;
      }
    }
  }
  if (voiced) {
    Voiced(static_cast<float>(std::log10(static_cast<double>(sample_rate) / best_lag)));
  } else {
    // A peak that was found but rejected must be reported as lag 0 too.
    best_lag = 0;
    Unvoiced();
  }
  if (lag) *lag = static_cast<float>(best_lag);
  SetLags();
  Smooth();
  if (out) *out = previous_output;
  return 0;
}

void LogPitch::Pitch_Just_Log_Smooth(float* values, int n) {
  if (values == nullptr) return;
  for (int i = 0; i < n; ++i) {
    const float f0 = values[i];
    // The logarithm of 0 or of infinity would spoil the running mean for good.
    if (f0 > 0.0f && std::isfinite(f0))
      Voiced(static_cast<float>(std::log10(static_cast<double>(f0))));
    else
      Unvoiced();
    Smooth();
    values[i] = previous_output;
  }
}

void LogPitch::saveState(int16_t* size, void** block) {
  // The rate and the constants are not in the block, so the receiving tracker needs its own init
  // at the same rate.
  const float values[7] = {mean_log_f0,
                           deviation,
                           lower_log_f0,
                           upper_log_f0,
                           previous_output,
                           static_cast<float>(min_lag),
                           static_cast<float>(max_lag)};
  for (int i = 0; i < 7; ++i) StoreLeFloat(saved_state + 4 * i, values[i]);
  if (size) *size = kStateSize;
  if (block) *block = saved_state;
}

int LogPitch::restoreState(int size, const void* block) {
  if (size != kStateSize || block == nullptr) return kRefused;
  const auto* bytes = static_cast<const unsigned char*>(block);
  float values[7];
  for (int i = 0; i < 7; ++i) {
    values[i] = LoadLeFloat(bytes + 4 * i);
    if (!std::isfinite(values[i])) return kRefused;
  }
  // The lags bound the correlation loop over the frame.
  const float low = values[5];
  const float high = values[6];
  // Checked as floats before the casts and before any field is written. A tracker without init has
  // analysis_length 0 and refuses every block.
  if (!(low >= 1.0f && low < analysis_length) || !(high >= 1.0f && high < analysis_length))
    return kRefused;
  const auto restored_min = static_cast<int32_t>(low);
  const auto restored_max = static_cast<int32_t>(high);
  if (restored_min > restored_max) return kRefused;
  mean_log_f0 = values[0];
  deviation = values[1];
  lower_log_f0 = values[2];
  upper_log_f0 = values[3];
  previous_output = values[4];
  min_lag = restored_min;
  max_lag = restored_max;
  return 0;
}

double LogPitch::ddot(int n, const float* x, int, const float* y, int) {
  if (x == nullptr || y == nullptr || n <= 0) return 0.0;
  long double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  int i = 0;
  // With n = 239 this loop covers 236 products and the tail adds the other 3 to s0. Another
  // grouping of the sums could change the last bits.
  for (; i + 3 < n; i += 4) {
    s0 += static_cast<long double>(x[i]) * y[i];
    s1 += static_cast<long double>(x[i + 1]) * y[i + 1];
    s2 += static_cast<long double>(x[i + 2]) * y[i + 2];
    s3 += static_cast<long double>(x[i + 3]) * y[i + 3];
  }
  for (; i < n; ++i) s0 += static_cast<long double>(x[i]) * y[i];
  return static_cast<double>((s0 + s1) + (s2 + s3));
}
