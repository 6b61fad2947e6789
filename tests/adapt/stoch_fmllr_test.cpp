#include "adapt/stoch_fmllr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/mllr_files.h"
#include "adapt/fmaplr.h"
#include "adapt/transform_likelihood.h"
#include "adapt_test_util.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/trace_levels.h"

namespace stoch_fmllr_test {
namespace {

using acoustic_fixture::GaussianGroups;
using adapt::Fmaplr;
using adapt::SecModel;
using adapt::StochFmllr;
using adapt_test_util::Bytes;

// One Gaussian per group, so the weights do not depend on the transform.
struct StochSetup {
  explicit StochSetup(int dim)
      : d(dim), groups(acoustic_fixture::RandomGaussianGroups(dim, 3, 1, 31)), image(groups) {}

  std::vector<float> Frames(int count, uint64_t seed, std::vector<int>* labels) const {
    std::vector<float> x = acoustic_fixture::SampleGroupFrames(groups, count, seed, labels);
    for (float& v : x) v = 1.2f * v - 0.3f;
    return x;
  }
  // A preconditioner of positive values about 1.
  std::string Preconditioner(uint64_t seed) const {
    std::vector<float> p =
        adapt_test_util::RandomFloats(static_cast<std::size_t>(d) * (d + 1), seed);
    for (float& v : p) v = 1.0f + 0.5f * v;
    return acoustic_fixture::PreconditionerBytes(p);
  }

