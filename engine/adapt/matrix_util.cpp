#include "adapt/matrix_util.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "adapt/blas_lapack.h"
#include "adapt/wide_kernels.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"

// A row-major M x N array with stride ld is, to a column-major routine, the
// N x M transpose with leading dimension ld: the wrappers swap operands and
// transpose flags instead of copying, and every symmetric call names the
// column-major lower triangle, which is the row-major upper one.
namespace adapt {

namespace {

constexpr char kNoTrans = 'N';
constexpr char kTrans = 'T';
constexpr char kLower = 'L';
constexpr char kLeft = 'L';
constexpr char kRight = 'R';

constexpr int kNoBlas = -1;
// The largest matrix inverse_small inverts itself.
constexpr int kSmallInverse = 48;

// The entry points, looked up in the libraries named at build time.
struct Blas {
  decltype(&sgemv_) sgemv;
  decltype(&sgemm_) sgemm;
  decltype(&ssymv_) ssymv;
  decltype(&ssymm_) ssymm;
  decltype(&ssyr_) ssyr;
  decltype(&ssyrk_) ssyrk;
  decltype(&scopy_) scopy;
  decltype(&sdot_) sdot;
  decltype(&sscal_) sscal;
  decltype(&saxpy_) saxpy;
  decltype(&sgetrf_) sgetrf;
  decltype(&sgetri_) sgetri;
  decltype(&spotrf_) spotrf;
  decltype(&spotri_) spotri;
};

// The run-time names the next load tries (colon-separated), and its outcome.
struct BlasLoad {
  std::string names = KEL_BLAS_LIBRARIES;
  bool tried = false;
  const Blas* blas = nullptr;
};

BlasLoad& LoadState() {
  static BlasLoad state;
  return state;
}

// Sets a thread-count variable to 1 for the load unless the operator set it,
// and takes it away again afterwards so child programs do not inherit it.
class OneThreadForLoad {
 public:
  explicit OneThreadForLoad(const char* name) : name_(name) {
    if (std::getenv(name_) == nullptr) set_ = ::setenv(name_, "1", 0) == 0;
  }
  ~OneThreadForLoad() {
    if (set_) ::unsetenv(name_);
  }
  OneThreadForLoad(const OneThreadForLoad&) = delete;
  OneThreadForLoad& operator=(const OneThreadForLoad&) = delete;
  bool set() const { return set_; }

