#include <gtest/gtest.h>

#include <vector>

#include "decoder/dc_nbest.h"
#include "nbest_fixture.h"

namespace dc_nbest_conf_test {

using nbest_fixture::kBad;
using nbest_fixture::kCab;
using nbest_fixture::kDab;
using nbest_fixture::kFab;
using nbest_fixture::NbestScope;

constexpr uint32_t kFallsBack = 0x800000;

TEST(NbestPhraseScore, WordsOfSixFramesOrLessDoNotCount) {
  struct Case {
    int32_t first_end;   // end of the phrase's first word (starts at 0)
    int32_t second_end;  // end of the second
    int expected;
  };
  // Scores 80 and 40; a phrase with under 7 frames in longer words scores 1.
  for (const Case& c : {Case{6, 12, 1}, Case{7, 13, 80}, Case{3, 10, 40}, Case{7, 14, 50}}) {
    SCOPED_TRACE(c.second_end);
    NbestScope n;
    sel* a = n.Add(n.root, kBad, c.first_end, -300);
    ASSERT_TRUE(a);
    sel* b = n.Add(a, kCab, c.second_end, -600);
    ASSERT_TRUE(b);
    a->score = 80;
    b->score = 40;
    // (least + frame-weighted mean) / 2 over the words that count.
    EXPECT_EQ(nBest.Compute_Alternates(b), c.expected);
  }
}

TEST(NbestPhraseScore, AlternativesNeverScoreAboveTheDecodedPhrase) {
  NbestScope n;
  sel* cab = n.Add(n.root, kCab, 30, -1000);
  sel* dab = n.Add(n.root, kDab, 30, -1100);
  sel* fab = n.Add(n.root, kFab, 30, -1200);
  sel* bad = n.Add(n.root, kBad, 30, -1300);
  ASSERT_TRUE(cab && dab && fab && bad);
  cab->score = 50;
  dab->score = 80;
  fab->score = 40;
  bad->score = 70;
  EXPECT_EQ(nBest.Compute_Alternates(cab), 50);
  // Lowered to the decoded score, then ordered by phrase score; equal
  // scores keep their path-score order.
  EXPECT_EQ(NbestScope::PhraseScores(), (std::vector<int>{50, 50, 40}));
  EXPECT_EQ(NbestScope::Alternatives(), (std::vector<std::vector<int>>{{kDab}, {kBad}, {kFab}}));
}

TEST(NbestConfidence, PosteriorAndScoreWeightByType) {
  struct Case {
    int type;
    int cab, dab;  // return scores
  };
  // Two paths over frames 1..30, dab 512 below cab: weights 1 and e^-2.304.
  // Type 3 adds 1.56 x gain per frame, type 4 0.586 x dm per frame (cab's
  // dm -2560).
  for (const Case& c : {Case{2, 233, 23}, Case{3, 181, -55}, Case{4, 183, 23}}) {
    SCOPED_TRACE(c.type);
    NbestScope n;
    n.stack.settings.score_type = static_cast<int16_t>(c.type);
    sel* cab = n.Add(n.root, kCab, 30, -1000, -2560);
    sel* dab = n.Add(n.root, kDab, 30, -1512);
    ASSERT_TRUE(cab && dab);
    nBest.Compute_Alternates(cab);
    EXPECT_EQ(cab->score, c.cab);
    EXPECT_EQ(dab->score, c.dab);
  }
}

TEST(NbestConfidence, EachPathIsWeighedOnce) {
  NbestScope n;
  n.stack.settings.score_type = 2;
  // Three equal words: the decoded one and its two twins, each also open.
  sel* cab = n.Add(n.root, kCab, 30, -1000);
  sel* dab = n.Add(n.root, kDab, 30, -1000);
  sel* bad = n.Add(n.root, kBad, 30, -1000);
  ASSERT_TRUE(cab && dab && bad);
  nBest.Compute_Alternates(cab);
  EXPECT_EQ(cab->score, 85);  // 256 / 3
  EXPECT_EQ(dab->score, 85);
  EXPECT_EQ(bad->score, 85);
}

TEST(NbestConfidence, TypeSixMapsToOneAndNinetyNineAtTheBounds) {
  struct Case {
    int32_t dm;
    int score;
  };
  // value 1 + 0.586 x dm / 256 / 30, x 256, mapped from 0..500 to 1..99.
  for (const Case& c : {Case{0, 51}, Case{15360, 99}, Case{-15360, 1}}) {
    SCOPED_TRACE(c.dm);
    NbestScope n;
    n.stack.settings.score_type = 6;
    sel* cab = n.Add(n.root, kCab, 30, -1000, c.dm);
    ASSERT_TRUE(cab);
    nBest.Compute_Alternates(cab);
    EXPECT_EQ(cab->score, c.score);
  }
}

TEST(NbestConfidence, MappingTruncatesAndLimits) {
  NbestScope n;
  n.stack.settings.score_type = 6;
  nBest.setupMapping();
  struct Case {
    int x, mapped;
  };
  for (const Case& c : {Case{-10, 1}, Case{0, 1}, Case{9, 1}, Case{10, 2}, Case{14, 2}, Case{250, 50},
                        Case{499, 99}, Case{500, 99}, Case{2000, 99}})
    EXPECT_EQ(nBest.mapping(c.x), c.mapped) << c.x;
  // Type 5 maps frame scores over -0.5 .. 0.5.
  n.stack.settings.score_type = 5;
  nBest.setupMapping();
  EXPECT_EQ(nBest.mapValue(0.0), 50);
  EXPECT_EQ(nBest.mapValue(-0.5), 1);
  EXPECT_EQ(nBest.mapValue(0.495), 99);
}

TEST(NbestConfidence, NoRealWordBeforeTheFirmPointMakesItUnusable) {
  NbestScope n;
  n.stack.settings.score_type = 2;
  // The phrase ends in silence straight after the firm head.
  sel* sil = n.Add(n.root, 0, 30, -900, 0, sel::kSilenceWord);
  sel* cab = n.Add(n.root, kCab, 30, -1000);
  ASSERT_TRUE(sil && cab);
  nBest.Compute_Alternates(sil);
  EXPECT_EQ(NbestScope::Alternatives(), (std::vector<std::vector<int>>{{kCab}}));
  // Recorded, never computed.
  EXPECT_EQ(cab->score, 99);
}

TEST(NbestConfidence, FallbackWordsGetNoRecord) {
  NbestScope n;
  n.stack.settings.score_type = 2;
  sel* bad = n.Add(n.root, kBad, 20, -500);
  ASSERT_TRUE(bad);
  sel* cab = n.Add(bad, kCab, 30, -1000, 0, kFallsBack);
  ASSERT_TRUE(cab);
  nBest.Compute_Alternates(cab);
  EXPECT_EQ(cab->score, 0);
  // The only path: all of bad's frames are its own.
  EXPECT_EQ(bad->score, 256);
}

TEST(NbestNormalised, TypeFiveScoresFramesOnTheFrameRange) {
  struct Case {
    int16_t const_lmprob;  // -32512: no substitute, the path gain is used
    int32_t dm;
    int word, phrase;
  };
  // cab: -1000 over 30 frames; with a substitute of 0, dm 2560 weighs 640.
  for (const Case& c : {Case{-32512, 0, 36, 36}, Case{0, 2560, 58, 58}}) {
    SCOPED_TRACE(c.const_lmprob);
    NbestScope n;
    n.stack.settings.score_type = 5;
    n.stack.settings.const_lmprob_dlik = c.const_lmprob;
    sel* cab = n.Add(n.root, kCab, 30, -1000, c.dm);
    ASSERT_TRUE(cab);
    EXPECT_EQ(nBest.Compute_Alternates(cab), c.phrase);
    EXPECT_EQ(cab->score, c.word);
  }
}

TEST(NbestNormalised, ZeroLengthFallbackWordScoresZero) {
  NbestScope n;
  n.stack.settings.score_type = 5;
  sel* bad = n.Add(n.root, kBad, 20, -500);
  ASSERT_TRUE(bad);
  sel* cab = n.Add(bad, kCab, 20, -600, 0, kFallsBack, 1);
  ASSERT_TRUE(cab);
  nBest.Compute_Alternates(cab);
  EXPECT_EQ(cab->score, 0);
}

}  // namespace dc_nbest_conf_test
