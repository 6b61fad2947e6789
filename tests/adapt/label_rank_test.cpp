#include "adapt/label_rank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "acoustic_fixture/mllr_files.h"
#include "adapt_test_util.h"
#include "frontend/rlabel.h"
#include "frontend/rlabel_config.h"
#include "match/detailed_match.h"
#include "trainer_fixture.h"

// The rank guard's score against the plain reading of it: every level-3
// prototype of the labeler scored in full, a label's score its best, the
// rank one more than the labels scoring strictly higher, capped past the
// ranks kept.
namespace label_rank_test {
namespace {

using trainer_fixture::kDim;
using trainer_fixture::TrainerSession;

int64_t PlainScore(const RLabel3& lab, detailedMatch& dm, int ranks_kept, const float* A,
                   const float* b, const std::vector<adapt::AlignedFeature>& frames) {
  const int d = lab.get_dim(), B = lab.get_bands(), P = lab.get_protsPerBand();
  const int n3 = lab.get_numL3Prots();
  const rlabel::LeFloats bp = lab.get_aaa(), bv = lab.get_bbb(), bm = lab.get_ccc();
  const rlabel::LeFloats prior = lab.getL3Prior();
  const rlabel::LeInts map = lab.getL3Map();
  const uint8_t* index = lab.getL3Index();
  int labels = 0;
  for (int q = 0; q < n3; ++q) labels = std::max(labels, map[q] + 1);
  std::vector<int> band(static_cast<std::size_t>(d));
  for (int c = 0; c < B; ++c) {
    int first = 0, count = 0;
    rlabel::BandDimensions(c, B, d, &first, &count);
    for (int k = first; k < first + count; ++k) band[k] = c;
  }
  int64_t sum = 0;
  for (const adapt::AlignedFeature& f : frames) {
    if (f.group < 0 || f.group >= labels) continue;
    std::vector<float> y(f.x, f.x + d);
    if (A != nullptr)
      for (int j = 0; j < d; ++j) {
        y[j] = b[j];
        for (int i = 0; i < d; ++i) y[j] += A[i * d + j] * f.x[i];
      }
    std::vector<float> atoms(static_cast<std::size_t>(B) * P);
    for (int i = 0; i < B * P; ++i) atoms[i] = bp[i];
    for (int k = 0; k < d; ++k)
      for (int j = 0; j < P; ++j)
        atoms[band[k] * P + j] += bv[k * P + j] * y[k] * (y[k] + bm[k * P + j]);
    std::vector<float> best(static_cast<std::size_t>(labels),
                            -std::numeric_limits<float>::infinity());
    for (int q = 0; q < n3; ++q) {
      float s = 0.0f;
      for (int c = 0; c < B; ++c) s += atoms[c * P + index[q * B + c]];
      best[map[q]] = std::max(best[map[q]], 0.5f * (s + prior[q]));
    }
    int rank = 1;
    for (float s : best) rank += s > best[f.group] ? 1 : 0;
    sum += dm.getRankProb(static_cast<int16_t>(std::min(rank, ranks_kept + 1)));
  }
  return sum;
}

TEST(LabelRankScore, RanksAsScoringEveryPrototypeWould) {
  TrainerSession session;
  ASSERT_TRUE(session.ok());
  RLabel3& lab = session.labeler();
  // Frames of the labels' own Gaussians (mostly ranked near the top), the
  // same frames under other labels (ranked anywhere), and a transform.
  std::vector<int> groups;
  const std::vector<float> x = acoustic_fixture::SampleGroupFrames(
      acoustic_fixture::LabelGaussians(session.set()), 300, 5, &groups);
  std::vector<int> others(groups.size());
  for (std::size_t f = 0; f < groups.size(); ++f) others[f] = (groups[f] + 7 + f % 5) % 32;
  std::vector<float> A = adapt_test_util::RandomFloats(kDim * kDim, 9);
  for (float& a : A) a *= 0.05f;
  for (int i = 0; i < kDim; ++i) A[i * kDim + i] += 1.0f;
  const std::vector<float> b = adapt_test_util::RandomFloats(kDim, 10);
  for (const std::vector<int>* labels : {&groups, &others}) {
    std::vector<adapt::AlignedFeature> frames;
    for (std::size_t f = 0; f < labels->size(); ++f)
      frames.push_back({&x[f * kDim], (*labels)[f]});
    frames.push_back({&x[0], -1});    // unaligned: not counted
    frames.push_back({&x[0], 5000});  // no such label
    for (int kept : {0, 1, 3, 20, 1000}) {
      // Both ways of ranking where the processor has both.
      for (const bool lanes : {false, true}) {
        if (lanes && !adapt::wide_kernels_avx2()) continue;
        SCOPED_TRACE(testing::Message() << (labels == &groups ? "own" : "other")
                                        << " labels, ranks kept " << kept
                                        << (lanes ? ", in lanes" : ", one at a time"));
        adapt::LabelRankScore score;
        ASSERT_TRUE(score.Attach(lab, kept));
        score.use_lanes = lanes;
        EXPECT_EQ(score.Score(session.dm(), A.data(), b.data(), frames),
                  PlainScore(lab, session.dm(), kept, A.data(), b.data(), frames));
        EXPECT_EQ(score.Score(session.dm(), nullptr, nullptr, frames),
                  PlainScore(lab, session.dm(), kept, nullptr, nullptr, frames));
      }
    }
  }
}

// A frame's atoms, eight or four prototypes at a time (and its transform,
// eight or four dimensions at a time): the bits of the plain loops, each
// y_j summed in the order of i and each atom in the order of dimensions.
TEST(LabelRankScore, AtomsAreThePlainLoopsBits) {
  TrainerSession session;
  ASSERT_TRUE(session.ok());
  const RLabel3& lab = session.labeler();
  const int d = lab.get_dim(), B = lab.get_bands(), P = lab.get_protsPerBand();
  const rlabel::LeFloats bp = lab.get_aaa(), bv = lab.get_bbb(), bm = lab.get_ccc();
  std::vector<int> band(static_cast<std::size_t>(d));
  for (int c = 0; c < B; ++c) {
    int first = 0, count = 0;
    rlabel::BandDimensions(c, B, d, &first, &count);
    for (int k = first; k < first + count; ++k) band[k] = c;
  }
  std::vector<float> A = adapt_test_util::RandomFloats(kDim * kDim, 19);
  for (int i = 0; i < kDim; ++i) A[i * kDim + i] += 1.0f;
  const std::vector<float> b = adapt_test_util::RandomFloats(kDim, 20);
  const std::vector<float> x = adapt_test_util::RandomFloats(3 * kDim, 21);
  adapt::LabelRankScore score;
  ASSERT_TRUE(score.Attach(lab, 20));
  for (int f = 0; f < 3; ++f) {
    const float* xf = &x[static_cast<std::size_t>(f) * kDim];
    for (const bool transformed : {false, true}) {
      SCOPED_TRACE(testing::Message() << "frame " << f << (transformed ? " transformed" : ""));
      std::vector<float> y(xf, xf + d);
      if (transformed)
        for (int j = 0; j < d; ++j) {
          y[j] = b[j];
          for (int i = 0; i < d; ++i) {
            volatile float product = A[i * d + j] * xf[i];
            y[j] = y[j] + product;
          }
        }
      std::vector<float> want(static_cast<std::size_t>(B) * P);
      for (int i = 0; i < B * P; ++i) want[i] = bp[i];
      for (int k = 0; k < d; ++k)
        for (int j = 0; j < P; ++j) {
          volatile float scaled = bv[k * P + j] * y[k];
          volatile float term = scaled * (y[k] + bm[k * P + j]);
          want[band[k] * P + j] = want[band[k] * P + j] + term;
        }
      const std::vector<float> got = transformed ? score.AtomsOf(A.data(), b.data(), xf)
                                                 : score.AtomsOf(nullptr, nullptr, xf);
      ASSERT_EQ(got.size(), want.size());
      EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0);
    }
  }
}

// Ranking eight prototypes at a time passes over and counts exactly the
// prototypes the one-at-a-time loop does: frame by frame the same rank,
// for frames near their label, far from it, and for noise, whatever the
// band's width.
TEST(LabelRankScore, LanesRankEachFrameAsOneAtATime) {
  // Only the one-at-a-time ranking exists without AVX2; the test above
  // covers it.
  if (!adapt::wide_kernels_avx2()) GTEST_SKIP() << "no AVX2: ranking has one path here";
  // Bands of one to four registers, some with padding; and one past what
  // lanes serve (both sides take the one-at-a-time path).
  for (const int band_prots : {8, 5, 16, 12, 20, 24, 32, 33}) {
    SCOPED_TRACE(testing::Message() << band_prots << " prototypes a band");
    TrainerSession session({}, {}, band_prots);
    ASSERT_TRUE(session.ok());
    ASSERT_EQ(session.labeler().get_protsPerBand(), band_prots);
    std::vector<int> groups;
    const std::vector<float> near = acoustic_fixture::SampleGroupFrames(
        acoustic_fixture::LabelGaussians(session.set()), 100, 8, &groups);
    std::vector<float> x = near;
    std::vector<int> labels = groups;
    const std::vector<float> noise = adapt_test_util::RandomFloats(near.size(), 23);
    for (std::size_t e = 0; e < near.size(); ++e) x.push_back(3.0f * noise[e]);
    for (std::size_t f = 0; f < groups.size(); ++f)
      labels.push_back((groups[f] + 1 + f % 31) % 32);
    const std::vector<float> A = adapt_test_util::RandomFloats(kDim * kDim, 24);
    const std::vector<float> b = adapt_test_util::RandomFloats(kDim, 25);
    for (int kept : {2, 20}) {
      adapt::LabelRankScore lanes, plain;
      ASSERT_TRUE(lanes.Attach(session.labeler(), kept));
      ASSERT_TRUE(plain.Attach(session.labeler(), kept));
      plain.use_lanes = false;
      for (std::size_t f = 0; f < labels.size(); ++f) {
        const std::vector<adapt::AlignedFeature> one = {{&x[f * kDim], labels[f]}};
        ASSERT_EQ(lanes.Score(session.dm(), nullptr, nullptr, one),
                  plain.Score(session.dm(), nullptr, nullptr, one))
            << "frame " << f << " kept " << kept;
        ASSERT_EQ(lanes.Score(session.dm(), A.data(), b.data(), one),
                  plain.Score(session.dm(), A.data(), b.data(), one))
            << "transformed frame " << f << " kept " << kept;
      }
    }
  }
}

// Every update attaches again: the tables are copied once while the
// labeler and what it ranks stay, and again when the ranks kept change.
TEST(LabelRankScore, TablesAreCopiedOnceForTheSameLabeler) {
  TrainerSession session;
  ASSERT_TRUE(session.ok());
  adapt::LabelRankScore score;
  for (int k = 0; k < 5; ++k) ASSERT_TRUE(score.Attach(session.labeler(), 20));
  EXPECT_EQ(score.copies(), 1);
  ASSERT_TRUE(score.Attach(session.labeler(), 10));
  EXPECT_EQ(score.copies(), 2);
  EXPECT_EQ(score.dim(), kDim);
}

}  // namespace
}  // namespace label_rank_test
