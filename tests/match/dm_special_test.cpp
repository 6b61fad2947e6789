/*
 * Runs the real dm engine over silence, mumbles and trailing silence. Most tests write ranked
 * label frames, submit a selection or an array, call getResults and then read the static res and
 * match records the run left behind. Two go around the queue: one steps the silence machine by
 * hand, the other calls getSilence. Build comes first because it sets up engine_, and cutoffs and
 * scales are changed on the engine after it.
 */
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "dm_test_util.h"
#include "match/dm.h"
#include "match/dm_buffers.h"

namespace dm_special_test {

using dm_test::DmTranslator;

class SpecialTest : public dm_test::EngineFixture {
 protected:
  // Frames that rank the silence alloarcs first, second and third.
  void WriteSilence(int frames) {
    std::vector<int16_t> rows;
    for (int f = 0; f < frames; ++f) rows.insert(rows.end(), {3, 4, 5, 0, 0});
    std::vector<uint32_t> energies(static_cast<size_t>(frames), 10);
    ASSERT_EQ(buffer_.writeLabels(rows.data(), frames, 0, energies.data()), frames);
  }
};

// The count of silent frames reaches 1 at frame 4 and must exceed the buffer, so the first firing
// is at buffer + 4: with 15, frame 19 brings the count to 16.
TEST_F(SpecialTest, SilenceMachineWaitsForFourFramesAndTheBuffer) {
  // Every output is high from the first frame on: the exit rises at once,
  // but the smoothed change counts from frame 4, and firing needs more
  // than the buffer's silent frames.
  struct Case {
    int buffer;
    int firstFire;
  } cases[] = {{15, 19}, {3, 7}, {0, 4}};
  Build();
  for (const Case& c : cases) {
    WriteSilence(30);
    ASSERT_EQ(engine_->getLabels(0, 400, 1, 1), 0);
    bndy b = At(0);
    engine_->initMatch(&b, 0);
    engine_->silenceBuffer = c.buffer;
    auto& out = dm_buffers::Get().outputProbs;
    std::fill(out.begin(), out.end(), int16_t{900});
    // With every index at 0, each lookup lands on the same output of 900, whatever labels were
    // written.
    std::fill(dm_buffers::Get().probIndex.begin(), dm_buffers::Get().probIndex.end(), uint8_t{0});
    int first = 0;
    for (int t = 1; t <= 30; ++t) {
      const int fired = engine_->runSilenceMachine(t);
      if (fired && first == 0) first = t;
      if (first != 0) {
        EXPECT_EQ(fired, 1) << t;
      }
    }
    EXPECT_EQ(first, c.firstFire) << c.buffer;
  }
}

// The cutoffs are set out of reach, so the silence machine is what can end the record before the
// labels run out. It does so when after_firmup is set before the match.
TEST_F(SpecialTest, SilenceMachineEndsRecordsWhileWatched) {
  Build();
  engine_->implicitXX = 0;
  engine_->matchCutoff = 1 << 28;
  engine_->relativeFactor = 1 << 28;
  engine_->tailScale = 1000;
  struct Case {
    bool watch;
    int status;
  } cases[] = {{true, dmResStruct::SILENCE}, {false, dmResStruct::END}};
  for (const Case& c : cases) {
    buffer_.startUtterance();
    decoder_.after_firmup = c.watch;
    WriteSilence(60);
    forms_.Add(1, DmTranslator::Arcs("a"));
    const int ids[] = {1};
    engine_->submitArray(1, ids, &forms_);
    bndy b = At(0);
    dmResultsStem* out = nullptr;
    const int rc = engine_->getResults(&b, out, 0);
    if (c.watch) {
      ASSERT_EQ(rc, 1);
      EXPECT_EQ(out[0].res->status, c.status);
      EXPECT_GT(dm::match[0].lastTime, 3);
    } else {
      // Open burst, nothing stops the record: it waits for labels.
      EXPECT_EQ(rc, detailedMatch::kINCOMP);
      engine_->resetMatch();
    }
  }
}

// The baseform INT_MAX sent through submitBaseform gives a record without arcs. The word fills 2 *
// 3 * 30 = 180 frames, so the stop at index 100, the 101st frame, is not caused by the end of the
// labels.
TEST_F(SpecialTest, BananaRecordIsDoneAtFrame101) {
  Build();
  WriteWord("ab", 30);
  buffer_.stopUtterance();
  sel s = Selection(INT_MAX, 1, 0, 0, 0);
  ASSERT_EQ(engine_->submitBaseform(&s, 0, &forms_), 0);
  bndy b = At(0);
  dmResultsStem* out = nullptr;
  ASSERT_EQ(engine_->getResults(&b, out, 0), 1);
  EXPECT_EQ(out[0].res->status, dmResStruct::DONE);
  EXPECT_EQ(dm::match[0].lastTime, 100);
  EXPECT_EQ(dm::match[0].nArcs, 0);
  EXPECT_LE(dm::match[0].preSilenceFrame, 100);
}

TEST_F(SpecialTest, MumbleInSilenceStopsAtTheBoundary) {
  Build();
  WriteSilence(40);
  buffer_.stopUtterance();
  int16_t* start = nullptr;
  int count = 0;
  ASSERT_EQ(buffer_.readLabels(400, 1, 1, 0, &start, &count), labelBuffer::kReadEnd);
  sel s = Selection(INT_MAX, 1, 0, 0, 0);
  engine_->submitMumble(&s);
  bndy b = At(0);
  dmResultsStem* out = nullptr;
  ASSERT_EQ(engine_->getResults(&b, out, 0), 1);
  EXPECT_EQ(out[0].selection, &s);
  EXPECT_EQ(out[0].res->status, dmResStruct::SILENCE);
  // The label window still starts where the direct readLabels call found it, so the mumble used up
  // no frames of the silence.
  EXPECT_EQ(detailedMatch::labels, start);
  EXPECT_EQ(dm::mumbling, 0);
  EXPECT_EQ(detailedMatch::dmState, 0);
}

// Garbage, a pause of a dictating speaker's length (shorter than two runs
// of the silence model), more speech: the mumble ends in the pause and
// leaves the speech after it to the search.
TEST_F(SpecialTest, MumbleEndsAtADictationPause) {
  Build();
  WriteWord("ab", 5);  // frames 0 .. 29
  WriteSilence(22);     // 30 .. 51
  WriteWord("ab", 5);   // 52 .. 81
  buffer_.stopUtterance();
  sel s = Selection(INT_MAX, 1, 0, 0, 0);
  engine_->submitMumble(&s);
  bndy b = At(0);
  dmResultsStem* out = nullptr;
  ASSERT_EQ(engine_->getResults(&b, out, 0), 1);
  const dmResStruct* r = out[0].res;
  EXPECT_EQ(r->status, dmResStruct::SILENCE);
  // The pause covers frames 30 to 30 + 22 - 1 = 51, and an end at any of them will do. An end near
  // 81 would mean that the mumble had run through the second stretch of speech.
  EXPECT_GE(r->bestEnd, 30);
  EXPECT_LE(r->bestEnd, 51);
  EXPECT_EQ(dm::mumbling, 0);
  EXPECT_EQ(detailedMatch::dmState, 0);
}

// The 3 * 5 = 15 frames hold no silence. In a closed burst the mumble ends at the last one, index
// 14, with a profile of one entry; in an open burst it stays pending in dmState 2 until more
// labels come or resetMatch drops it.
TEST_F(SpecialTest, ShortMumbleAtBurstEndReachesTheLastFrame) {
  struct Case {
    bool close;
    int code;
  } cases[] = {{true, 1}, {false, detailedMatch::kNEED}};
  Build();
  for (const Case& c : cases) {
    buffer_.startUtterance();
    WriteWord("c", 5);
    if (c.close) buffer_.stopUtterance();
    sel s = Selection(INT_MAX, 1, 0, 0, 0);
    engine_->submitMumble(&s);
    bndy b = At(0);
    dmResultsStem* out = nullptr;
    ASSERT_EQ(engine_->getResults(&b, out, 0), c.code);
    if (!c.close) {
      EXPECT_EQ(detailedMatch::dmState, 2);
      engine_->resetMatch();
      continue;
    }
    const dmResStruct* r = out[0].res;
    EXPECT_EQ(r->status, dmResStruct::SILENCE);
    EXPECT_EQ(r->bestEnd, 14);
    EXPECT_EQ(r->firstEnd, 14);
    EXPECT_EQ(r->wordEnd, 14);
    EXPECT_EQ(r->score, 0);
    ASSERT_EQ(r->profileLen, 1);
    EXPECT_EQ(r->profile[0], 0);
  }
}

TEST_F(SpecialTest, WordEndStopsBeforeTrailingSilence) {
  // With the trailing silence on every baseform the word proper ends
  // where the speech does, not at its first frame.
  Build();
  WriteWord("ab", 4);
  WriteSilence(20);
  buffer_.stopUtterance();
  // X has the silence alloarcs, which fit frames 24 to 43, while "ab" takes 0 to 23; so bestEnd
  // moves past 23 and wordEnd stays near it.
  forms_.Add(1, DmTranslator::Arcs("abX"));
  const int ids[] = {1};
  engine_->submitArray(1, ids, &forms_);
  bndy b = At(0);
  dmResultsStem* out = nullptr;
  ASSERT_EQ(engine_->getResults(&b, out, 0), 1);
  const dmResStruct* r = out[0].res;
  EXPECT_NEAR(r->wordEnd, 23, 2);
  EXPECT_LE(r->wordEnd, r->bestEnd);
  EXPECT_GT(r->bestEnd, 23);
}

// getSilence needs no submission and puts its result in record 0. It runs through all 40 frames
// under silenceCutoff and leaves after_firmup cleared, so a caller that still wants the watch must
// set it again.
TEST_F(SpecialTest, SilenceMatchScoresTheSilencePhone) {
  Build();
  decoder_.after_firmup = true;
  WriteSilence(40);
  buffer_.stopUtterance();
  bndy b = At(0);
  dmResStruct* out = nullptr;
  ASSERT_EQ(engine_->getSilence(&b, out), 0);
  EXPECT_EQ(out, &detailedMatch::res[0]);
  EXPECT_EQ(out->status, dmResStruct::SILENCE);
  EXPECT_EQ(dm::match[0].cutoff, engine_->silenceCutoff);
  EXPECT_EQ(dm::match[0].lastTime, 39);
  EXPECT_FALSE(decoder_.after_firmup);
  EXPECT_GE(out->bestEnd, 3);
}

}  // namespace dm_special_test
