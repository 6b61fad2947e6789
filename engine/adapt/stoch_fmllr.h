#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

#include "adapt/fmllr.h"
#include "adapt/fmllrhelper.h"
#include "adapt/matrix_util.h"
#include "adapt/secondary_model.h"
#include "foundation/morvind.h"
#include "frontend/le_bytes.h"

namespace adapt {

// Stochastic-gradient FMLLR: refines the transform phrase by phrase. Each
// phrase starts from the identity incremental transform W = P * theta
// (element by element, P the diagonal preconditioner), takes a
// preconditioned gradient ascent step with momentum on theta every
// update_size frames (features with the trainer's transform already
// applied), and at the end composes W after the trainer's transform.
//
// d features, n = d + 1, transforms as d x n matrices [offset | W_A]
// applied as y = W [1, x]; the trainer's transform A, b is y = A^T x + b.
//
// With a prior set for the phrase, each step also climbs the batch
// estimator's prior (its prior statistics and distribution, taken on the
// composed transform) weighted T / count for a step of T frames, so the
// phrases pull against a prior worth count frames and the transform settles
// instead of following the secondary model without end.
//
// Preconditioner (file or package entry): d x n float32, row-major,
// little-endian, no header; a shorter one gives all ones, values past d n
// are ignored. A file that does not open, a model of another dimension or a
// d outside 1 .. kMaxAdaptDim raise AdaptError.
template <class Model>
class StochFmllr : public Morvind {
 public:
  // The trainer's frame ring holds this many frames: a larger group of
  // frames per step never fills.
  static constexpr int kMaxUpdateSize = 12000;

  StochFmllr(Model* model, const unsigned char* preconditioner, std::size_t bytes, int d,
             int update_size, float step_size, float momentum, int passes);
  StochFmllr(Model* model, const char* path, int d, int update_size, float step_size,
             float momentum, int passes);
  ~StochFmllr() override = default;
  StochFmllr(const StochFmllr&) = delete;
  StochFmllr& operator=(const StochFmllr&) = delete;

  // Starts a phrase: theta := identity through P, gradient and momentum
  // cleared, no prior. A zero P[i][1 + i] becomes 1 (with a warning).
  void init();
  // For the phrase begun by init(): steps also climb prior's prior
  // statistics and distribution on the transform composed after A, b
  // (the trainer's, d x d and d, copied), weighted T / count. prior is
  // not owned and must outlive the phrase; a null prior or a count not
  // above 0 leaves the steps without one. The prior's quadratic terms are
  // taken once here, at the phrase's start (its steps move the transform
  // little against a prior worth many phrases); its log-determinant
  // follows every pass.
  void set_prior(const Fmllr<Model>* prior, float count, const float* A, const float* b);
  // What the phrase's steps climb besides the frames' likelihood: T / count
  // times the prior's log density (up to a constant) at the transform
  // y = A^T x + b; 0 without a prior, -infinity when A is singular.
  double prior_term(const float* A, const float* b, int T);
  // Buffers a frame (x: d floats as the trainer stored it, label its model
  // group); every update_size-th frame runs a step and returns its result
  // (-1 when W_A was singular), else 0.
  int accumulate(const float* x, int label);
  // Steps on the frames still buffered, then A, b := the step's W composed
  // after them; *changed := true, returns 0 (a singular step is logged and
  // its W composed as it stood).
  int update(float* A, float* b, bool* changed);
  // P := the preconditioner as loaded, then init().
  void reset();
  // The preconditioner, d x n floats, changed in place by the batch
  // estimator's update_preconditioner.
  float* get_preconditioner() { return P.data(); }
  void put_preconditioner(const float* values) { vec_copy(d * n, values, P.data()); }
  // One step on the first T buffered frames: passes gradient passes, the
  // weights computed in the first; -1 at once when W_A is singular.
  int incremental_acc(int T);

