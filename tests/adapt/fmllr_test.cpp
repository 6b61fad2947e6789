/*
 * Checks the Fmllr and Fmaplr estimators against double-precision references computed from the
 * same models, priors and frames. Frames go in through add_frame, which buffers them and folds
 * each full block of sixteen into the sums G, K and beta; update folds what is left and then
 * improves the transform. Some tests call the inner steps of that update directly, with Prepare
 * supplying the inverses they need. In the references the transform W has one row per dimension
 * with the offset first, while the estimators take A as the transpose of W's square part and b as
 * its offset column.
 */
#include "adapt/fmllr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/le_bytes.h"
#include "acoustic_fixture/mllr_files.h"
#include "adapt/fmaplr.h"
#include "adapt/matrix_util.h"
#include "adapt_test_util.h"
#include "fixtures/temp_dir.h"

namespace fmllr_test {
namespace {

using acoustic_fixture::GaussianGroups;
using adapt::Fmaplr;
using adapt::Fmllr;
using adapt::SecModel;
using adapt_test_util::Bytes;
using adapt_test_util::Matrix;

// A model of d dimensions with prior statistics of 100 frames, and frames
// drawn from it, scaled and shifted.
struct FmllrData {
  // Members are initialised in the order they are declared, so groups has to stay ahead of image
  // and stats, which are both built from it.
  explicit FmllrData(int dim, int per_group = 2, uint64_t seed = 3)
      : d(dim),
        groups(acoustic_fixture::RandomGaussianGroups(dim, 4, per_group, seed)),
        image(groups),
        stats(acoustic_fixture::PriorStatsBytes(
            acoustic_fixture::IdentityPriorStats(groups, acoustic_fixture::kPriorFrames))) {}

  // count frames x' = 1.3 x + 0.4 (+ 0.1 per dimension index).
  std::vector<float> Frames(int count, uint64_t seed, std::vector<int>* labels) const {
    // The labels come out in step with the frames; a frame has to be passed to add_frame with its
    // own label, since the label selects the group it is scored against.
    std::vector<float> x = acoustic_fixture::SampleGroupFrames(groups, count, seed, labels);
    // Frames lie one after another, so e % d is the dimension: dimension 0 is shifted by 0.4 and
    // dimension 2 by 0.6.
    for (std::size_t e = 0; e < x.size(); ++e)
      x[e] = 1.3f * x[e] + 0.4f + 0.1f * static_cast<float>(e % d);
    return x;
  }
  SecModel& model() { return image.model(); }

