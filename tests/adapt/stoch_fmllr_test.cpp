#include "adapt/stoch_fmllr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/mllr_files.h"
#include "adapt_test_util.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/trace_levels.h"

namespace stoch_fmllr_test {
namespace {

using acoustic_fixture::GaussianGroups;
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
  std::vector<double> W(before.begin(), before.end());
  for (int e = 0; e < d * n; ++e) {
    const double h = 1e-5;
    std::vector<double> up = W, down = W;
    up[e] += h;
    down[e] -= h;
    const double gradient = (Objective(s, up, x, labels) - Objective(s, down, x, labels)) / (2 * h);
    EXPECT_NEAR(st.theta[e] - before[e], step * gradient,
                1e-4 * std::max(1.0, std::fabs(step * gradient)))
        << e;
  }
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

}  // namespace
}  // namespace stoch_fmllr_test
