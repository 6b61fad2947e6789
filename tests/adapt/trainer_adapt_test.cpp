#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "acoustic_fixture/mllr_files.h"
#include "acoustic_fixture/rng.h"
#include "adapt/trainer.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "trainer_fixture.h"

// The trainer adapting to a speaker whose features are the model's shifted
// by delta: phrases of frames drawn from the labels' Gaussians go through
// the front end's steps (transform, labeler, label buffer), are aligned to
// their arcs and update the transform; afterwards the transformed features
// rank their true label better than the raw ones.
namespace trainer_adapt_test {
namespace {

using trainer_fixture::kDim;
using trainer_fixture::kRanks;
using trainer_fixture::TrainerSession;

constexpr int kFramesPerArc = 6;
constexpr int kArcsPerWord = 4;
constexpr int kWords = 6;
constexpr int kPhrases = 12;

// Large enough that the raw features lose their label often.
float Delta(int i) { return 3.0f - 0.12f * static_cast<float>(i); }

class TrainerAdaptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.ok());
    ASSERT_EQ(session_.MakeOnlineTrainer(), 0);
    groups_ = acoustic_fixture::LabelGaussians(session_.set());
    levels_.Set(Logfile::ENG, 1);
  }
  adapt::Trainer& trainer() { return session_.trainer(); }

  // A frame of label g's Gaussian, shifted.
  std::vector<float> Shifted(int g, acoustic_fixture::Rng& rng) const {
    const acoustic_fixture::DiagGaussian& gauss = groups_[static_cast<std::size_t>(g)][0];
    std::vector<float> x(kDim);
    for (int i = 0; i < kDim; ++i)
      x[i] = static_cast<float>(gauss.mean[i] + std::sqrt(gauss.var[i]) * rng.Normal()) + Delta(i);
    return x;
  }

  // The labeler's ranked labels of frames (kDim floats each, a multiple of
  // four), kRanks per frame.
  std::vector<int16_t> Rows(const std::vector<float>& frames) {
    std::vector<int16_t> rows;
    const std::size_t count = frames.size() / kDim;
    for (std::size_t f = 0; f < count; f += 4) {
      const int16_t* out[4];
      session_.labeler().compute(frames.data() + f * kDim, out);
      for (int k = 0; k < 4; ++k) {
        const int n = out[k][0];
        for (int r = 0; r < kRanks; ++r)
          rows.push_back(out[k][1 + std::min(r, std::max(n - 1, 0))]);
      }
    }
    return rows;
  }

  // 1-based rank of label in the labeler's list for x, kRanks + 1 when absent.
  int Rank(const std::vector<float>& x, int label) {
    std::vector<float> block;
    for (int k = 0; k < 4; ++k) block.insert(block.end(), x.begin(), x.end());
    const std::vector<int16_t> rows = Rows(block);
    for (int r = 0; r < kRanks; ++r)
      if (rows[static_cast<std::size_t>(r)] == label) return r + 1;
    return kRanks + 1;
  }

  // One utterance, one phrase: random arcs, frames of their Gaussians
  // through the transform into the ring and through the labeler into the
  // label buffer, then the alignment and update.
  void Phrase(uint64_t seed) {
    adapt::Trainer& t = trainer();
    acoustic_fixture::Rng rng(seed);
    std::vector<float> recognised;
    trainer_fixture::RandomArcPhrase(session_, rng, static_cast<int>(groups_.size()),
                                     {kWords, kArcsPerWord, kFramesPerArc}, [&](int16_t arc) {
                                       std::vector<float> x = Shifted(arc, rng);
                                       t.applyMllr(x.data());
                                       recognised.insert(recognised.end(), x.begin(), x.end());
                                       return true;
                                     });
    ASSERT_TRUE(session_.WriteRows(Rows(recognised)));
    trainer_fixture::AlignPhrase(t, kWords);
  }

  TrainerSession session_{{{"Parameters", "Trainer_Adaptation_Type", "fmaplr"}}};
  acoustic_fixture::GaussianGroups groups_;
  fixtures::TraceLevels levels_;
  fixtures::LogCapture cap_;
};

TEST_F(TrainerAdaptTest, TransformedFeaturesRankTheirLabelBetter) {
  for (int p = 0; p < kPhrases; ++p) Phrase(100 + static_cast<uint64_t>(p));
  adapt::Trainer& t = trainer();
  EXPECT_EQ(t.transformActive, 1);
  EXPECT_EQ(t.stochSwitched, 1);
  EXPECT_EQ(t.phrases, kPhrases);
  EXPECT_TRUE(fixtures::Traced(cap_, "Fmaplr adapt."));
  EXPECT_TRUE(fixtures::Traced(cap_, "Stoch. adapt."));

  // Fresh frames of every label, raw and through the transform.
  acoustic_fixture::Rng rng(7);
  double raw_sum = 0.0, adapted_sum = 0.0;
  int count = 0;
  for (int g = 0; g < static_cast<int>(groups_.size()); ++g) {
    for (int k = 0; k < 8; ++k) {
      std::vector<float> x = Shifted(g, rng);
      raw_sum += Rank(x, g);
      t.applyMllr(x.data());
      adapted_sum += Rank(x, g);
      ++count;
    }
  }
  const double raw = raw_sum / count, adapted = adapted_sum / count;
  EXPECT_LT(adapted, raw - 1.0) << "mean rank raw " << raw << ", adapted " << adapted;
}

}  // namespace
}  // namespace trainer_adapt_test