  int d;
  GaussianGroups groups;
  adapt_test_util::ImageModel image;
  std::string stats;
};

// Posterior-weighted precision and mean of frame y under group g, in double.
void Weights(const GaussianGroups& groups, int g, const float* y, int d, std::vector<double>* scale,
             std::vector<double>* mean) {
  const auto& group = groups[g];
  std::vector<double> p(group.size());
  double best = -1e300;
  for (std::size_t k = 0; k < group.size(); ++k) {
    p[k] = acoustic_fixture::LogDensity(groups, g, static_cast<int>(k), y);
    best = std::max(best, p[k]);
  }
  double sum = 0.0;
  // Taking best off first makes the largest term exp(0) = 1, so the sum cannot underflow to zero
  // for a frame far from every Gaussian. Dividing by the sum below turns the terms into
  // posteriors.
  for (double& v : p) sum += v = std::exp(v - best);
  scale->assign(d, 0.0);
  mean->assign(d, 0.0);
  // The result in mean is already divided by the variance, as K needs it: a single Gaussian with
  // mean 2 and variance 4 gives scale 0.25 and mean 0.5.
  for (std::size_t k = 0; k < group.size(); ++k)
    for (int i = 0; i < d; ++i) {
      (*scale)[i] += p[k] / sum / group[k].var[i];
      (*mean)[i] += p[k] / sum * group[k].mean[i] / group[k].var[i];
    }
}

std::vector<float> Identity(int d) {
  std::vector<float> A(static_cast<std::size_t>(d) * d, 0.0f);
  for (int i = 0; i < d; ++i) A[i * d + i] = 1.0f;
  return A;
}

TEST(FmllrFold, SixteenthFrameFoldsAndMatchesDoubleSums) {
  FmllrData s(3);
  const int d = 3, n = 4;
  std::vector<int> labels;
  const std::vector<float> x = s.Frames(20, 11, &labels);
  std::vector<std::vector<float>> results;
  // The order matters for the comparison at the end: results 0 and 1 are G and K with the vector
  // kernel, results 2 and 3 the same without it.
  for (int use_vector : {1, 0}) {
    SCOPED_TRACE(use_vector);
    Fmllr<SecModel> fm(d, &s.model(), Bytes(s.stats), s.stats.size(), 2);
    fm.block.use_vector = use_vector;
    const std::vector<float> G0 = fm.G;
    const std::vector<float> K0 = fm.K;
    const float beta0 = fm.beta;
    // Fifteen frames stay in the block, so the sums must not move yet. The same vector is passed
    // for both feature arguments, which lets the reference use one x for the posteriors and for
    // the sums.
    for (int f = 0; f < 15; ++f) fm.add_frame(&x[f * d], &x[f * d], labels[f]);
    EXPECT_EQ(fm.block.count, 15);
    EXPECT_EQ(fm.G, G0);
    EXPECT_EQ(fm.K, K0);
    EXPECT_EQ(fm.beta, beta0);
    fm.add_frame(&x[15 * d], &x[15 * d], labels[15]);
    EXPECT_EQ(fm.block.count, 0);
    // Folding adds to the prior statistics, so the double sums start from them and not from zero.
    Matrix G(G0.begin(), G0.end());
    Matrix K(K0.begin(), K0.end());
    for (int f = 0; f < 16; ++f) {
      std::vector<double> scale, mean;
      Weights(s.groups, labels[f], &x[f * d], d, &scale, &mean);
      // The leading 1 stands for the offset, which makes n = d + 1 and puts the offset in row and
      // column 0 of each G_i.
      const double xt[4] = {1.0, x[f * d], x[f * d + 1], x[f * d + 2]};
      for (int i = 0; i < d; ++i)
        for (int r = 0; r < n; ++r) {
          K[i * n + r] += mean[i] * xt[r];
          for (int c = 0; c < n; ++c) G[(i * n + r) * n + c] += scale[i] * xt[r] * xt[c];
        }
    }
    for (int i = 0; i < d; ++i)
      for (int r = 0; r < n; ++r) {
        EXPECT_NEAR(fm.K[i * n + r], K[i * n + r], 1e-4 * (1 + std::fabs(K[i * n + r])));
        // Starting at c = r compares the upper triangle alone; the lower one of the estimator's G
        // is not part of what this test promises.
        for (int c = r; c < n; ++c) {
          const double want = G[(i * n + r) * n + c];
          EXPECT_NEAR(fm.G[(i * n + r) * n + c], want, 1e-4 * (1 + std::fabs(want)));
        }
      }
    // The posteriors of a frame add up to 1, so sixteen frames raise beta by sixteen, up to
    // rounding.
    EXPECT_NEAR(fm.beta, beta0 + 16.0f, 1e-3);
    results.push_back(fm.G);
    results.push_back(fm.K);
    // update folds the four frames left (on the generic path).
    for (int f = 16; f < 20; ++f) fm.add_frame(&x[f * d], &x[f * d], labels[f]);
    EXPECT_EQ(fm.block.count, 4);
    std::vector<float> A = Identity(d), b(d, 0.0f);
    bool changed = false;
    fm.update(A.data(), b.data(), &changed);
    EXPECT_EQ(fm.block.count, 0);
    EXPECT_NEAR(fm.beta, beta0 + 20.0f, 1e-3);
  }
  // The vector kernel and the rank-k update agree.
  for (std::size_t e = 0; e < results[0].size(); ++e)
    if (e % 4 >= (e / 4) % 4) {
      // The condition keeps the upper triangle of each 4 x 4 block: e = 6 is row 1, column 2 and
      // is compared, e = 9 is row 2, column 1 and is not.
      EXPECT_NEAR(results[0][e], results[2][e], 1e-4 * (1 + std::fabs(results[2][e])));
    }
  // K is compared exactly: use_vector may change the rounding of G but not that of K.
  for (std::size_t e = 0; e < results[1].size(); ++e) EXPECT_EQ(results[1][e], results[3][e]);
}

TEST(FmllrFold, FrameWithoutPosteriorsAddsNothing) {
  FmllrData s(2);
  Fmllr<SecModel> fm(2, &s.model(), Bytes(s.stats), s.stats.size(), 2);
  const std::vector<float> G0 = fm.G;
  const std::vector<float> K0 = fm.K;
  const float x[2] = {0.5f, 0.5f};
  // Group 9 is outside the model: no posterior reaches the floor.
  for (int f = 0; f < 16; ++f) fm.add_frame(x, x, 9);
  // Sixteen calls would have filled a block, so the unchanged sums below are not merely a fold
  // that is still to come.
  EXPECT_EQ(fm.block.count, 0);
  EXPECT_EQ(fm.beta, fm.prior_beta);
  EXPECT_EQ(fm.G, G0);
  EXPECT_EQ(fm.K, K0);
}

TEST(FmllrPrior, ImageFileAndUnalignedImageGiveTheSameStatistics) {
  FmllrData s(3);
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::WriteFile(dir.file("mllr0"), s.stats));
  // Two extra bytes in front, stepped over by Bytes(shifted) + 2 below, move the floats off the
  // four-byte alignment that the string's buffer normally has.
  const std::string shifted = "ab" + s.stats;
  std::unique_ptr<Fmllr<SecModel>> file, image, unaligned;
  ASSERT_EQ(adapt::adapt_construct(&file, 3, &s.model(), dir.file("mllr0").c_str(), 2), 0);
  ASSERT_EQ(adapt::adapt_construct(&image, 3, &s.model(), Bytes(s.stats), s.stats.size(), 2), 0);
  ASSERT_EQ(
      adapt::adapt_construct(&unaligned, 3, &s.model(), Bytes(shifted) + 2, s.stats.size(), 2), 0);
  // The estimator built from a file owns the prior it read. The one built from an image reports
  // that it does not, so the caller's bytes should be kept alive as long as the estimator is used.
  EXPECT_TRUE(file->owns_prior);
  EXPECT_FALSE(image->owns_prior);
  for (auto* fm : {file.get(), image.get(), unaligned.get()}) {
    EXPECT_EQ(fm->beta, 100.0f);
    // beta_last is the mass that update compares against to see whether enough data has arrived.
    // Starting it at beta keeps the prior's 100 frames from counting as new data.
    EXPECT_EQ(fm->beta_last, fm->beta);
    for (int i = 0; i < 3; ++i)
      for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(fm->K_i(i)[r], file->K_i(i)[r]);
        for (int c = r; c < 4; ++c) EXPECT_EQ(fm->G_i(i)[r * 4 + c], file->G_i(i)[r * 4 + c]);
      }
  }
  // The same as the fixture's statistics.
  const auto stats = acoustic_fixture::IdentityPriorStats(s.groups, 100.0);
  // Both sides name dimension 2, row 1, column 3; in the fixture's flat array that is element (2 *
  // 4 + 1) * 4 + 3 = 39. This ties the estimator's layout to the writer's, which the comparisons
  // among the three estimators could not do.
  EXPECT_NEAR(file->G_i(2)[1 * 4 + 3], stats.G[(2 * 4 + 1) * 4 + 3], 1e-4);
  // Frames, then reset: the prior again.
  std::vector<int> labels;
  const std::vector<float> x = s.Frames(16, 5, &labels);
  const std::vector<float> G0 = image->G;
  for (int f = 0; f < 16; ++f) image->add_frame(&x[f * 3], &x[f * 3], labels[f]);
  // Shows that the block was folded, so the reset that follows has something to undo.
  EXPECT_NE(image->G, G0);
  image->reset();
  EXPECT_EQ(image->G, G0);
  EXPECT_EQ(image->beta, 100.0f);
  EXPECT_EQ(image->beta_last, 100.0f);
}

