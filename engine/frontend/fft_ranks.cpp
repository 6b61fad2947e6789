#include "frontend/fft_ranks.h"

#include <cmath>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr double kTwoPi = 6.28318530717958;

bool IsPowerOfTwo(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

int TrailingZeros(int32_t n) {
  int count = 0;
  while (n > 0 && (n & 1) == 0) {
    n >>= 1;
    ++count;
  }
  return count;
}

#if defined(__SSE2__)
// One complex value (two floats) in the low half of a register.
inline __m128 LoadPair(const float* p) {
  return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
inline void StorePair(float* p, __m128 v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v));
}
#endif

// One butterfly on the values at top and top + offset, in double between
// the float loads and stores; twiddle points at (c, c, sn, -sn) of the
// forward kernel, sign -1 swaps the sine pair. With SSE2 a complex value is
// one register; the lanes compute the same sums as the scalar form (adding
// -x is subtracting x).
inline void Butterfly(float* top, int32_t offset, const double* twiddle, int sign) {
  float* bottom = top + offset;
#if defined(__SSE2__)
  const __m128d b = _mm_cvtps_pd(LoadPair(bottom));
  const __m128d t = _mm_cvtps_pd(LoadPair(top));
  const __m128d c = _mm_loadu_pd(twiddle);
  __m128d sn = _mm_loadu_pd(twiddle + 2);
  if (sign < 0) sn = _mm_shuffle_pd(sn, sn, 1);
  const __m128d p = _mm_add_pd(_mm_mul_pd(b, c), _mm_mul_pd(_mm_shuffle_pd(b, b, 1), sn));
  StorePair(bottom, _mm_cvtpd_ps(_mm_sub_pd(t, p)));
  StorePair(top, _mm_cvtpd_ps(_mm_add_pd(t, p)));
#else
  const double c = twiddle[0];
  const double sn = sign < 0 ? twiddle[3] : twiddle[2];
  const double b_re = bottom[0];
  const double b_im = bottom[1];
  const double p_re = b_re * c + b_im * sn;
  const double p_im = b_im * c - b_re * sn;
  const double t_re = top[0];
  const double t_im = top[1];
  bottom[0] = static_cast<float>(t_re - p_re);
  bottom[1] = static_cast<float>(t_im - p_im);
  top[0] = static_cast<float>(t_re + p_re);
  top[1] = static_cast<float>(t_im + p_im);
#endif
}

}  // namespace

FFTRanks::~FFTRanks() { fft_end(); }

float* FFTRanks::fft_init(int n) {
  // An odd n shares its half with n - 1 but needs one float more.
  if (work_buffer != nullptr && n / 2 == half_size && n + 2 <= work_length) return work_buffer;
  fft_end();
  half_size = n / 2;
  stages = TrailingZeros(half_size);
  if (!IsPowerOfTwo(half_size)) return nullptr;

  const int32_t length = n + 2;
  work_buffer = new (std::nothrow) float[length]();
  cosine_table = new (std::nothrow) float[half_size];
  sine_table = new (std::nothrow) float[half_size];
  bit_reverse_table = new (std::nothrow) int32_t[half_size];
  stage_twiddles = new (std::nothrow) double[4 * half_size];
  if (!work_buffer || !cosine_table || !sine_table || !bit_reverse_table || !stage_twiddles) {
    fft_end();
    return nullptr;
  }
  work_length = length;

  // The step is rounded to a float first; each angle is then formed from it
  // in extended precision.
  const long double step = static_cast<float>(kTwoPi / n);
  for (int32_t l = 0; l < half_size; ++l) {
    const long double angle = static_cast<long double>(l) * step;
    sine_table[l] = static_cast<float>(std::sin(angle));
    cosine_table[l] = static_cast<float>(std::cos(angle));
    bit_reverse_table[l] = rbit(l, stages);
  }
  double* twiddle = stage_twiddles;
  for (int s = 0; s < stages; ++s) {
    const int32_t half = int32_t{1} << s;
    const int32_t groups = half_size / (2 * half);
    for (int32_t k = 0; k < half; ++k) {
      const double c = cosine_table[2 * k * groups];
      const double sn = sine_table[2 * k * groups];
      *twiddle++ = c;
      *twiddle++ = c;
      *twiddle++ = sn;
      *twiddle++ = -sn;
    }
  }
  return work_buffer;
}

