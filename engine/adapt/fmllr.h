#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "adapt/fmllrhelper.h"
#include "adapt/matrix_util.h"
#include "adapt/rank16_update.h"
#include "adapt/secondary_model.h"
#include "foundation/morvind.h"
#include "frontend/le_bytes.h"

namespace adapt {

// Statistics of a feature-space affine transform (FMLLR) for one speaker,
// and its batch estimate.
//
// d features, n = d + 1. The trainer's transform is A (d x d, row-major)
// and b (d), applied as y = A^T x + b; as a d x n matrix W = [b | A^T], row
// i = [b_i, column i of A]. Per output dimension i the statistics are a
// symmetric n x n matrix G_i (upper triangle kept) and an n-vector K_i over
// [1, x], with the total frame mass beta; they start from prior statistics
// and grow with every aligned frame until reset.
//
// Prior statistics (file or package entry, little-endian, no gaps):
//   int32 (not used), float32 prior_beta,
//   d packed upper triangles of n (n + 1) / 2 floats (G_i by rows, row r
//   holding columns r .. d), d x n floats K.
// Construction checks the exact length and that the model's dimension is d;
// otherwise, or when the file does not open, it raises AdaptError.
//
// The update minimises, by a damped fixed-point search from the current
// transform,
//   f(W) = -2 (beta ln |det W_A| + sum_i (K_i . w_i - w_i^T G_i w_i / 2))
//          + w^T Lambda w - 2 m . w,
// Lambda = diag(D) - sum_j u_j u_j^T the precision of a Gaussian prior on
// the transform's elements (Fmaplr). A plain Fmllr has no prior (D, U, m
// absent, L = 0) and runs the same search on the statistics alone.
//
// Model: SecModel, or a type with the same dim, calc_posteriors and
// gaussian; not owned, it must outlive the estimator.
template <class Model>
class Fmllr : public Morvind {
 public:
  // Image form: prior (bytes long) stays the caller's and must outlive the
  // estimator; an image off a 4-byte boundary is copied.
  Fmllr(int d, Model* model, const unsigned char* prior, std::size_t bytes, int max_iter);
  // Path form: the prior statistics are read from the file.
  Fmllr(int d, Model* model, const char* path, int max_iter);
  ~Fmllr() override = default;
  Fmllr(const Fmllr&) = delete;
  Fmllr& operator=(const Fmllr&) = delete;

  // Reads the prior file; 0, or -1 when it does not open or its length is
  // not the layout's.
  int read_stats(const char* path);
  // Statistics := prior statistics; the block keeps its frames.
  void reset();
  // Buffers an aligned frame: y its feature as recognised (transformed), x
  // the raw one (d floats each), label its model group. The 16th frame
  // folds the block into the statistics.
  void add_frame(const float* y, const float* x, int label);
  // Folds the block, then re-estimates A and b (see the class comment):
  // 1 when the mass added since the last estimate is under a twentieth of
  // beta (nothing else changes), -1 when an inversion fails, else 0 with
  // *changed telling whether A and b were replaced.
  int update(float* A, float* b, bool* changed);
  // P (d x n) := 1 / sqrt|G_i[k][k] / beta + T[i][k]|, T[i][1 + j] the square
  // of (W_A^-1)[j][i] and T[i][0] = 0. -1 with P unchanged when A is singular
  // or beta is 0.
  int update_preconditioner(const float* A, float* P);

  // The steps of update. Hinv: d inverses of n x n; HinvV: the (d n) x L
  // array H^-1 V; Rinv: L x L; c: d x n (K + m); W: d x n.
  int estimate_fmllr(const float* Hinv, const float* HinvV, const float* Rinv, const float* c,
                     float* W, bool* changed);
  // f(W); on a singular W_A *err := -1 and 0 is returned.
  float objfun(const float* W, int* err);
  // target := (blockdiag(G_i + diag D_i) - V V^T)^-1 g, g_i = K_i + m_i +
  // beta [0, row i of W_A^-T]; -1 when W_A is singular.
  int get_new_dir(const float* Hinv, const float* HinvV, const float* Rinv, const float* c,
                  const float* W, float* target);
  // Folds the block's frames into G and K; returns their mass (beta is the
  // caller's to raise). The block is empty afterwards.
  float fold_block();

  float* G_i(int i) { return G.data() + static_cast<std::size_t>(i) * n * n; }
  float* K_i(int i) { return K.data() + static_cast<std::size_t>(i) * n; }