  std::vector<float> P;  // d x n
  int update_size;
  const int d;
  const int n;
  int passes;
  int pos = 0;
  float step_size;
  float momentum;
  Model* const model;
  std::vector<float> S, M;  // update_size x d
  std::vector<float> X;     // update_size x d
  std::vector<float> XI;    // update_size x n: [1 x] per frame
  std::vector<float> Y, Steps;  // update_size x d
  std::vector<float> xi;    // n
  std::vector<int> labels;  // update_size
  std::vector<float> W;     // d x n
  std::vector<float> theta;
  std::vector<float> W_inv;  // d x d
  std::vector<float> y;      // d
  std::vector<float> grad;   // d x n
  std::vector<float> r;
  std::vector<float> P0;
  const float post_floor = 1e-6f;

 private:
  void initMemory();
  // grad += T / count times the prior's gradient, taken back through the
  // composition to W: its quadratic terms as set_prior took them, its
  // log-determinant at the pass's W (W_inv holding W_A's inverse); -1 when
  // the trainer's transform is singular.
  int add_prior_gradient(int T);
  // The prior's log density (up to a constant) at y = A^T x + b;
  // -infinity when A is singular. grad (d x n) := its quadratic terms'
  // ascent direction there, taken back through the composition to W: the
  // value and the gradient share one walk over the prior's terms.
  double PriorValue(const float* A, const float* b, float* grad);

