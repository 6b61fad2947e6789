#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/mllr_files.h"
#include "acoustic_fixture/model_set.h"
#include "acoustic_fixture/package_writer.h"
#include "acoustic_fixture/vector_model.h"
#include "adapt/fmaplr.h"
#include "adapt/fmllr.h"
#include "adapt/secondary_model.h"
#include "adapt/stoch_fmllr.h"
#include "adapt_test_util.h"
#include "fixtures/temp_dir.h"
#include "foundation/package.h"

// Frames drawn from the acoustic fixture's secondary model, scaled and
// shifted, fed with their true groups as the trainer would: each
// estimator's transform must raise the frames' likelihood under the model,
// come near the distortion's inverse and let the labeler rank the true
// label first more often.
namespace shifted_features_test {
namespace {

using acoustic_fixture::GaussianGroups;
using adapt::SecModel;
using adapt_test_util::Bytes;

constexpr int kDim = 39;
constexpr int kPhrase = 300;
constexpr int kPhrases = 12;

// x' = s_i x + delta_i.
float Scale(int i) { return 1.4f + 0.1f * static_cast<float>(i % 3); }
float Shift(int i) { return 1.0f - 0.04f * static_cast<float>(i); }

class ShiftedFeaturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(acoustic_fixture::WriteModelSet(dir_.path(), options_));
    location_ = acoustic_fixture::ModelSetPaths(dir_.path(), options_).location + "/";
    groups_ = acoustic_fixture::LabelGaussians(set_);
    train_ = Distorted(kPhrase * kPhrases, 101, &train_labels_);
    test_ = Distorted(400, 202, &test_labels_);
    // The four files as entries of one package, as a model package holds them.
    package_ =
        acoustic_fixture::PackageBytes({{"sec", fixtures::ReadFile(Path("mllr_secondary_model"))},
                                        {"st", fixtures::ReadFile(Path("mllr0"))},
                                        {"pr", fixtures::ReadFile(Path("mllr_prior"))},
                                        {"pc", fixtures::ReadFile(Path("mllr_preconditioner"))}});
    ASSERT_EQ(reader_.Open(Bytes(package_), package_.size()), kPackageOk);
    A_.assign(kDim * kDim, 0.0f);
    for (int i = 0; i < kDim; ++i) A_[i * kDim + i] = 1.0f;
    b_.assign(kDim, 0.0f);
  }

  std::string Path(const char* name) const { return location_ + name; }
  PackageEntry Entry(const char* name) const {
    PackageEntry e{};
    EXPECT_TRUE(reader_.Entry(reader_.Find(name), &e));
    return e;
  }

  std::vector<float> Distorted(int count, uint64_t seed, std::vector<int>* labels) const {
    std::vector<float> x = acoustic_fixture::SampleGroupFrames(groups_, count, seed, labels);
    for (std::size_t e = 0; e < x.size(); ++e) {
      const int i = static_cast<int>(e % kDim);
      x[e] = Scale(i) * x[e] + Shift(i);
    }
    return x;
  }

  // y = A^T x + b with the current transform.
  std::vector<float> Apply(const float* x) const {
    std::vector<float> y(b_);
    for (int i = 0; i < kDim; ++i)
      for (int j = 0; j < kDim; ++j) y[j] += A_[i * kDim + j] * x[i];
    return y;
  }

  // Mean log density of the test frames (transformed when adapted) in their
  // true groups.
  double MeanLogLikelihood(bool adapted) const {
    double sum = 0.0;
    for (std::size_t f = 0; f < test_labels_.size(); ++f) {
      const float* x = &test_[f * kDim];
      const std::vector<float> y = adapted ? Apply(x) : std::vector<float>(x, x + kDim);
      sum += acoustic_fixture::LogDensity(groups_, test_labels_[f], 0, y.data());
    }
    return sum / static_cast<double>(test_labels_.size());
  }

  // Test frames whose first-ranked label is their true one.
  int FirstRanked(bool adapted) {
    adapt_test_util::LoadedLabeler loaded(set_);
    EXPECT_TRUE(loaded.ok());
    int hits = 0;
    std::vector<float> block(4 * kDim);
    for (std::size_t f = 0; f + 4 <= test_labels_.size(); f += 4) {
      for (int k = 0; k < 4; ++k) {
        const float* x = &test_[(f + k) * kDim];
        const std::vector<float> y = adapted ? Apply(x) : std::vector<float>(x, x + kDim);
        std::copy(y.begin(), y.end(), block.begin() + k * kDim);
      }
      const int16_t* out[4];
      loaded.labeler().compute(block.data(), out);
      for (int k = 0; k < 4; ++k) hits += out[k][0] > 0 && out[k][1] == test_labels_[f + k];
    }
    return hits;
  }

  // The trainer's batch walk: per phrase the block is emptied, every frame
  // goes in with its current transformed form, and update ends the phrase.
  template <class Estimator>
  void RunBatch(Estimator& est) {
    for (int p = 0; p < kPhrases; ++p) {
      est.block.count = 0;
      for (int f = p * kPhrase; f < (p + 1) * kPhrase; ++f) {
        const float* x = &train_[f * kDim];
        const std::vector<float> y = Apply(x);
        est.add_frame(y.data(), x, train_labels_[f]);
      }
      bool changed = false;
      ASSERT_GE(est.update(A_.data(), b_.data(), &changed), 0);
    }
  }