  bool owns_prior;
  std::vector<float> G;  // d arrays of n x n
  std::vector<float> K;  // d arrays of n
  float beta = 0.0f;
  float beta_last = 0.0f;
  const int d;
  const int n;
  int max_iter;
  FrameBlock block;
  Model* const model;
  const float post_floor = 1e-6f;
  // XtSX's padded squares (order 48 for d = 39, 64 for d = 60, else empty).
  std::vector<float> Spad, Xpad, Rpad, Tpad;
  float prior_beta = 0.0f;
  const float* prior_G = nullptr;  // d packed triangles
  const float* prior_K = nullptr;  // d x n
  // The prior on the transform (Fmaplr): D and m d x n, U L arrays of d x n;
  // null and 0 without one.
  const float* D = nullptr;
  const float* U = nullptr;
  const float* m = nullptr;
  int L = 0;

  // Bytes of the prior statistics of dimension d.
  static std::size_t prior_bytes(int d) {
    const std::size_t w = static_cast<std::size_t>(d) + 1;
    return 8 + 2 * static_cast<std::size_t>(d) * w * (w + 1) + 4 * static_cast<std::size_t>(d) * w;
  }

 private:
  void Construct();
  void AttachPrior(const unsigned char* bytes);

  std::vector<unsigned char> prior_file_;
  ImageArray<float> prior_G_view_;
  ImageArray<float> prior_K_view_;
};

template <class Model>
Fmllr<Model>::Fmllr(int d_, Model* model_, const unsigned char* prior, std::size_t bytes,
                    int max_iter_)
    : owns_prior(false),
      d(checked_adapt_dim(d_)),
      n(d_ + 1),
      max_iter(max_iter_),
      block(d),
      model(model_) {
  if (prior == nullptr || bytes != prior_bytes(d)) throw AdaptError{kConstructionFailed};
  Construct();
  AttachPrior(prior);
  reset();
}

template <class Model>
Fmllr<Model>::Fmllr(int d_, Model* model_, const char* path, int max_iter_)
    : owns_prior(true),
      d(checked_adapt_dim(d_)),
      n(d_ + 1),
      max_iter(max_iter_),
      block(d),
      model(model_) {
  Construct();
  if (read_stats(path) != 0) throw AdaptError{kConstructionFailed};
  reset();
}

template <class Model>
void Fmllr<Model>::Construct() {
  // The weights of a frame are as long as the model's features.
  if (model == nullptr || model->dim() != d) throw AdaptError{kConstructionFailed};
  G.assign(static_cast<std::size_t>(d) * n * n, 0.0f);
  K.assign(static_cast<std::size_t>(d) * n, 0.0f);
  const int p = XtSX_pad_order(d, n);
  if (p > 0) {
    const std::size_t square = static_cast<std::size_t>(p) * p;
    Spad.assign(square, 0.0f);
    Xpad.assign(square, 0.0f);
    Rpad.assign(square, 0.0f);
    Tpad.assign(square, 0.0f);
  }
}

template <class Model>
void Fmllr<Model>::AttachPrior(const unsigned char* bytes) {
  const std::size_t triangles = static_cast<std::size_t>(d) * n * (n + 1) / 2;
  prior_beta = le_bytes::LoadF32(bytes + 4);
  prior_G_view_.Use(bytes + 8, triangles);
  prior_K_view_.Use(bytes + 8 + 4 * triangles, static_cast<std::size_t>(d) * n);
  prior_G = prior_G_view_.data();
  prior_K = prior_K_view_.data();
}

template <class Model>
int Fmllr<Model>::read_stats(const char* path) {
  std::vector<unsigned char> bytes;
  if (read_model_file(path, &bytes) != 0 || bytes.size() != prior_bytes(d)) return -1;
  prior_file_ = std::move(bytes);
  AttachPrior(prior_file_.data());
  return 0;
}

template <class Model>
void Fmllr<Model>::reset() {
  beta = prior_beta;
  beta_last = prior_beta;
  const float* packed = prior_G;
  for (int i = 0; i < d; ++i) {
    vec_copy(n, prior_K + static_cast<std::size_t>(i) * n, K_i(i));
    float* g = G_i(i);
    for (int r = 0; r < n; ++r) {
      vec_copy(n - r, packed, g + static_cast<std::size_t>(r) * n + r);
      packed += n - r;
    }
  }
}

template <class Model>
void Fmllr<Model>::add_frame(const float* y, const float* x, int label) {
  const int j = block.count;
  vec_copy(d, y, block.Y(j) + 1);
  vec_copy(d, x, block.X(j) + 1);
  block.labels[j] = label;
  block.count = j + 1;
  if (block.count == block.capacity) beta += fold_block();
}

template <class Model>
float Fmllr<Model>::fold_block() {
  const int c = block.count;
  float mass = 0.0f;
  for (int j = 0; j < c; ++j)
    mass += calc_scale(*model, block.Y(j) + 1, block.labels[j], block.scale(j), block.mean(j),
                       post_floor);
  float* aligned = block.aligned();
  const int width = FrameBlock::kCapacity;
  if (c == width && block.use_vector == 1) {
    for (int i = 0; i < d; ++i) {
      vec_setval(n * width, aligned, 0.0f);
      for (int j = 0; j < c; ++j) {
        const float s = std::sqrt(block.scale(j)[i]);
        const float* x = block.X(j);
        for (int r = 0; r < n; ++r) aligned[r * width + j] += s * x[r];
        const float w = block.mean(j)[i];
        float* k = K_i(i);
        for (int r = 0; r < n; ++r) k[r] += w * x[r];
      }
      rank_16_update(n, G_i(i), aligned);
    }
  } else if (c > 0) {
    for (int i = 0; i < d; ++i) {
      for (int j = 0; j < c; ++j) {
        const float* x = block.X(j);
        float* row = aligned + static_cast<std::size_t>(j) * n;
        vec_copy(n, x, row);
        vec_scale(n, std::sqrt(block.scale(j)[i]), row);
        const float w = block.mean(j)[i];
        float* k = K_i(i);
        for (int r = 0; r < n; ++r) k[r] += w * x[r];
      }
      rank_k_update(n, c, 1.0f, G_i(i), aligned);
    }
  }
  block.count = 0;
  return mass;
}

template <class Model>
int Fmllr<Model>::update(float* A, float* b, bool* changed) {
  *changed = false;
  if (block.count > 0) beta += fold_block();
  if ((beta - beta_last) * 20.0f < beta) return 1;

  const std::size_t square = static_cast<std::size_t>(n) * n;
  const std::size_t elements = static_cast<std::size_t>(d) * n;
  std::vector<float> H(G);
  for (int i = 0; i < d; ++i) {
    float* h = H.data() + i * square;
    if (D != nullptr)
      for (int k = 0; k < n; ++k) h[k * n + k] += D[static_cast<std::size_t>(i) * n + k];
    if (inverse_pd(n, h) != 0) return -1;
  }

  std::vector<float> V;
  std::vector<float> R;
  if (L > 0) {
    V.resize(elements * L);
    for (int j = 0; j < L; ++j)
      vec_copy(static_cast<int>(elements), U + j * elements, 1, V.data() + j, L);
    R.assign(static_cast<std::size_t>(L) * L, 0.0f);
    for (int j = 0; j < L; ++j) R[static_cast<std::size_t>(j) * L + j] = 1.0f;
    for (int i = 0; i < d; ++i)
      XtSX(L, n, -1.0f, H.data() + i * square, V.data() + i * n * static_cast<std::size_t>(L),
           R.data(), true, Spad.empty() ? nullptr : Spad.data(),
           Xpad.empty() ? nullptr : Xpad.data(), Rpad.empty() ? nullptr : Rpad.data(),
           Tpad.empty() ? nullptr : Tpad.data());
    if (inverse_pd(L, R.data()) != 0) return -1;
  }

  std::vector<float> c(K);
  if (m != nullptr)
    for (std::size_t e = 0; e < elements; ++e) c[e] += m[e];

  std::vector<float> W(elements);
  for (int i = 0; i < d; ++i) {
    W[static_cast<std::size_t>(i) * n] = b[i];
    for (int j = 0; j < d; ++j)
      W[static_cast<std::size_t>(i) * n + 1 + j] = A[static_cast<std::size_t>(j) * d + i];
  }
  const int rc = estimate_fmllr(H.data(), V.data(), R.data(), c.data(), W.data(), changed);
  if (rc != 0 || !*changed) return rc;
  for (int i = 0; i < d; ++i) {
    b[i] = W[static_cast<std::size_t>(i) * n];
    for (int j = 0; j < d; ++j)
      A[static_cast<std::size_t>(j) * d + i] = W[static_cast<std::size_t>(i) * n + 1 + j];
  }
  beta_last = beta;
  return 0;
}

template <class Model>
int Fmllr<Model>::estimate_fmllr(const float* Hinv, const float* HinvV, const float* Rinv,
                                 const float* c, float* W, bool* changed) {
  *changed = false;
  const int elements = d * n;
  int err = 0;
  float f0 = objfun(W, &err);
  if (err != 0) return err;
  std::vector<float> target(static_cast<std::size_t>(elements));
  std::vector<float> candidate(static_cast<std::size_t>(elements));
  for (int iteration = 0; iteration < max_iter; ++iteration) {
    const int rc = get_new_dir(Hinv, HinvV, Rinv, c, W, target.data());
    if (rc != 0) return rc;
    float step = 0.4f;
    float f = f0;
    for (int attempt = 0; attempt < 5; ++attempt) {
      vec_setval(elements, candidate.data(), 0.0f);
      for (int e = 0; e < elements; ++e) candidate[e] += step * target[e];
      for (int e = 0; e < elements; ++e) candidate[e] += (1.0f - step) * W[e];
      f = objfun(candidate.data(), &err);
      if (err != 0) return err;
      if (f < f0) {
        vec_copy(elements, candidate.data(), W);
        f0 = f;
        *changed = true;
        break;
      }
      step /= 2.0f;
    }
    if (f > f0) break;
  }
  return 0;
}

template <class Model>
float Fmllr<Model>::objfun(const float* W, int* err) {
  *err = 0;
  std::vector<float> WA(static_cast<std::size_t>(d) * d);
  for (int i = 0; i < d; ++i)
    vec_copy(d, W + static_cast<std::size_t>(i) * n + 1,
             WA.data() + static_cast<std::size_t>(i) * d);
  float logdet = 0.0f;
  if (inverse_gen(d, WA.data(), d, &logdet) != 0) {
    *err = -1;
    return 0.0f;
  }
  float f = -2.0f * beta * logdet;
  for (int i = 0; i < d; ++i) {
    const float* w = W + static_cast<std::size_t>(i) * n;
    f += xtSx(n, G_i(i), w) - 2.0f * vec_dot(n, K_i(i), w);
  }
  const int elements = d * n;
  float prior = 0.0f;
  if (D != nullptr) {
    std::vector<float> squares(static_cast<std::size_t>(elements));
    vec_mul(elements, W, W, squares.data());
    prior += vec_dot(elements, D, squares.data());
  }
  if (L > 0) {
    std::vector<float> uw(static_cast<std::size_t>(L));
    matrix_vec_gen(L, elements, 1.0f, U, W, 0.0f, uw.data());
    prior -= vec_sumsquare(L, uw.data());
  }
  if (m != nullptr) prior -= 2.0f * vec_dot(elements, m, W);
  return f + prior;
}

template <class Model>
int Fmllr<Model>::get_new_dir(const float* Hinv, const float* HinvV, const float* Rinv,
                              const float* c, const float* W, float* target) {
  const std::size_t square = static_cast<std::size_t>(n) * n;
  std::vector<float> C(square, 0.0f);
  C[0] = 1.0f;
  for (int i = 0; i < d; ++i)
    for (int j = 0; j < d; ++j)
      C[static_cast<std::size_t>(1 + i) * n + 1 + j] = W[static_cast<std::size_t>(j) * n + 1 + i];
  float logdet = 0.0f;
  if (inverse_gen(n, C.data(), n, &logdet) != 0) return -1;
  // Rows 1 .. d of the inverse are [0, rows of W_A^-T]: they become g.
  float* g = C.data() + n;
  for (int i = 0; i < d; ++i) {
    float* gi = g + static_cast<std::size_t>(i) * n;
    vec_scale(n, beta, gi);
    const float* ci = c + static_cast<std::size_t>(i) * n;
    for (int k = 0; k < n; ++k) gi[k] += ci[k];
  }
  for (int i = 0; i < d; ++i)
    matrix_vec_sym(n, Hinv + i * square, g + static_cast<std::size_t>(i) * n,
                   target + static_cast<std::size_t>(i) * n);
  if (L > 0) {
    const int elements = d * n;
    std::vector<float> t(static_cast<std::size_t>(L));
    std::vector<float> s(static_cast<std::size_t>(L));
    matrixT_vec_gen(elements, L, 1.0f, HinvV, g, 0.0f, t.data());
    matrix_vec_sym(L, Rinv, t.data(), s.data());
    matrix_vec_gen(elements, L, 1.0f, HinvV, s.data(), 1.0f, target);
  }
  return 0;
}

template <class Model>
int Fmllr<Model>::update_preconditioner(const float* A, float* P) {
  // No mass yet: the curvature is not defined.
  if (beta == 0.0f) return -1;
  std::vector<float> M(static_cast<std::size_t>(d) * d);
  for (int i = 0; i < d; ++i)
    for (int j = 0; j < d; ++j)
      M[static_cast<std::size_t>(i) * d + j] = A[static_cast<std::size_t>(j) * d + i];
  float logdet = 0.0f;
  if (inverse_gen(d, M.data(), d, &logdet) != 0) return -1;
  for (int i = 0; i < d; ++i) {
    const float* g = G_i(i);
    for (int k = 0; k < n; ++k) {
      float t = 0.0f;
      if (k > 0) {
        const float v = M[static_cast<std::size_t>(k - 1) * d + i];
        t = v * v;
      }
      P[static_cast<std::size_t>(i) * n + k] = 1.0f / std::sqrt(std::fabs(g[k * n + k] / beta + t));
    }
  }
  return 0;
}

extern template class Fmllr<SecModel>;

}  // namespace adapt
