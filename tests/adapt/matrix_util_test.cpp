/*
 * Checks the matrix and vector helpers of adapt against plain loops written out in the tests,
 * mostly summed in double. Inputs are seeded random arrays, and places a helper must not read hold
 * NaN, so one stray read spoils the result. Where a helper promises exact arithmetic the
 * comparison is of bits, elsewhere of values within a tolerance. The symmetric helpers work on the
 * upper triangle, and the inversions report failure as -1. The last test reloads the BLAS library
 * and looks at the process's threads and environment.
 */
#include "adapt/matrix_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "adapt/rank16_update.h"
#include "adapt_test_util.h"

namespace matrix_util_test {
namespace {

using adapt_test_util::FromUpper;
using adapt_test_util::Matrix;
using adapt_test_util::RandomFloats;
using adapt_test_util::RandomSpd;
using adapt_test_util::RelativeError;
using adapt_test_util::SpoilLower;

// An absolute bound on one element. Tests that sum over a whole row of a symmetric matrix widen it
// by n, and the quadratic form by n * n.
constexpr double kTol = 1e-5;

// Element (r, c) of a row-major array with stride ld.
double At(const std::vector<float>& a, int ld, int r, int c) { return a[r * ld + c]; }

// A rows x cols matrix of random values inside a wider array whose padding
// columns hold NaN: a helper that reads them spoils its result.
std::vector<float> Padded(int rows, int cols, int ld, uint64_t seed) {
  // The whole rows x ld block is filled first, then the columns from cols on are overwritten. With
  // ld equal to cols there is no padding and the inner loop does nothing.
  std::vector<float> a = RandomFloats(static_cast<std::size_t>(rows) * ld, seed);
  for (int r = 0; r < rows; ++r)
    for (int c = cols; c < ld; ++c) a[r * ld + c] = std::nanf("");
  return a;
}

TEST(MatrixGeneral, ProductsMatchNaiveLoops) {
  struct Case {
    int M, K, N, pad;
  };
  const Case cases[] = {{1, 1, 1, 0}, {3, 5, 2, 0}, {7, 2, 4, 3}, {40, 39, 40, 1}, {2, 9, 11, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.M << "x" << c.K << "x" << c.N << " pad " << c.pad);
    const float alpha = 0.75f;
    const float beta = -0.5f;
    // matrix_matrix: A M x K, B K x N.
    {
      // Each stride is the matrix's own column count plus the pad: the case {7, 2, 4, 3} gives lda
      // = 2 + 3 = 5 and ldb = ldc = 4 + 3 = 7.
      const int lda = c.K + c.pad, ldb = c.N + c.pad, ldc = c.N + c.pad;
      const auto A = Padded(c.M, c.K, lda, 1);
      const auto B = Padded(c.K, c.N, ldb, 2);
      auto C = Padded(c.M, c.N, ldc, 3);
      // The expected values have to be worked out before the call, since C is an input through
      // beta and is then overwritten.
      Matrix want(static_cast<std::size_t>(c.M) * c.N);
      for (int i = 0; i < c.M; ++i)
        for (int j = 0; j < c.N; ++j) {
          double s = 0;
          for (int k = 0; k < c.K; ++k) s += At(A, lda, i, k) * At(B, ldb, k, j);
          want[i * c.N + j] = alpha * s + beta * At(C, ldc, i, j);
        }
      adapt::matrix_matrix(c.M, c.K, c.N, alpha, A.data(), lda, B.data(), ldb, beta, C.data(), ldc);
      for (int i = 0; i < c.M; ++i)
        for (int j = 0; j < c.N; ++j) EXPECT_NEAR(At(C, ldc, i, j), want[i * c.N + j], kTol);
      // The padding of C must still be NaN, which shows that no result was stored past column N.
      for (int i = 0; i < c.M; ++i)
        for (int j = c.N; j < ldc; ++j) EXPECT_TRUE(std::isnan(At(C, ldc, i, j)));
    }
    // matrix_matrixT: A M x K, B N x K.
    {
      const int lda = c.K + c.pad, ldb = c.K + c.pad, ldc = c.N + c.pad;
      const auto A = Padded(c.M, c.K, lda, 4);
      const auto B = Padded(c.N, c.K, ldb, 5);
      auto C = Padded(c.M, c.N, ldc, 6);
      Matrix want(static_cast<std::size_t>(c.M) * c.N);
      for (int i = 0; i < c.M; ++i)
        for (int j = 0; j < c.N; ++j) {
          double s = 0;
          // B is stored as N rows of K, so its row j is column j of the transposed factor and both
          // operands are walked along their rows.
          for (int k = 0; k < c.K; ++k) s += At(A, lda, i, k) * At(B, ldb, j, k);
          want[i * c.N + j] = alpha * s + beta * At(C, ldc, i, j);
        }
      // The sizes go in as M, N, K here, while matrix_matrix and matrixT_matrix take M, K, N.
      // Swapping the last two would still compile.
      adapt::matrix_matrixT(c.M, c.N, c.K, alpha, A.data(), lda, B.data(), ldb, beta, C.data(),
                            ldc);
      for (int i = 0; i < c.M; ++i)
        for (int j = 0; j < c.N; ++j) EXPECT_NEAR(At(C, ldc, i, j), want[i * c.N + j], kTol);
    }
    // matrixT_matrix: A K x M, B K x N.
    {
      // A has K rows of M, so its stride follows M: for {7, 2, 4, 3} lda is 7 + 3 = 10.
      const int lda = c.M + c.pad, ldb = c.N + c.pad, ldc = c.N + c.pad;
      const auto A = Padded(c.K, c.M, lda, 7);
      const auto B = Padded(c.K, c.N, ldb, 8);
      auto C = Padded(c.M, c.N, ldc, 9);
      Matrix want(static_cast<std::size_t>(c.M) * c.N);
      for (int i = 0; i < c.M; ++i)
        for (int j = 0; j < c.N; ++j) {
          double s = 0;
          for (int k = 0; k < c.K; ++k) s += At(A, lda, k, i) * At(B, ldb, k, j);
          want[i * c.N + j] = alpha * s + beta * At(C, ldc, i, j);
        }
      adapt::matrixT_matrix(c.M, c.K, c.N, alpha, A.data(), lda, B.data(), ldb, beta, C.data(),
                            ldc);
      for (int i = 0; i < c.M; ++i)
        for (int j = 0; j < c.N; ++j) EXPECT_NEAR(At(C, ldc, i, j), want[i * c.N + j], kTol);
    }
  }
}

TEST(MatrixGeneral, VectorProductsMatchNaiveLoops) {
  struct Case {
    int M, N, lda, incx, incy;
  };
  // In {4, 2, 6, 2, 3} the two elements of x sit at 0 and 2, and the four of y at 0, 3, 6 and 9,
  // while A's rows are 6 apart with 2 columns used.
  const Case cases[] = {{1, 1, 1, 1, 1}, {3, 5, 5, 1, 1}, {4, 2, 6, 2, 3}, {40, 79, 80, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.M << "x" << c.N << " lda " << c.lda);
    const auto A = Padded(c.M, c.N, c.lda, 11);
    const float alpha = 1.5f;
    const float beta = 0.25f;
    {
      const auto x = RandomFloats(static_cast<std::size_t>(c.N) * c.incx, 12);
      auto y = RandomFloats(static_cast<std::size_t>(c.M) * c.incy, 13);
      std::vector<double> want(c.M);
      for (int i = 0; i < c.M; ++i) {
        double s = 0;
        for (int k = 0; k < c.N; ++k) s += At(A, c.lda, i, k) * x[k * c.incx];
        want[i] = alpha * s + beta * y[i * c.incy];
      }
      adapt::matrix_vec_gen(c.M, c.N, alpha, A.data(), c.lda, x.data(), c.incx, beta, y.data(),
                            c.incy);
      for (int i = 0; i < c.M; ++i) EXPECT_NEAR(y[i * c.incy], want[i], kTol);
    }
    {
      // M and N still describe A as stored, so for the transposed product x has M elements and y
      // has N.
      const auto x = RandomFloats(static_cast<std::size_t>(c.M) * c.incx, 14);
      auto y = RandomFloats(static_cast<std::size_t>(c.N) * c.incy, 15);
      std::vector<double> want(c.N);
      for (int j = 0; j < c.N; ++j) {
        double s = 0;
        for (int k = 0; k < c.M; ++k) s += At(A, c.lda, k, j) * x[k * c.incx];
        want[j] = alpha * s + beta * y[j * c.incy];
      }
      adapt::matrixT_vec_gen(c.M, c.N, alpha, A.data(), c.lda, x.data(), c.incx, beta, y.data(),
                             c.incy);
      for (int j = 0; j < c.N; ++j) EXPECT_NEAR(y[j * c.incy], want[j], kTol);
    }
  }
  // The short forms: contiguous rows, unit increments.
  const auto A = RandomFloats(3 * 4, 16);
  const auto x4 = RandomFloats(4, 17);
  const auto x3 = RandomFloats(3, 18);
  std::vector<float> y3(3, 1.0f), y4(4, 1.0f);
  // The number after x is beta. y3 starts at ones, so beta 2 puts 2.0 into each expected sum
  // below; beta 0 drops the ones in y4.
  adapt::matrix_vec_gen(3, 4, 1.0f, A.data(), x4.data(), 2.0f, y3.data());
  adapt::matrixT_vec_gen(3, 4, 1.0f, A.data(), x3.data(), 0.0f, y4.data());
  for (int i = 0; i < 3; ++i) {
    double s = 2.0;
    for (int k = 0; k < 4; ++k) s += A[i * 4 + k] * x4[k];
    EXPECT_NEAR(y3[i], s, kTol);
  }
  for (int j = 0; j < 4; ++j) {
    double s = 0.0;
    for (int k = 0; k < 3; ++k) s += A[k * 4 + j] * x3[k];
    EXPECT_NEAR(y4[j], s, kTol);
  }
}

TEST(MatrixSymmetric, LowerTriangleIsNeverRead) {
  for (int n : {1, 4, 40}) {
    SCOPED_TRACE(n);
    // S has NaN below the diagonal and goes to the helpers; s is the full symmetric matrix rebuilt
    // in double from the upper half and serves the plain loops.
    const auto S = SpoilLower(RandomSpd(n, 21), n);
    const Matrix s = FromUpper(S, n);
    const auto x = RandomFloats(n, 22);
    // matrix_vec_sym, both forms, and xtSx.
    std::vector<float> y(n), y2 = RandomFloats(n, 23);
    // The long form adds beta times the old y, here -1 times it, so the old values must be kept
    // for the comparison.
    const std::vector<float> y2_before = y2;
    adapt::matrix_vec_sym(n, S.data(), x.data(), y.data());
    adapt::matrix_vec_sym(n, 2.0f, S.data(), x.data(), -1.0f, y2.data());
    double quad = 0.0;
    for (int i = 0; i < n; ++i) {
      double sx = 0.0;
      for (int k = 0; k < n; ++k) sx += s[i * n + k] * x[k];
      quad += x[i] * sx;
      EXPECT_NEAR(y[i], sx, kTol * n);
      EXPECT_NEAR(y2[i], 2.0 * sx - y2_before[i], kTol * n);
    }
    // The form sums n * n products, so the bound grows with that: at n = 40 it is 1e-5 * 1600 =
    // 0.016.
    EXPECT_NEAR(adapt::xtSx(n, S.data(), x.data()), quad, kTol * n * n);
    // matrix_sym_matrix (S on the left) and matrix_matrix_sym (on the right).
    const int m = 3;
    const auto B = RandomFloats(static_cast<std::size_t>(n) * m, 24);
    std::vector<float> C(static_cast<std::size_t>(n) * m);
    adapt::matrix_sym_matrix(n, m, S.data(), B.data(), C.data());
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < m; ++j) {
        double v = 0;
        for (int k = 0; k < n; ++k) v += s[i * n + k] * B[k * m + j];
        EXPECT_NEAR(C[i * m + j], v, kTol * n);
      }
    const auto B2 = RandomFloats(static_cast<std::size_t>(m) * n, 25);
    std::vector<float> C2(static_cast<std::size_t>(m) * n);
    // The order of S comes first in both calls: B2 is m rows of n here, whereas B above is n rows
    // of m.
    adapt::matrix_matrix_sym(n, m, B2.data(), S.data(), C2.data());
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < n; ++j) {
        double v = 0;
        for (int k = 0; k < n; ++k) v += B2[i * n + k] * s[k * n + j];
        EXPECT_NEAR(C2[i * n + j], v, kTol * n);
      }
  }
}