  int d;
  GaussianGroups groups;
  adapt_test_util::ImageModel image;
};

TEST(StochFmllr, InitGivesTheIdentityThroughThePreconditioner) {
  StochSetup s(3);
  const std::string p = s.Preconditioner(5);
  StochFmllr<SecModel> st(&s.image.model(), Bytes(p), p.size(), 3, 25, 4e-5f, 0.9f, 2);
  st.init();
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 4; ++k) {
      const float w = st.P[i * 4 + k] * st.theta[i * 4 + k];
      if (k == i + 1)
        EXPECT_FLOAT_EQ(w, 1.0f);
      else
        EXPECT_EQ(w, 0.0f);
    }
  EXPECT_EQ(st.pos, 0);
  EXPECT_EQ(st.grad, std::vector<float>(12, 0.0f));
  EXPECT_EQ(st.r, std::vector<float>(12, 0.0f));
}

// T ln|det W_A| + sum over frames and rows of M y - S y^2 / 2, y = W [1, x],
// with the model's weights of each frame's group (one Gaussian: 1 / var and
// mu / var), in double.
double Objective(const StochSetup& s, const std::vector<double>& W, const std::vector<float>& x,
                 const std::vector<int>& labels) {
  const int d = s.d, n = d + 1, T = static_cast<int>(labels.size());
  adapt_test_util::Matrix WA(static_cast<std::size_t>(d) * d);
  for (int i = 0; i < d; ++i)
    for (int j = 0; j < d; ++j) WA[i * d + j] = W[i * n + 1 + j];
  double logdet = 0.0;
  EXPECT_TRUE(adapt_test_util::LogAbsDet(WA, d, &logdet));
  double f = T * logdet;
  for (int t = 0; t < T; ++t) {
    const auto& g = s.groups[labels[t]][0];
    for (int i = 0; i < d; ++i) {
      double y = W[i * n];
      for (int j = 0; j < d; ++j) y += W[i * n + 1 + j] * x[t * d + j];
      f += g.mean[i] / g.var[i] * y - y * y / (2.0 * g.var[i]);
    }
  }
  return f;
}

// theta moved from before by step times the gradient of objective at W =
// before (P all ones), by central differences.
template <class Objective>
void ExpectStepAlongGradient(const std::vector<float>& theta, const std::vector<float>& before,
                             float step, Objective objective) {
  const std::vector<double> W(before.begin(), before.end());
  for (std::size_t e = 0; e < W.size(); ++e) {
    const double h = 1e-5;
    std::vector<double> up = W, down = W;
    up[e] += h;
    down[e] -= h;
    const double gradient = (objective(up) - objective(down)) / (2 * h);
    EXPECT_NEAR(theta[e] - before[e], step * gradient,
                1e-4 * std::max(1.0, std::fabs(step * gradient)))
        << e;
  }
}

TEST(StochFmllr, OneStepMovesThetaAlongTheGradient) {
  StochSetup s(2);
  const int d = 2, n = 3, T = 5;
  // A short preconditioner: all ones, so W = theta.
  const std::string ones = "\x01\x02";
  const float step = 1e-3f;
  StochFmllr<SecModel> st(&s.image.model(), Bytes(ones), ones.size(), d, T, step, 0.0f, 1);
  EXPECT_EQ(st.P, std::vector<float>(6, 1.0f));
  st.init();
  std::vector<int> labels;
  const std::vector<float> x = s.Frames(T, 3, &labels);
  const std::vector<float> before = st.theta;
  for (int t = 0; t < T - 1; ++t) EXPECT_EQ(st.accumulate(&x[t * d], labels[t]), 0);
  EXPECT_EQ(st.theta, before);
  EXPECT_EQ(st.accumulate(&x[(T - 1) * d], labels[T - 1]), 0);
  EXPECT_EQ(st.pos, 0);
  ExpectStepAlongGradient(st.theta, before, step,
                          [&](const std::vector<double>& W) { return Objective(s, W, x, labels); });
  // W is P * theta after the step.
  for (int e = 0; e < d * n; ++e) EXPECT_EQ(st.W[e], st.theta[e]);
}

TEST(StochFmllr, TheTwentyFifthFrameSteps) {
  StochSetup s(3);
  const std::string p = s.Preconditioner(6);
  StochFmllr<SecModel> st(&s.image.model(), Bytes(p), p.size(), 3, 25, 1e-3f, 0.9f, 2);
  st.init();
  std::vector<int> labels;
  const std::vector<float> x = s.Frames(50, 4, &labels);
  const std::vector<float> start = st.theta;
  for (int t = 0; t < 24; ++t) {
    EXPECT_EQ(st.accumulate(&x[t * 3], labels[t]), 0);
    EXPECT_EQ(st.pos, t + 1);
  }
  EXPECT_EQ(st.theta, start);
  EXPECT_EQ(st.accumulate(&x[24 * 3], labels[24]), 0);
  EXPECT_EQ(st.pos, 0);
  EXPECT_NE(st.theta, start);
  // A singular W_A fails the step at once: the 25th frame returns -1.
  for (int t = 25; t < 49; ++t) st.accumulate(&x[t * 3], labels[t]);
  std::vector<float> P = st.P;
  for (int k = 0; k < 4; ++k) P[k] = 0.0f;  // row 0 of W vanishes
  st.put_preconditioner(P.data());
  EXPECT_EQ(st.accumulate(&x[49 * 3], labels[49]), -1);
  EXPECT_EQ(st.pos, 0);
}

TEST(StochFmllr, UpdateComposesAfterTheTrainersTransform) {
  StochSetup s(3);
  const std::string p = s.Preconditioner(7);
  StochFmllr<SecModel> st(&s.image.model(), Bytes(p), p.size(), 3, 25, 1e-3f, 0.5f, 2);
  const std::vector<float> A0 = {1.1f, 0.2f, 0.0f, -0.1f, 0.9f, 0.3f, 0.0f, 0.1f, 1.2f};
  const std::vector<float> b0 = {0.5f, -0.25f, 0.125f};
  // No frame since init: the composition with the identity.
  st.init();
  std::vector<float> A = A0, b = b0;
  bool changed = false;
  EXPECT_EQ(st.update(A.data(), b.data(), &changed), 0);
  EXPECT_TRUE(changed);
  // P * (1 / P) is 1 up to its last bit.
  for (int e = 0; e < 9; ++e) EXPECT_NEAR(A[e], A0[e], 1e-6);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(b[i], b0[i], 1e-6);
  // With frames: applying the new A, b is applying W after the old ones.
  st.init();
  std::vector<int> labels;
  const std::vector<float> x = s.Frames(30, 8, &labels);
  for (int t = 0; t < 30; ++t) st.accumulate(&x[t * 3], labels[t]);
  changed = false;
  EXPECT_EQ(st.update(A.data(), b.data(), &changed), 0);
  EXPECT_TRUE(changed);
  const float v[3] = {0.3f, -1.0f, 2.0f};
  for (int i = 0; i < 3; ++i) {
    double u[3];
    for (int j = 0; j < 3; ++j) {
      u[j] = b0[j];
      for (int k = 0; k < 3; ++k) u[j] += A0[k * 3 + j] * v[k];
    }
    double want = st.W[i * 4];
    for (int j = 0; j < 3; ++j) want += st.W[i * 4 + 1 + j] * u[j];
    double got = b[i];
    for (int k = 0; k < 3; ++k) got += A[k * 3 + i] * v[k];
    EXPECT_NEAR(got, want, 1e-5);
  }
}

TEST(StochFmllr, PreconditionerSources) {
  StochSetup s(2);
  const std::string p = s.Preconditioner(9);
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::WriteFile(dir.file("exact"), p));
  ASSERT_TRUE(fixtures::WriteFile(dir.file("long"), p + std::string(12, '\x7f')));
  ASSERT_TRUE(fixtures::WriteFile(dir.file("short"), p.substr(0, p.size() - 1)));
  ASSERT_TRUE(fixtures::WriteFile(dir.file("empty"), ""));
  std::vector<float> loaded(6);
  std::memcpy(loaded.data(), p.data(), p.size());
  const std::vector<float> ones(6, 1.0f);
  struct Case {
    const char* file;
    std::vector<float> want;
  };
  const Case cases[] = {{"exact", loaded}, {"long", loaded}, {"short", ones}, {"empty", ones}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::unique_ptr<StochFmllr<SecModel>> st;
    ASSERT_EQ(adapt::adapt_construct(&st, &s.image.model(), dir.file(c.file).c_str(), 2, 25, 4e-5f,
                                     0.9f, 2),
              0);
    EXPECT_EQ(st->P, c.want);
    EXPECT_EQ(st->P0, c.want);
    const std::string bytes = fixtures::ReadFile(dir.file(c.file));
    std::unique_ptr<StochFmllr<SecModel>> image;
    ASSERT_EQ(adapt::adapt_construct(&image, &s.image.model(), Bytes(bytes), bytes.size(), 2, 25,
                                     4e-5f, 0.9f, 2),
              0);
    EXPECT_EQ(image->P, c.want);
  }
  std::unique_ptr<StochFmllr<SecModel>> st;
  EXPECT_EQ(adapt::adapt_construct(&st, &s.image.model(), dir.file("none").c_str(), 2, 25, 4e-5f,
                                   0.9f, 2),
            1);
  StochSetup wide(3);
  EXPECT_EQ(adapt::adapt_construct(&st, &wide.image.model(), dir.file("exact").c_str(), 2, 25,
                                   4e-5f, 0.9f, 2),
            1);
  // put and get, then reset to the loaded values.
  ASSERT_EQ(adapt::adapt_construct(&st, &s.image.model(), dir.file("exact").c_str(), 2, 25, 4e-5f,
                                   0.9f, 2),
            0);
  const std::vector<float> other = {2, 3, 4, 5, 6, 7};
  st->put_preconditioner(other.data());
  EXPECT_EQ(std::vector<float>(st->get_preconditioner(), st->get_preconditioner() + 6), other);
  st->reset();
  EXPECT_EQ(st->P, loaded);
}