TEST(FmllrPrior, ConstructionFailsWithErrorValueOne) {
  FmllrData s(2);
  FmllrData wide(3);
  const std::string dist = acoustic_fixture::PriorDistributionBytes(
      acoustic_fixture::IdentityPriorDistribution(2, 10, 2));
  // The distribution opens with a 32-bit count of L + 2, covering D, m and the L low-rank
  // matrices. A count of 1 is therefore below the minimum, and 0x7fffffff claims far more data
  // than the bytes hold.
  std::string count_one = dist;
  acoustic_fixture::PutLe32(&count_one, 0, 1);
  std::string count_huge = dist;
  acoustic_fixture::PutLe32(&count_huge, 0, 0x7fffffff);
  struct Case {
    const char* what;
    std::string stats;
    std::string distribution;  // empty: an Fmllr
    SecModel* model;
    int d;
  };
  // Each case spoils one input and keeps the others valid, so a return of 1 can be put down to the
  // defect it names.
  const Case cases[] = {
      {"statistics one float short", s.stats.substr(0, s.stats.size() - 4), "", &s.model(), 2},
      {"statistics one byte long", s.stats + "x", "", &s.model(), 2},
      {"statistics of another dimension", wide.stats, "", &s.model(), 2},
      {"model of another dimension", s.stats, "", &wide.model(), 2},
      {"dimension 0", s.stats, "", &s.model(), 0},
      {"no model", s.stats, "", nullptr, 2},
      {"distribution count 1", s.stats, count_one, &s.model(), 2},
      {"distribution count beyond the bytes", s.stats, count_huge, &s.model(), 2},
      {"distribution one float short", s.stats, dist.substr(0, dist.size() - 4), &s.model(), 2},
      {"distribution one byte long", s.stats, dist + "y", &s.model(), 2},
      {"distribution count only", s.stats, dist.substr(0, 4), &s.model(), 2},
  };
  fixtures::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same bytes are written out so that the path overloads meet the same defect as the image
    // overloads.
    ASSERT_TRUE(fixtures::WriteFile(dir.file("stats"), c.stats));
    ASSERT_TRUE(fixtures::WriteFile(dir.file("prior"), c.distribution));
    if (c.distribution.empty()) {
      std::unique_ptr<Fmllr<SecModel>> fm;
      EXPECT_EQ(adapt::adapt_construct(&fm, c.d, c.model, Bytes(c.stats), c.stats.size(), 2), 1);
      EXPECT_EQ(adapt::adapt_construct(&fm, c.d, c.model, dir.file("stats").c_str(), 2), 1);
      // A failed construction leaves the pointer null, so no half-built estimator reaches the
      // caller.
      EXPECT_EQ(fm, nullptr);
    } else {
      std::unique_ptr<Fmaplr<SecModel>> fm;
      EXPECT_EQ(adapt::adapt_construct(&fm, c.d, c.model, Bytes(c.distribution),
                                       c.distribution.size(), Bytes(c.stats), c.stats.size(), 2),
                1);
      EXPECT_EQ(adapt::adapt_construct(&fm, c.d, c.model, dir.file("prior").c_str(),
                                       dir.file("stats").c_str(), 2),
                1);
    }
  }
  // Missing files.
  std::unique_ptr<Fmllr<SecModel>> fm;
  EXPECT_EQ(adapt::adapt_construct(&fm, 2, &s.model(), dir.file("none").c_str(), 2), 1);
  std::unique_ptr<Fmaplr<SecModel>> map;
  // With valid statistics in place, the missing distribution is the one reason left for the
  // failure.
  ASSERT_TRUE(fixtures::WriteFile(dir.file("stats"), s.stats));
  EXPECT_EQ(adapt::adapt_construct(&map, 2, &s.model(), dir.file("none").c_str(),
                                   dir.file("stats").c_str(), 2),
            1);
  // A distribution without low-rank part (count 2) is fine.
  const std::string two = acoustic_fixture::PriorDistributionBytes(
      acoustic_fixture::IdentityPriorDistribution(2, 10, 0));
  ASSERT_EQ(adapt::adapt_construct(&map, 2, &s.model(), Bytes(two), two.size(), Bytes(s.stats),
                                   s.stats.size(), 2),
            0);
  EXPECT_EQ(map->L, 0);
  // With L = 0 there is no matrix to point at, so code that reads U has to be bounded by L.
  EXPECT_EQ(map->U, nullptr);
}