void FFTRanks::fft_end() {
  if (work_buffer == nullptr && sine_table == nullptr && cosine_table == nullptr &&
      bit_reverse_table == nullptr && stage_twiddles == nullptr)
    return;
  delete[] stage_twiddles;
  stage_twiddles = nullptr;
  delete[] work_buffer;
  delete[] sine_table;
  delete[] cosine_table;
  delete[] bit_reverse_table;
  work_buffer = nullptr;
  sine_table = nullptr;
  cosine_table = nullptr;
  bit_reverse_table = nullptr;
  work_length = 0;
}

int FFTRanks::rbit(int value, int bits) {
  uint32_t result = 0;
  for (int b = 0; b < bits; ++b) {
    result = result * 2u + static_cast<uint32_t>(value & 1);
    value /= 2;
  }
  return static_cast<int>(result);
}

void FFTRanks::fft_float(float* data, int n_points, int n_stages, float scale, int sign) {
  if (work_buffer == nullptr || data == nullptr || n_points != half_size || n_stages != stages)
    return;
  const int32_t floats = 2 * n_points;
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128 scales = _mm_set1_ps(scale);
  for (; i + 4 <= floats; i += 4)
    _mm_storeu_ps(data + i, _mm_mul_ps(_mm_loadu_ps(data + i), scales));
#endif
  for (; i < floats; ++i) data[i] *= scale;

  for (i = 1; i < n_points - 1; ++i) {
    const int32_t j = bit_reverse_table[i];
    if (i < j) {
      const float re = data[2 * i];
      const float im = data[2 * i + 1];
      data[2 * i] = data[2 * j];
      data[2 * i + 1] = data[2 * j + 1];
      data[2 * j] = re;
      data[2 * j + 1] = im;
    }
  }

  for (int s = 0; s < n_stages; ++s) {
    const int32_t half = int32_t{1} << s;
    const int32_t span = 2 * half;
    const int32_t groups = n_points / span;
    const double* twiddle = stage_twiddles + 4 * (half - 1);
    // The first twiddle of a group has angle 0 (cosine 1, sine 0): its
    // products are the bottom values themselves.
    for (int32_t t = 0; t < floats; t += 2 * span) {
      float* top = data + t;
      float* bottom = top + 2 * half;
      const float t_re = top[0], t_im = top[1];
      const float b_re = bottom[0], b_im = bottom[1];
      top[0] = t_re + b_re;
      top[1] = t_im + b_im;
      bottom[0] = t_re - b_re;
      bottom[1] = t_im - b_im;
    }
    // Butterflies of a stage are independent, so the loop order is free:
    // the longer of the two runs goes inside.
    if (half < groups) {
      for (int32_t k = 1; k < half; ++k)
        for (int32_t t = 2 * k; t < floats; t += 2 * span)
          Butterfly(data + t, 2 * half, twiddle + 4 * k, sign);
    } else {
      for (int32_t g = 0; g < floats; g += 2 * span) {
        float* base = data + g;
        for (int32_t k = 1; k < half; ++k) Butterfly(base + 2 * k, 2 * half, twiddle + 4 * k, sign);
      }
    }
  }
}