TEST(StochFmllr, GuardsWithWarnings) {
  fixtures::TraceLevels levels;
  levels.Set(Logfile::ENG, 1);
  StochSetup s(2);
  std::vector<float> p(6, 2.0f);
  p[1] = 0.0f;  // P[0][1]
  const std::string bytes = acoustic_fixture::PreconditionerBytes(p);
  fixtures::LogCapture cap;
  StochFmllr<SecModel> st(&s.image.model(), Bytes(bytes), bytes.size(), 2, 0, 1e-3f, 0.0f, 1);
  EXPECT_EQ(st.update_size, 1);
  EXPECT_TRUE(fixtures::Traced(cap, "Warning! update size below 1, taken as 1."))
      << fixtures::Dump(cap);
  st.init();
  EXPECT_EQ(st.P[1], 1.0f);
  EXPECT_EQ(st.theta[1], 1.0f);
  EXPECT_TRUE(fixtures::Traced(cap, "Warning! zero preconditioner on the diagonal, taken as 1."));
  // Every frame is a step now.
  std::vector<int> labels;
  const std::vector<float> x = s.Frames(2, 5, &labels);
  const std::vector<float> start = st.theta;
  EXPECT_EQ(st.accumulate(&x[0], labels[0]), 0);
  EXPECT_NE(st.theta, start);
  // A step on a singular W_A: update still composes, and says so.
  std::vector<float> zero(6, 0.0f);
  st.put_preconditioner(zero.data());
  std::vector<float> A = {1, 0, 0, 1}, b = {0, 0};
  bool changed = false;
  cap.clear();
  EXPECT_EQ(st.update(A.data(), b.data(), &changed), 0);
  EXPECT_TRUE(changed);
  EXPECT_EQ(A, std::vector<float>(4, 0.0f));
  EXPECT_TRUE(fixtures::Traced(cap, "StochFmllr::update"));
  // Past the frame ring's length the size is held there.
  StochFmllr<SecModel> big(&s.image.model(), Bytes(bytes), bytes.size(), 2, 1 << 30, 1e-3f, 0.0f,
                           1);
  EXPECT_EQ(big.update_size, 12000);
}