// Upper triangle of got equal to want, the lower one still NaN.
void ExpectUpperOnly(const std::vector<float>& got, const Matrix& want, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // The bound is absolute for small values and relative for large ones. A helper that mirrored
      // its result into the lower half would put numbers where NaN is expected.
      if (j >= i)
        EXPECT_NEAR(got[i * n + j], want[i * n + j], kTol * (1 + std::fabs(want[i * n + j])))
            << i << "," << j;
      else
        EXPECT_TRUE(std::isnan(got[i * n + j])) << i << "," << j;
    }
}

TEST(MatrixSymmetric, RankUpdatesWriteOnlyTheUpperTriangle) {
  const int n = 6;
  const int k = 4;
  const auto base = SpoilLower(RandomSpd(n, 31), n);
  const Matrix s = FromUpper(base, n);
  const float alpha = -0.5f;
  {
    const auto x = RandomFloats(n, 32);
    auto A = base;
    adapt::rank_one_update(n, alpha, A.data(), x.data());
    // The loops update the full matrix, which is harmless because x x^T is symmetric and
    // ExpectUpperOnly compares values in the upper half alone.
    Matrix want = s;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) want[i * n + j] += alpha * x[i] * x[j];
    ExpectUpperOnly(A, want, n);
  }
  {
    const auto V = RandomFloats(static_cast<std::size_t>(k) * n, 33);  // k rows of n
    auto C = base;
    // The k vectors are the rows of V here, so element i of vector r is V[r * n + i]. The T form
    // below takes them as columns, at V[i * k + r].
    adapt::rank_k_update(n, k, alpha, C.data(), V.data());
    Matrix want = s;
    for (int r = 0; r < k; ++r)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) want[i * n + j] += alpha * V[r * n + i] * V[r * n + j];
    ExpectUpperOnly(C, want, n);
  }
  {
    const auto V = RandomFloats(static_cast<std::size_t>(n) * k, 34);  // n rows of k
    auto C = base;
    adapt::rank_k_updateT(n, k, alpha, C.data(), V.data());
    Matrix want = s;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int r = 0; r < k; ++r) want[i * n + j] += alpha * V[i * k + r] * V[j * k + r];
    ExpectUpperOnly(C, want, n);
  }
}