TEST(FmllrPreconditioner, IdentityTransformGivesTheDiagonalCurvature) {
  FmllrData s(3);
  Fmllr<SecModel> fm(3, &s.model(), Bytes(s.stats), s.stats.size(), 2);
  std::vector<int> labels;
  const std::vector<float> x = s.Frames(16, 7, &labels);
  for (int f = 0; f < 16; ++f) fm.add_frame(&x[f * 3], &x[f * 3], labels[f]);
  const std::vector<float> A = Identity(3);
  // Results are positive, so an element that was not written would still hold -1 and fail the
  // comparison.
  std::vector<float> P(12, -1.0f);
  ASSERT_EQ(fm.update_preconditioner(A.data(), P.data()), 0);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 4; ++k) {
      // For the identity, the log-determinant contributes curvature 1 at the diagonal element of
      // row i, which sits at k = i + 1 after the offset. A value G / beta of 3 there gives 1 /
      // sqrt(3 + 1) = 0.5.
      const double t = k == i + 1 ? 1.0 : 0.0;
      const double want = 1.0 / std::sqrt(std::fabs(fm.G_i(i)[k * 4 + k] / fm.beta + t));
      EXPECT_NEAR(P[i * 4 + k], want, 1e-6 * want);
    }
  // A general transform: the squares of W_A^-T's elements.
  std::vector<float> B = {2, 0, 0, 1, -1, 0, 0, 0, 0.5f};
  ASSERT_EQ(fm.update_preconditioner(B.data(), P.data()), 0);
  // B is not symmetric, so using it without the transpose would give different numbers and fail.
  const Matrix WA = {2, 1, 0, 0, -1, 0, 0, 0, 0.5};  // B^T
  const Matrix inv = adapt_test_util::Inverse(WA, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // inv[j * 3 + i] is element (i, j) of the inverse transpose. For i = 1, j = 0 it is 0.5 and
      // t is 0.25; for i = 0, j = 1 it is 0, so swapped indices would be noticed.
      const double t = inv[j * 3 + i] * inv[j * 3 + i];
      const double want = 1.0 / std::sqrt(std::fabs(fm.G_i(i)[(1 + j) * 4 + 1 + j] / fm.beta + t));
      EXPECT_NEAR(P[i * 4 + 1 + j], want, 1e-5 * want);
    }
  // A singular transform keeps P.
  const std::vector<float> kept = P;
  const std::vector<float> singular(9, 0.0f);
  EXPECT_EQ(fm.update_preconditioner(singular.data(), P.data()), -1);
  EXPECT_EQ(P, kept);
}

TEST(FmllrPreconditioner, NoMassKeepsThePreconditioner) {
  FmllrData s(2);
  // This is a complete statistics image with zero frames, not a string without bytes. It makes
  // beta 0, and since the curvature is divided by beta there is nothing to compute a
  // preconditioner from.
  const std::string empty =
      acoustic_fixture::PriorStatsBytes(acoustic_fixture::IdentityPriorStats(s.groups, 0.0));
  Fmllr<SecModel> fm(2, &s.model(), Bytes(empty), empty.size(), 2);
  ASSERT_EQ(fm.beta, 0.0f);
  std::vector<float> P(6, 3.0f);
  const std::vector<float> A = Identity(2);
  EXPECT_EQ(fm.update_preconditioner(A.data(), P.data()), -1);
  EXPECT_EQ(P, std::vector<float>(6, 3.0f));
}

// --- The MAP estimate ---------------------------------------------------

// A prior of dimension d with L random low-rank matrices small enough for
// a positive-definite precision.
std::string RandomDistribution(int d, int L, uint64_t seed) {
  const int n = d + 1;
  acoustic_fixture::PriorDistribution prior;
  prior.d = d;
  const auto D = adapt_test_util::RandomFloats(static_cast<std::size_t>(d) * n, seed);
  // D lies between 3 and 7, so the diagonal of the prior precision is well above zero.
  for (float v : D) prior.D.push_back(5.0f + 2.0f * v);
  for (int j = 0; j < L; ++j) {
    auto u = adapt_test_util::RandomFloats(static_cast<std::size_t>(d) * n, seed + 1 + j);
    // Entries are at most 0.4 in size, so with d = 2 the six elements of one matrix have a squared
    // length of at most 0.96. Two such matrices take away less than 2 from a diagonal of at least
    // 3, which keeps diag D - U U^T positive definite.
    for (float& v : u) v *= 0.4f;
    prior.U.push_back(u);
  }
  // The matrices use the seeds from seed + 1 to seed + L, so this one stays distinct as long as L
  // is below 10.
  prior.m = adapt_test_util::RandomFloats(static_cast<std::size_t>(d) * n, seed + 10);
  return acoustic_fixture::PriorDistributionBytes(prior);
}