// The prior a phrase's steps climb: Fmaplr's prior statistics and
// distribution, around the identity.
struct PriorSetup {
  PriorSetup(const StochSetup& s, double beta, int L)
      : stats(acoustic_fixture::IdentityPriorStats(s.groups, beta)),
        distribution(acoustic_fixture::IdentityPriorDistribution(s.d, 10, L)),
        stats_bytes(acoustic_fixture::PriorStatsBytes(stats)),
        distribution_bytes(acoustic_fixture::PriorDistributionBytes(distribution)) {}

  std::unique_ptr<Fmaplr<SecModel>> Make(StochSetup& s) const {
    return std::make_unique<Fmaplr<SecModel>>(s.d, &s.image.model(), Bytes(distribution_bytes),
                                              distribution_bytes.size(), Bytes(stats_bytes),
                                              stats_bytes.size(), 2);
  }

  // beta ln|det W_A| + sum_i (K_i . w_i - w_i^T G_i w_i / 2) - w^T Lambda w / 2
  // + m . w, in double.
  double Objective(const std::vector<double>& W) const {
    const int d = stats.d, n = d + 1;
    adapt_test_util::Matrix WA(static_cast<std::size_t>(d) * d);
    for (int i = 0; i < d; ++i)
      for (int j = 0; j < d; ++j) WA[i * d + j] = W[i * n + 1 + j];
    double logdet = 0.0;
    EXPECT_TRUE(adapt_test_util::LogAbsDet(WA, d, &logdet));
    double f = stats.beta * logdet;
    for (int i = 0; i < d; ++i) {
      const double* G = stats.G.data() + static_cast<std::size_t>(i) * n * n;
      for (int r = 0; r < n; ++r) {
        f += stats.K[i * n + r] * W[i * n + r];
        for (int c = 0; c < n; ++c)
          f -= 0.5 * W[i * n + r] * G[std::min(r, c) * n + std::max(r, c)] * W[i * n + c];
      }
    }
    double quadratic = 0.0;
    for (int e = 0; e < d * n; ++e)
      quadratic += distribution.D[e] * W[e] * W[e] - 2.0 * distribution.m[e] * W[e];
    for (const std::vector<float>& u : distribution.U) {
      double uw = 0.0;
      for (int e = 0; e < d * n; ++e) uw += u[e] * W[e];
      quadratic -= uw * uw;
    }
    return f - 0.5 * quadratic;
  }

