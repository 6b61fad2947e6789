/*
 * Drives the result list of FM_Host directly through Add_Leaf, without a search: which words are
 * listed, when and how the list is trimmed, and how a new best score raises the cutoffs of later
 * frames. The arguments of Add_Leaf are score, lexeme and level. The list and its counters live in
 * static storage, FM_Class::Work() and FM_Host::State(), so the fixture resets them around each
 * test and sets the starting scores before it calls ResetList.
 */
#include <gtest/gtest.h>

#include "fm_class_test_util.h"
#include "match/fm_host.h"
#include "match/fm_item.h"

namespace fmlist_result {

using fmtest::FmTestTranslator;
using fmtest::ModelFiles;

class FmList : public ::testing::Test {
 protected:
  void SetUp() override {
    FM_Host::ResetState();
    fmtest::ResetWorkspace();
    resolve_ = files_.Open({{"Other", "x", "1"}});
    host_ = std::make_unique<FM_Host>(resolve_.get(), &translator_, nullptr);
    // 400 is the length the trim tests count against. Dynamic cutoffs stay off unless a test turns
    // them on, so adding words leaves the cutoffs alone.
    host_->min_list_length = 400;
    host_->use_dynamic = 0;
    auto& st = FM_Host::State();
    st.min_path_cutoff = -5120;
    st.list_threshold = -5120;
    st.best_score = -5120;
    st.worst_score = -5120;
    st.list_vocabs = 1;
    host_->ResetList();
  }
  void TearDown() override {
    host_.reset();
    FM_Host::ResetState();
  }