  const Fmllr<Model>* prior_ = nullptr;
  const Fmllr<Model>* anchor_prior_ = nullptr;  // what the anchor's terms were taken with
  float prior_count_ = 0.0f;
  bool anchor_singular_ = false;
  double anchor_value_ = 0.0;                // PriorValue of the anchor
  // The last transform prior_term valued besides the anchor, and its
  // gradient: an update installed is the next phrase's anchor.
  const Fmllr<Model>* last_prior_ = nullptr;
  std::vector<float> last_A_, last_b_, last_grad_;
  double last_value_ = 0.0;
  std::vector<float> anchor_A_, anchor_b_;  // d x d, d
  // The quadratic terms' gradient at the anchor, in W (d x n).
  std::vector<float> composed_, prior_grad_, anchor_grad_;
  std::vector<float> prior_WA_;  // d x d
  std::vector<double> prior_h_;  // n
  // P0 := P := the first d n floats of bytes, or ones when there are fewer.
  void LoadPreconditioner(const unsigned char* bytes, std::size_t size);
};

template <class Model>
StochFmllr<Model>::StochFmllr(Model* model_, const unsigned char* preconditioner, std::size_t bytes,
                              int d_, int update_size_, float step_size_, float momentum_,
                              int passes_)
    : update_size(update_size_),
      d(checked_adapt_dim(d_)),
      n(d_ + 1),
      passes(passes_),
      step_size(step_size_),
      momentum(momentum_),
      model(model_) {
  initMemory();
  LoadPreconditioner(preconditioner, preconditioner == nullptr ? 0 : bytes);
}

template <class Model>
StochFmllr<Model>::StochFmllr(Model* model_, const char* path, int d_, int update_size_,
                              float step_size_, float momentum_, int passes_)
    : StochFmllr(model_, nullptr, 0, d_, update_size_, step_size_, momentum_, passes_) {
  std::vector<unsigned char> bytes;
  const std::size_t wanted = 4 * static_cast<std::size_t>(d) * n;
  if (read_model_prefix(path, wanted, &bytes) < 0) throw AdaptError{kConstructionFailed};
  LoadPreconditioner(bytes.data(), bytes.size());
}

template <class Model>
void StochFmllr<Model>::initMemory() {
  if (model == nullptr || model->dim() != d) throw AdaptError{kConstructionFailed};
  if (update_size < 1) {
    adapt_warning("StochFmllr::StochFmllr", "update size below 1, taken as 1");
    update_size = 1;
  } else if (update_size > kMaxUpdateSize) {
    adapt_warning("StochFmllr::StochFmllr", "update size above the frame ring, taken as 12000");
    update_size = kMaxUpdateSize;
  }
  const std::size_t rows = static_cast<std::size_t>(update_size) * d;
  const std::size_t elements = static_cast<std::size_t>(d) * n;
  P.assign(elements, 0.0f);
  S.assign(rows, 0.0f);
  M.assign(rows, 0.0f);
  X.assign(rows, 0.0f);
  XI.assign(static_cast<std::size_t>(update_size) * n, 0.0f);
  Y.assign(rows, 0.0f);
  Steps.assign(rows, 0.0f);
  xi.assign(static_cast<std::size_t>(n), 0.0f);
  labels.assign(static_cast<std::size_t>(update_size), 0);
  W.assign(elements, 0.0f);
  theta.assign(elements, 0.0f);
  W_inv.assign(static_cast<std::size_t>(d) * d, 0.0f);
  y.assign(static_cast<std::size_t>(d), 0.0f);
  grad.assign(elements, 0.0f);
  r.assign(elements, 0.0f);
  P0.assign(elements, 0.0f);
  anchor_A_.assign(static_cast<std::size_t>(d) * d, 0.0f);
  anchor_b_.assign(static_cast<std::size_t>(d), 0.0f);
  composed_.assign(elements, 0.0f);
  prior_grad_.assign(elements, 0.0f);
  anchor_grad_.assign(elements, 0.0f);
  last_grad_.assign(elements, 0.0f);
  prior_WA_.assign(static_cast<std::size_t>(d) * d, 0.0f);
  prior_h_.assign(static_cast<std::size_t>(n), 0.0);
  pos = 0;
}

template <class Model>
void StochFmllr<Model>::LoadPreconditioner(const unsigned char* bytes, std::size_t size) {
  const std::size_t elements = static_cast<std::size_t>(d) * n;
  if (bytes != nullptr && size / 4 >= elements) {
    for (std::size_t e = 0; e < elements; ++e) P0[e] = le_bytes::LoadF32(bytes + 4 * e);
  } else {
    vec_setval(static_cast<int>(elements), P0.data(), 1.0f);
  }
  P = P0;
}

template <class Model>
void StochFmllr<Model>::init() {
  pos = 0;
  prior_ = nullptr;
  prior_count_ = 0.0f;
  vec_setval(d * n, theta.data(), 0.0f);
  for (int i = 0; i < d; ++i) {
    float& p = P[static_cast<std::size_t>(i) * n + 1 + i];
    if (p == 0.0f) {
      adapt_warning("StochFmllr::init", "zero preconditioner on the diagonal, taken as 1");
      p = 1.0f;
    }
    theta[static_cast<std::size_t>(i) * n + 1 + i] = 1.0f / p;
  }
  vec_setval(d * n, grad.data(), 0.0f);
  vec_setval(d * n, r.data(), 0.0f);
}

template <class Model>
void StochFmllr<Model>::set_prior(const Fmllr<Model>* prior, float count, const float* A,
                                  const float* b) {
  prior_ = nullptr;
  prior_count_ = 0.0f;
  if (prior == nullptr || !(count > 0.0f) || prior->d != d) return;
  // A refused update leaves the next phrase the same anchor: all of it
  // is known.
  const bool same = prior == anchor_prior_ &&
                    std::equal(A, A + static_cast<std::size_t>(d) * d, anchor_A_.begin()) &&
                    std::equal(b, b + d, anchor_b_.begin());
  prior_ = prior;
  prior_count_ = count;
  if (same) return;
  anchor_prior_ = prior;
  vec_copy(d * d, A, anchor_A_.data());
  vec_copy(d, b, anchor_b_.data());
  // An update installed is the next phrase's anchor: its value and
  // gradient were computed when it was judged.
  const bool judged = prior == last_prior_ &&
                      std::equal(A, A + static_cast<std::size_t>(d) * d, last_A_.begin()) &&
                      std::equal(b, b + d, last_b_.begin());
  if (judged) {
    anchor_value_ = last_value_;
    anchor_grad_ = last_grad_;
  } else {
    anchor_value_ = PriorValue(A, b, anchor_grad_.data());
  }
  anchor_singular_ = !(anchor_value_ > -std::numeric_limits<double>::infinity());
}

template <class Model>
double StochFmllr<Model>::prior_term(const float* A, const float* b, int T) {
  if (prior_ == nullptr || T <= 0) return 0.0;
  // The transform before an update is the phrase's anchor: its value is
  // known.
  const bool anchor = std::equal(A, A + static_cast<std::size_t>(d) * d, anchor_A_.begin()) &&
                      std::equal(b, b + d, anchor_b_.begin());
  double value = anchor_value_;
  if (!anchor) {
    value = PriorValue(A, b, last_grad_.data());
    last_prior_ = prior_;
    last_A_.assign(A, A + static_cast<std::size_t>(d) * d);
    last_b_.assign(b, b + d);
    last_value_ = value;
  }
  if (!(value > -std::numeric_limits<double>::infinity())) return value;
  return static_cast<double>(T) / prior_count_ * value;
}

template <class Model>
double StochFmllr<Model>::PriorValue(const float* A, const float* b, float* grad) {
  const Fmllr<Model>& p = *prior_;
  const int elements = d * n;
  float* w = composed_.data();
  float* WA = prior_WA_.data();
  for (int i = 0; i < d; ++i) {
    w[static_cast<std::size_t>(i) * n] = b[i];
    for (int j = 0; j < d; ++j) {
      w[static_cast<std::size_t>(i) * n + 1 + j] = A[static_cast<std::size_t>(j) * d + i];
      WA[static_cast<std::size_t>(i) * d + j] = A[static_cast<std::size_t>(j) * d + i];
    }
  }
  float logdet = 0.0f;
  if (log_abs_det(d, WA, d, &logdet) != 0) return -std::numeric_limits<double>::infinity();
  double f = static_cast<double>(p.prior_beta) * logdet;
  // h = G w in double, from the packed upper triangle (row r holds
  // columns r .. n - 1); then the value K . w - w . h / 2 and the
  // direction K - h. Row r's own sum runs on two partial sums, so that
  // no chain of dependent additions as long as the triangle sets the pace.
  float* g = prior_grad_.data();
  double* h = prior_h_.data();
  const float* packed = p.prior_G;
  for (int i = 0; i < d; ++i) {
    const float* wi = w + static_cast<std::size_t>(i) * n;
    const float* k = p.prior_K + static_cast<std::size_t>(i) * n;
    float* gi = g + static_cast<std::size_t>(i) * n;
    for (int r = 0; r < n; ++r) h[r] = 0.0;
    for (int r = 0; r < n; ++r) {
      const double wr = wi[r];
      double even = static_cast<double>(packed[0]) * wr, odd = 0.0;
      int c = r + 1;
      for (; c + 1 < n; c += 2) {
        const double g0 = packed[c - r], g1 = packed[c + 1 - r];
        even += g0 * wi[c];
        odd += g1 * wi[c + 1];
        h[c] += g0 * wr;
        h[c + 1] += g1 * wr;
      }
      if (c < n) {
        const double g0 = packed[c - r];
        even += g0 * wi[c];
        h[c] += g0 * wr;
      }
      h[r] += even + odd;
      packed += n - r;
    }
    double value = 0.0;
    for (int r = 0; r < n; ++r) {
      value += static_cast<double>(k[r]) * wi[r] - 0.5 * wi[r] * h[r];
      gi[r] = static_cast<float>(k[r] - h[r]);
    }
    f += value;
  }
  double quadratic = 0.0;
  for (int e = 0; e < elements; ++e) {
    if (p.D != nullptr) {
      quadratic += static_cast<double>(p.D[e]) * w[e] * w[e];
      g[e] -= p.D[e] * w[e];
    }
    if (p.m != nullptr) quadratic -= 2.0 * p.m[e] * w[e];
  }
  for (int j = 0; j < p.L; ++j) {
    const float* u = p.U + static_cast<std::size_t>(j) * elements;
    const float uw = vec_dot(elements, u, w);
    quadratic -= static_cast<double>(uw) * uw;
    vec_axpy(elements, uw, u, 1, g, 1);
  }
  if (p.m != nullptr) vec_axpy(elements, 1.0f, p.m, 1, g, 1);
  // Back through the composition: w_i = C^T v_i with C = [1 0; b A^T],
  // so the gradient in v_i is C g_i (each element summed over k in order).
  gradient_through_transform(d, A, b, g, grad);
  return f - 0.5 * quadratic;
}

template <class Model>
int StochFmllr<Model>::add_prior_gradient(int T) {
  if (prior_ == nullptr || T <= 0) return 0;
  if (anchor_singular_) return -1;
  const float weight = static_cast<float>(T) / prior_count_;
  vec_axpy(d * n, weight, anchor_grad_.data(), 1, grad.data(), 1);
  // beta ln|det(W_A A^T)| climbs along beta W_A^-T in W_A, whatever A.
  const float beta = weight * prior_->prior_beta;
  for (int i = 0; i < d; ++i)
    vec_axpy(d, beta, W_inv.data() + i, d, grad.data() + static_cast<std::size_t>(i) * n + 1, 1);
  return 0;
}

template <class Model>
int StochFmllr<Model>::accumulate(const float* x, int label) {
  vec_copy(d, x, X.data() + static_cast<std::size_t>(pos) * d);
  labels[pos] = label;
  pos += 1;
  if (pos < update_size) return 0;
  const int rc = incremental_acc(update_size);
  pos = 0;
  return rc;
}

template <class Model>
int StochFmllr<Model>::incremental_acc(int T) {
  const int elements = d * n;
  for (int t = 0; t < T; ++t) {
    float* row = XI.data() + static_cast<std::size_t>(t) * n;
    row[0] = 1.0f;
    std::copy_n(X.data() + static_cast<std::size_t>(t) * d, d, row + 1);
  }
  for (int p = 0; p < passes; ++p) {
    vec_mul(elements, P.data(), theta.data(), W.data());
    // The step's frames at once: Y := [1 x] W^T, then
    // grad += sum_t (mean_t - s_t y_t) [1 x_t]^T as one product.
    if (T > 0 && matrix_matrixT(T, d, n, 1.0f, XI.data(), n, W.data(), n, 0.0f, Y.data(), d) != 0)
      return -1;
    for (int t = 0; t < T; ++t) {
      const float* yt = Y.data() + static_cast<std::size_t>(t) * d;
      float* s = S.data() + static_cast<std::size_t>(t) * d;
      float* mean = M.data() + static_cast<std::size_t>(t) * d;
      if (p == 0) calc_scale(*model, yt, labels[t], s, mean, post_floor);
      float* step = Steps.data() + static_cast<std::size_t>(t) * d;
      for (int i = 0; i < d; ++i) step[i] = mean[i] - s[i] * yt[i];
    }
    if (T > 0 &&
        matrixT_matrix(d, T, n, 1.0f, Steps.data(), d, XI.data(), n, 1.0f, grad.data(), n) != 0)
      return -1;
    for (int i = 0; i < d; ++i)
      vec_copy(d, W.data() + static_cast<std::size_t>(i) * n + 1,
               W_inv.data() + static_cast<std::size_t>(i) * d);
    float logdet = 0.0f;
    if (inverse_small(d, W_inv.data(), d, &logdet) != 0) return -1;
    // The log-determinant term: T W_A^-T.
    for (int i = 0; i < d; ++i)
      vec_axpy(d, static_cast<float>(T), W_inv.data() + i, d,
               grad.data() + static_cast<std::size_t>(i) * n + 1, 1);
    if (add_prior_gradient(T) != 0) return -1;
    vec_mul(elements, grad.data(), P.data(), grad.data());
    vec_axpy(elements, momentum, r.data(), 1, grad.data(), 1);
    vec_copy(elements, grad.data(), r.data());
    vec_axpy(elements, step_size, grad.data(), 1, theta.data(), 1);
    vec_setval(elements, grad.data(), 0.0f);
  }
  vec_mul(elements, P.data(), theta.data(), W.data());
  return 0;
}

template <class Model>
int StochFmllr<Model>::update(float* A, float* b, bool* changed) {
  *changed = false;
  if (incremental_acc(pos) != 0)
    adapt_warning("StochFmllr::update",
                  "singular transform in the last step, composed as it stood");
  std::vector<float> Wnew(static_cast<std::size_t>(d) * n);
  compute_wnew(d, Wnew.data(), W.data(), A, b);
  for (int i = 0; i < d; ++i) {
    b[i] = Wnew[static_cast<std::size_t>(i) * n];
    for (int j = 0; j < d; ++j)
      A[static_cast<std::size_t>(j) * d + i] = Wnew[static_cast<std::size_t>(i) * n + 1 + j];
  }
  *changed = true;
  return 0;
}

template <class Model>
void StochFmllr<Model>::reset() {
  anchor_prior_ = nullptr;
  last_prior_ = nullptr;
  P = P0;
  init();
}

extern template class StochFmllr<SecModel>;

}  // namespace adapt