  acoustic_fixture::PriorStats stats;
  acoustic_fixture::PriorDistribution distribution;
  std::string stats_bytes;
  std::string distribution_bytes;
};

// W after A, b (y = A^T x + b): the transform the trainer would install.
std::vector<double> Composed(const std::vector<double>& W, const std::vector<float>& A,
                             const std::vector<float>& b, int d) {
  const int n = d + 1;
  std::vector<double> out(static_cast<std::size_t>(d) * n, 0.0);
  for (int i = 0; i < d; ++i) {
    out[i * n] = W[i * n];
    for (int j = 0; j < d; ++j) out[i * n] += W[i * n + 1 + j] * b[j];
    for (int k = 0; k < d; ++k)
      for (int j = 0; j < d; ++j) out[i * n + 1 + k] += W[i * n + 1 + j] * A[k * d + j];
  }
  return out;
}

TEST(StochFmllr, WithAPriorAStepAlsoClimbsThePriorOfTheComposedTransform) {
  StochSetup s(2);
  const int d = 2, n = 3, T = 5;
  const float count = 40.0f;
  const PriorSetup prior(s, 50.0, 2);
  const auto fm = prior.Make(s);
  const std::string ones = "\x01";
  const float step = 1e-3f;
  StochFmllr<SecModel> st(&s.image.model(), Bytes(ones), ones.size(), d, T, step, 0.0f, 1);
  const std::vector<float> A0 = {1.3f, 0.2f, -0.4f, 0.8f};
  const std::vector<float> b0 = {0.7f, -0.5f};
  st.init();
  st.set_prior(fm.get(), count, A0.data(), b0.data());
  std::vector<int> labels;
  const std::vector<float> x = s.Frames(T, 11, &labels);
  const std::vector<float> before = st.theta;
  for (int t = 0; t < T; ++t) EXPECT_EQ(st.accumulate(&x[t * d], labels[t]), 0);
  auto objective = [&](const std::vector<double>& W) {
    return Objective(s, W, x, labels) + T / count * prior.Objective(Composed(W, A0, b0, d));
  };
  ExpectStepAlongGradient(st.theta, before, step, objective);
  // The term the trainer judges the step with is the same prior, weighted
  // alike, at the transform it names.
  std::vector<double> installed(d * n);
  for (int i = 0; i < d; ++i) {
    installed[i * n] = b0[i];
    for (int j = 0; j < d; ++j) installed[i * n + 1 + j] = A0[j * d + i];
  }
  const double want = T / count * prior.Objective(installed);
  EXPECT_NEAR(st.prior_term(A0.data(), b0.data(), T), want, 1e-4 * std::fabs(want));
  const std::vector<float> singular = {1.0f, 2.0f, 2.0f, 4.0f};
  EXPECT_EQ(st.prior_term(singular.data(), b0.data(), T), -INFINITY);
  // init() drops the prior: the next phrase's step is the data's alone.
  st.init();
  for (int t = 0; t < T; ++t) st.accumulate(&x[t * d], labels[t]);
  ExpectStepAlongGradient(st.theta, before, step,
                          [&](const std::vector<double>& W) { return Objective(s, W, x, labels); });
  // No prior, or a count not above 0, leaves the steps alone too.
  for (float bad : {0.0f, -5.0f}) {
    st.init();
    st.set_prior(fm.get(), bad, A0.data(), b0.data());
    for (int t = 0; t < T; ++t) st.accumulate(&x[t * d], labels[t]);
    const std::vector<float> data_only = st.theta;
    st.init();
    st.set_prior(nullptr, count, A0.data(), b0.data());
    for (int t = 0; t < T; ++t) st.accumulate(&x[t * d], labels[t]);
    EXPECT_EQ(st.theta, data_only) << bad;
    EXPECT_EQ(st.prior_term(A0.data(), b0.data(), T), 0.0);
  }
}

