#pragma once

#include <cstdint>

// Radix-2 real FFT of an even size n whose half N = n/2 is a power of two,
// with its own twiddle and bit-reversal tables and one work buffer.
//
// The work buffer holds n + 2 floats. Before fft_real its first n floats are
// the samples; afterwards the first 2N floats are the bins X[0] .. X[N-1] as
// (re, im) pairs, X[k] = sum x[m] e^(-2 pi i k m / n), unnormalised, with
// X[0]'s imaginary slot 0. The last two floats are the slot of the Nyquist
// bin X[N]: fft_real never writes them, ifft_real reads its real part.
//
// The object owns the tables and the buffer; callers borrow the buffer
// pointer until the next fft_init with another size, fft_end or destruction.
// Nothing allocates per transform.
class FFTRanks {
 public:
  FFTRanks() = default;
  ~FFTRanks();
  FFTRanks(const FFTRanks&) = delete;
  FFTRanks& operator=(const FFTRanks&) = delete;

  // The work buffer for size n, or null when n/2 is not a power of two
  // (sizes below 2 included; no tables then). The same half size as the
  // tables held returns the same buffer with its contents (an odd n after
  // n - 1 gets a new one: it needs one float more).
  float* fft_init(int n);
  // Forward transform of the work buffer in place.
  void fft_real();
  // Inverse transform in place: reads X[0] .. X[N-1] and the real part of
  // X[N] at offset 2N, leaves the n samples in the first n floats.
  void ifft_real();
  // out[i] = |X[i]| for i < count; out may be the work buffer itself.
  void fft_mag(float* out, int count);
  // Copies count bins (2 * count floats) from the work buffer.
  void fft_copy(float* out, int count);
  // Copies count floats (samples after ifft_real) from the work buffer.
  void ifft_copy(float* out, int count);
  // Name of the transform implementation, for the trace.
  static const char* fft_type() { return "C"; }
  // Frees the tables and the buffer; half_size and stages stay. Idempotent.
  void fft_end();
  // The lowest bits bits of value reversed; 0 when bits <= 0.
  static int rbit(int value, int bits);
  // In-place complex transform of n_points interleaved values: every float
  // times scale, bit-reversal, butterflies with kernel e^(-i sign theta).
  // n_points and n_stages must be this object's half_size and stages;
  // anything else leaves data as it is.
  void fft_float(float* data, int n_points, int n_stages, float scale, int sign);

  // Tables and buffer (null without tables).
  float* sine_table = nullptr;
  float* cosine_table = nullptr;
  float* work_buffer = nullptr;
  int32_t* bit_reverse_table = nullptr;
  // The butterflies' twiddles widened to double as (c, c, sn, -sn), stage
  // after stage (stage s holds its 2^s twiddles from offset 4 (2^s - 1)), so
  // each stage reads its twiddles contiguously.
  double* stage_twiddles = nullptr;
  int32_t half_size = 0;
  int32_t stages = 0;
  // Floats in work_buffer (n + 2 of the size that made it).
  int32_t work_length = 0;
};