// The solve update prepares: H_i^-1 of G_i + diag D_i, H^-1 V and R^-1.
struct Prepared {
  // c is the part of the right-hand side that does not depend on the current transform, K + m;
  // get_new_dir adds the log-determinant term itself.
  std::vector<float> Hinv, HinvV, Rinv, c;
};
// Reads G and K as they stand, so frames still waiting in the block would be left out; fold them
// before calling this. The estimator's own sums are copied and stay unchanged.
Prepared Prepare(Fmaplr<SecModel>& fm) {
  const int d = fm.d, n = fm.n, L = fm.L;
  Prepared p;
  p.Hinv = fm.G;
  for (int i = 0; i < d; ++i) {
    // D goes on the diagonal before the block is inverted in place, because the inverse must be
    // that of data and prior together.
    for (int k = 0; k < n; ++k) p.Hinv[(i * n + k) * n + k] += fm.D[i * n + k];
    EXPECT_EQ(adapt::inverse_pd(n, p.Hinv.data() + i * n * n), 0);
  }
  p.HinvV.assign(static_cast<std::size_t>(d) * n * L, 0.0f);
  // U stores one whole matrix after another, while the solve wants one column per matrix, so
  // element e of matrix j moves from j * d * n + e to e * L + j.
  for (int j = 0; j < L; ++j)
    for (int e = 0; e < d * n; ++e) p.HinvV[e * L + j] = fm.U[j * d * n + e];
  p.Rinv.assign(static_cast<std::size_t>(L) * L, 0.0f);
  // R starts as the identity, and each dimension's V^T H^-1 V is taken from it below. Its inverse
  // corrects for the low-rank part through (H - V V^T)^-1 = H^-1 + H^-1 V R^-1 V^T H^-1, so a
  // small L x L inverse replaces one of size d n.
  for (int j = 0; j < L; ++j) p.Rinv[j * L + j] = 1.0f;
  for (int i = 0; i < d; ++i)
    adapt::XtSX(L, n, -1.0f, p.Hinv.data() + i * n * n, p.HinvV.data() + i * n * L, p.Rinv.data(),
                true, nullptr, nullptr, nullptr, nullptr);
  if (L > 0) {
    EXPECT_EQ(adapt::inverse_pd(L, p.Rinv.data()), 0);
  }
  p.c = fm.K;
  for (int e = 0; e < d * n; ++e) p.c[e] += fm.m[e];
  return p;
}

class FmaplrTest : public ::testing::Test {
 protected:
  // An Fmaplr of d = 2 with L random prior matrices and 64 frames folded.
  std::unique_ptr<Fmaplr<SecModel>> Make(int L) {
    // The bytes are kept in a member so that they outlive this call along with the returned
    // estimator; one test also patches a copy of them.
    dist_ = RandomDistribution(2, L, 40 + L);
    auto fm = std::make_unique<Fmaplr<SecModel>>(2, &s_.model(), Bytes(dist_), dist_.size(),
                                                 Bytes(s_.stats), s_.stats.size(), 2);
    std::vector<int> labels;
    const std::vector<float> x = s_.Frames(64, 9, &labels);
    // 64 frames are four full blocks, so nothing is left in the buffer and the tests can read G, K
    // and beta directly.
    for (int f = 0; f < 64; ++f) fm->add_frame(&x[f * 2], &x[f * 2], labels[f]);
    return fm;
  }

  // f(W) of the class comment, in double.
  static double Objective(Fmaplr<SecModel>& fm, const std::vector<float>& W) {
    const int d = fm.d, n = fm.n;
    // The square part of W without its offset column, written out for d = 2; the fixture would
    // need a loop here for other dimensions.
    const Matrix WA = {W[1], W[2], W[n + 1], W[n + 2]};
    double logdet = 0.0;
    EXPECT_TRUE(adapt_test_util::LogAbsDet(WA, d, &logdet));
    // The sign makes f a quantity to minimise: a larger determinant or a better fit lowers it.
    double f = -2.0 * fm.beta * logdet;
    for (int i = 0; i < d; ++i) {
      const Matrix G =
          adapt_test_util::FromUpper(std::vector<float>(fm.G_i(i), fm.G_i(i) + n * n), n);
      for (int r = 0; r < n; ++r) {
        f -= 2.0 * fm.K_i(i)[r] * W[i * n + r];
        for (int c = 0; c < n; ++c) f += W[i * n + r] * G[r * n + c] * W[i * n + c];
      }
    }
    for (int e = 0; e < d * n; ++e) f += fm.D[e] * W[e] * W[e] - 2.0 * fm.m[e] * W[e];
    for (int j = 0; j < fm.L; ++j) {
      double uw = 0.0;
      for (int e = 0; e < d * n; ++e) uw += fm.U[j * d * n + e] * W[e];
      // The low-rank term is subtracted because the prior precision is diag D - U U^T.
      f -= uw * uw;
    }
    return f;
  }

  FmllrData s_{2};
  std::string dist_;
  // The square part is (1.1, 0.2; -0.1, 0.9) with determinant 1.01: invertible, not symmetric and
  // not the identity, so a transposed index would change the results.
  const std::vector<float> W_ = {0.3f, 1.1f, 0.2f, -0.4f, -0.1f, 0.9f};  // d x n
};