// The trainer's order: a phrase's steps, its update judged (the prior
// valued at the transform before and after), the next phrase anchored at
// the update. The anchor's value and gradient, kept from the judgement,
// are the ones an estimator that never saw the update computes afresh:
// the next phrase's steps and the value come out bit for bit the same.
TEST(StochFmllr, AnAnchorKeptFromTheJudgementIsTheOneComputedAfresh) {
  StochSetup s(4);
  const int d = 4, T = 25;
  const float count = 300.0f;
  const PriorSetup prior(s, 50.0, 3);
  const auto fm = prior.Make(s);
  const std::string p = s.Preconditioner(9);
  std::vector<int> labels;
  const std::vector<float> x = s.Frames(2 * T + 7, 21, &labels);
  StochFmllr<SecModel> kept(&s.image.model(), Bytes(p), p.size(), d, T, 1e-3f, 0.9f, 2);
  StochFmllr<SecModel> fresh(&s.image.model(), Bytes(p), p.size(), d, T, 1e-3f, 0.9f, 2);
  std::vector<float> A = {1.1f, 0.1f, 0.0f, -0.2f, 0.05f, 0.9f, 0.1f, 0.0f,
                          0.0f, -0.1f, 1.2f, 0.1f, 0.2f, 0.0f, 0.1f, 0.8f};
  std::vector<float> b = {0.3f, -0.2f, 0.1f, 0.4f};
  const std::vector<float> A0 = A, b0 = b;
  kept.init();
  kept.set_prior(fm.get(), count, A.data(), b.data());
  for (int t = 0; t < 2 * T + 7; ++t) kept.accumulate(&x[t * d], labels[t]);
  bool changed = false;
  ASSERT_EQ(kept.update(A.data(), b.data(), &changed), 0);
  ASSERT_NE(A, A0);
  const double before = kept.prior_term(A0.data(), b0.data(), T);
  const double after = kept.prior_term(A.data(), b.data(), T);
  ASSERT_TRUE(std::isfinite(before) && std::isfinite(after));
  kept.init();
  kept.set_prior(fm.get(), count, A.data(), b.data());
  fresh.init();
  fresh.set_prior(fm.get(), count, A.data(), b.data());
  EXPECT_EQ(kept.prior_term(A.data(), b.data(), T), fresh.prior_term(A.data(), b.data(), T));
  EXPECT_EQ(kept.prior_term(A.data(), b.data(), T), after);
  for (int t = 0; t < T; ++t) {
    kept.accumulate(&x[t * d], labels[t]);
    fresh.accumulate(&x[t * d], labels[t]);
  }
  EXPECT_EQ(kept.theta, fresh.theta);
  EXPECT_NE(kept.theta, std::vector<float>(kept.theta.size(), 0.0f));
}

// A voice whose first feature never moves and whose second sits 0.8
// above the model: along W_A's first diagonal element, its offset following,
// the likelihood rises without end (the log-determinant grows while the
// frames' first feature stays where it fits), so phrase after phrase of
// steps without a prior walk off; a prior worth the phrases' own frames
// holds the transform where the two balance.
class BiasedVoice : public ::testing::Test {
 protected:
  static constexpr int kD = 2;
  static constexpr int kPhraseFrames = 100;
  static constexpr int kPhrases = 400;

  BiasedVoice() : s_(kD), prior_(s_, 1000.0, kD), fm_(prior_.Make(s_)) {
    x_ = acoustic_fixture::SampleGroupFrames(s_.groups, 2000, 77, &labels_);
    for (std::size_t f = 0; f < labels_.size(); ++f) {
      x_[f * kD] = 0.5f;
      x_[f * kD + 1] += 0.8f;
    }
  }