// Both inversions keep one contract: the library's and the small one the
// stochastic steps take.
struct Inversion {
  const char* name;
  // Arguments are the order, the matrix inverted in place, its row stride, and where log|det|
  // goes. The tests expect 0 on success and -1 for a singular matrix.
  int (*invert)(int, float*, int, float*);
};
const Inversion kInversions[] = {{"inverse_gen", adapt::inverse_gen},
                                 {"inverse_small", adapt::inverse_small}};

TEST(InverseGen, InvertsAndGivesLogAbsDeterminant) {
  struct Case {
    const char* what;
    int n;
    uint64_t seed;
    bool negate_row;
  };
  // The two 5 x 5 cases share seed 42 and differ in the sign of row 0, so their determinants have
  // opposite signs and log|det| must come out the same.
  const Case cases[] = {{"1x1 negative", 1, 41, true},
                        {"positive determinant", 5, 42, false},
                        {"negative determinant", 5, 42, true},
                        {"d = 39", 39, 43, false},
                        {"d + 1 = 61, negative", 61, 44, true}};
  for (const Inversion& f : kInversions)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.name) + ": " + c.what);
      const int n = c.n;
      auto A = RandomFloats(static_cast<std::size_t>(n) * n, c.seed);
      for (int i = 0; i < n; ++i) A[i * n + i] += 3.0f;
      if (c.negate_row)
        for (int j = 0; j < n; ++j) A[j] = -A[j];
      // Keeps the original in double: the product check below needs it after the inversion has
      // overwritten its own copy.
      const Matrix a(A.begin(), A.end());
      double want = 0.0;
      ASSERT_TRUE(adapt_test_util::LogAbsDet(a, n, &want));
      // Starts at a value the result is not expected to have, so an inversion that forgets to
      // write logdet fails the comparison.
      float logdet = 99.0f;
      auto inv = A;
      ASSERT_EQ(f.invert(n, inv.data(), n, &logdet), 0);
      EXPECT_NEAR(logdet, want, 1e-4 * std::max(1.0, std::fabs(want)));
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          // Multiplying the original by its inverse must give the identity, which tests the result
          // without a second inversion as reference.
          double v = 0.0;
          for (int k = 0; k < n; ++k) v += a[i * n + k] * inv[k * n + j];
          EXPECT_NEAR(v, i == j ? 1.0 : 0.0, 1e-4);
        }
    }
  for (const Inversion& f : kInversions) {
    SCOPED_TRACE(f.name);
    // The identity has logdet 0; a stride wider than the matrix is honoured.
    std::vector<float> I = {1, 0, -7, 0, 1, -7};
    float logdet = 5.0f;
    // Order 2 with stride 3: the -7 in each row is padding and must come back unchanged.
    ASSERT_EQ(f.invert(2, I.data(), 3, &logdet), 0);
    EXPECT_EQ(logdet, 0.0f);
    EXPECT_EQ(I, (std::vector<float>{1, 0, -7, 0, 1, -7}));
    // A zero on the diagonal needs a row swap, undone in the columns.
    std::vector<float> P = {0, 2, 0, 0, 0, 4, 1, 0, 0};
    // The rows read 2 at column 1, 4 at column 2 and 1 at column 0. The inverse has the
    // reciprocals at the transposed places, and |det| is 2 * 4 * 1 = 8.
    ASSERT_EQ(f.invert(3, P.data(), 3, &logdet), 0);
    EXPECT_EQ(P, (std::vector<float>{0, 0, 1, 0.5f, 0, 0, 0, 0.25f, 0}));
    EXPECT_NEAR(logdet, std::log(8.0), 1e-6);
  }
}

