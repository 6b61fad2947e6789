#pragma once

// Single-precision linear algebra of speaker adaptation over BLAS and
// LAPACK.
//
// Matrices are row-major float arrays; a helper takes the row stride (in
// floats) where it says so, else rows are contiguous. A symmetric matrix
// ("sym") is stored full, n x n, but only its upper triangle (column >= row)
// is read or written: the lower triangle may hold anything and is not kept.
// Helpers return 0 unless stated; workspace is allocated and freed inside
// the call. Nothing is kept between calls; BLAS runs on the caller's thread
// only: the libraries are mapped with OPENBLAS_NUM_THREADS and
// OMP_NUM_THREADS at 1 where the operator set neither, so no thread pool
// starts.
// The BLAS and LAPACK libraries are loaded by the first helper that needs
// them; when they cannot be, that first use logs KDZAE0427W once and such
// helpers leave their outputs alone and return -1 (vec_dot and xtSx 0).
//
// Helpers noted "no caller" complete the set; the estimators do not use them.
namespace adapt {

// True when BLAS and LAPACK are loaded, loading them at the first ask.
bool blas_available();
// Test seam: the colon-separated run-time names the next load tries; the
// outcome of any earlier load is forgotten. Null puts back the built-in
// names.
void set_blas_libraries(const char* names);

// A := A^-1 (n x n, stride lda) by LU; logdet := ln |det A|. -1 when the
// factorisation or the inversion fails; logdet is then untouched when the
// factorisation failed.
int inverse_gen(int n, float* A, int lda, float* logdet);
// logdet := ln |det A| (n x n, stride lda; A is left as it was) by the
// same LU factorisation inverse_gen takes, without the inversion; -1 when
// the factorisation fails, logdet then untouched.
int log_abs_det(int n, const float* A, int lda, float* logdet);
// inverse_gen's contract for the small matrices inverted on every step
// (up to 48 rows Gauss-Jordan with partial pivoting, no library call; for
// d = 39 a library inversion spent more on its calls than on its
// arithmetic), larger ones by inverse_gen.
int inverse_small(int n, float* A, int lda, float* logdet);
// A := A^-1 for symmetric positive-definite A (Cholesky); -1 when A is not
// positive definite, holds a NaN in its upper triangle, or the inversion
// fails.
int inverse_pd(int n, float* A);

// x^T S x.
float xtSx(int n, const float* S, const float* x);
// R += alpha X^T S X (S sym m x m, X m x n, R sym n x n); with keep,
// X := S X. For (n, m) = (39, 40) and (60, 61) the product runs on padded
// squares of order 48 and 64 in the four p x p arrays given (zero before
// their first use, used by nothing else); the others may be null then.
int XtSX(int n, int m, float alpha, const float* S, float* X, float* R, bool keep, float* Spad,
         float* Xpad, float* Rpad, float* Tpad);
// The pad order XtSX uses for (n, m), 0 when it takes the general path.
int XtSX_pad_order(int n, int m);

// A += alpha x x^T (A sym).
int rank_one_update(int n, float alpha, float* A, const float* x);
// C += alpha * sum over the k rows v of V (k x n) of v v^T (C sym).
int rank_k_update(int n, int k, float alpha, float* C, const float* V);
// C += alpha V V^T, V n x k (C sym); no caller.
int rank_k_updateT(int n, int k, float alpha, float* C, const float* V);

// y := S x (S sym).
int matrix_vec_sym(int n, const float* S, const float* x, float* y);
// y := alpha S x + beta y; no caller.
int matrix_vec_sym(int n, float alpha, const float* S, const float* x, float beta, float* y);
// y (M) := alpha A x + beta y, A M x N with stride lda, strided vectors.
int matrix_vec_gen(int M, int N, float alpha, const float* A, int lda, const float* x, int incx,
                   float beta, float* y, int incy);
// y (N) := alpha A^T x + beta y; no caller.
int matrixT_vec_gen(int M, int N, float alpha, const float* A, int lda, const float* x, int incx,
                    float beta, float* y, int incy);
// The same with stride N and unit increments.
int matrix_vec_gen(int M, int N, float alpha, const float* A, const float* x, float beta, float* y);
int matrixT_vec_gen(int M, int N, float alpha, const float* A, const float* x, float beta,
                    float* y);

// C (M x N) := alpha A B + beta C; A M x K, B K x N.
int matrix_matrix(int M, int K, int N, float alpha, const float* A, int lda, const float* B,
                  int ldb, float beta, float* C, int ldc);
// C (M x N) := alpha A B^T + beta C; A M x K, B N x K.
int matrix_matrixT(int M, int N, int K, float alpha, const float* A, int lda, const float* B,
                   int ldb, float beta, float* C, int ldc);
// C (M x N) := alpha A^T B + beta C; A K x M, B K x N.
int matrixT_matrix(int M, int K, int N, float alpha, const float* A, int lda, const float* B,
                   int ldb, float beta, float* C, int ldc);
// C (m x n) := S B, S sym m x m.
int matrix_sym_matrix(int m, int n, const float* S, const float* B, float* C);
// C (m x n) := B S, S sym n x n; no caller.
int matrix_matrix_sym(int n, int m, const float* B, const float* S, float* C);

// y := x with element strides (negative ones from the far end, as the
// library's); no library call, so these work without it.
int vec_copy(int n, const float* x, int incx, float* y, int incy);
int vec_copy(int n, const float* x, float* y);
float vec_dot(int n, const float* x, const float* y);
// No caller.
float vec_dot(int n, const float* x, int incx, const float* y, int incy);
int vec_scale(int n, float alpha, float* x);
// y := alpha x + y with element strides (the stochastic estimator's steps).
int vec_axpy(int n, float alpha, const float* x, int incx, float* y, int incy);
// No caller.
int vec_scale(int n, float alpha, float* x, int incx);
// z_i := x_i y_i; z may be x or y.
int vec_mul(int n, const float* x, const float* y, float* z);
int vec_setval(int n, float* x, float v);
// Sum of squares; 0 for n <= 0.
float vec_sumsquare(int n, const float* x);

// Position of (i, j) of a symmetric n x n matrix packed upper triangle by
// rows; symmetric in i and j. No caller.
int index(int n, int i, int j);
// S's upper triangle into the top-left of P (N x N), P_kk := 1 for n <= k < N.
// No caller.
int _embed_sym(int n, const float* S, int N, float* P);
// The upper triangle of P's top-left n x n block into S. No caller.
int _extract_sym(int N, const float* P, int n, float* S);
// A (m x n) into the top-left of P, P[m+k][n+k] := 1 while inside. No caller.
int _embed(int m, int n, const float* A, int N, float* P);
// P's top-left m x n block into A. No caller.
int _extract(int N, const float* P, int m, int n, float* A);

// Transforms are n x (n+1), row i = [offset_i, n coefficients]. With
// W = [b | A]: Wnew := [b + A s | A R^T], so applying Wnew to x is applying W
// to R^T x + s.
int compute_wnew(int n, float* Wnew, const float* W, const float* R, const float* s);

// A gradient g (d x (d+1), rows [offset, d coefficients]) taken at the
// transform composed after y = A^T x + b (A d x d row-major), carried back
// to the transform before it: row i of out := [g_i0, b g_i0 + A g_i,1..d],
// each element summed over the rows of A in order (out and g distinct).
// Eight elements at a time (four without AVX2), each with the multiply and
// add it had one at a time: the same bits.
void gradient_through_transform(int d, const float* A, const float* b, const float* g, float* out);

}  // namespace adapt