  // Phrases of the voice through the estimator as the trainer runs it:
  // each frame with the transform in force applied, then the update. The
  // transform (b, then A) after every phrase.
  std::vector<std::vector<float>> Run(bool with_prior) {
    const std::string ones = "\x01";
    StochFmllr<SecModel> st(&s_.image.model(), Bytes(ones), ones.size(), kD, 25, 2e-4f, 0.9f, 2);
    std::vector<float> A = {1, 0, 0, 1}, b = {0, 0};
    std::vector<std::vector<float>> history;
    for (int k = 0; k < kPhrases; ++k) {
      st.init();
      if (with_prior) st.set_prior(fm_.get(), 1000.0f, A.data(), b.data());
      for (int t = 0; t < kPhraseFrames; ++t) {
        const int f = (k * kPhraseFrames + t) % static_cast<int>(labels_.size());
        float y[kD];
        for (int j = 0; j < kD; ++j) {
          y[j] = b[j];
          for (int i = 0; i < kD; ++i) y[j] += A[i * kD + j] * x_[f * kD + i];
        }
        st.accumulate(y, labels_[f]);
      }
      bool changed = false;
      EXPECT_EQ(st.update(A.data(), b.data(), &changed), 0);
      std::vector<float> t = b;
      t.insert(t.end(), A.begin(), A.end());
      history.push_back(t);
    }
    return history;
  }

  // The transform (b, then A) averaged over phrases from .. to - 1.
  static std::vector<float> Mean(const std::vector<std::vector<float>>& h, int from, int to) {
    std::vector<float> mean(h[0].size(), 0.0f);
    for (int k = from; k < to; ++k)
      for (std::size_t e = 0; e < mean.size(); ++e)
        mean[e] += h[k][e] / static_cast<float>(to - from);
    return mean;
  }

  static double Distance(const std::vector<float>& a, const std::vector<float>& b) {
    double sum = 0.0;
    for (std::size_t e = 0; e < a.size(); ++e) sum += (a[e] - b[e]) * (a[e] - b[e]);
    return std::sqrt(sum);
  }

  // The voice's log-likelihood under the model after the transform.
  double LogLikelihood(const std::vector<float>& t) {
    std::vector<adapt::AlignedFeature> frames;
    for (std::size_t f = 0; f < labels_.size(); ++f) frames.push_back({&x_[f * kD], labels_[f]});
    return adapt::transform_log_likelihood(s_.image.model(), t.data() + kD, t.data(), frames);
  }

  StochSetup s_;
  PriorSetup prior_;
  std::unique_ptr<Fmaplr<SecModel>> fm_;
  std::vector<float> x_;
  std::vector<int> labels_;
};

TEST_F(BiasedVoice, WithoutAPriorTheTransformWalksOff) {
  const auto h = Run(false);
  // W_A's first diagonal element runs away (or past every number).
  bool ran_away = false;
  for (const auto& t : h) ran_away = ran_away || !(std::fabs(t[kD]) < 10.0f);
  EXPECT_TRUE(ran_away);
  EXPECT_GT(std::fabs(h[50][kD]), 1.5f) << "walking from early on";
}

TEST_F(BiasedVoice, ThePriorHoldsTheTransformWhereItSettles) {
  const auto h = Run(true);
  for (const auto& t : h) {
    ASSERT_TRUE(adapt::all_finite(t.data(), t.size()));
    EXPECT_LT(std::fabs(t[kD]), 2.0f) << "W_A's first diagonal element";
  }
  // Settled: the last two hundred phrases move it less than a tenth of
  // how far it went from the identity.
  const std::vector<float> identity = {0, 0, 1, 0, 0, 1};
  const std::vector<float> middle = Mean(h, 200, 300), last = Mean(h, 300, 400);
  EXPECT_LT(Distance(last, middle), 0.1 * Distance(last, identity));
  // And it went toward the voice: the frames are more likely under the model.
  EXPECT_GT(LogLikelihood(last), LogLikelihood(identity) + 100.0);
}

}  // namespace
}  // namespace stoch_fmllr_test
