/*
 * Adds the product of a 16-column block with its own transpose to the upper triangle of a square
 * matrix, one Dot16 call per element, n(n+1)/2 in all. Dot16 is chosen at compile time, in a
 * vector or a scalar form; vector_kernel_supported asks the processor at run time.
 */
#include "adapt/rank16_update.h"

#include <cstddef>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace adapt {

namespace {

constexpr int kRankWidth = 16;

#if defined(__SSE__)
// The loads are the unaligned kind, so rows may start at any float address.
float Dot16(const float* a, const float* b) {
  __m128 acc = _mm_mul_ps(_mm_loadu_ps(a), _mm_loadu_ps(b));
  acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(a + 4), _mm_loadu_ps(b + 4)));
  acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(a + 8), _mm_loadu_ps(b + 8)));
  acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(a + 12), _mm_loadu_ps(b + 12)));
  // Lanes 0+2 and 1+3, then the two halves.
  const __m128 high = _mm_movehl_ps(acc, acc);
  acc = _mm_add_ps(acc, high);
  acc = _mm_add_ss(acc, _mm_shuffle_ps(acc, acc, 1));
  return _mm_cvtss_f32(acc);
}
#else
// The same order of additions without vector instructions.
float Dot16(const float* a, const float* b) {
  float lane[4];
  for (int l = 0; l < 4; ++l) {
    lane[l] = a[l] * b[l];
    for (int t = l + 4; t < kRankWidth; t += 4) lane[l] += a[t] * b[t];
  }
  return (lane[0] + lane[2]) + (lane[1] + lane[3]);
}
#endif

}  // namespace

int rank_16_update(int n, float* S, const float* V) {
  for (int i = 0; i < n; ++i) {
    // Widened before multiplying, so that the element offset is not computed in int.
    const float* vi = V + static_cast<std::size_t>(i) * kRankWidth;
    float* row = S + static_cast<std::size_t>(i) * n;
    for (int j = i; j < n; ++j) row[j] += Dot16(vi, V + static_cast<std::size_t>(j) * kRankWidth);
  }
  return 0;
}

bool vector_kernel_supported() {
#if defined(__SSE__) && (defined(__x86_64__) || defined(__i386__))
  return __builtin_cpu_supports("sse");
#else
  return false;
#endif
}

}  // namespace adapt