 private:
  const char* name_;
  bool set_ = false;
};

void ReportMissing(const std::string& library, const char* why) {
  LogMessage(KDZAE0427W, "LoadBlas",
             "Failed to load linear algebra library '%s'; speaker transforms are off.",
             AsFileName(library.c_str()));
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", "LoadBlas", why != nullptr ? why : "");
}

// Loaded at the first call, not linked: the engine starts and recognises
// without them, and mapping and binding OpenBLAS (with its thread pool) was
// a quarter of the engine's resident memory at start. The libraries stay
// loaded for the process's life. Null when one is missing or lacks a symbol,
// reported once here.
const Blas* LoadBlas(const std::string& names) {
  static Blas table;
  // OpenBLAS starts its thread pool when it is mapped, sized from the
  // environment; a later openblas_set_num_threads(1) leaves those threads
  // running. The engine is single-threaded and its matrices are small.
  OneThreadForLoad openblas("OPENBLAS_NUM_THREADS");
  OneThreadForLoad openmp("OMP_NUM_THREADS");
  std::vector<void*> handles;
  for (std::size_t at = 0; at <= names.size();) {
    std::size_t end = names.find(':', at);
    if (end == std::string::npos) end = names.size();
    const std::string name = names.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      ReportMissing(name, std::string(why != nullptr ? why : "").c_str());
      return nullptr;
    }
    handles.push_back(handle);
  }
  if (handles.empty()) {
    ReportMissing(names, "no library named");
    return nullptr;
  }
  auto find = [&handles](const char* symbol) -> void* {
    for (void* handle : handles)
      if (void* address = dlsym(handle, symbol)) return address;
    return nullptr;
  };
  const char* missing = nullptr;
  auto bind = [&](auto* slot, const char* symbol) {
    void* address = find(symbol);
    if (address == nullptr && missing == nullptr) missing = symbol;
    // Object and function pointers share a representation on every target
    // dlsym exists for.
    std::memcpy(slot, &address, sizeof address);
  };
  bind(&table.sgemv, "sgemv_");
  bind(&table.sgemm, "sgemm_");
  bind(&table.ssymv, "ssymv_");
  bind(&table.ssymm, "ssymm_");
  bind(&table.ssyr, "ssyr_");
  bind(&table.ssyrk, "ssyrk_");
  bind(&table.scopy, "scopy_");
  bind(&table.sdot, "sdot_");
  bind(&table.sscal, "sscal_");
  bind(&table.saxpy, "saxpy_");
  bind(&table.sgetrf, "sgetrf_");
  bind(&table.sgetri, "sgetri_");
  bind(&table.spotrf, "spotrf_");
  bind(&table.spotri, "spotri_");
  if (missing != nullptr) {
    ReportMissing(names, (std::string("no entry point ") + missing).c_str());
    return nullptr;
  }
  // For a build that sizes its pool otherwise; an operator's own setting
  // stands.
  if (openblas.set()) {
    void (*set_threads)(int) = nullptr;
    void* address = find("openblas_set_num_threads");
    std::memcpy(&set_threads, &address, sizeof address);
    if (set_threads != nullptr) set_threads(1);
  }
  return &table;
}

const Blas* Lib() {
  BlasLoad& state = LoadState();
  if (!state.tried) {
    state.tried = true;
    state.blas = LoadBlas(state.names);
  }
  return state.blas;
}

// y := beta y, with beta 0 clearing whatever y held.
void ScaleStrided(int count, float beta, float* y, int incy) {
  for (int i = 0; i < count; ++i) {
    float& v = y[static_cast<std::size_t>(i) * incy];
    v = beta == 0.0f ? 0.0f : beta * v;
  }
}

// C (M x N, row-major) = alpha op(A) op(B) + beta C. Row-major C is the
// column-major transpose, so the Fortran call swaps the operands.
int RowMajorGemm(char transB, char transA, int M, int N, int K, float alpha, const float* A,
                 int lda, const float* B, int ldb, float beta, float* C, int ldc) {
  if (M <= 0 || N <= 0) return 0;
  const blas_int bm = N;
  const blas_int bn = M;
  const blas_int bk = K;
  const blas_int la = ldb;
  const blas_int lb = lda;
  const blas_int lc = ldc;
  const Blas* blas = Lib();
  if (blas == nullptr) return kNoBlas;
  blas->sgemm(&transB, &transA, &bm, &bn, &bk, &alpha, B, &la, A, &lb, &beta, C, &lc, 1, 1);
  return 0;
}

// y := alpha op(A) x + beta y, A M x N row-major. The column-major routine
// sees the N x M transpose, so kTrans gives A x (y has M entries) and
// kNoTrans gives A^T x (y has N entries).
int RowMajorGemv(char trans, int M, int N, float alpha, const float* A, int lda, const float* x,
                 int incx, float beta, float* y, int incy) {
  const int out = trans == kTrans ? M : N;
  const int summed = trans == kTrans ? N : M;
  if (out <= 0) return 0;
  if (summed <= 0) {
    // BLAS leaves y alone when there is nothing to sum; the row-major
    // result is still beta y.
    ScaleStrided(out, beta, y, incy);
    return 0;
  }
  const blas_int rows = N;
  const blas_int cols = M;
  const blas_int ld = lda;
  const blas_int bx = incx;
  const blas_int by = incy;
  const Blas* blas = Lib();
  if (blas == nullptr) return kNoBlas;
  blas->sgemv(&trans, &rows, &cols, &alpha, A, &ld, x, &bx, &beta, y, &by, 1);
  return 0;
}

}  // namespace

bool blas_available() { return Lib() != nullptr; }

void set_blas_libraries(const char* names) {
  BlasLoad& state = LoadState();
  state.names = names != nullptr ? names : KEL_BLAS_LIBRARIES;
  state.tried = false;
  state.blas = nullptr;
}