void FFTRanks::fft_real() {
  if (work_buffer == nullptr) return;
  float* v = work_buffer;
  const int32_t n_points = half_size;
  const float a = static_cast<float>(16.0 / std::sqrt(static_cast<double>(n_points)));
  fft_float(v, n_points, stages, a, 1);

  // Untangle the two interleaved half-length spectra; dividing by 2a undoes
  // the prescale. One reciprocal instead of four divisions per pair.
  const double c = 2.0 * static_cast<double>(a);
  const double inverse_c = 1.0 / c;
  for (int32_t k = 1; k < n_points / 2; ++k) {
    const int32_t j = n_points - k;
    const double u_re = v[2 * k], u_im = v[2 * k + 1];
    const double v_re = v[2 * j], v_im = v[2 * j + 1];
    const double g = (u_re + v_re) * inverse_c;
    const double h = (v_re - u_re) * inverse_c;
    const double t = (u_im + v_im) * inverse_c;
    const double o = (u_im - v_im) * inverse_c;
    const double sin_k = sine_table[k], cos_k = cosine_table[k];
    const double u = h * sin_k + t * cos_k;
    const double m = h * cos_k - t * sin_k;
    v[2 * k] = static_cast<float>(g + u);
    v[2 * k + 1] = static_cast<float>(o + m);
    v[2 * j] = static_cast<float>(g - u);
    v[2 * j + 1] = static_cast<float>(m - o);
  }
  const double unscale = 2.0 / c;
  v[0] = static_cast<float>((static_cast<double>(v[0]) + v[1]) * unscale);
  v[1] = 0.0f;
  // With N = 1 the middle value is value 0, already done.
  if (n_points / 2 > 0) {
    const int32_t mid = n_points / 2;
    v[2 * mid] = static_cast<float>(v[2 * mid] * unscale);
    v[2 * mid + 1] = static_cast<float>(-v[2 * mid + 1] * unscale);
  }
}

void FFTRanks::ifft_real() {
  if (work_buffer == nullptr) return;
  float* v = work_buffer;
  const int32_t n_points = half_size;
  for (int32_t k = 1; k < n_points / 2; ++k) {
    const int32_t j = n_points - k;
    const double u_re = v[2 * k], u_im = v[2 * k + 1];
    const double v_re = v[2 * j], v_im = v[2 * j + 1];
    const double g = (u_re + v_re) / 2;
    const double f = (u_re - v_re) / 2;
    const double l = -(u_im + v_im) / 2;
    const double t = (u_im - v_im) / 2;
    const double sin_k = sine_table[k], cos_k = cosine_table[k];
    const double o = l * cos_k - f * sin_k;
    const double h = f * cos_k + l * sin_k;
    v[2 * k] = static_cast<float>(g + o);
    v[2 * k + 1] = static_cast<float>(t + h);
    v[2 * j] = static_cast<float>(g - o);
    v[2 * j + 1] = static_cast<float>(h - t);
  }
  const double r0 = v[0];
  const double rn = v[2 * n_points];
  v[0] = static_cast<float>((r0 + rn) / 2);
  v[1] = static_cast<float>((r0 - rn) / 2);
  if (n_points / 2 > 0) v[n_points + 1] = -v[n_points + 1];
  fft_float(v, n_points, stages, static_cast<float>(1.0 / n_points), -1);
}

void FFTRanks::fft_mag(float* out, int count) {
  if (work_buffer == nullptr || out == nullptr) return;
  if (count > half_size + 1) count = half_size + 1;
  const float* v = work_buffer;
  // Bin i sits at 2i and 2i + 1, at or after slot i: read before written.
  int i = 0;
#if defined(__SSE2__)
  // Two bins at a time, both read before either slot is written.
  for (; i + 2 <= count; i += 2) {
    const __m128 pair = _mm_loadu_ps(v + 2 * i);
    const __m128d first = _mm_cvtps_pd(pair);
    const __m128d second = _mm_cvtps_pd(_mm_movehl_ps(pair, pair));
    const __m128d sq_first = _mm_mul_pd(first, first);
    const __m128d sq_second = _mm_mul_pd(second, second);
    const __m128d power =
        _mm_add_pd(_mm_unpacklo_pd(sq_first, sq_second), _mm_unpackhi_pd(sq_first, sq_second));
    StorePair(out + i, _mm_cvtpd_ps(_mm_sqrt_pd(power)));
  }
#endif
  for (; i < count; ++i) {
    const double re = v[2 * i];
    const double im = v[2 * i + 1];
    out[i] = static_cast<float>(std::sqrt(re * re + im * im));
  }
}

void FFTRanks::fft_copy(float* out, int count) {
  if (work_buffer == nullptr || out == nullptr) return;
  if (count > half_size + 1) count = half_size + 1;
  for (int i = 0; i < 2 * count; ++i) out[i] = work_buffer[i];
}

void FFTRanks::ifft_copy(float* out, int count) {
  if (work_buffer == nullptr || out == nullptr) return;
  if (count > work_length) count = work_length;
  for (int i = 0; i < count; ++i) out[i] = work_buffer[i];
}
