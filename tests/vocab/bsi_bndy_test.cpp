/*
 * Checks how Create_Bndy turns the tag frames of a first and a last word into the window in which
 * the builder looks for the word's start. Define writes a two-word tag map, Create_Bndy reads it
 * and passes a penalty for each frame to the fake builder, and the tests compare what the builder
 * recorded with the returned start, end and pre-silence.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bsi_fake_builder.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "foundation/message_ids.h"
#include "frontend/sig_pro.h"
#include "server/tag_map.h"
#include "vocab/bsi_direct.h"

namespace bsi_bndy_test {

using bsi_fake_builder::FakeBuilder;

// Tag frames count the utterance's labels; the builder's window lies in the
// recording, whose cepstra lead with copies of the first vector.
constexpr int kLead = SigPro::kSavedLeadFrames;

// A tag map file whose word 1 starts in s0..s2 and whose word 2 ends at
// e0..e2 after a pre-silence frame.
class BndyTest : public ::testing::Test {
 protected:
  // Word 2's end group is built around e1 as e1 - 1, e1, e1 + 1. Opening happens here, so a test
  // that defines twice must close the map in between.
  void Define(int s0, int s1, int s2, int presilence, int e1) {
    ASSERT_EQ(map_.Open_For_Update(dir_.file("utt.tag").c_str()), 0);
    ASSERT_EQ(map_.Define_Tag(1, "zork", "text", 0, 10, s0, s1, s2, 0, 20, 21, 22, 0), 0);
    ASSERT_EQ(map_.Define_Tag(2, "mork", "text", 10, 30, 20, 21, 22, presilence, e1 - 1, e1, e1 + 1, 0), 0);
  }
  fixtures::TempDir dir_;
  TagMap map_;
  FakeBuilder builder_;
};

TEST_F(BndyTest, PenaltyCurveFallsToMinus2560AtBothEnds) {
  Define(10, 14, 16, 25, 40);
  int start = -1;
  short end = -1;
  short pre = -1;
  ASSERT_EQ(Create_Bndy(&map_, "utt.cep", 1, 2, &start, &end, &pre, &builder_), 0);
  // The likely start scores 0 and each side is a straight line: four frames from 10 to 14 give
  // steps of 2560 / 4 = 640, two frames from 14 to 16 steps of 1280.
  EXPECT_EQ(builder_.boundary_scores, (std::vector<short>{-2560, -1920, -1280, -640, 0, -1280, -2560}));
  EXPECT_EQ(builder_.boundary_start, 10 + kLead);
  EXPECT_EQ(builder_.boundary_likely, 14 + kLead);
  EXPECT_EQ(start, 10 + kLead);
  // End and pre-silence count from the window's start, 40 - 10 and 25 - 10, so the lead frames
  // cancel out.
  EXPECT_EQ(end, 30);
  EXPECT_EQ(pre, 15);
}

// Neither side has any length, so there is no slope to work out.
TEST_F(BndyTest, WindowOfOneFrameHoldsOnlyTheLikelyStart) {
  Define(7, 7, 7, 9, 12);
  int start = -1;
  short end = -1;
  short pre = -1;
  ASSERT_EQ(Create_Bndy(&map_, "utt.cep", 1, 2, &start, &end, &pre, &builder_), 0);
  EXPECT_EQ(builder_.boundary_scores, std::vector<short>{0});
}

// The window runs from s1 - 49 to s1 + 50, shifted to stay within s0 to s2. For s1 = 10 it would
// begin at -39 and is moved to 0 to 99.
TEST_F(BndyTest, WideWindowIsLimitedTo100FramesAroundTheLikelyStart) {
  struct Row {
    int s0, s1, s2;
    int lo, hi;
  } rows[] = {
      {0, 150, 300, 101, 200},  // centred on s1
      {0, 10, 300, 0, 99},      // held at the window's start
      {0, 295, 300, 201, 300},  // held at the window's end
      {0, 50, 100, 1, 100},     // 101 frames
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.s0 << " " << r.s1 << " " << r.s2);
    map_.Close_File();
    Define(r.s0, r.s1, r.s2, 310, 320);
    int start = -1;
    short end = -1;
    short pre = -1;
    ASSERT_EQ(Create_Bndy(&map_, "utt.cep", 1, 2, &start, &end, &pre, &builder_), 0);
    ASSERT_EQ(builder_.boundary_scores.size(), 100u);
    EXPECT_EQ(builder_.boundary_start, r.lo + kLead);
    EXPECT_EQ(start, r.lo + kLead);
    EXPECT_EQ(builder_.boundary_scores[static_cast<std::size_t>(r.s1 - r.lo)], 0);
    if (r.s1 > r.lo) {
      EXPECT_EQ(builder_.boundary_scores.front(), -2560);
    }
    if (r.s1 < r.hi) {
      EXPECT_EQ(builder_.boundary_scores.back(), -2560);
    }
    // Counted from the trimmed start: 320 - 101 = 219 in the first row.
    EXPECT_EQ(end, static_cast<short>(320 - r.lo));
  }
}

TEST_F(BndyTest, MissingTagsOrRecordingAreReported) {
  Define(10, 14, 16, 25, 40);
  struct Row {
    const char* what;
    int first, last;
    const char* recording;
  } rows[] = {
      {"first word missing", 5, 2, "utt.cep"},
      {"last word missing", 1, 7, "utt.cep"},
      {"no recording", 1, 2, nullptr},
      {"empty recording", 1, 2, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fixtures::LogCapture cap;
    int start = -1;
    short end = -1;
    short pre = -1;
    EXPECT_EQ(Create_Bndy(&map_, r.recording, r.first, r.last, &start, &end, &pre, &builder_), 1);
    EXPECT_EQ(fixtures::Count(cap, KDZAE0064W), 1);
    // The builder must not have received a partial window.
    EXPECT_TRUE(builder_.boundary_scores.empty());
  }
}

TEST_F(BndyTest, UnorderedStartGroupIsRefused) {
  Define(16, 14, 10, 25, 40);
  fixtures::LogCapture cap;
  int start = -1;
  short end = -1;
  short pre = -1;
  EXPECT_EQ(Create_Bndy(&map_, "utt.cep", 1, 2, &start, &end, &pre, &builder_), 1);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0064W), 1);
}

}  // namespace bsi_bndy_test
