#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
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

// A phrase's arcs (kFramesPerArc frames each) and its first label time.
struct Spoken {
  std::vector<int16_t> arcs;
  int start;
};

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
  int Half() const { return static_cast<int>(groups_.size()) / 2; }
  // n arcs from label first on (wrapping within a half of the labels),
  // spoken: frames of each arc's Gaussian into the ring, the arc ranked
  // first in the label buffer.
  Spoken Speak(int first, int n) {
    Spoken spoken{{}, at_};
    for (int k = 0; k < n; ++k) {
      const int16_t arc = static_cast<int16_t>(first + k % Half());
      spoken.arcs.push_back(arc);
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
    return spoken;
  }
  // A new utterance of two phrases of n1 and n2 arcs (of the two halves of
  // the labels) with a pause between them.
  std::pair<Spoken, Spoken> TwoPhrases(int n1, int n2) {
    NewUtterance();
    const Spoken first = Speak(0, n1);
    Pause(kGap);
    return {first, Speak(Half(), n2)};
  }
  // Silence between phrases: skipped by the ring, labelled all the same.
  void Pause(int n) {
    for (int f = 0; f < n; ++f) trainer().skipSilence();
    EXPECT_TRUE(session_.WriteFrames(0, n));
    at_ += n;
  }
  // The phrase's words, aligned and updated.
  void Align(const Spoken& phrase) {
    adapt::Trainer& t = trainer();
    const std::vector<int16_t>& arcs = phrase.arcs;
    int time = phrase.start;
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
  // Every frame of the phrase (ring times from its label times plus
  // offset) carries one of its arcs, the first and the last frame the first
  // and the last arc.
  void ExpectLabelled(const Spoken& phrase, int offset = 0) {
    const std::vector<int16_t>& arcs = phrase.arcs;
    const int r = phrase.start + offset;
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
  const auto [first, second] = TwoPhrases(24, 24);
  const int n = 24 * kFramesPerArc;
  ASSERT_EQ(second.start, n + kGap);

  Align(first);
  ASSERT_TRUE(Traced("Fmaplr adapt."));
  ASSERT_FALSE(Traced("skipped lack of data"));
  EXPECT_EQ(t.mllrFrameNum, n);
  // The first phrase's frames are done with; the later ones keep their times.
  EXPECT_EQ(t.releaseTime, n - 1);
  EXPECT_EQ(t.writingTime, 2 * n + kGap);
  EXPECT_EQ(t.get_frameTiming(n - 1), nullptr);
  ASSERT_NE(t.get_frameTiming(second.start), nullptr);

  Align(second);
  EXPECT_EQ(t.mllrFrameNum, 2 * n);
  ExpectLabelled(second);
  // The pause between them kept no records.
  for (int r = n; r < second.start; ++r) EXPECT_EQ(SlotLabel(r), -2) << r;
  EXPECT_EQ(t.releaseTime, 2 * n + kGap - 1);
}

TEST_F(TrainerPhrasesTest, FramesOfAnUpdateSkippedForLackOfDataAreNotFedAgain) {
  adapt::Trainer& t = trainer();
  // Batch estimates only: the stochastic steps have no lack of data.
  t.useStochastic = 0;
  const auto [first, second] = TwoPhrases(24, 2);
  Pause(kGap);
  const Spoken third = Speak(2, 2);
  const int n = 2 * kFramesPerArc;

  Align(first);
  ASSERT_TRUE(Traced("Transform updated"));
  const int fed = t.mllrFrameNum;
  const float estimated = t.fmaplr->beta;
  // Too little against what the estimate stands on: folded into the
  // statistics, no estimate.
  cap_.clear();
  Align(second);
  ASSERT_TRUE(Traced("Transform update skipped lack of data"));
  EXPECT_EQ(t.mllrFrameNum, fed + n);
  const float once = t.fmaplr->beta - estimated;
  EXPECT_NEAR(once, static_cast<float>(n), 0.01f);

  Align(third);
  EXPECT_EQ(t.mllrFrameNum, fed + 2 * n);
  EXPECT_NEAR(t.fmaplr->beta - estimated, 2 * once, 0.01f);
  ExpectLabelled(third);
}

TEST_F(TrainerPhrasesTest, PhrasesTooShortToEstimateOnWaitForTheNextUtterance) {
  adapt::Trainer& t = trainer();
  const auto [first, second] = TwoPhrases(4, 4);
  const int n = 4 * kFramesPerArc;

  Align(first);
  Align(second);
  EXPECT_EQ(t.alignedFrames, 2 * n);
  EXPECT_EQ(t.mllrFrameNum, 0);
  ExpectLabelled(first);
  ExpectLabelled(second);

  // The next utterance continues the ring; its phrase is estimated on
  // with the two waiting ones, each frame once.
  Pause(kGap);
  const int carried = t.writingTime;
  NewUtterance();
  const Spoken third = Speak(0, 8);
  EXPECT_EQ(t.utteranceStart, carried);
  ExpectLabelled(first);
  Align(third);
  ExpectLabelled(third, carried);
  EXPECT_TRUE(Traced("Fmaplr adapt."));
  EXPECT_EQ(t.mllrFrameNum, 2 * n + 2 * n);
  EXPECT_EQ(t.frameOffset, 0);
  EXPECT_EQ(t.releaseTime, carried + 2 * n - 1);
}

}  // namespace
}  // namespace trainer_phrases_test
