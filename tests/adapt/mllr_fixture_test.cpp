/*
 * Checks the adaptation files written by acoustic_fixture, both by loading them into the adapt
 * classes and by recomputing their contents. SetUp writes a model set to a temporary directory and
 * reads four of its files back into strings. Tests that need the engine then build a SecModel over
 * the model bytes and hand it, with the statistics, to an Fmllr. The statistics, prior and
 * preconditioner are all tested around one point, the identity transform W = [0 | I]. The tests
 * outside the fixture cover an optional parameter and very small dimensions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "acoustic_fixture/mllr_files.h"
#include "acoustic_fixture/model_set.h"
#include "acoustic_fixture/vector_model.h"
#include "adapt/fmllr.h"
#include "adapt/secondary_model.h"
#include "adapt_test_util.h"
#include "fixtures/temp_dir.h"
#include "frontend/le_bytes.h"

namespace mllr_fixture_test {
namespace {

using acoustic_fixture::GaussianGroups;
using adapt_test_util::Bytes;

// The model set's adaptation files, read back.
class MllrFixtureTest : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running, so no test goes on to parse files
  // that were not written. The location is derived from the same directory and options as the
  // write; changing options_ between the two would look in another place.
  void SetUp() override {
    ASSERT_TRUE(acoustic_fixture::WriteModelSet(dir_.path(), options_));
    const std::string at = acoustic_fixture::ModelSetPaths(dir_.path(), options_).location + "/";
    model_ = fixtures::ReadFile(at + "mllr_secondary_model");
    stats_ = fixtures::ReadFile(at + "mllr0");
    prior_ = fixtures::ReadFile(at + "mllr_prior");
    preconditioner_ = fixtures::ReadFile(at + "mllr_preconditioner");
  }

  fixtures::TempDir dir_;
  acoustic_fixture::ModelSetOptions options_;
  // Kept as members because a SecModel can read its bytes in place, so these strings must outlive
  // the models built over them.
  std::string model_, stats_, prior_, preconditioner_;
};

TEST_F(MllrFixtureTest, FilesHaveTheLayoutsSizes) {
  const int d = 39, n = 40, groups = 32;
  // The model is a count, groups + 1 offsets and one row of 2 * d + 1 floats for each group's
  // single Gaussian: 4 + 132 + 4 * 32 * 79 = 10248 bytes.
  EXPECT_EQ(model_.size(), 4u + 4 * (groups + 1) + 4u * groups * (2 * d + 1));
  EXPECT_EQ(stats_.size(), 134168u);
  EXPECT_EQ(prior_.size(), 4u + 4u * d * n * (d + 2));
  // The leading integer counts the vectors of d * n floats that follow: D, then d rows of U, then
  // m, which makes 41 for d = 39.
  EXPECT_EQ(le_bytes::LoadI32(Bytes(prior_)), d + 2);
  EXPECT_EQ(preconditioner_.size(), 6240u);
  EXPECT_TRUE(adapt::secondary_model_valid(Bytes(model_), model_.size(), d));
}

TEST_F(MllrFixtureTest, SecondaryModelHoldsEachLabelsGaussian) {
  const GaussianGroups groups =
      acoustic_fixture::LabelGaussians(acoustic_fixture::GenerateVectorSet(options_.set));
  adapt::SecModel model(Bytes(model_), model_.size(), 39);
  // Fatal, because the loop below indexes both the model and the generated groups up to 31.
  ASSERT_EQ(model.groups(), 32);
  for (int g = 0; g < 32; ++g) {
    ASSERT_EQ(model.group_size(g), 1);
    // A row is [constant, mean / var for each dimension, -1 / (2 var) for each dimension], so the
    // linear terms start at 1 and the quadratic ones at 1 + 39.
    const float* row = model.gaussian(g, 0);
    for (int i = 0; i < 39; ++i) {
      const auto& gauss = groups[g][0];
      EXPECT_FLOAT_EQ(row[1 + i], static_cast<float>(gauss.mean[i] / gauss.var[i]));
      EXPECT_FLOAT_EQ(row[1 + 39 + i], static_cast<float>(-1.0 / (2.0 * gauss.var[i])));
    }
  }
}

TEST_F(MllrFixtureTest, PriorStatisticsAreMaximisedByTheIdentity) {
  adapt::SecModel model(Bytes(model_), model_.size(), 39);
  adapt::Fmllr<adapt::SecModel> fm(39, &model, Bytes(stats_), stats_.size(), 2);
  const int d = 39, n = 40;
  // The gradient beta [0, e_i] + K_i - G_i w_i vanishes at w_i = [0, e_i].
  for (int i = 0; i < d; ++i) {
    const float* G = fm.G_i(i);
    for (int r = 0; r < n; ++r) {
      const int c = 1 + i;
      // w_i has a single 1 at position c = 1 + i, so G_i w_i is just column c of G_i. Only the
      // upper triangle is read: for i = 0 and r = 5 the entry (5, 1) is taken from (1, 5).
      const double Gw = G[std::min(r, c) * n + std::max(r, c)];
      const double gradient = (r == c ? fm.beta : 0.0) + fm.K_i(i)[r] - Gw;
      // The tolerance scales with beta because the gradient's terms grow with the amount of
      // statistics.
      EXPECT_NEAR(gradient, 0.0, 1e-5 * fm.beta) << i << "," << r;
    }
  }
  // Small moves away from the identity raise the objective to be minimised.
  std::vector<float> W(static_cast<std::size_t>(d) * n, 0.0f);
  // Column 0 of each row is the offset and stays 0; the square part starts at column 1. Row 1
  // therefore has its one at W[40 + 2].
  for (int i = 0; i < d; ++i) W[i * n + 1 + i] = 1.0f;
  int err = 0;
  const float at_identity = fm.objfun(W.data(), &err);
  for (uint64_t seed : {1, 2, 3}) {
    std::vector<float> moved = W;
    const auto noise = adapt_test_util::RandomFloats(moved.size(), seed);
    for (std::size_t e = 0; e < moved.size(); ++e) moved[e] += 0.05f * noise[e];
    EXPECT_GT(fm.objfun(moved.data(), &err), at_identity);
  }
}

TEST_F(MllrFixtureTest, PriorDistributionIsCentredOnTheIdentity) {
  const int d = 39, n = 40, L = d, N = d * n;
  const unsigned char* p = Bytes(prior_) + 4;
  // All three readers count in floats from just after the header: D fills the first N = 1560, row
  // j of U starts at N * (1 + j), and m comes after the L rows, at N * 40.
  auto D = [&](int e) { return le_bytes::LoadF32(p + 4 * e); };
  auto U = [&](int j, int e) { return le_bytes::LoadF32(p + 4 * (N * (1 + j) + e)); };
  auto m = [&](int e) { return le_bytes::LoadF32(p + 4 * (N * (1 + L) + e)); };
  // m = Lambda w* for the identity w*.
  std::vector<double> along(L, 0.0);
  // along[j] is the dot product of row j of U with w*, which is 1 only at the entries i * n + 1 +
  // i. With it Lambda = diag(D) - sum of u_j u_j^T can be applied to w* without building a 1560 by
  // 1560 matrix.
  for (int j = 0; j < L; ++j)
    for (int i = 0; i < d; ++i) along[j] += U(j, i * n + 1 + i);
  for (int e = 0; e < N; ++e) {
    // Entry e is row e / n, column e % n. For example e = 42 is row 1, column 2, which lies on the
    // identity's diagonal.
    const double identity = e % n == e / n + 1 ? 1.0 : 0.0;
    double want = D(e) * identity;
    for (int j = 0; j < L; ++j) want -= U(j, e) * along[j];
    EXPECT_NEAR(m(e), want, 1e-5) << e;
  }
  // The precision is positive definite (checked densely for d = 3).
  const auto small = acoustic_fixture::IdentityPriorDistribution(3, 10.0, 3);
  // The transform for d = 3 has 3 * 4 = 12 entries, small enough to build the precision in full
  // and invert it.
  const int M = 12;
  adapt_test_util::Matrix lambda(M * M, 0.0);
  for (int e = 0; e < M; ++e) lambda[e * M + e] = small.D[e];
  for (const auto& u : small.U)
    for (int a = 0; a < M; ++a)
      for (int b = 0; b < M; ++b) lambda[a * M + b] -= u[a] * u[b];
  const adapt_test_util::Matrix inverse = adapt_test_util::CholeskyInverse(lambda, M);
  for (double v : inverse) EXPECT_TRUE(std::isfinite(v));
  // The inverse of a positive definite matrix has a strictly positive diagonal.
  for (int e = 0; e < M; ++e) EXPECT_GT(inverse[e * M + e], 0.0);
}

TEST_F(MllrFixtureTest, PreconditionerIsTheStatisticsCurvatureAtTheIdentity) {
  adapt::SecModel model(Bytes(model_), model_.size(), 39);
  adapt::Fmllr<adapt::SecModel> fm(39, &model, Bytes(stats_), stats_.size(), 2);
  std::vector<float> A(39 * 39, 0.0f);
  // The preconditioner takes only the square part of the transform, 39 by 39 without the offset
  // column, but fills all 39 * 40 entries of P.
  for (int i = 0; i < 39; ++i) A[i * 39 + i] = 1.0f;
  std::vector<float> P(39 * 40);
  ASSERT_EQ(fm.update_preconditioner(A.data(), P.data()), 0);
  for (int e = 0; e < 39 * 40; ++e) {
    const float written = le_bytes::LoadF32(Bytes(preconditioner_) + 4 * e);
    // The tolerance is relative to each entry, so a negative P[e] would fail the check whatever
    // was written.
    EXPECT_NEAR(written, P[e], 1e-5 * P[e]);
  }
}

// The pre-count is the model's like its prior files: written into the
// acoustic-id file's parameters when set, left to the engine's default
// when not.
TEST(MllrFixtureWriters, PreCountGoesIntoTheAcousticIdParametersOnlyWhenSet) {
  // Zero and negative both count as not set. The expected lines include the leading tab and the
  // newline, so the number's formatting is checked to its last digit: 4000 must not appear as
  // 4000.0.
  const struct {
    double pre_count;
    const char* line;  // nullptr: no such key
  } cases[] = {{0, nullptr},
               {-5, nullptr},
               {4000, "\tDC-mllr-pre-count\t= 4000\n"},
               {250.5, "\tDC-mllr-pre-count\t= 250.5\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pre_count);
    fixtures::TempDir dir;
    acoustic_fixture::ModelSetOptions options;
    options.adaptation_pre_count = c.pre_count;
    ASSERT_TRUE(acoustic_fixture::WriteModelSet(dir.path(), options));
    const std::string aid =
        fixtures::ReadFile(acoustic_fixture::ModelSetPaths(dir.path(), options).aid);
    // An empty file would satisfy the check that the key is absent, so it is ruled out first.
    ASSERT_FALSE(aid.empty());
    if (c.line == nullptr) {
      EXPECT_EQ(aid.find("DC-mllr-pre-count"), std::string::npos);
      continue;
    }
    const std::size_t parameters = aid.find("\nParameters:\n");
    const std::size_t at = aid.find(c.line);
    ASSERT_NE(parameters, std::string::npos);
    ASSERT_NE(at, std::string::npos);
    // Inside the Parameters stanza: no other stanza header between them.
    EXPECT_LT(parameters, at);
    // The search starts at 12 to step past the colon of the Parameters header itself, which sits
    // at index 11 after the leading newline.
    EXPECT_EQ(aid.substr(parameters, at - parameters).find(":\n", 12), std::string::npos);
  }
}

TEST(MllrFixtureWriters, SmallDimensionsRoundTrip) {
  for (int d : {1, 2, 3}) {
    SCOPED_TRACE(d);
    // Three groups of two Gaussians, unlike the model set's single Gaussian per group, so offsets
    // that advance by more than one are covered too.
    const GaussianGroups groups = acoustic_fixture::RandomGaussianGroups(d, 3, 2, 40 + d);
    const std::string model = acoustic_fixture::SecondaryModelBytes(groups);
    const auto stats = acoustic_fixture::IdentityPriorStats(groups, 50.0);
    const std::string stats_bytes = acoustic_fixture::PriorStatsBytes(stats);
    const std::string prior = acoustic_fixture::PriorDistributionBytes(
        acoustic_fixture::IdentityPriorDistribution(d, 10.0, d));
    const std::string preconditioner =
        acoustic_fixture::PreconditionerBytes(acoustic_fixture::PreconditionerFor(stats));
    EXPECT_EQ(stats_bytes.size(), adapt::Fmllr<adapt::SecModel>::prior_bytes(d));
    EXPECT_EQ(preconditioner.size(), 4u * d * (d + 1));
    adapt::SecModel sec(Bytes(model), model.size(), d);
    EXPECT_EQ(sec.groups(), 3);
    EXPECT_EQ(sec.group_size(2), 2);
    adapt::Fmllr<adapt::SecModel> fm(d, &sec, Bytes(stats_bytes), stats_bytes.size(), 2);
    // Exact equality holds because 50 is representable as a float.
    EXPECT_EQ(fm.beta, 50.0f);
    // Row i of the prior's gradient at the identity is zero.
    for (int i = 0; i < d; ++i)
      for (int r = 0; r <= d; ++r) {
        const int c = 1 + i;
        // G holds d square blocks of side d + 1, one after another. For d = 2, i = 1, r = 0 the
        // column is c = 2 and the index (3 + 0) * 3 + 2 = 11.
        const double G = stats.G[(i * (d + 1) + std::min(r, c)) * (d + 1) + std::max(r, c)];
        EXPECT_NEAR((r == c ? 50.0 : 0.0) + stats.K[i * (d + 1) + r] - G, 0.0, 1e-9);
      }
  }
}

}  // namespace
}  // namespace mllr_fixture_test