int inverse_gen(int n, float* A, int lda, float* logdet) {
  if (n <= 0) {
    *logdet = 0.0f;
    return 0;
  }
  std::vector<blas_int> pivots(static_cast<std::size_t>(n));
  std::vector<float> work(static_cast<std::size_t>(n));
  const blas_int bn = n;
  const blas_int blda = lda;
  blas_int info = 0;
  const Blas* blas = Lib();
  if (blas == nullptr) return kNoBlas;
  blas->sgetrf(&bn, &bn, A, &blda, pivots.data(), &info);
  if (info != 0) return -1;
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) sum += std::log(std::fabs(A[static_cast<std::size_t>(i) * lda + i]));
  *logdet = sum;
  const blas_int lwork = n;
  blas->sgetri(&bn, A, &blda, pivots.data(), work.data(), &lwork, &info);
  return info == 0 ? 0 : -1;
}

int log_abs_det(int n, const float* A, int lda, float* logdet) {
  if (n <= 0) {
    *logdet = 0.0f;
    return 0;
  }
  std::vector<float> lu(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    std::copy_n(A + static_cast<std::size_t>(i) * lda, n,
                lu.data() + static_cast<std::size_t>(i) * n);
  std::vector<blas_int> pivots(static_cast<std::size_t>(n));
  const blas_int bn = n;
  blas_int info = 0;
  const Blas* blas = Lib();
  if (blas == nullptr) return kNoBlas;
  blas->sgetrf(&bn, &bn, lu.data(), &bn, pivots.data(), &info);
  if (info != 0) return -1;
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) sum += std::log(std::fabs(lu[static_cast<std::size_t>(i) * n + i]));
  *logdet = sum;
  return 0;
}

namespace {

// Gauss-Jordan with partial pivoting, for 0 < n <= kSmallInverse.
KEL_WIDE_KERNEL int InverseSmallLanes(int n, float* A, int lda, float* logdet) {
  // Rows padded to whole vectors of eight: the row operations run eight
  // columns at a time (the -O2 build vectorises no loop that needs an
  // alias check or a remainder). No lambdas: they would not be cloned.
  const int q = (n + 7) / 8;
  const std::size_t ld = static_cast<std::size_t>(lda);
  const std::size_t row = static_cast<std::size_t>(q) * 8;
  OctVector a(static_cast<std::size_t>(n) * q, Oct{});
  float* const f = reinterpret_cast<float*>(a.data());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) f[i * row + j] = A[i * ld + j];
  std::vector<int> swapped(static_cast<std::size_t>(n));
  float sum = 0.0f;
  for (int k = 0; k < n; ++k) {
    int p = k;
    float largest = std::fabs(f[k * row + k]);
    for (int i = k + 1; i < n; ++i) {
      const float v = std::fabs(f[i * row + k]);
      if (v > largest) {
        largest = v;
        p = i;
      }
    }
    // Not above zero covers a NaN column too.
    if (!(largest > 0.0f)) return -1;
    Oct* rk = a.data() + static_cast<std::size_t>(k) * q;
    if (p != k) {
      Oct* rp = a.data() + static_cast<std::size_t>(p) * q;
      for (int c = 0; c < q; ++c) {
        const Oct t = rk[c];
        rk[c] = rp[c];
        rp[c] = t;
      }
    }
    swapped[k] = p;
    const float pivot = f[k * row + k];
    sum += std::log(std::fabs(pivot));
    const float inv = 1.0f / pivot;
    f[k * row + k] = 1.0f;
    for (int c = 0; c < q; ++c) rk[c] *= inv;
    // Two rows at a time: each load of row k serves both.
    int i = 0;
    for (;;) {
      while (i < n && (i == k || f[i * row + k] == 0.0f)) ++i;
      if (i >= n) break;
      const int i0 = i++;
      while (i < n && (i == k || f[i * row + k] == 0.0f)) ++i;
      const float f0 = f[i0 * row + k];
      f[i0 * row + k] = 0.0f;
      Oct* r0 = a.data() + static_cast<std::size_t>(i0) * q;
      if (i >= n) {
        for (int c = 0; c < q; ++c) r0[c] -= f0 * rk[c];
        break;
      }
      const int i1 = i++;
      const float f1 = f[i1 * row + k];
      f[i1 * row + k] = 0.0f;
      Oct* r1 = a.data() + static_cast<std::size_t>(i1) * q;
      for (int c = 0; c < q; ++c) {
        const Oct v = rk[c];
        r0[c] -= f0 * v;
        r1[c] -= f1 * v;
      }
    }
  }
  // The row swaps come back as column swaps, last first.
  for (int k = n - 1; k >= 0; --k) {
    const int p = swapped[k];
    if (p == k) continue;
    for (int i = 0; i < n; ++i) std::swap(f[i * row + k], f[i * row + p]);
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) A[i * ld + j] = f[i * row + j];
  *logdet = sum;
  return 0;
}

}  // namespace