// A transform near the identity, as the steps invert: the small inversion
// gives the library's inverse to float rounding.
TEST(InverseGen, TheSmallInversionAgreesWithTheLibrarys) {
  for (int n : {5, 39, 48}) {
    auto A = RandomFloats(static_cast<std::size_t>(n) * n, 70 + n);
    for (float& v : A) v *= 0.05f;
    // Every third diagonal element, from the first on, is shifted by -1.2 and the others by 0.9,
    // so the diagonal has both signs: for n = 5 elements 0 and 3 are negative.
    for (int i = 0; i < n; ++i) A[i * n + i] += i % 3 == 0 ? -1.2f : 0.9f;
    auto lib = A, small = A;
    float lib_logdet = 0.0f, small_logdet = 0.0f;
    ASSERT_EQ(adapt::inverse_gen(n, lib.data(), n, &lib_logdet), 0);
    ASSERT_EQ(adapt::inverse_small(n, small.data(), n, &small_logdet), 0);
    // The log-determinant is a sum of n logarithms, one per pivot, so its bound grows with n while
    // that of the elements does not.
    EXPECT_NEAR(small_logdet, lib_logdet, 1e-5 * n);
    for (std::size_t e = 0; e < lib.size(); ++e) EXPECT_NEAR(small[e], lib[e], 1e-5) << e;
  }
}

// The log-determinant alone is the inversion's, to the bit, and leaves
// the matrix as it was.
TEST(LogAbsDet, IsTheInversionsLogDeterminant) {
  for (int n : {1, 4, 39, 61}) {
    SCOPED_TRACE(n);
    auto A = RandomFloats(static_cast<std::size_t>(n) * n, 90 + n);
    for (int i = 0; i < n; ++i) A[i * n + i] += i % 2 == 0 ? 2.0f : -3.0f;
    const auto kept = A;
    auto inv = A;
    float want = 0.0f, got = 5.0f;
    ASSERT_EQ(adapt::inverse_gen(n, inv.data(), n, &want), 0);
    ASSERT_EQ(adapt::log_abs_det(n, A.data(), n, &got), 0);
    // Exact equality is meant: a caller may swap the inversion for the determinant alone without a
    // bit of logdet changing.
    EXPECT_EQ(got, want);
    EXPECT_EQ(A, kept);
  }
  // The determinant is 1 * 4 - 2 * 2 = 0, exact in float, so the failure does not hang on
  // rounding. The 7.5 must then survive in logdet.
  std::vector<float> singular = {1, 2, 2, 4};
  float logdet = 7.5f;
  EXPECT_EQ(adapt::log_abs_det(2, singular.data(), 2, &logdet), -1);
  EXPECT_EQ(logdet, 7.5f);
}

TEST(InverseGen, SingularFailsAndLeavesLogdet) {
  for (const Inversion& f : kInversions) {
    SCOPED_TRACE(f.name);
    std::vector<float> A = {1, 2, 3, 2, 4, 6, 0, 1, 1};  // row 1 = 2 x row 0
    float logdet = 7.5f;
    // After a failure the return value and logdet are what is checked. What A holds by then is
    // left open, so a caller that needs the matrix must keep a copy.
    EXPECT_EQ(f.invert(3, A.data(), 3, &logdet), -1);
    EXPECT_EQ(logdet, 7.5f);
    std::vector<float> zero(4, 0.0f);
    EXPECT_EQ(f.invert(2, zero.data(), 2, &logdet), -1);
    EXPECT_EQ(logdet, 7.5f);
  }
  // Not a number is no pivot to the small inversion.
  std::vector<float> nan = {NAN, 0, 0, 1};
  float logdet = 7.5f;
  EXPECT_EQ(adapt::inverse_small(2, nan.data(), 2, &logdet), -1);
  EXPECT_EQ(logdet, 7.5f);
}

TEST(InversePd, MatchesDoubleCholeskyInverse) {
  for (int n : {1, 3, 40}) {
    SCOPED_TRACE(n);
    auto S = SpoilLower(RandomSpd(n, 51), n);
    // Has to come before the call, because inverse_pd replaces the upper triangle of S by that of
    // the inverse.
    const Matrix want = adapt_test_util::CholeskyInverse(FromUpper(S, n), n);
    ASSERT_EQ(adapt::inverse_pd(n, S.data()), 0);
    for (int i = 0; i < n; ++i)
      for (int j = i; j < n; ++j) EXPECT_NEAR(S[i * n + j], want[i * n + j], 1e-5);
  }
}

