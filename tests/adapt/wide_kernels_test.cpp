#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "adapt/matrix_util.h"
#include "adapt_test_util.h"

// The adaptation kernels chosen by processor (eight lanes with AVX2, four
// without) against plain one-element-at-a-time loops: the same bits for
// every size, remainders included. Products go through a volatile so that
// no build contracts the reference into a fused multiply-add.
namespace wide_kernels_test {
namespace {

using adapt_test_util::RandomFloats;

std::string Path() {
  return __builtin_cpu_supports("avx2") ? "eight lanes (AVX2)" : "four lanes";
}

// Gauss-Jordan with partial pivoting as inverse_small does it, one element
// at a time on unpadded rows.
int PlainInverse(int n, std::vector<float>& A, int lda, float* logdet) {
  std::vector<float> a(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a[i * n + j] = A[i * lda + j];
  std::vector<int> swapped(n);
  float sum = 0.0f;
  for (int k = 0; k < n; ++k) {
    int p = k;
    float largest = std::fabs(a[k * n + k]);
    for (int i = k + 1; i < n; ++i)
      if (std::fabs(a[i * n + k]) > largest) {
        largest = std::fabs(a[i * n + k]);
        p = i;
      }
    if (!(largest > 0.0f)) return -1;
    for (int c = 0; c < n; ++c) std::swap(a[k * n + c], a[p * n + c]);
    swapped[k] = p;
    const float pivot = a[k * n + k];
    sum += std::log(std::fabs(pivot));
    const float inv = 1.0f / pivot;
    a[k * n + k] = 1.0f;
    for (int c = 0; c < n; ++c) a[k * n + c] *= inv;
    for (int i = 0; i < n; ++i) {
      const float f = a[i * n + k];
      if (i == k || f == 0.0f) continue;
      a[i * n + k] = 0.0f;
      for (int c = 0; c < n; ++c) {
        volatile float product = f * a[k * n + c];
        a[i * n + c] = a[i * n + c] - product;
      }
    }
  }
  for (int k = n - 1; k >= 0; --k)
    for (int i = 0; i < n; ++i) std::swap(a[i * n + k], a[i * n + swapped[k]]);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) A[i * lda + j] = a[i * n + j];
  *logdet = sum;
  return 0;
}

enum class Shape { kNearIdentity, kRandom, kSparse, kSingular };

TEST(InverseSmall, GivesThePlainGaussJordansBits) {
  SCOPED_TRACE(Path());
  struct Case {
    int n;
    int pad;  // columns of the stride past n
    Shape shape;
  };
  const Case cases[] = {
      {1, 0, Shape::kRandom},        {2, 0, Shape::kRandom},       {3, 1, Shape::kNearIdentity},
      {5, 0, Shape::kRandom},        {7, 2, Shape::kSparse},       {8, 0, Shape::kRandom},
      {9, 0, Shape::kNearIdentity},  {15, 3, Shape::kRandom},      {16, 0, Shape::kSparse},
      {17, 0, Shape::kRandom},       {33, 0, Shape::kRandom},      {39, 0, Shape::kNearIdentity},
      {39, 3, Shape::kRandom},       {39, 0, Shape::kSparse},      {40, 0, Shape::kRandom},
      {47, 1, Shape::kNearIdentity}, {48, 0, Shape::kRandom},      {6, 0, Shape::kSingular},
      {39, 0, Shape::kSingular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " stride " << c.n + c.pad << " shape "
                                    << static_cast<int>(c.shape));
    const int lda = c.n + c.pad;
    std::vector<float> A = RandomFloats(static_cast<std::size_t>(c.n) * lda, 300 + c.n + c.pad);
    for (int i = 0; i < c.n; ++i)
      for (int j = 0; j < c.n; ++j) {
        float& v = A[i * lda + j];
        if (c.shape == Shape::kNearIdentity) v = 0.05f * v + (i == j ? 1.0f : 0.0f);
        if (c.shape == Shape::kSparse && (i + 2 * j) % 3 != 0 && i != j) v = 0.0f;
      }
    // A zero column stays zero through every row operation.
    if (c.shape == Shape::kSingular)
      for (int i = 0; i < c.n; ++i) A[i * lda + c.n / 2] = 0.0f;
    std::vector<float> want = A, got = A;
    float want_logdet = 7.0f, got_logdet = 7.0f;
    const int want_rc = PlainInverse(c.n, want, lda, &want_logdet);
    ASSERT_EQ(adapt::inverse_small(c.n, got.data(), lda, &got_logdet), want_rc);
    EXPECT_EQ(want_rc, c.shape == Shape::kSingular ? -1 : 0);
    if (want_rc != 0) continue;
    EXPECT_EQ(std::memcmp(&got_logdet, &want_logdet, sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0);
  }
}

// Sizes around the lane counts and the trainer's d (d + 1) for d = 39, 60;
// z in place of x or y as the steps call it.
TEST(VectorHelpers, MulAndSetGiveThePlainLoopsBits) {
  SCOPED_TRACE(Path());
  for (int n : {0, 1, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 31, 39 * 40, 60 * 61}) {
    SCOPED_TRACE(n);
    const std::vector<float> x = RandomFloats(static_cast<std::size_t>(n) + 8, 10 + n);
    const std::vector<float> y = RandomFloats(static_cast<std::size_t>(n) + 8, 20 + n);
    std::vector<float> want(x.begin(), x.end());
    for (int i = 0; i < n; ++i) want[i] = x[i] * y[i];
    for (int alias = 0; alias < 3; ++alias) {
      std::vector<float> z = alias == 1 ? x : alias == 2 ? y : std::vector<float>(x.size(), 5.0f);
      const float* a = alias == 1 ? z.data() : x.data();
      const float* b = alias == 2 ? z.data() : y.data();
      EXPECT_EQ(adapt::vec_mul(n, a, b, z.data()), 0);
      EXPECT_EQ(std::memcmp(z.data(), want.data(), n * sizeof(float)), 0) << "alias " << alias;
      // Nothing past n is written.
      for (std::size_t e = n; e < z.size(); ++e)
        EXPECT_EQ(z[e], alias == 1 ? x[e] : alias == 2 ? y[e] : 5.0f) << e;
    }
    std::vector<float> set(static_cast<std::size_t>(n) + 8, 2.0f);
    EXPECT_EQ(adapt::vec_setval(n, set.data(), -0.0f), 0);
    for (int i = 0; i < n; ++i) EXPECT_TRUE(std::signbit(set[i]) && set[i] == 0.0f) << i;
    for (std::size_t e = n; e < set.size(); ++e) EXPECT_EQ(set[e], 2.0f) << e;
  }
}

}  // namespace
}  // namespace wide_kernels_test