TEST_F(FmaplrTest, NewDirectionIsTheDenseDoubleSolve) {
  for (int L : {0, 1, 2}) {
    SCOPED_TRACE(L);
    auto fm = Make(L);
    const int d = 2, n = 3, N = 6;
    const Prepared p = Prepare(*fm);
    std::vector<float> target(N);
    ASSERT_EQ(fm->get_new_dir(p.Hinv.data(), p.HinvV.data(), p.Rinv.data(), p.c.data(), W_.data(),
                              target.data()),
              0);
    // blockdiag(G_i + diag D_i) - V V^T and g, in double.
    Matrix M(N * N, 0.0);
    for (int i = 0; i < d; ++i) {
      const Matrix G =
          adapt_test_util::FromUpper(std::vector<float>(fm->G_i(i), fm->G_i(i) + n * n), n);
      for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) M[(i * n + r) * N + i * n + c] = G[r * n + c];
    }
    for (int e = 0; e < N; ++e) M[e * N + e] += fm->D[e];
    for (int j = 0; j < L; ++j)
      for (int a = 0; a < N; ++a)
        for (int b = 0; b < N; ++b) M[a * N + b] -= fm->U[j * N + a] * fm->U[j * N + b];
    const Matrix WA = {W_[1], W_[2], W_[4], W_[5]};
    const Matrix inv = adapt_test_util::Inverse(WA, 2);  // row i of W_A^-T is column i of inv
    std::vector<double> g(N);
    // Sets the gradient of the objective to zero with W_A^-T held at the current transform, which
    // makes the problem linear in the target. The offset column k = 0 gets no beta term, because
    // the offset does not enter the determinant.
    for (int i = 0; i < d; ++i)
      for (int k = 0; k < n; ++k)
        g[i * n + k] =
            fm->K_i(i)[k] + fm->m[i * n + k] + (k == 0 ? 0.0 : fm->beta * inv[(k - 1) * 2 + i]);
    const std::vector<double> want = adapt_test_util::Solve(M, g, N);
    EXPECT_LT(adapt_test_util::RelativeError(target, want), 1e-4);
    // A singular W_A has no direction.
    const std::vector<float> singular = {0, 1, 1, 0, 1, 1};
    // Both rows of the square part are (1, 1), so the determinant is 0 and the inverse needed for
    // the right-hand side does not exist.
    EXPECT_EQ(fm->get_new_dir(p.Hinv.data(), p.HinvV.data(), p.Rinv.data(), p.c.data(),
                              singular.data(), target.data()),
              -1);
  }
}

TEST_F(FmaplrTest, ObjectiveIsTheDirectEvaluation) {
  for (int L : {0, 2}) {
    SCOPED_TRACE(L);
    auto fm = Make(L);
    // A start value other than 0 shows that success is written to err and not just left there.
    int err = 5;
    const double want = Objective(*fm, W_);
    EXPECT_NEAR(fm->objfun(W_.data(), &err), want, 1e-5 * std::fabs(want));
    EXPECT_EQ(err, 0);
    const std::vector<float> singular = {0, 1, 1, 0, 1, 1};
    // Zero could also be a genuine objective value, so callers have to look at err to tell a
    // failure.
    EXPECT_EQ(fm->objfun(singular.data(), &err), 0.0f);
    EXPECT_EQ(err, -1);
  }
}

TEST_F(FmaplrTest, EveryAcceptedStepLowersTheObjectiveStrictly) {
  auto fm = Make(2);
  const Prepared p = Prepare(*fm);
  // One iteration per call lets each step be judged by itself; with more, a step that raises the
  // objective could hide behind a later one that lowers it.
  fm->max_iter = 1;
  std::vector<float> W = W_;
  int accepted = 0;
  for (int round = 0; round < 12; ++round) {
    int err = 0;
    const float before = fm->objfun(W.data(), &err);
    const std::vector<float> previous = W;
    bool changed = false;
    ASSERT_EQ(fm->estimate_fmllr(p.Hinv.data(), p.HinvV.data(), p.Rinv.data(), p.c.data(), W.data(),
                                 &changed),
              0);
    if (changed) {
      ++accepted;
      EXPECT_LT(fm->objfun(W.data(), &err), before);
    } else {
      // A refused step must leave W exactly as it was, while the call still returns 0.
      EXPECT_EQ(W, previous);
    }
  }
  // Without this the test would pass even if every step were refused.
  EXPECT_GT(accepted, 3);
}

TEST_F(FmaplrTest, DataTestAndMaxIterZero) {
  auto fm = Make(1);
  std::vector<float> A = Identity(2), b(2, 0.0f);
  bool changed = true;
  // No iteration: 0, nothing changed.
  fm->max_iter = 0;
  EXPECT_EQ(fm->update(A.data(), b.data(), &changed), 0);
  EXPECT_FALSE(changed);
  EXPECT_EQ(A, Identity(2));
  // beta_last has not moved, so the same data still counts as new and the update below can use it.
  EXPECT_NE(fm->beta_last, fm->beta);
  // An update replaces the transform and moves beta_last.
  fm->max_iter = 2;
  ASSERT_EQ(fm->update(A.data(), b.data(), &changed), 0);
  EXPECT_TRUE(changed);
  EXPECT_NE(A, Identity(2));
  EXPECT_EQ(fm->beta_last, fm->beta);
  // No new mass, then too little (4 frames of a total above 180): 1, the
  // transform kept, the block folded.
  const std::vector<float> A1 = A, b1 = b;
  EXPECT_EQ(fm->update(A.data(), b.data(), &changed), 1);
  EXPECT_FALSE(changed);
  std::vector<int> labels;
  const std::vector<float> x = s_.Frames(4, 21, &labels);
  for (int f = 0; f < 4; ++f) fm->add_frame(&x[f * 2], &x[f * 2], labels[f]);
  EXPECT_EQ(fm->update(A.data(), b.data(), &changed), 1);
  // A refused update still folds its frames, so they count towards the next one and are not lost.
  EXPECT_EQ(fm->block.count, 0);
  EXPECT_EQ(A, A1);
  EXPECT_EQ(b, b1);
}

