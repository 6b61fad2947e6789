#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "acoustic_fixture/mllr_files.h"
#include "acoustic_fixture/rng.h"
#include "adapt/trainer.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "trainer_fixture.h"

// Utterances of more than one phrase: a phrase that ends mid-utterance is
// aligned and updates while the frames after it are already in the ring.
// Each later phrase must label and feed its own frames, at the ring times
// its label times name, and no frame may be fed to the estimator twice.
namespace trainer_phrases_test {
namespace {

using trainer_fixture::kDim;
using trainer_fixture::TrainerSession;

constexpr int kFramesPerArc = 6;
constexpr int kArcsPerWord = 4;
constexpr int kGap = 20;

class TrainerPhrasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.ok());
    ASSERT_EQ(session_.MakeOnlineTrainer(), 0);
    groups_ = acoustic_fixture::LabelGaussians(session_.set());
    ASSERT_GE(groups_.size(), 8u);
    levels_.Set(Logfile::ENG, 1);
  }
  adapt::Trainer& trainer() { return session_.trainer(); }

  void NewUtterance() {
    trainer().newUtterance();
    session_.buffer().startUtterance();
    at_ = 0;
  }
  // n arcs from label first on (wrapping within a half of the labels),
  // spoken: frames of each arc's Gaussian into the ring, the arc ranked
  // first in the label buffer. Returns the arcs; start gets the label time
  // of the first frame.
  std::vector<int16_t> Speak(int first, int n, int* start) {
    const int half = static_cast<int>(groups_.size()) / 2;
    std::vector<int16_t> arcs;
    *start = at_;
    for (int k = 0; k < n; ++k) {
      const int16_t arc = static_cast<int16_t>(first + k % half);
      arcs.push_back(arc);
      const acoustic_fixture::DiagGaussian& g = groups_[static_cast<std::size_t>(arc)][0];
      for (int f = 0; f < kFramesPerArc; ++f) {
        std::vector<float> x(kDim);
        for (int i = 0; i < kDim; ++i)
          x[i] = static_cast<float>(g.mean[i] + 0.3 * std::sqrt(g.var[i]) * rng_.Normal());
        trainer().applyMllr(x.data());
      }
      EXPECT_TRUE(session_.WriteFrames(arc, kFramesPerArc));
      at_ += kFramesPerArc;
    }
    return arcs;
  }
  // Silence between phrases: skipped by the ring, labelled all the same.
  void Pause(int n) {
    for (int f = 0; f < n; ++f) trainer().skipSilence();
    EXPECT_TRUE(session_.WriteFrames(0, n));
    at_ += n;
  }
  // The phrase's words over arcs from label time start, aligned and
  // updated.
  void Align(const std::vector<int16_t>& arcs, int start) {
    adapt::Trainer& t = trainer();
    int time = start;
    int words = 0;
    for (std::size_t k = 0; k < arcs.size(); k += kArcsPerWord, ++words) {
      adapt::WordRecord word{};
      word.baseform = 100 + words;
      word.startTime = time;
      word.firstAlloarcIndex = t.alloarcs.size();
      for (std::size_t a = k; a < std::min(arcs.size(), k + kArcsPerWord); ++a) {
        const int16_t model = session_.translator().ArcofAlloarc(arcs[a]);
        t.alloarcs.append({arcs[a], session_.dm().getSelfTrans(model),
                           session_.dm().getForwardTrans(model), t.baseforms.size()});
        time += kFramesPerArc;
      }
      word.endTime = time - 1;
      word.lastAlloarcIndex = t.alloarcs.size() - 1;
      t.baseforms.append(word);
    }
    trainer_fixture::AlignPhrase(t, words);
  }
  // The label of the ring slot of ring time r, -2 when the slot is empty.
  int SlotLabel(int r) {
    const auto& slot =
        trainer().frameTiming[static_cast<std::size_t>(r % adapt::Trainer::kRingSlots)];
    return slot != nullptr ? slot->label : -2;
  }
  // Every frame of a phrase of arcs from ring time r on carries one of its
  // arcs, the first and the last frame the first and the last arc.
  void ExpectLabelled(const std::vector<int16_t>& arcs, int r) {
    const int n = static_cast<int>(arcs.size()) * kFramesPerArc;
    for (int f = 0; f < n; ++f) {
      SCOPED_TRACE(r + f);
      EXPECT_NE(std::find(arcs.begin(), arcs.end(), SlotLabel(r + f)), arcs.end());
    }
    EXPECT_EQ(SlotLabel(r), arcs.front());
    EXPECT_EQ(SlotLabel(r + n - 1), arcs.back());
  }
  bool Traced(const std::string& text) const { return fixtures::Traced(cap_, text); }

  TrainerSession session_{{{"Parameters", "Trainer_Adaptation_Type", "fmaplr"}}};
  acoustic_fixture::GaussianGroups groups_;
  acoustic_fixture::Rng rng_{5};
  int at_ = 0;
  fixtures::TraceLevels levels_;
  fixtures::LogCapture cap_;
};