int inverse_small(int n, float* A, int lda, float* logdet) {
  if (n <= 0) {
    *logdet = 0.0f;
    return 0;
  }
  // Past about 50 rows the library's blocked inversion is as quick.
  if (n > kSmallInverse) return inverse_gen(n, A, lda, logdet);
  return InverseSmallLanes(n, A, lda, logdet);
}

int inverse_pd(int n, float* A) {
  if (n <= 0) return 0;
  const blas_int bn = n;
  blas_int info = 0;
  const Blas* blas = Lib();
  if (blas == nullptr) return kNoBlas;
  blas->spotrf(&kLower, &bn, A, &bn, &info, 1);
  if (info != 0) return -1;
  // The factorisation passes a NaN through instead of refusing it; any NaN
  // it read reaches a diagonal element of the factor.
  for (int i = 0; i < n; ++i)
    if (std::isnan(A[static_cast<std::size_t>(i) * n + i])) return -1;
  blas->spotri(&kLower, &bn, A, &bn, &info, 1);
  return info == 0 ? 0 : -1;
}

float xtSx(int n, const float* S, const float* x) {
  std::vector<float> t(static_cast<std::size_t>(n > 0 ? n : 0));
  matrix_vec_sym(n, S, x, t.data());
  return vec_dot(n, x, t.data());
}

int XtSX_pad_order(int n, int m) {
  if (n == 60 && m == 61) return 64;
  if (n == 39 && m == 40) return 48;
  return 0;
}

int XtSX(int n, int m, float alpha, const float* S, float* X, float* R, bool keep, float* Spad,
         float* Xpad, float* Rpad, float* Tpad) {
  if (n <= 0 || m <= 0) return 0;
  const int p = XtSX_pad_order(n, m);
  if (p == 0 || Spad == nullptr || Xpad == nullptr || Rpad == nullptr || Tpad == nullptr) {
    std::vector<float> T(static_cast<std::size_t>(m) * n);
    matrix_sym_matrix(m, n, S, X, T.data());
    matrixT_matrix(n, m, n, alpha, X, n, T.data(), n, 1.0f, R, n);
    if (keep) vec_copy(m * n, T.data(), X);
    return 0;
  }
  const std::size_t P = static_cast<std::size_t>(p);
  // Only the positions written here are ever non-zero in Spad and Xpad, so
  // the pad rows and columns add nothing to the top-left block.
  for (int r = 0; r < m; ++r)
    vec_copy(m - r, S + static_cast<std::size_t>(r) * m + r, Spad + r * P + r);
  for (int k = m; k < p; ++k) Spad[k * P + k] = 1.0f;
  for (int r = 0; r < n; ++r)
    vec_copy(n - r, R + static_cast<std::size_t>(r) * n + r, Rpad + r * P + r);
  for (int k = n; k < p; ++k) Rpad[k * P + k] = 1.0f;
  for (int r = 0; r < m; ++r) vec_copy(n, X + static_cast<std::size_t>(r) * n, Xpad + r * P);
  for (int k = 0; m + k < p; ++k) Xpad[(m + k) * P + n + k] = 1.0f;
  matrix_sym_matrix(p, p, Spad, Xpad, Tpad);
  matrixT_matrix(p, p, p, alpha, Xpad, p, Tpad, p, 1.0f, Rpad, p);
  for (int r = 0; r < n; ++r)
    vec_copy(n - r, Rpad + r * P + r, R + static_cast<std::size_t>(r) * n + r);
  if (keep)
    for (int r = 0; r < m; ++r) vec_copy(n, Tpad + r * P, X + static_cast<std::size_t>(r) * n);
  return 0;
}

int rank_one_update(int n, float alpha, float* A, const float* x) {
  if (n <= 0) return 0;
  const blas_int bn = n;
  const blas_int one = 1;
  const Blas* blas = Lib();
  if (blas == nullptr) return kNoBlas;
  blas->ssyr(&kLower, &bn, &alpha, x, &one, A, &bn, 1);
  return 0;
}