TEST_F(FmaplrTest, FailedInversionsReturnMinusOne) {
  auto fm = Make(0);
  bool changed = true;
  // The current transform is singular.
  std::vector<float> A(4, 0.0f), b(2, 0.0f);
  EXPECT_EQ(fm->update(A.data(), b.data(), &changed), -1);
  EXPECT_FALSE(changed);
  EXPECT_EQ(A, std::vector<float>(4, 0.0f));
  // A curvature that is not positive definite.
  std::string negative = dist_;
  // The six floats of D follow the four-byte count, at offsets 4 to 24. Values this negative
  // outweigh the diagonal of G, so G_i + diag D_i can no longer be inverted as a positive-definite
  // matrix.
  for (int e = 0; e < 6; ++e) acoustic_fixture::PutLe32(&negative, 4 + 4 * e, 0xc7c35000u);  // -1e5
  Fmaplr<SecModel> bad(2, &s_.model(), Bytes(negative), negative.size(), Bytes(s_.stats),
                       s_.stats.size(), 2);
  std::vector<int> labels;
  const std::vector<float> x = s_.Frames(16, 9, &labels);
  for (int f = 0; f < 16; ++f) bad.add_frame(&x[f * 2], &x[f * 2], labels[f]);
  std::vector<float> I = Identity(2);
  EXPECT_EQ(bad.update(I.data(), b.data(), &changed), -1);
  EXPECT_EQ(I, Identity(2));
}

// --- Without a prior: the plain FMLLR root ------------------------------

// Repeated updates of est until they stop changing the transform; each
// update is let through the data test.
template <class Estimator>
void Converge(Estimator& est, std::vector<float>* A, std::vector<float>* b, int rounds) {
  for (int r = 0; r < rounds; ++r) {
    // Makes all the accumulated mass look new. Otherwise the second round would find no frames
    // since the first and return 1 without moving the transform.
    est.beta_last = 0.0f;
    bool changed = false;
    // A failed ASSERT leaves just this function; the calling test goes on with the transform
    // reached so far.
    ASSERT_EQ(est.update(A->data(), b->data(), &changed), 0);
  }
}

TEST(FmllrWithoutPrior, OneDimensionReachesTheClosedFormRoot) {
  FmllrData s(1, 1, 8);
  std::vector<int> labels;
  const std::vector<float> x = s.Frames(400, 13, &labels);
  // D = m = 0, L = 0: the Fmaplr of a zero prior is the plain Fmllr.
  std::string zero;
  // The count 2 means D and m without a low-rank part; with d = 1 and n = 2 they take two floats
  // each, the four zeros appended next.
  acoustic_fixture::AppendI32(&zero, 2);
  for (int e = 0; e < 4; ++e) acoustic_fixture::AppendF32(&zero, 0.0f);
  Fmllr<SecModel> plain(1, &s.model(), Bytes(s.stats), s.stats.size(), 2);
  Fmaplr<SecModel> map(1, &s.model(), Bytes(zero), zero.size(), Bytes(s.stats), s.stats.size(), 2);
  for (int f = 0; f < 400; ++f) {
    plain.add_frame(&x[f], &x[f], labels[f]);
    map.add_frame(&x[f], &x[f], labels[f]);
  }
  std::vector<float> A = {1.0f}, b = {0.0f}, A2 = A, b2 = b;
  Converge(plain, &A, &b, 40);
  Converge(map, &A2, &b2, 40);
  // Maximise beta ln|a| + K0 b + K1 a - (G00 b^2 + 2 G01 a b + G11 a^2) / 2.
  const double G00 = plain.G[0], G01 = plain.G[1], G11 = plain.G[3];
  const double K0 = plain.K[0], K1 = plain.K[1], beta = plain.beta;
  // Setting the derivative in b to zero gives b = (K0 - G01 a) / G00. Putting that back leaves
  // beta ln|a| + c1 a - c2 a^2 / 2, whose maximum solves c2 a^2 - c1 a - beta = 0.
  const double c2 = G11 - G01 * G01 / G00;
  const double c1 = K1 - G01 * K0 / G00;
  // The roots have opposite signs because -beta / c2 is negative; the positive one is on the side
  // where the iteration starts, A = 1. With c1 = 1, c2 = 2 and beta = 1 it is (1 + 3) / 4 = 1.
  const double a = (c1 + std::sqrt(c1 * c1 + 4.0 * c2 * beta)) / (2.0 * c2);
  const double off = (K0 - G01 * a) / G00;
  EXPECT_NEAR(A[0], a, 1e-3);
  EXPECT_NEAR(b[0], off, 1e-3);
  EXPECT_NEAR(A2[0], a, 1e-3);
  EXPECT_NEAR(b2[0], off, 1e-3);
  // The frames were scaled by 1.3 and shifted by 0.4: the root undoes most
  // of it.
  EXPECT_NEAR(a, 1.0 / 1.3, 0.1);
}