TEST(InversePd, NotPositiveDefiniteFails) {
  // Eliminating the first row leaves 1 - 2 * 2 = -3 as the second pivot, which has no real square
  // root.
  std::vector<float> indefinite = {1, 2, 2, 1};  // eigenvalues 3 and -1
  EXPECT_EQ(adapt::inverse_pd(2, indefinite.data()), -1);
  std::vector<float> negative = {-1};
  EXPECT_EQ(adapt::inverse_pd(1, negative.data()), -1);
}

// The factorisation itself lets a NaN through: statistics spoilt by one
// must not come back as an inverse.
TEST(InversePd, NaNInTheUpperTriangleFails) {
  // Each position lies on or above the diagonal. SpoilLower already puts NaN below it in valid
  // input, so a check that scanned the whole array would reject good matrices too.
  const struct {
    const char* where;
    int i, j;
  } cases[] = {{"first diagonal", 0, 0}, {"last diagonal", 39, 39}, {"off the diagonal", 1, 6},
               {"last column", 0, 39}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const int n = 40;
    auto S = SpoilLower(RandomSpd(n, 52), n);
    S[c.i * n + c.j] = NAN;
    EXPECT_EQ(adapt::inverse_pd(n, S.data()), -1);
  }
}

TEST(XtSX, GeneralPathMatchesDoubleProduct) {
  const int n = 3;
  const int m = 4;
  const auto S = SpoilLower(RandomSpd(m, 61), m);
  const Matrix s = FromUpper(S, m);
  auto X = RandomFloats(static_cast<std::size_t>(m) * n, 62);
  auto R = SpoilLower(RandomSpd(n, 63), n);
  const Matrix r = FromUpper(R, n);
  // The call replaces X by S X, so both expected results, R and the new X, need the original.
  const std::vector<float> X0 = X;
  // An order of 0 means these sizes have no padded path, which is why the four pad arrays may be
  // null in the call.
  ASSERT_EQ(adapt::XtSX_pad_order(n, m), 0);
  adapt::XtSX(n, m, -0.5f, S.data(), X.data(), R.data(), true, nullptr, nullptr, nullptr, nullptr);
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) {
      double v = 0.0;
      for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b) v += X0[a * n + i] * s[a * m + b] * X0[b * n + j];
      // R gains alpha times X^T S X in its upper triangle: with alpha = -0.5 half of v is taken
      // off the old value.
      EXPECT_NEAR(R[i * n + j], r[i * n + j] - 0.5 * v, 1e-4);
    }
  for (int a = 0; a < m; ++a)
    for (int j = 0; j < n; ++j) {
      // The product S X is a second output of the call, left in X with the same m x n layout.
      double v = 0.0;
      for (int b = 0; b < m; ++b) v += s[a * m + b] * X0[b * n + j];
      EXPECT_NEAR(X[a * n + j], v, 1e-4);
    }
}

TEST(XtSX, PaddedPathEqualsGeneralPath) {
  struct Case {
    int n, m, p;
  };
  for (const Case c : {Case{39, 40, 48}, Case{60, 61, 64}}) {
    SCOPED_TRACE(c.n);
    ASSERT_EQ(adapt::XtSX_pad_order(c.n, c.m), c.p);
    // Each pad is a square of the order XtSX_pad_order returned: 48 x 48 for n = 39 and m = 40, 64
    // x 64 for 60 and 61.
    const std::size_t square = static_cast<std::size_t>(c.p) * c.p;
    std::vector<float> Spad(square, 0.0f), Xpad(square, 0.0f), Rpad(square, 0.0f),
        Tpad(square, 0.0f);
    // Both paths start from the same R and update it in both rounds, so the second comparison
    // covers the accumulated sum.
    auto R_pad = SpoilLower(RandomSpd(c.n, 71), c.n);
    auto R_gen = R_pad;
    // Twice with the same pads, with other S and X the second time.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      // New S and X in round 1 meet pads still used by round 0, so anything stale that leaks out
      // of them shows as a difference.
      const auto S = SpoilLower(RandomSpd(c.m, 72 + round), c.m);
      auto X_pad = RandomFloats(static_cast<std::size_t>(c.m) * c.n, 74 + round);
      auto X_gen = X_pad;
      adapt::XtSX(c.n, c.m, -0.01f, S.data(), X_pad.data(), R_pad.data(), true, Spad.data(),
                  Xpad.data(), Rpad.data(), Tpad.data());
      adapt::XtSX(c.n, c.m, -0.01f, S.data(), X_gen.data(), R_gen.data(), true, nullptr, nullptr,
                  nullptr, nullptr);
      for (int i = 0; i < c.n; ++i)
        for (int j = i; j < c.n; ++j)
          EXPECT_NEAR(R_pad[i * c.n + j], R_gen[i * c.n + j],
                      1e-5 * (1 + std::fabs(R_gen[i * c.n + j])));
      for (std::size_t e = 0; e < X_gen.size(); ++e)
        EXPECT_NEAR(X_pad[e], X_gen[e], 1e-5 * (1 + std::fabs(X_gen[e])));
    }
  }
}

TEST(Rank16, EqualsRankKUpdate) {
  const int n = 40;
  const auto V = RandomFloats(static_cast<std::size_t>(n) * 16, 81);  // n rows of 16
  // The same vectors as 16 rows of n for the rank-k update.
  std::vector<float> Vt(static_cast<std::size_t>(16) * n);
  // Transposes V: row t of Vt is column t of V. rank_16_update takes no factor, so the rank-k call
  // below uses 1.
  for (int i = 0; i < n; ++i)
    for (int t = 0; t < 16; ++t) Vt[t * n + i] = V[i * 16 + t];
  const auto base = SpoilLower(RandomSpd(n, 82), n);
  auto S16 = base;
  auto Sk = base;
  adapt::rank_16_update(n, S16.data(), V.data());
  adapt::rank_k_update(n, 16, 1.0f, Sk.data(), Vt.data());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      if (j < i) {
        EXPECT_TRUE(std::isnan(S16[i * n + j]));
        continue;
      }
      // Relative to the size of the terms: a sum that cancels has no
      // relative accuracy of its own.
      double size = std::fabs(base[i * n + j]);
      // Adds up the magnitudes of all 16 products and the starting value. Rounding error follows
      // these, not the final sum, which can be near zero.
      for (int t = 0; t < 16; ++t) size += std::fabs(V[i * 16 + t] * V[j * 16 + t]);
      EXPECT_NEAR(S16[i * n + j], Sk[i * n + j], 1e-5 * size) << i << "," << j;
    }
}