int rank_k_update(int n, int k, float alpha, float* C, const float* V) {
  if (n <= 0 || k <= 0) return 0;
  const blas_int bn = n;
  const blas_int bk = k;
  const float beta = 1.0f;
  const Blas* blas = Lib();
  if (blas == nullptr) return kNoBlas;
  blas->ssyrk(&kLower, &kNoTrans, &bn, &bk, &alpha, V, &bn, &beta, C, &bn, 1, 1);
  return 0;
}

int rank_k_updateT(int n, int k, float alpha, float* C, const float* V) {
  if (n <= 0 || k <= 0) return 0;
  const blas_int bn = n;
  const blas_int bk = k;
  const float beta = 1.0f;
  const Blas* blas = Lib();
  if (blas == nullptr) return kNoBlas;
  blas->ssyrk(&kLower, &kTrans, &bn, &bk, &alpha, V, &bk, &beta, C, &bn, 1, 1);
  return 0;
}

int matrix_vec_sym(int n, const float* S, const float* x, float* y) {
  return matrix_vec_sym(n, 1.0f, S, x, 0.0f, y);
}

int matrix_vec_sym(int n, float alpha, const float* S, const float* x, float beta, float* y) {
  if (n <= 0) return 0;
  const blas_int bn = n;
  const blas_int one = 1;
  const Blas* blas = Lib();
  if (blas == nullptr) return kNoBlas;
  blas->ssymv(&kLower, &bn, &alpha, S, &bn, x, &one, &beta, y, &one, 1);
  return 0;
}

int matrix_vec_gen(int M, int N, float alpha, const float* A, int lda, const float* x, int incx,
                   float beta, float* y, int incy) {
  return RowMajorGemv(kTrans, M, N, alpha, A, lda, x, incx, beta, y, incy);
}

int matrixT_vec_gen(int M, int N, float alpha, const float* A, int lda, const float* x, int incx,
                    float beta, float* y, int incy) {
  return RowMajorGemv(kNoTrans, M, N, alpha, A, lda, x, incx, beta, y, incy);
}

int matrix_vec_gen(int M, int N, float alpha, const float* A, const float* x, float beta,
                   float* y) {
  return matrix_vec_gen(M, N, alpha, A, N, x, 1, beta, y, 1);
}

int matrixT_vec_gen(int M, int N, float alpha, const float* A, const float* x, float beta,
                    float* y) {
  return matrixT_vec_gen(M, N, alpha, A, N, x, 1, beta, y, 1);
}

int matrix_matrix(int M, int K, int N, float alpha, const float* A, int lda, const float* B,
                  int ldb, float beta, float* C, int ldc) {
  return RowMajorGemm(kNoTrans, kNoTrans, M, N, K, alpha, A, lda, B, ldb, beta, C, ldc);
}

int matrix_matrixT(int M, int N, int K, float alpha, const float* A, int lda, const float* B,
                   int ldb, float beta, float* C, int ldc) {
  return RowMajorGemm(kTrans, kNoTrans, M, N, K, alpha, A, lda, B, ldb, beta, C, ldc);
}

int matrixT_matrix(int M, int K, int N, float alpha, const float* A, int lda, const float* B,
                   int ldb, float beta, float* C, int ldc) {
  return RowMajorGemm(kNoTrans, kTrans, M, N, K, alpha, A, lda, B, ldb, beta, C, ldc);
}

int matrix_sym_matrix(int m, int n, const float* S, const float* B, float* C) {
  if (m <= 0 || n <= 0) return 0;
  const blas_int bm = n;
  const blas_int bn = m;
  const blas_int ls = m;
  const blas_int lb = n;
  const float one = 1.0f;
  const float zero = 0.0f;
  const Blas* blas = Lib();
  if (blas == nullptr) return kNoBlas;
  blas->ssymm(&kRight, &kLower, &bm, &bn, &one, S, &ls, B, &lb, &zero, C, &lb, 1, 1);
  return 0;
}