// The classical row-by-row solution: w_i = G_i^-1 (alpha c_i + K_i), c_i
// the extended cofactor row, alpha the positive root of
// alpha^2 c^T G^-1 c + alpha c^T G^-1 K - beta = 0; sweeps to convergence.
Matrix RowByRow(Fmllr<SecModel>& fm, int sweeps) {
  const int d = fm.d, n = fm.n;
  Matrix W(static_cast<std::size_t>(d) * n, 0.0);
  for (int i = 0; i < d; ++i) W[i * n + 1 + i] = 1.0;
  std::vector<Matrix> Ginv;
  // G stays fixed during the sweeps, so one inverse per row is enough.
  for (int i = 0; i < d; ++i)
    Ginv.push_back(adapt_test_util::Inverse(
        adapt_test_util::FromUpper(std::vector<float>(fm.G_i(i), fm.G_i(i) + n * n), n), n));
  for (int sweep = 0; sweep < sweeps; ++sweep)
    for (int i = 0; i < d; ++i) {
      // The square part is rebuilt for each row, because the cofactors of row i depend on the rows
      // already replaced in this sweep.
      Matrix WA(static_cast<std::size_t>(d) * d);
      for (int r = 0; r < d; ++r)
        for (int c = 0; c < d; ++c) WA[r * d + c] = W[r * n + 1 + c];
      double logdet = 0.0;
      adapt_test_util::LogAbsDet(WA, d, &logdet);
      const Matrix inv = adapt_test_util::Inverse(WA, d);
      // Cofactor row i = det * row i of W_A^-T; the scale does not matter.
      std::vector<double> c(n, 0.0);
      for (int k = 0; k < d; ++k) c[1 + k] = inv[k * d + i];
      std::vector<double> Gc(n, 0.0), GK(n, 0.0);
      for (int r = 0; r < n; ++r)
        for (int k = 0; k < n; ++k) {
          Gc[r] += Ginv[i][r * n + k] * c[k];
          GK[r] += Ginv[i][r * n + k] * fm.K_i(i)[k];
        }
      double cGc = 0.0, cGK = 0.0;
      for (int r = 0; r < n; ++r) {
        cGc += c[r] * Gc[r];
        cGK += c[r] * GK[r];
      }
      // With cGK = 1, cGc = 2 and beta = 3 this gives (-1 + 5) / 4 = 1. Doubling c makes cGK 2 and
      // cGc 8 and gives 0.5, so alpha c is the same.
      const double alpha = (-cGK + std::sqrt(cGK * cGK + 4.0 * cGc * fm.beta)) / (2.0 * cGc);
      for (int r = 0; r < n; ++r) W[i * n + r] = alpha * Gc[r] + GK[r];
    }
  return W;
}

TEST(FmllrWithoutPrior, ThreeDimensionsReachTheRowByRowSolution) {
  FmllrData s(3, 2, 4);
  std::vector<int> labels;
  const std::vector<float> x = s.Frames(600, 17, &labels);
  Fmllr<SecModel> fm(3, &s.model(), Bytes(s.stats), s.stats.size(), 2);
  for (int f = 0; f < 600; ++f) fm.add_frame(&x[f * 3], &x[f * 3], labels[f]);
  std::vector<float> A = Identity(3), b(3, 0.0f);
  Converge(fm, &A, &b, 60);
  // This has to come after Converge: 600 frames are 37 blocks and 8 more, and the first update
  // folds those 8. Run earlier, the reference would work from sums without them.
  const Matrix want = RowByRow(fm, 500);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(b[i], want[i * 4], 1e-3);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(A[j * 3 + i], want[i * 4 + 1 + j], 1e-3);
  }
}

// A speaker whose frames are x = M z + c for frames z of the model, with M
// full and not symmetric: the estimate y = A^T x + b must undo M and c, so
// the estimator's and the applier's conventions agree.
TEST(FmllrWithoutPrior, RecoversTheInverseOfAKnownFullTransform) {
  constexpr int d = 4;
  // With one Gaussian per group the label alone decides the Gaussian, so the distortion of the
  // frames cannot move weight to a wrong one.
  const GaussianGroups groups = acoustic_fixture::RandomGaussianGroups(d, 6, 1, 21);
  adapt_test_util::ImageModel image(groups);
  const std::string stats = acoustic_fixture::PriorStatsBytes(
      acoustic_fixture::IdentityPriorStats(groups, acoustic_fixture::kPriorFrames));
  const double M[d][d] = {
      {1.2, 0.3, 0.0, -0.2}, {-0.1, 0.9, 0.25, 0.0}, {0.0, -0.3, 1.1, 0.15}, {0.2, 0.0, -0.1, 0.8}};
  const double c[d] = {0.5, -0.7, 0.3, 1.0};
  std::vector<int> labels;
  // The prior counts as 100 frames and pulls the estimate towards the identity; against 20000
  // frames that is about half a percent, small enough for the tolerances below.
  const int frames = 20000;
  const std::vector<float> z = acoustic_fixture::SampleGroupFrames(groups, frames, 5, &labels);
  std::vector<float> x(z.size());
  for (int f = 0; f < frames; ++f)
    for (int i = 0; i < d; ++i) {
      double v = c[i];
      for (int j = 0; j < d; ++j) v += M[i][j] * z[f * d + j];
      x[f * d + i] = static_cast<float>(v);
    }
  Fmllr<SecModel> fm(d, &image.model(), Bytes(stats), stats.size(), 2);
  for (int f = 0; f < frames; ++f) fm.add_frame(&x[f * d], &x[f * d], labels[f]);
  std::vector<float> A = Identity(d), b(d, 0.0f);
  Converge(fm, &A, &b, 80);
  // A^T M should be the identity and A^T c + b zero.
  for (int i = 0; i < d; ++i) {
    // Collects b + A^T c over the inner loop, the shift that is left once the estimate has been
    // applied to the speaker's offset.
    double off = b[i];
    for (int j = 0; j < d; ++j) {
      double v = 0.0;
      // A[k * d + i] is element (i, k) of A^T. As M is not symmetric, reading A without the
      // transpose would not give the identity.
      for (int k = 0; k < d; ++k) v += A[k * d + i] * M[k][j];
      EXPECT_NEAR(v, i == j ? 1.0 : 0.0, 0.03) << i << "," << j;
      off += A[j * d + i] * c[j];
    }
    EXPECT_NEAR(off, 0.0, 0.05) << i;
  }
}

}  // namespace
}  // namespace fmllr_test