TEST(Rank16, SizesOneAndZero) {
  std::vector<float> V(16);
  for (int t = 0; t < 16; ++t) V[t] = static_cast<float>(t + 1);
  // For order 1 just S[0] belongs to the matrix; the sevens stand behind it to show a write that
  // goes too far.
  std::vector<float> S = {2.0f, 7.0f, 7.0f, 7.0f};
  adapt::rank_16_update(1, S.data(), V.data());
  EXPECT_EQ(S[0], 2.0f + 1496.0f);  // sum of t^2 for t = 1 .. 16
  EXPECT_EQ(S[1], 7.0f);
  // Order 0 must do nothing, so S[0] stays at the 2 + 1496 = 1498 of the call before.
  adapt::rank_16_update(0, S.data(), V.data());
  EXPECT_EQ(S[0], 1498.0f);
}

TEST(ComputeWnew, AppliesRAndSBeforeW) {
  const int n = 4;
  const auto W = RandomFloats(static_cast<std::size_t>(n) * (n + 1), 91);
  const auto R = RandomFloats(static_cast<std::size_t>(n) * n, 92);
  const auto s = RandomFloats(n, 93);
  const auto x = RandomFloats(n, 94);
  std::vector<float> Wnew(W.size());
  // Each row of W is an offset followed by n coefficients. Folding in u = R^T x + s turns the
  // coefficients A into A R^T and adds A s to the offset.
  ASSERT_EQ(adapt::compute_wnew(n, Wnew.data(), W.data(), R.data(), s.data()), 0);
  // u = R^T x + s, then W [1, u].
  std::vector<double> u(n);
  for (int j = 0; j < n; ++j) {
    u[j] = s[j];
    for (int i = 0; i < n; ++i) u[j] += R[i * n + j] * x[i];
  }
  for (int i = 0; i < n; ++i) {
    double want = W[i * (n + 1)];
    for (int j = 0; j < n; ++j) want += W[i * (n + 1) + 1 + j] * u[j];
    double got = Wnew[i * (n + 1)];
    // Wnew is applied to [1, x] directly, while want goes through u, so agreement for a random x
    // shows the two routes are the same map.
    for (int j = 0; j < n; ++j) got += Wnew[i * (n + 1) + 1 + j] * x[j];
    EXPECT_NEAR(got, want, 1e-5);
  }
  // R = identity, s = 0: W unchanged.
  std::vector<float> I(static_cast<std::size_t>(n) * n, 0.0f);
  for (int i = 0; i < n; ++i) I[i * n + i] = 1.0f;
  const std::vector<float> zero(n, 0.0f);
  // With these inputs each product is by 1 or 0, so the result can be compared exactly instead of
  // within a bound.
  ASSERT_EQ(adapt::compute_wnew(n, Wnew.data(), W.data(), I.data(), zero.data()), 0);
  EXPECT_EQ(Wnew, W);
}

// The strided y += alpha x the steps take for every column of an inverse:
// each product rounded, then each sum, the library's strided loop's
// arithmetic; a zero alpha leaves y's bits, whatever x holds.
TEST(VectorHelpers, StridedAxpyRoundsProductThenSum) {
  const int n = 39;
  const auto x = RandomFloats(static_cast<std::size_t>(n) * n, 61);
  const auto y0 = RandomFloats(static_cast<std::size_t>(n) * (n + 1), 62);
  struct Case {
    int incx, incy;
  };
  // Stride n walks a column of x and stride n + 1 a column of y; the last case walks x backwards.
  for (const Case c : {Case{n, 1}, Case{1, n + 1}, Case{n, n + 1}, Case{-n, 1}}) {
    SCOPED_TRACE(testing::Message() << "incx " << c.incx << " incy " << c.incy);
    for (const float alpha : {1.0f, 0.37f, -25.0f}) {
      auto y = y0;
      ASSERT_EQ(adapt::vec_axpy(n, alpha, x.data(), c.incx, y.data(), c.incy), 0);
      auto want = y0;
      // A negative stride starts at the far end: (1 - 39) * -39 = 1482, and the steps of -39 then
      // come down to element 0.
      const int x0 = c.incx < 0 ? (1 - n) * c.incx : 0;
      for (int i = 0; i < n; ++i) {
        // Storing the product in a volatile float forces it to be rounded on its own. Without that
        // the compiler could fuse it with the addition and the expected bits would differ.
        volatile float product = alpha * x[x0 + i * c.incx];
        float& w = want[static_cast<std::size_t>(i) * c.incy];
        w = w + product;
      }
      // Compares the whole array, so elements between the strides must be untouched as well.
      EXPECT_EQ(std::memcmp(y.data(), want.data(), y.size() * sizeof(float)), 0);
    }
  }
  std::vector<float> nan_x = {NAN, 1.0f, INFINITY};
  // Two traps for a helper that still computes with alpha 0: 0 * NaN is NaN, and adding +0 to the
  // leading -0.0 clears its sign. The comparison of bits catches both.
  std::vector<float> y = {-0.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
  const auto kept = y;
  ASSERT_EQ(adapt::vec_axpy(3, 0.0f, nan_x.data(), 1, y.data(), 2), 0);
  EXPECT_EQ(std::memcmp(y.data(), kept.data(), y.size() * sizeof(float)), 0);
}

// The prior's gradient carried back through the trainer's transform, eight
// or four elements at a time: the plain loops' bits, whatever d leaves over.
TEST(GradientThroughTransform, GivesThePlainLoopsBits) {
  // Sizes on and around multiples of 4 and 8, so full groups, leftovers and sizes too small for
  // one group all occur: 13 is 8 + 4 + 1.
  for (int d : {1, 3, 4, 5, 7, 8, 9, 12, 13, 15, 16, 17, 39, 60}) {
    SCOPED_TRACE(d);
    const int n = d + 1;
    const auto A = RandomFloats(static_cast<std::size_t>(d) * d, 400 + d);
    const auto b = RandomFloats(static_cast<std::size_t>(d), 500 + d);
    const auto g = RandomFloats(static_cast<std::size_t>(d) * n, 600 + d);
    // got starts at -1 so that an element the helper skips does not pass as a zero.
    std::vector<float> want(static_cast<std::size_t>(d) * n), got(want.size(), -1.0f);
    for (int i = 0; i < d; ++i) {
      const float* gi = g.data() + static_cast<std::size_t>(i) * n;
      float* out = want.data() + static_cast<std::size_t>(i) * n;
      // Row i keeps its first element g0, and its element 1 + j becomes b[j] * g0 plus the sum
      // over k of A[k][j] * g[1 + k].
      out[0] = gi[0];
      for (int j = 0; j < d; ++j) out[1 + j] = b[j] * gi[0];
      // k runs outermost because float addition depends on order: each element must collect its
      // products by rising k to match bit for bit.
      for (int k = 0; k < d; ++k)
        for (int j = 0; j < d; ++j) {
          volatile float product = A[static_cast<std::size_t>(k) * d + j] * gi[1 + k];
          out[1 + j] = out[1 + j] + product;
        }
    }
    adapt::gradient_through_transform(d, A.data(), b.data(), g.data(), got.data());
    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0);
  }
}