int matrix_matrix_sym(int n, int m, const float* B, const float* S, float* C) {
  if (m <= 0 || n <= 0) return 0;
  const blas_int bm = n;
  const blas_int bn = m;
  const blas_int ls = n;
  const float one = 1.0f;
  const float zero = 0.0f;
  const Blas* blas = Lib();
  if (blas == nullptr) return kNoBlas;
  blas->ssymm(&kLeft, &kLower, &bm, &bn, &one, S, &ls, B, &ls, &zero, C, &ls, 1, 1);
  return 0;
}

int vec_copy(int n, const float* x, int incx, float* y, int incy) {
  if (n <= 0) return 0;
  // A copy moves bits: no library call, whose overhead was most of the
  // cost of the short rows copied on every frame and step. Negative
  // strides walk from the far end, as the library's do.
  if (incx == 1 && incy == 1) {
    std::copy_n(x, n, y);
    return 0;
  }
  const std::ptrdiff_t sx = incx, sy = incy;
  const std::ptrdiff_t x0 = sx < 0 ? (1 - n) * sx : 0;
  const std::ptrdiff_t y0 = sy < 0 ? (1 - n) * sy : 0;
  for (int i = 0; i < n; ++i) y[y0 + i * sy] = x[x0 + i * sx];
  return 0;
}

int vec_copy(int n, const float* x, float* y) {
  if (n > 0) std::copy_n(x, n, y);
  return 0;
}

float vec_dot(int n, const float* x, const float* y) { return vec_dot(n, x, 1, y, 1); }

float vec_dot(int n, const float* x, int incx, const float* y, int incy) {
  if (n <= 0) return 0.0f;
  const blas_int bn = n;
  const blas_int bx = incx;
  const blas_int by = incy;
  const Blas* blas = Lib();
  if (blas == nullptr) return 0.0f;
  return blas->sdot(&bn, x, &bx, y, &by);
}

int vec_scale(int n, float alpha, float* x) { return vec_scale(n, alpha, x, 1); }

int vec_scale(int n, float alpha, float* x, int incx) {
  if (n <= 0) return 0;
  const blas_int bn = n;
  const blas_int bx = incx;
  const Blas* blas = Lib();
  if (blas == nullptr) return kNoBlas;
  blas->sscal(&bn, &alpha, x, &bx);
  return 0;
}

int vec_axpy(int n, float alpha, const float* x, int incx, float* y, int incy) {
  // A zero alpha leaves y as it is (a NaN in x included), as in the library.
  if (n <= 0 || alpha == 0.0f) return 0;
  if (incx != 1 || incy != 1) {
    // Strided (a column of a row-major matrix, as each step adds some): the
    // library's call cost more than its few products, and its strided
    // loop rounds each product, then each sum, as this one does.
    const std::ptrdiff_t sx = incx, sy = incy;
    const std::ptrdiff_t x0 = sx < 0 ? (1 - n) * sx : 0;
    const std::ptrdiff_t y0 = sy < 0 ? (1 - n) * sy : 0;
    for (int i = 0; i < n; ++i) {
      const float product = alpha * x[x0 + i * sx];
      y[y0 + i * sy] += product;
    }
    return 0;
  }
  const blas_int bn = n;
  const blas_int bx = incx;
  const blas_int by = incy;
  const Blas* blas = Lib();
  if (blas == nullptr) return kNoBlas;
  blas->saxpy(&bn, &alpha, x, &bx, y, &by);
  return 0;
}

namespace {

KEL_WIDE_KERNEL void VecMulLanes(int n, const float* x, const float* y, float* z) {
  // Eight products at a time (z may be x or y, so the -O2 build would
  // leave the loop scalar): each element's product as before.
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    Oct a, b;
    std::memcpy(&a, x + i, sizeof a);
    std::memcpy(&b, y + i, sizeof b);
    a *= b;
    std::memcpy(z + i, &a, sizeof a);
  }
  for (; i < n; ++i) z[i] = x[i] * y[i];
}

KEL_WIDE_KERNEL void VecSetLanes(int n, float* x, float v) {
  int i = 0;
  // Set, not added to zero: -0 stays -0.
  const Oct lanes = {v, v, v, v, v, v, v, v};
  for (; i + 8 <= n; i += 8) std::memcpy(x + i, &lanes, sizeof lanes);
  for (; i < n; ++i) x[i] = v;
}

}  // namespace

int vec_mul(int n, const float* x, const float* y, float* z) {
  VecMulLanes(n, x, y, z);
  return 0;
}

