#pragma once

#include <cstdint>

#include "foundation/morvind.h"

// Per-frame pitch feature: log10 F0 minus its slowly moving mean, smoothed
// over time and decaying towards 0 through unvoiced stretches. The period
// comes from the autocorrelation of analysis_length samples (30 ms) over a
// lag range that follows the recent pitch.
class LogPitch : public Morvind {
 public:
  // Bytes of the block saveState hands out and restoreState takes: seven
  // little-endian floats (mean_log_f0, deviation, lower_log_f0,
  // upper_log_f0, previous_output, min_lag, max_lag).
  static constexpr int kStateSize = 28;
  static constexpr int kRefused = 1;
  static constexpr long kSeed = -1258404;

  LogPitch() = default;
  LogPitch(const LogPitch&) = delete;
  LogPitch& operator=(const LogPitch&) = delete;

  // Sets every field to its starting value for sample_rate (Hz) and
  // reseeds the process's drand48 generator. dither non-zero: unvoiced
  // frames get a small random value. Returns 0.
  int init(float sample_rate, int dither);
  // init with the stored rate and dither flag.
  int newCall();
  // One frame of analysis_length samples: *out gets the smoothed
  // deviation; *lag (when not null) the period in samples, 0 when unvoiced.
  // Returns 0.
  int Compute_Pitch(const float* samples, float* out, float* lag);
  // Replaces each of n values, an F0 in Hz or 0 for unvoiced, by the
  // smoothed deviation. Values that are not positive and finite count as
  // unvoiced. The lag limits are left alone.
  void Pitch_Just_Log_Smooth(float* values, int n);
  // *size = kStateSize, *block = the tracker's own copy of its state, valid
  // until the next saveState.
  void saveState(int16_t* size, void** block);
  // Puts back a block from saveState; it may come from a client and be
  // unaligned. kRefused, with nothing changed, when size is not kStateSize,
  // a value is not finite, or the lags are not 1 <= min <= max < L.
  int restoreState(int size, const void* block);
  // Sum of x[i] * y[i] for i < n in extended precision; the steps are not
  // used (always 1).
  static double ddot(int n, const float* x, int x_step, const float* y, int y_step);

  float sample_rate = 0;
  float energy_floor = 30;
  float strong_correlation = 0.7f;
  float weak_correlation = 0.3f;
  float peak_correlation = 0.4f;
  float high_crossing_rate = 0.7f;
  float low_crossing_rate = 0.3f;
  float last_log_f0 = 0;
  float mean_log_f0 = 0;
  float deviation = 0;
  float previous_output = 0;
  float output_smoothing = 0;
  float unvoiced_decay = 0;
  float mean_smoothing = 0;
  float dither_amplitude = 0.005f;
  float lower_log_f0 = 0;
  float upper_log_f0 = 0;
  float half_range = 0;
  float bound_margin = 0;
  float bound_rate = 0.2f;
  int32_t min_lag = 1;
  int32_t max_lag = 0;
  int32_t analysis_length = 0;
  float inverse_length = 0;
  int32_t dither = 0;
  unsigned char saved_state[kStateSize] = {};

 private:
  // Steps shared by Compute_Pitch and Pitch_Just_Log_Smooth.
  void Voiced(float log_f0);
  void Unvoiced();
  void Smooth();
  void SetLags();
};