TEST(VectorHelpers, StridesAndEdgeCases) {
  // x and y are carried through the calls below, so each expected value depends on the calls
  // before it and their order matters.
  std::vector<float> x = {1, 2, 3, 4, 5, 6};
  std::vector<float> y(6, 0.0f);
  adapt::vec_copy(3, x.data(), 2, y.data(), 1);
  EXPECT_EQ(y, (std::vector<float>{1, 3, 5, 0, 0, 0}));
  adapt::vec_copy(2, x.data(), y.data() + 4);
  EXPECT_EQ(y[4], 1.0f);
  EXPECT_EQ(y[5], 2.0f);
  {
    // Negative strides start at the far end; a zero stride repeats.
    std::vector<float> r(3, 0.0f);
    adapt::vec_copy(3, x.data(), -2, r.data(), 1);
    EXPECT_EQ(r, (std::vector<float>{5, 3, 1}));
    adapt::vec_copy(3, x.data(), 1, r.data(), -1);
    EXPECT_EQ(r, (std::vector<float>{3, 2, 1}));
    adapt::vec_copy(3, x.data() + 1, 0, r.data(), 1);
    EXPECT_EQ(r, (std::vector<float>{2, 2, 2}));
    // The bits as they were, a NaN's payload included.
    const uint32_t payload = 0x7fc01234u;
    float nan = 0.0f;
    std::memcpy(&nan, &payload, sizeof nan);
    float copied = 0.0f;
    adapt::vec_copy(1, &nan, &copied);
    uint32_t got = 0;
    // Read back as an integer, because a NaN compares unequal to itself and a float comparison
    // could not show that the payload survived.
    std::memcpy(&got, &copied, sizeof got);
    EXPECT_EQ(got, payload);
  }
  EXPECT_EQ(adapt::vec_dot(3, x.data(), x.data()), 14.0f);
  EXPECT_EQ(adapt::vec_dot(3, x.data(), 2, x.data() + 1, 2), 1 * 2 + 3 * 4 + 5 * 6);
  // Doubles elements 0, 2 and 4, so 1, 3, 5 become 2, 6, 10 and the rest stay.
  adapt::vec_scale(3, 2.0f, x.data(), 2);
  EXPECT_EQ(x, (std::vector<float>{2, 2, 6, 4, 10, 6}));
  adapt::vec_scale(2, -1.0f, x.data());
  EXPECT_EQ(x[0], -2.0f);
  EXPECT_EQ(x[1], -2.0f);
  // Takes x[0] = -2 and x[2] = 6: y becomes 1 + 3 * -2 = -5 and 3 + 3 * 6 = 21.
  adapt::vec_axpy(2, 3.0f, x.data(), 2, y.data(), 1);
  EXPECT_EQ(y[0], 1.0f - 6.0f);
  EXPECT_EQ(y[1], 3.0f + 18.0f);
  std::vector<float> z = {1, 2, 3};
  // Both inputs and the output are the same array, so each element must be read before it is
  // written.
  adapt::vec_mul(3, z.data(), z.data(), z.data());
  EXPECT_EQ(z, (std::vector<float>{1, 4, 9}));
  {
    // Four at a time and the rest, in place or not: each product's bits.
    const auto a = RandomFloats(1561, 71), b = RandomFloats(1561, 72);
    // 1561 is 390 groups of four and one over, 7 is one group and three over, and 4 leaves nothing
    // over.
    for (const int count : {1561, 7, 4}) {
      SCOPED_TRACE(count);
      std::vector<float> want(a.begin(), a.begin() + count), got(want.size());
      for (int i = 0; i < count; ++i) want[i] = a[i] * b[i];
      adapt::vec_mul(count, a.data(), b.data(), got.data());
      EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0);
      std::vector<float> in_place(a.begin(), a.begin() + count);
      adapt::vec_mul(count, in_place.data(), b.data(), in_place.data());
      EXPECT_EQ(std::memcmp(in_place.data(), want.data(), want.size() * sizeof(float)), 0);
    }
  }
  adapt::vec_setval(2, z.data(), -1.0f);
  EXPECT_EQ(z, (std::vector<float>{-1, -1, 9}));
  // 1 + 1 + 81 = 83; the calls after it show that a zero or negative count gives 0.
  EXPECT_EQ(adapt::vec_sumsquare(3, z.data()), 83.0f);
  EXPECT_EQ(adapt::vec_sumsquare(0, z.data()), 0.0f);
  EXPECT_EQ(adapt::vec_sumsquare(-2, z.data()), 0.0f);
}