int vec_setval(int n, float* x, float v) {
  VecSetLanes(n, x, v);
  return 0;
}

float vec_sumsquare(int n, const float* x) {
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) sum += x[i] * x[i];
  return sum;
}

int index(int n, int i, int j) {
  if (i > j) return index(n, j, i);
  return j + i * (2 * n - i - 1) / 2;
}

int _embed_sym(int n, const float* S, int N, float* P) {
  for (int r = 0; r < n; ++r)
    vec_copy(n - r, S + static_cast<std::size_t>(r) * n + r,
             P + static_cast<std::size_t>(r) * N + r);
  for (int k = n; k < N; ++k) P[static_cast<std::size_t>(k) * N + k] = 1.0f;
  return 0;
}

int _extract_sym(int N, const float* P, int n, float* S) {
  for (int r = 0; r < n; ++r)
    vec_copy(n - r, P + static_cast<std::size_t>(r) * N + r,
             S + static_cast<std::size_t>(r) * n + r);
  return 0;
}

int _embed(int m, int n, const float* A, int N, float* P) {
  for (int r = 0; r < m; ++r)
    vec_copy(n, A + static_cast<std::size_t>(r) * n, P + static_cast<std::size_t>(r) * N);
  for (int k = 0; m + k < N && n + k < N; ++k)
    P[static_cast<std::size_t>(m + k) * N + n + k] = 1.0f;
  return 0;
}

int _extract(int N, const float* P, int m, int n, float* A) {
  for (int r = 0; r < m; ++r)
    vec_copy(n, P + static_cast<std::size_t>(r) * N, A + static_cast<std::size_t>(r) * n);
  return 0;
}

namespace {

KEL_WIDE_KERNEL void GradientLanes(int d, const float* A, const float* b, const float* g,
                                   float* out) {
  // The -O2 build leaves a loop that needs an alias check scalar: the
  // lanes are spelt out, eight, then four, then one at a time.
  using Quad = float __attribute__((vector_size(16)));
  const int n = d + 1;
  const int octs = d / 8 * 8;
  const int quads = d / 4 * 4;
  for (int i = 0; i < d; ++i) {
    const float* gi = g + static_cast<std::size_t>(i) * n;
    float* o = out + static_cast<std::size_t>(i) * n + 1;
    const float g0 = gi[0];
    out[static_cast<std::size_t>(i) * n] = g0;
    for (int j = 0; j < octs; j += 8) {
      Oct v;
      std::memcpy(&v, b + j, sizeof v);
      v *= g0;
      std::memcpy(o + j, &v, sizeof v);
    }
    for (int j = octs; j < quads; j += 4) {
      Quad v;
      std::memcpy(&v, b + j, sizeof v);
      v *= g0;
      std::memcpy(o + j, &v, sizeof v);
    }
    for (int j = quads; j < d; ++j) o[j] = b[j] * g0;
    for (int k = 0; k < d; ++k) {
      const float* row = A + static_cast<std::size_t>(k) * d;
      const float gk = gi[1 + k];
      for (int j = 0; j < octs; j += 8) {
        Oct v, r;
        std::memcpy(&v, o + j, sizeof v);
        std::memcpy(&r, row + j, sizeof r);
        v += r * gk;
        std::memcpy(o + j, &v, sizeof v);
      }
      for (int j = octs; j < quads; j += 4) {
        Quad v, r;
        std::memcpy(&v, o + j, sizeof v);
        std::memcpy(&r, row + j, sizeof r);
        v += r * gk;
        std::memcpy(o + j, &v, sizeof v);
      }
      for (int j = quads; j < d; ++j) o[j] += row[j] * gk;
    }
  }
}

}  // namespace

void gradient_through_transform(int d, const float* A, const float* b, const float* g, float* out) {
  GradientLanes(d, A, b, g, out);
}

int compute_wnew(int n, float* Wnew, const float* W, const float* R, const float* s) {
  if (n <= 0) return 0;
  const int w = n + 1;
  vec_copy(n, W, w, Wnew, w);
  matrix_vec_gen(n, n, 1.0f, W + 1, w, s, 1, 1.0f, Wnew, w);
  matrix_matrixT(n, n, n, 1.0f, W + 1, w, R, n, 0.0f, Wnew + 1, w);
  return 0;
}

}  // namespace adapt