  // The stochastic walk: frames as the front end stored them (transformed),
  // composed after the current transform at the end of each phrase.
  void RunStochastic(adapt::StochFmllr<SecModel>& est, int rounds) {
    for (int p = 0; p < kPhrases * rounds; ++p) {
      est.init();
      for (int f = (p % kPhrases) * kPhrase; f < (p % kPhrases + 1) * kPhrase; ++f) {
        const std::vector<float> y = Apply(&train_[f * kDim]);
        est.accumulate(y.data(), train_labels_[f]);
      }
      bool changed = false;
      ASSERT_EQ(est.update(A_.data(), b_.data(), &changed), 0);
    }
  }

  // Likelihood, closeness to the inverse (largest error in A, mean error
  // in b: the offsets' likelihood is flatter) and labeler ranks after a run.
  void ExpectAdapted(double tolerance) {
    const double before = MeanLogLikelihood(false);
    const double after = MeanLogLikelihood(true);
    double worst_a = 0.0, mean_b = 0.0;
    for (int i = 0; i < kDim; ++i) {
      for (int j = 0; j < kDim; ++j) {
        const double want = i == j ? 1.0 / Scale(i) : 0.0;
        worst_a = std::max(worst_a, std::fabs(A_[i * kDim + j] - want));
      }
      mean_b += std::fabs(b_[i] + static_cast<double>(Shift(i)) / Scale(i)) / kDim;
    }
    const int distorted = FirstRanked(false);
    const int adapted = FirstRanked(true);
    const std::string what =
        testing::PrintToString(before) + " -> " + testing::PrintToString(after) + ", |A - A*| " +
        testing::PrintToString(worst_a) + ", |b - b*| " + testing::PrintToString(mean_b) +
        ", first ranked " + testing::PrintToString(distorted) + " -> " +
        testing::PrintToString(adapted);
    EXPECT_GT(after, before + 20.0) << what;
    EXPECT_LT(worst_a, tolerance) << what;
    EXPECT_LT(mean_b, tolerance) << what;
    EXPECT_GT(adapted, distorted + 30) << what;
  }

  fixtures::TempDir dir_;
  acoustic_fixture::ModelSetOptions options_;
  acoustic_fixture::PrototypeSet set_ = acoustic_fixture::GenerateVectorSet(options_.set);
  std::string location_;
  GaussianGroups groups_;
  std::vector<float> train_, test_;
  std::vector<int> train_labels_, test_labels_;
  std::string package_;
  PackageReader reader_;
  std::vector<float> A_, b_;
};

TEST_F(ShiftedFeaturesTest, FmllrFromFiles) {
  std::unique_ptr<SecModel> model;
  ASSERT_EQ(adapt::adapt_construct(&model, Path("mllr_secondary_model").c_str(), kDim), 0);
  std::unique_ptr<adapt::Fmllr<SecModel>> fm;
  ASSERT_EQ(adapt::adapt_construct(&fm, kDim, model.get(), Path("mllr0").c_str(), 2), 0);
  RunBatch(*fm);
  ExpectAdapted(0.1);
}

TEST_F(ShiftedFeaturesTest, FmaplrFromPackageEntries) {
  const PackageEntry sec = Entry("sec"), stats = Entry("st"), prior = Entry("pr");
  std::unique_ptr<SecModel> model;
  ASSERT_EQ(adapt::adapt_construct(&model, sec.data, std::size_t{sec.length}, kDim), 0);
  EXPECT_FALSE(model->owns_data());
  std::unique_ptr<adapt::Fmaplr<SecModel>> fm;
  ASSERT_EQ(adapt::adapt_construct(&fm, kDim, model.get(), prior.data, std::size_t{prior.length},
                                   stats.data, std::size_t{stats.length}, 2),
            0);
  EXPECT_EQ(fm->L, kDim);
  RunBatch(*fm);
  ExpectAdapted(0.1);
}

TEST_F(ShiftedFeaturesTest, FmaplrFromFiles) {
  std::unique_ptr<SecModel> model;
  ASSERT_EQ(adapt::adapt_construct(&model, Path("mllr_secondary_model").c_str(), kDim), 0);
  std::unique_ptr<adapt::Fmaplr<SecModel>> fm;
  ASSERT_EQ(adapt::adapt_construct(&fm, kDim, model.get(), Path("mllr_prior").c_str(),
                                   Path("mllr0").c_str(), 2),
            0);
  RunBatch(*fm);
  ExpectAdapted(0.1);
}

TEST_F(ShiftedFeaturesTest, StochasticFromFilesAndPackage) {
  for (const bool from_package : {false, true}) {
    SCOPED_TRACE(from_package);
    SetUp();
    std::unique_ptr<SecModel> model;
    std::unique_ptr<adapt::StochFmllr<SecModel>> st;
    if (from_package) {
      const PackageEntry sec = Entry("sec"), pc = Entry("pc");
      ASSERT_EQ(adapt::adapt_construct(&model, sec.data, std::size_t{sec.length}, kDim), 0);
      ASSERT_EQ(adapt::adapt_construct(&st, model.get(), pc.data, std::size_t{pc.length}, kDim, 25,
                                       4e-5f, 0.9f, 2),
                0);
    } else {
      ASSERT_EQ(adapt::adapt_construct(&model, Path("mllr_secondary_model").c_str(), kDim), 0);
      ASSERT_EQ(adapt::adapt_construct(&st, model.get(), Path("mllr_preconditioner").c_str(), kDim,
                                       25, 4e-5f, 0.9f, 2),
                0);
    }
    // From the identity the stochastic steps take longer than the batch
    // estimate (the trainer switches to them once a batch transform exists).
    RunStochastic(*st, 2);
    ExpectAdapted(0.2);
  }
}

}  // namespace
}  // namespace shifted_features_test