TEST(PackedIndex, SymmetricAndDense) {
  for (int n : {1, 2, 5, 40}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(adapt::index(n, 0, 0), 0);
    // The upper triangle is packed row by row into n(n + 1)/2 places: for n = 5 the last is 14,
    // and (1, 1) is at 5, after the five elements of row 0.
    EXPECT_EQ(adapt::index(n, n - 1, n - 1), n * (n + 1) / 2 - 1);
    int expected = 0;
    for (int i = 0; i < n; ++i)
      for (int j = i; j < n; ++j) {
        // Walking the upper triangle in row order must give 0, 1, 2 and so on, which rules out
        // gaps and shared places.
        EXPECT_EQ(adapt::index(n, i, j), expected++);
        EXPECT_EQ(adapt::index(n, j, i), adapt::index(n, i, j));
      }
  }
}

TEST(Embedding, EmbedAndExtractRoundTrip) {
  const int n = 3;
  const int N = 5;
  const auto S = SpoilLower(RandomSpd(n, 101), n);
  std::vector<float> P(static_cast<std::size_t>(N) * N, 0.0f);
  // Places S in the top left corner of the 5 x 5 array and puts ones on the rest of the diagonal,
  // so the added rows act as an identity.
  adapt::_embed_sym(n, S.data(), N, P.data());
  EXPECT_EQ(P[3 * N + 3], 1.0f);
  EXPECT_EQ(P[4 * N + 4], 1.0f);
  EXPECT_EQ(P[1 * N + 0], 0.0f);  // the lower triangle is not copied
  // Prefilled with -5 to tell which elements _extract_sym writes: the upper triangle comes back
  // and the lower one keeps the -5.
  std::vector<float> back(static_cast<std::size_t>(n) * n, -5.0f);
  adapt::_extract_sym(N, P.data(), n, back.data());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) EXPECT_EQ(back[i * n + j], j >= i ? S[i * n + j] : -5.0f);

  const auto A = RandomFloats(2 * 3, 102);  // 2 x 3
  std::vector<float> Q(static_cast<std::size_t>(N) * N, 0.0f);
  // For a block that is not square the ones start at its corner, row 2 and column 3, and run down
  // diagonally from there, not along the main diagonal.
  adapt::_embed(2, 3, A.data(), N, Q.data());
  EXPECT_EQ(Q[2 * N + 3], 1.0f);
  EXPECT_EQ(Q[3 * N + 4], 1.0f);
  EXPECT_EQ(Q[4 * N + 4], 0.0f);  // column 5 would be outside
  std::vector<float> A2(6);
  adapt::_extract(N, Q.data(), 2, 3, A2.data());
  EXPECT_EQ(A2, A);
}

// Threads of this process.
int TaskCount() {
  int n = 0;
  // Linux lists one directory here for each thread of the process.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

// An environment variable unset while alive, as the operator may have left
// it; its value comes back afterwards.
class UnsetVariable {
 public:
  explicit UnsetVariable(const char* name) : name_(name) {
    // The value is copied into a string before unsetenv, since the pointer from getenv need not
    // stay valid once the environment changes.
    if (const char* v = std::getenv(name)) saved_ = v;
    unsetenv(name);
  }
  ~UnsetVariable() {
    if (!saved_.empty()) setenv(name_, saved_.c_str(), 1);
  }
  // A copy would restore the variable a second time when it is destroyed, perhaps after someone
  // else had set it.
  UnsetVariable(const UnsetVariable&) = delete;
  UnsetVariable& operator=(const UnsetVariable&) = delete;

 private:
  // Holds the pointer and not a copy, so the name must outlive the object, as the string literals
  // used below do.
  const char* name_;
  std::string saved_;
};

// The engine is single-threaded: loading the library starts no threads,
// and the thread-count variables set for the load do not outlive it.
TEST(BlasLoad, StartsNoThreads) {
  // Both variables are cleared before the load; otherwise a value from the caller's environment
  // would make the null checks at the end fail.
  UnsetVariable openblas("OPENBLAS_NUM_THREADS");
  UnsetVariable openmp("OMP_NUM_THREADS");
  adapt::set_blas_libraries(nullptr);  // the next call loads
  // Counted after the reset and before the first call that needs the library, so threads started
  // by the load show up in the difference.
  const int before = TaskCount();
  float a[4] = {2.0f, 1.0f, 1.0f, 3.0f};
  float logdet = 0.0f;
  // The matrix has determinant 2 * 3 - 1 * 1 = 5, so the inversion succeeds and its return value
  // also shows that the library was loaded.
  ASSERT_EQ(adapt::inverse_gen(2, a, 2, &logdet), 0);
  EXPECT_EQ(TaskCount(), before);
  EXPECT_EQ(std::getenv("OPENBLAS_NUM_THREADS"), nullptr);
  EXPECT_EQ(std::getenv("OMP_NUM_THREADS"), nullptr);
}

}  // namespace
}  // namespace matrix_util_test