  // The host is given pointers to the resolver and the translator, so it is declared last and
  // destroyed first.
  ModelFiles files_;
  std::unique_ptr<Resolve> resolve_;
  FmTestTranslator translator_{4};
  std::unique_ptr<FM_Host> host_;
};

TEST_F(FmList, WordAtWorstScoreIsListedOneBelowIsNot) {
  host_->Add_Leaf(0, 1, 1);  // worst becomes -5120
  host_->Add_Leaf(-5120, 2, 1);
  host_->Add_Leaf(-5121, 3, 1);
  EXPECT_EQ(FM_Host::State().matched, 2);
  // The bound is inclusive: -5120 equals the worst score and is listed at index 1, while -5121 is
  // dropped.
  EXPECT_EQ(FM_Class::Work().FM_Scores[1].lexeme, 2);
}

TEST_F(FmList, FirstTrimComesAtFiveHundredTwelveNotAtTheListLength) {
  auto& st = FM_Host::State();
  // The scores take 64 steps from -5000 to -968 with eight words on each, so a trim can cut
  // between score levels.
  for (int i = 0; i < 512; ++i) host_->Add_Leaf(static_cast<int16_t>(-5000 + (i % 64) * 64), i, 1);
  EXPECT_EQ(st.num_pruned, 0);
  EXPECT_EQ(st.matched, 512);
  host_->Add_Leaf(0, 999, 1);
  EXPECT_GT(st.num_pruned, 0);
  // The difference is what remains listed: at most the 400 words kept by the trim plus the one
  // just added.
  EXPECT_LE(st.matched - st.num_pruned, 401);
}

TEST_F(FmList, TrimKeepsAtMostFifteenHundredInListOrder) {
  auto& st = FM_Host::State();
  host_->min_list_length = 1500;
  // All scores tie, so score cannot decide who stays. List order does, and lexemes 0 to 1499
  // survive.
  for (int i = 0; i < 2000; ++i) host_->Add_Leaf(0, i, 1);
  host_->min_list_length = 2000;  // all bins kept; only the cap cuts
  host_->PruneList();
  EXPECT_EQ(st.matched, 1500);
  EXPECT_EQ(FM_Class::Work().FM_Scores[1499].lexeme, 1499);
}

TEST_F(FmList, OverflowTrimMovesEachVocabularysFirstIndex) {
  auto& st = FM_Host::State();
  auto& w = FM_Class::Work();
  host_->min_list_length = 3000;
  w.cum_match[0] = 0;
  for (int i = 0; i < 3000; ++i) host_->Add_Leaf(-5000, i, 1);
  st.list_vocabs = 2;
  // cum_match holds the list index at which each vocabulary starts. With no search running, the
  // test sets it by hand before adding that vocabulary's words.
  w.cum_match[1] = 3000;
  for (int i = 0; i < 3000; ++i) host_->Add_Leaf(0, 10000 + i, 1);
  // The list hit the table size: the low words went, the first 1500 of
  // the second vocabulary stay and its range now starts the list.
  EXPECT_EQ(st.matched, 1500);
  EXPECT_EQ(st.num_pruned, 0);
  EXPECT_EQ(w.cum_match[0], 0);
  // No word of the first vocabulary survives, so its range is empty and both vocabularies start at
  // 0.
  EXPECT_EQ(w.cum_match[1], 0);
  EXPECT_EQ(w.FM_Scores[0].lexeme, 10000);
}

TEST_F(FmList, SilenceWordsKeepTheirScoreThroughTrimsAndGetTheMeanAtTheEnd) {
  auto& st = FM_Host::State();
  FM_Item tree(0, "t");
  // The tree needs no nodes, because AddSilenceWords is served by the silence fields alone.
  tree.silence_words = 1;
  tree.silence_lexemes[0] = 7;
  FM_Class::Work().cum_match[0] = 0;
  host_->AddSilenceWords(0, tree);
  for (int i = 0; i < 1000; ++i) host_->Add_Leaf(static_cast<int16_t>(-5000 + (i % 50) * 64), i, 1);
  host_->PruneList();
  EXPECT_EQ(FM_Class::Work().FM_Scores[0].score, FM_Host::kSilenceScore);
  host_->EndSearch();
  // EndSearch replaces the placeholder score, and the result may not fall below min_path_prob.
  const int16_t s = FM_Class::Work().FM_Scores[0].score;
  EXPECT_LT(s, FM_Host::kSilenceScore);
  EXPECT_GE(s, st.min_path_prob);
}

TEST_F(FmList, NewBestAtLevelOneRaisesOnlyTheFlatPart) {
  host_->use_dynamic = 1;
  std::fill(host_->cutoff, host_->cutoff + FM_Class::kMaxWindow, static_cast<int16_t>(-5120));
  host_->cutoff[0] = -100;
  FM_Host::State().stk[0].cutoff_frame = 0;
  host_->Add_Leaf(0, 1, 1);
  // Level 1 has no earlier level to ramp towards, so every later frame copies the cutoff of frame
  // 0, -100.
  for (int t = 1; t < FM_Class::kMaxWindow; ++t) EXPECT_EQ(host_->cutoff[t], -100) << t;
}

// Hand-computed ramps: cutoff flat at -5120, relative delta 512; level 1
// (score -1000, frame 10) climbs by 360 a frame, level 2 ends at frame 10
// too and is passed over, level 3 (score -600, frame 20) climbs by 40.
TEST_F(FmList, NewBestRaisesRampsUpToTheLevelBeforeItsOwn) {
  // Level 1 aims at -1000 - 512 = -1512, and (-1512 + 5120) / 10 truncates to 360, so frame 10
  // gets -1520. Level 3 aims at -1112 from there; 408 / 10 truncates to 40, so frame 20 gets
  // -1120.
  struct Case {
    int level;
    int last_ramp;     // frames 1 .. last_ramp follow the ramps
    int16_t flat;      // later frames
  } cases[] = {{4, 20, -1120}, {3, 10, -1520}, {2, 10, -1520}};
  for (const Case& c : cases) {
    SetUp();
    auto& st = FM_Host::State();
    host_->use_dynamic = 1;
    st.relative_cutoff_delta = 512;
    std::fill(host_->cutoff, host_->cutoff + FM_Class::kMaxWindow, static_cast<int16_t>(-5120));
    host_->cutoff[5] = 0;  // a higher cutoff stays
    st.stk[1].score = -1000;
    st.stk[1].cutoff_frame = 10;
    st.stk[2].score = -800;
    st.stk[2].cutoff_frame = 10;
    st.stk[3].score = -600;
    st.stk[3].cutoff_frame = 20;
    host_->Add_Leaf(0, 1, c.level);
    const auto ramp = [&](int t) -> int16_t {
      // The ramp alone would give frame 5 the value -3320. The higher 0 stays and does not bend
      // the ramp, so frame 6 still gets -2960.
      if (t == 5) return 0;
      if (t <= 10) return static_cast<int16_t>(-5120 + 360 * t);
      if (t <= c.last_ramp) return static_cast<int16_t>(-1520 + 40 * (t - 10));
      return c.flat;
    };
    EXPECT_EQ(host_->cutoff[0], -5120) << c.level;
    for (int t = 1; t < FM_Class::kMaxWindow; ++t) ASSERT_EQ(host_->cutoff[t], ramp(t)) << c.level << " frame " << t;
    // The fixture's own TearDown runs once more after the loop; resetting the empty host_ again
    // does nothing.
    TearDown();
  }
}

// A falling ramp lowers nothing; the flat part copies the end frame's cutoff.
TEST_F(FmList, FallingRampKeepsHigherCutoffs) {
  auto& st = FM_Host::State();
  host_->use_dynamic = 1;
  st.relative_cutoff_delta = 0;
  std::fill(host_->cutoff, host_->cutoff + FM_Class::kMaxWindow, static_cast<int16_t>(-2000));
  st.stk[1].score = -1000;
  st.stk[1].cutoff_frame = 4;
  st.stk[2].score = -4000;
  st.stk[2].cutoff_frame = 8;
  host_->Add_Leaf(0, 1, 3);
  // Level 1: +250 a frame to -1000; level 2: (-4000 + 1000) / 4 = -750 a frame.
  const int16_t want[] = {-2000, -1750, -1500, -1250, -1000, -1750, -2000, -2000, -2000};
  for (int t = 0; t <= 8; ++t) EXPECT_EQ(host_->cutoff[t], want[t]) << t;
  // The ramp would end at -4000 in frame 8, but the flat part takes the cutoff actually held
  // there, -2000.
  for (int t = 9; t < FM_Class::kMaxWindow; ++t) EXPECT_EQ(host_->cutoff[t], -2000) << t;
}

}  // namespace fmlist_result