TEST_F(TrainerPhrasesTest, PhraseAfterAnEstimateReadsItsOwnFrames) {
  adapt::Trainer& t = trainer();
  const int half = static_cast<int>(groups_.size()) / 2;
  NewUtterance();
  int s1 = 0, s2 = 0;
  const std::vector<int16_t> first = Speak(0, 24, &s1);
  Pause(kGap);
  const std::vector<int16_t> second = Speak(half, 24, &s2);
  const int n = 24 * kFramesPerArc;
  ASSERT_EQ(s2, n + kGap);

  Align(first, s1);
  ASSERT_TRUE(Traced("Fmaplr adapt."));
  ASSERT_FALSE(Traced("skipped lack of data"));
  EXPECT_EQ(t.mllrFrameNum, n);
  // The first phrase's frames are done with; the later ones keep their times.
  EXPECT_EQ(t.releaseTime, n - 1);
  EXPECT_EQ(t.writingTime, 2 * n + kGap);
  EXPECT_EQ(t.get_frameTiming(n - 1), nullptr);
  ASSERT_NE(t.get_frameTiming(s2), nullptr);

  Align(second, s2);
  EXPECT_EQ(t.mllrFrameNum, 2 * n);
  ExpectLabelled(second, s2);
  // The pause between them kept no records.
  for (int r = n; r < s2; ++r) EXPECT_EQ(SlotLabel(r), -2) << r;
  EXPECT_EQ(t.releaseTime, 2 * n + kGap - 1);
}

TEST_F(TrainerPhrasesTest, FramesOfAnUpdateSkippedForLackOfDataAreNotFedAgain) {
  adapt::Trainer& t = trainer();
  const int half = static_cast<int>(groups_.size()) / 2;
  // Batch estimates only: the stochastic steps have no lack of data.
  t.useStochastic = 0;
  NewUtterance();
  int s1 = 0, s2 = 0, s3 = 0;
  const std::vector<int16_t> first = Speak(0, 24, &s1);
  Pause(kGap);
  const std::vector<int16_t> second = Speak(half, 2, &s2);
  Pause(kGap);
  const std::vector<int16_t> third = Speak(2, 2, &s3);
  const int n = 2 * kFramesPerArc;

  Align(first, s1);
  ASSERT_TRUE(Traced("Transform updated"));
  const int fed = t.mllrFrameNum;
  const float estimated = t.fmaplr->beta;
  // Too little against what the estimate stands on: folded into the
  // statistics, no estimate.
  cap_.clear();
  Align(second, s2);
  ASSERT_TRUE(Traced("Transform update skipped lack of data"));
  EXPECT_EQ(t.mllrFrameNum, fed + n);
  const float once = t.fmaplr->beta - estimated;
  EXPECT_NEAR(once, static_cast<float>(n), 0.01f);

  Align(third, s3);
  EXPECT_EQ(t.mllrFrameNum, fed + 2 * n);
  EXPECT_NEAR(t.fmaplr->beta - estimated, 2 * once, 0.01f);
  ExpectLabelled(third, s3);
}

TEST_F(TrainerPhrasesTest, PhrasesTooShortToEstimateOnWaitForTheNextUtterance) {
  adapt::Trainer& t = trainer();
  const int half = static_cast<int>(groups_.size()) / 2;
  NewUtterance();
  int s1 = 0, s2 = 0;
  const std::vector<int16_t> first = Speak(0, 4, &s1);
  Pause(kGap);
  const std::vector<int16_t> second = Speak(half, 4, &s2);
  const int n = 4 * kFramesPerArc;

  Align(first, s1);
  Align(second, s2);
  EXPECT_EQ(t.alignedFrames, 2 * n);
  EXPECT_EQ(t.mllrFrameNum, 0);
  ExpectLabelled(first, s1);
  ExpectLabelled(second, s2);

  // The next utterance continues the ring; its phrase is estimated on
  // with the two waiting ones, each frame once.
  Pause(kGap);
  const int carried = t.writingTime;
  NewUtterance();
  int s3 = 0;
  const std::vector<int16_t> third = Speak(0, 8, &s3);
  EXPECT_EQ(t.utteranceStart, carried);
  ExpectLabelled(first, s1);
  Align(third, s3);
  EXPECT_TRUE(Traced("Fmaplr adapt."));
  EXPECT_EQ(t.mllrFrameNum, 2 * n + 2 * n);
  EXPECT_EQ(t.frameOffset, 0);
  EXPECT_EQ(t.releaseTime, carried + 2 * n - 1);
}

}  // namespace
}  // namespace trainer_phrases_test
