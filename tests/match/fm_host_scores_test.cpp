/*
 * Checks how FM_Host turns its default probabilities into scores and how Path_Score extends a path
 * over a window of frames. The fixture clears the static FM_Host and FM_Class state before and
 * after each test, because it outlives the host. A test calls Window first, which fills that
 * shared state and ends in Init_Match, then calls Path_Score and reads the results back from
 * FM_Host::State().
 */
#include <gtest/gtest.h>

#include "fm_class_test_util.h"
#include "match/fm_host.h"

namespace fmhost_scores {

using fmtest::FmTestTranslator;
using fmtest::ModelFiles;

class FmHostScores : public ::testing::Test {
 protected:
  void SetUp() override {
    FM_Host::ResetState();
    fmtest::ResetWorkspace();
    resolve_ = files_.Open({{"Other", "x", "1"}});
    host_ = std::make_unique<FM_Host>(resolve_.get(), &translator_, nullptr);
  }
  void TearDown() override {
    host_.reset();
    FM_Host::ResetState();
    fmtest::ResetWorkspace();
  }
  // Every phone scores s in every frame; a start score of 0 at frame 0.
  void Window(int frames, int32_t s) {
    FM_Class::Work().numFrames = static_cast<int16_t>(frames);
    auto& st = FM_Host::State();
    std::fill(st.out_probs.begin(), st.out_probs.end(), s);
    boundary_.count = 1;
    boundary_.score[0] = 0;
    // Work() keeps this bare pointer after Window returns, so the boundary has to be a fixture
    // member, not a local.
    FM_Class::Work().start = &boundary_;
    st.overflow_scale = host_->loop_cutoffs[3];
    st.output_truncation = host_->loop_cutoffs[2];
    // Scores add up: -3839 + -3839 gives a loop cutoff of -7678.
    st.loop_cutoff = st.overflow_scale + host_->loop_cutoffs[0];
    host_->Init_Match();
  }

  ModelFiles files_;
  std::unique_ptr<Resolve> resolve_;
  FmTestTranslator translator_{4};
  std::unique_ptr<FM_Host> host_;
  bndy boundary_{};
};

TEST_F(FmHostScores, DefaultProbabilitiesConvertToTheirScores) {
  EXPECT_EQ(host_->loop_cutoffs[0], -3839);
  EXPECT_EQ(host_->loop_cutoffs[1], -5120);
  EXPECT_EQ(host_->loop_cutoffs[2], -2047);
  EXPECT_EQ(host_->loop_cutoffs[3], -3839);
  EXPECT_EQ(host_->list_scores[0], 76);
  EXPECT_EQ(host_->list_scores[1], -5120);
  EXPECT_EQ(host_->list_scores[2], 0);
  EXPECT_EQ(host_->list_scores[3], -2560);
}

TEST_F(FmHostScores, SingleInputFrameGivesItsFirstOutputThreeFramesOn) {
  Window(100, -10);
  const int16_t s = host_->Path_Score(1, 1);
  const auto& st = FM_Host::State();
  EXPECT_EQ(st.stk[1].first, 3);
  // Three frames at -10 on top of -3839 give -3869.
  EXPECT_EQ(st.out_dist[3], host_->loop_cutoffs[3] - 30);
  EXPECT_EQ(st.phones_extended, 1);
  // Best is the first output: peak less the phone charge.
  EXPECT_EQ(s, static_cast<int16_t>(st.out_dist[3] - 256 - st.overflow_offset));
}

TEST_F(FmHostScores, SelfLoopsStopAtFiftyFramesTheWindowEndOrTheLoopCutoff) {
  struct Case {
    int frames;
    int32_t score;
    int last;
  };
  // Input frame 0: loops run to 0 + 50, the window end, or the first value
  // below the loop cutoff (-3839 below the peak).
  const Case cases[] = {{120, -1, 50}, {40, -1, 40}, {120, -1000, 4}};
  // At -1000 a frame, frame 3 holds -3839 - 3000 = -6839, still above the cutoff of -7678; frame 4
  // holds -7839 and ends the loop.
  for (const Case& c : cases) {
    Window(c.frames, c.score);
    FM_Host::State().last_ext_frame = 197;  // no folding here
    host_->Path_Score(1, 1);
    EXPECT_EQ(FM_Host::State().stk[1].last, c.last) << c.frames << " " << c.score;
  }
}

TEST_F(FmHostScores, ShortWindowFoldsLaterFramesIntoTheLeftover) {
  Window(10, -1);
  host_->Path_Score(1, 1);
  const auto& st = FM_Host::State();
  EXPECT_EQ(st.stk[1].last, 8);  // last_ext_frame 7, then the leftover
  EXPECT_GT(st.stk[1].leftover, FM_SearchState::kNone);
  host_->Normalize(1);
  EXPECT_LE(st.stk[1].last, 7);
}

}  // namespace fmhost_scores
