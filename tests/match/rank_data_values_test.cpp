/*
 * Checks the numbers that RankData holds after a successful Init: tails and their scores,
 * transition pairs and the two floor probabilities. Each test writes chosen values through
 * RankModel, runs Init and compares the results with values worked out by hand. The fixture at the
 * end fills the tail table with distinct values, so that each lookup result shows which cell was
 * read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acoustic_fixture/rank_files.h"
#include "fake_translator.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "match/rank_data.h"
#include "rank_model.h"

namespace rank_values_test {

using acoustic_fixture::RankProbBytes;
using acoustic_fixture::RankTailBytes;
using acoustic_fixture::TransProbBytes;
using match_test::FakeTranslator;
using match_test::RankModel;

// The file holds inverse tails: 0 stays 0, others turn into reciprocals,
// and only positive tails score.
TEST(RankDataValues, TailFileValuesBecomeReciprocalsAndScores) {
  RankModel m(1, 5);
  m.tail = RankTailBytes({{0.0f, -2.0f}, {0.5f, 0.125f}});
  auto r = m.Open();
  ASSERT_NE(r, nullptr);
  FakeTranslator t(2, 1);
  RankData rd;
  ASSERT_EQ(rd.Init(&t, r.get()), 0);
  // 1 / 0.5 = 2 and 1 / 0.125 = 8, exact in binary, so plain equality works. The scores are
  // logarithmic: 8 is 2 cubed and 231 is 3 * 77. The negative tail keeps its sign in the table but
  // scores 0.
  const float tails[] = {0.0f, -0.5f, 2.0f, 8.0f};
  const int16_t scores[] = {0, 0, 77, 231};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rd.tail_table()[i], tails[i]) << i;
    EXPECT_EQ(rd.tail_scores()[i], scores[i]) << i;
  }
}

TEST(RankDataValues, ThreeColumnTransitionsAreNormalised) {
  RankModel m(3, 5);
  // A row of three is divided by its sum, with the second value as self and the other two added up
  // as forward: {2, 1, 1} sums to 4 and gives 1/4 and (2 + 1)/4. The row of two comes through
  // unchanged.
  m.trans = TransProbBytes({{1.0f, 2.0f, 1.0f}, {0.25f, 0.75f}, {2.0f, 1.0f, 1.0f}});
  auto r = m.Open();
  ASSERT_NE(r, nullptr);
  FakeTranslator t(2, 3);
  RankData rd;
  ASSERT_EQ(rd.Init(&t, r.get()), 0);
  const RankData::TransPair want[] = {{0.5f, 0.5f}, {0.25f, 0.75f}, {0.25f, 0.75f}};
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(rd.trans[a].self, want[a].self) << a;
    EXPECT_EQ(rd.trans[a].forward, want[a].forward) << a;
  }
}

// List of 5: 0.5 .. 0.03125; stored positions 5, 6 (read) and 7 (not).
TEST(RankDataValues, FloorsComeFromTheListOrTheLaterPositions) {
  const std::vector<float> values = {0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f, 0.01f, 0.02f, 0.03f};
  struct Case {
    const char* fm;
    const char* dm;
    float min_fm;
    float min_dm;
    bool package;
  } cases[] = {
      {"5", "6", 0.01f, 0.02f, false}, {"2", "6", 0.125f, 0.02f, false},
      {"0", "4", 0.5f, 0.03125f, false}, {"6", "6", 0.02f, 0.02f, false},
      {"5", "6", 0.01f, 0.02f, true},  {"1", "7", 0.25f, 0.03f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fm) + " " + c.dm + (c.package ? " package" : ""));
    RankModel m(2, 5);
    m.prob = RankProbBytes(values);
    if (c.package) {
      // The same bytes as a package entry allow one position more: floor 7 finds 0.03 here, while
      // the plain file form refuses it.
      m.package = {{"rnk", m.prob}};
      m.Set("Rank_Prob_File", "model.pkg[rnk]");
    }
    m.Set("Min_Position_FM", c.fm);
    m.Set("Min_Position_DM", c.dm);
    auto r = m.Open();
    ASSERT_NE(r, nullptr);
    FakeTranslator t(2, 2);
    RankData rd;
    ASSERT_EQ(rd.Init(&t, r.get()), 0);
    EXPECT_EQ(rd.min_prob_fm, c.min_fm);
    EXPECT_EQ(rd.min_prob_dm, c.min_dm);
  }
}

TEST(RankDataValues, MoreRowsThanTheListAreTraced) {
  struct Case {
    int rows;
    bool traced;
  } cases[] = {{5, false}, {6, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    RankModel m(2, 5);
    m.prob = RankProbBytes({0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f, 0.01f}, c.rows);
    // Floors inside the list of 5 keep Init from refusing files as short as these.
    m.Set("Min_Position_FM", "1");
    m.Set("Min_Position_DM", "4");
    auto r = m.Open();
    ASSERT_NE(r, nullptr);
    fixtures::TraceLevels levels;
    levels.Set(Logfile::ENG, 2);
    fixtures::LogCapture cap;
    FakeTranslator t(2, 2);
    RankData rd;
    ASSERT_EQ(rd.Init(&t, r.get()), 0);
    EXPECT_EQ(fixtures::Traced(cap, "RankData::ReadRankProbs: num_rows (6) != num_probs (5)"), c.traced)
        << fixtures::Dump(cap);
    // Surplus rows show up in the trace alone; they must not raise a message with an id.
    EXPECT_EQ(fixtures::Identified(cap), 0u);
    EXPECT_EQ(rd.min_prob_dm, 0.03125f);
  }
}

// Arcs 0..2, alloarcs 0..4 of arcs 0, 0, 1, 2, 2; tail file value at index
// i is i + 1, so the table holds 1 / (i + 1).
class RankDataTails : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::vector<float>> rows(4, std::vector<float>(4));
    for (int i = 0; i < 16; ++i) rows[i / 4][i % 4] = static_cast<float>(i + 1);
    m_.tail = RankTailBytes(rows);
    // Two labels per frame, so every second label in the arrays below is a frame's top label and
    // the 9s between them must be ignored.
    m_.Set("Arcs_Per_Frame", "2");
    r_ = m_.Open();
    ASSERT_NE(r_, nullptr);
    ASSERT_EQ(rd_.Init(&t_, r_.get()), 0);
  }
  // Members are destroyed in reverse order, so rd_ goes before the translator and resolver it was
  // given, and the model directory goes last.
  RankModel m_{3, 5};
  std::unique_ptr<Resolve> r_;
  FakeTranslator t_{2, 3, {0, 0, 1, 2, 2}};
  RankData rd_;
};

TEST_F(RankDataTails, ArcTailsFollowTheTopLabels) {
  // Top labels 1, 3, 7 (unknown), -1 (unknown), 4: arcs 0, 2, none, none, 2.
  const int16_t labels[] = {1, 9, 3, 9, 7, 9, -1, 9, 4, 9};
  // The cell is (previous arc + 1) * 4 + (current arc + 1), with "no arc" counting as -1. The
  // second frame goes from arc 0 to arc 2: 1 * 4 + 3 = 7. After the unknown label 7, the next
  // frame starts from row 0 again.
  const int expected[] = {0 * 4 + 1, 1 * 4 + 3, 3 * 4 + 0, 0, 0 * 4 + 3};
  int16_t scores[5] = {};
  float tails[5] = {};
  ASSERT_EQ(rd_.GetArcTails(-1, labels, 5, scores), 0);
  ASSERT_EQ(rd_.GetArcTails(-1, labels, 5, tails), 0);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(tails[k], 1.0f / static_cast<float>(expected[k] + 1)) << k;
    EXPECT_EQ(scores[k], ProbabilityScore(1.0f / static_cast<float>(expected[k] + 1))) << k;
  }
  // The previous arc picks the first frame's row.
  ASSERT_EQ(rd_.GetArcTails(1, labels, 1, tails), 0);
  EXPECT_EQ(tails[0], 1.0f / (2 * 4 + 1 + 1));
}

TEST_F(RankDataTails, TailListWalksTableIndicesAsTheyStand) {
  const int16_t indices[] = {2, 3, 0};
  float out[3] = {};
  ASSERT_EQ(rd_.GetTailList(1, 3, indices, out), 0);
  // Nothing is added to the indices here: each one is the column of its own step and the row of
  // the next, starting from row 1.
  const int expected[] = {1 * 4 + 2, 2 * 4 + 3, 3 * 4 + 0};
  for (int k = 0; k < 3; ++k) EXPECT_EQ(out[k], 1.0f / static_cast<float>(expected[k] + 1)) << k;
}

}  // namespace rank_values_test
