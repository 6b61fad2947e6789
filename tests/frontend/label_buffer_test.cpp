/*
 * Checks labelBuffer through its whole life: sizing and growth of the ring, writing speech and
 * silence, reading, alarms, release and the trace. Frame times count silence too, but only labels
 * take ring space, so times and ring positions drift apart after each pause. Stored frames form
 * bursts, split by silence or a change of mode, and most lookups work burst by burst. Work needs
 * initBuffer and then startUtterance. The Write helper stores labels that LabelsAre can recompute
 * from the frame time alone, so a misplaced frame shows up as a mismatch.
 */
#include "frontend/label_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"
#include "label_buffer_test_util.h"

namespace {

using lbtest::LabelsAre;
using lbtest::Write;

constexpr int kRanks = 3;

// Capacity is buffers times length plus one, held between 800 and 65136. Below 3000 the ring gets
// it all at once and the step is 0; from there on it starts near 2000 and whole steps lead exactly
// to the capacity. For 1 x 7002 that is 7003 = 2003 + 4 * 1250, the initial size taking up the
// remainder; for 1 x 3499 a single step does it, 2000 + 1500.
TEST(LabelBufferSizing, CapacityAndGrowthSteps) {
  const struct {
    int buffers, length;
    int capacity, initial, step;
  } cases[] = {
      {1, 500, 800, 800, 0},          {0, 0, 800, 800, 0},
      {-3, 500, 800, 800, 0},         {1, 799, 800, 800, 0},
      {1, 2998, 2999, 2999, 0},       {1, 2999, 3000, 2000, 1000},
      {1, 3499, 3500, 2000, 1500},    {12, 500, 6001, 2001, 1000},
      {1, 7002, 7003, 2003, 1250},    {1, 65135, 65136, 2000, 15784},
      {1, 65136, 65136, 2000, 15784}, {2, 50000, 65136, 2000, 15784},
  };
  for (const auto& c : cases) {
    labelBuffer lb;
    ASSERT_EQ(lb.initBuffer(c.buffers, c.length, kRanks), 0);
    EXPECT_EQ(lb.capacity(), c.capacity) << c.buffers << " x " << c.length;
    EXPECT_EQ(lb.initialRingSize(), c.initial) << c.buffers << " x " << c.length;
    EXPECT_EQ(lb.growthStep(), c.step) << c.buffers << " x " << c.length;
    EXPECT_EQ(lb.numRanks(), kRanks);
  }
}

TEST(LabelBufferSizing, OversizedCapacityIsCutWithATrace) {
  lbtest::TraceLevels levels;
  levels.Set(Logfile::ENG, 1);
  fixtures::LogCapture cap;
  labelBuffer lb;
  ASSERT_EQ(lb.initBuffer(2, 50000, kRanks), 0);
  EXPECT_EQ(lb.capacity(), labelBuffer::kMaxCapacity);
  EXPECT_TRUE(fixtures::Traced(cap, "labelBuffer:initBuffer - 100001 frames cut to 65136"));
  // The last position in use still fits the 16-bit ring positions.
  EXPECT_LT(lb.capacity() + labelBuffer::kSlack, 65536);
}

TEST(LabelBufferSizing, RingGrowsStepByStepWhileNothingIsReleased) {
  // A ring holds one frame less than its size. With 12 x 500 the first four writes fill 2001
  // positions with 2000 frames, so the fifth forces 3001; the twelfth reaches 6000 frames and the
  // thirteenth stores nothing. With 1 x 3499 the fourth write already grows the ring, since 2000
  // positions hold only 1999 frames.
  const struct {
    int buffers, length;
    std::vector<int> sizes;  // ring size after each 500-frame write
    int held;                // frames held once full
  } cases[] = {
      {1, 500, {800, 800}, 799},
      {12, 500, {2001, 2001, 2001, 2001, 3001, 3001, 4001, 4001, 5001, 5001, 6001, 6001, 6001},
       6000},
      {1, 3499, {2000, 2000, 2000, 3500, 3500, 3500, 3500, 3500}, 3499},
  };
  for (const auto& c : cases) {
    labelBuffer lb;
    ASSERT_EQ(lb.initBuffer(c.buffers, c.length, kRanks), 0);
    lb.startUtterance();
    std::vector<int> sizes;
    int written = 0;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      // Write returns the frames really stored, so the sum stays right when the last writes are
      // cut short, as with 500 + 299 = 799.
      written += Write(lb, 500);
      sizes.push_back(lb.ringSize());
    }
    EXPECT_EQ(sizes, c.sizes) << lb.capacity();
    EXPECT_EQ(written, c.held) << lb.capacity();
    EXPECT_EQ(lb.numUsed(), c.held);
    EXPECT_EQ(lb.numFree(), 0);
    int16_t* p = nullptr;
    int count = 0;
    ASSERT_EQ(lb.readLabels(100000, 1, 1, 0, &p, &count), labelBuffer::kRead);
    EXPECT_GE(count, 400);
    EXPECT_TRUE(LabelsAre(p, count, 0, kRanks));
  }
}

TEST(LabelBufferSizing, OneLargeWriteGrowsUntilItFits) {
  lbtest::TraceLevels levels;
  levels.Set(Logfile::SIG, 1);
  fixtures::LogCapture cap;
  labelBuffer lb;
  ASSERT_EQ(lb.initBuffer(12, 500, kRanks), 0);
  lb.startUtterance();
  // A ring of 4001 would hold only 4000 frames, so 5001 is the first size that takes all 4500.
  EXPECT_EQ(Write(lb, 4500), 4500);
  EXPECT_EQ(lb.ringSize(), 5001);
  EXPECT_TRUE(fixtures::Traced(cap, "labelBuffer:writeLabels - expand to 3001 .. 3001 empty"));
  EXPECT_TRUE(fixtures::Traced(cap, "labelBuffer:writeLabels - expand to 5001 .. 5001 empty"));
  EXPECT_FALSE(fixtures::Traced(cap, "buffer full"));

  // A new utterance shrinks the ring back to its initial size, so this write has to grow it again,
  // up to the full capacity.
  lb.startUtterance();
  EXPECT_EQ(lb.ringSize(), 2001);
  EXPECT_EQ(Write(lb, 7000), 6000);
  EXPECT_EQ(lb.ringSize(), 6001);
  EXPECT_TRUE(fixtures::Traced(cap, "labelBuffer:writeLabels - buffer full!"));
  // The first frame, one beyond the initial ring size and the last one held show that growing kept
  // the contents in place.
  for (int t : {0, 2500, 5999}) {
    int16_t* p = nullptr;
    int count = 0;
    ASSERT_LE(lb.readLabels(10, 1, 1, t, &p, &count), labelBuffer::kReadEnd) << t;
    EXPECT_TRUE(LabelsAre(p, 1, t, kRanks)) << t;
  }
}

// Uses a ring of 800 that never grows, so no growth step can disturb the positions and counts
// checked in these tests.
class LabelBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(lb_.initBuffer(1, 500, kRanks), 0);
    lb_.startUtterance();
  }
  // Resets both outputs before the call, so a count_ still at -1 shows that readLabels left it
  // alone.
  int Read(int t, int most = 100, int fewest = 1, int at_end = 1) {
    p_ = nullptr;
    count_ = -1;
    return lb_.readLabels(most, fewest, at_end, t, &p_, &count_);
  }

  labelBuffer lb_;
  int16_t* p_ = nullptr;
  int count_ = -1;
};

TEST_F(LabelBufferTest, SilenceSplitsBursts) {
  Write(lb_, 10);
  lb_.writeSilence(5);
  Write(lb_, 10);
  EXPECT_EQ(lb_.numFrames(), 25);
  EXPECT_EQ(lb_.numSpeechFrames(), 20);
  EXPECT_EQ(lb_.numUsed(), 20);

  EXPECT_EQ(Read(0), labelBuffer::kReadEnd);  // closed by the silence
  EXPECT_EQ(count_, 10);
  EXPECT_TRUE(LabelsAre(p_, 10, 0, kRanks));
  // The newest burst has no silence after it and may still grow, so reading to its end gives kRead
  // and not kReadEnd.
  EXPECT_EQ(Read(15), labelBuffer::kRead);
  EXPECT_EQ(count_, 10);
  EXPECT_TRUE(LabelsAre(p_, 10, 15, kRanks));
  // Silence frames are not stored: the second burst follows at once.
  EXPECT_EQ(p_, lb_.labelRing() + 10 * kRanks);
  for (int t : {10, 12, 14}) EXPECT_EQ(Read(t), labelBuffer::kNoLabels) << t;

  // A skip goes to the start of the next burst, from inside a burst as well as from the silence
  // after it. In the last burst there is no next one, so it goes to the frame count, 25.
  const struct {
    int from, to, result;
  } skips[] = {{3, 15, 0}, {12, 15, 0}, {15, 25, 0}, {24, 25, 0}};
  for (const auto& s : skips) {
    int t = s.from;
    EXPECT_EQ(lb_.skipLabels(&t), s.result) << s.from;
    EXPECT_EQ(t, s.to) << s.from;
  }
  lb_.stopUtterance();
  int t = 20;
  // Once the utterance has ended, running out of bursts is final and the result is 1; the same
  // skip gave 0 while recording.
  EXPECT_EQ(lb_.skipLabels(&t), 1);
  EXPECT_EQ(t, 25);
}

TEST_F(LabelBufferTest, ModeChangeStartsABurstRightAfterTheOldOne) {
  Write(lb_, 10, 0);
  Write(lb_, 5, 1);
  Write(lb_, 10, 0);
  // Frames 10 to 14 are stored, but in mode 1, and a read in an utterance of mode 0 treats them
  // like silence.
  EXPECT_EQ(Read(12), labelBuffer::kNoLabels);
  EXPECT_EQ(Read(0), labelBuffer::kRead);  // not closed: no silence came
  EXPECT_EQ(count_, 10);
  EXPECT_TRUE(LabelsAre(p_, 10, 0, kRanks));
  EXPECT_EQ(Read(15), labelBuffer::kRead);
  // No silence was written, so ring position and frame time are equal, and the mode 1 run takes up
  // its five positions.
  EXPECT_EQ(p_, lb_.labelRing() + 15 * kRanks);
  EXPECT_TRUE(LabelsAre(p_, 10, 15, kRanks));
  // Unlike a read, a skip stops at a burst of another mode: 3 goes to 10, where mode 1 starts, and
  // only the next skip reaches 15.
  int t = 3;
  lb_.skipLabels(&t);
  EXPECT_EQ(t, 10);
  lb_.skipLabels(&t);
  EXPECT_EQ(t, 15);
  EXPECT_EQ(lb_.inLastSilence(24), 0);
  EXPECT_EQ(lb_.inLastSilence(25), 1);
}

// The first speech of an utterance: labels of another mode and silence
// before it are none, and the next utterance starts without it.
TEST_F(LabelBufferTest, FirstSpeechFrameIsTheFirstFrameOfModeZero) {
  EXPECT_EQ(lb_.firstSpeechFrame(), -1);
  lb_.writeSilence(30);
  Write(lb_, 5, 1);
  EXPECT_EQ(lb_.firstSpeechFrame(), -1);
  Write(lb_, 10, 0);
  // 30 frames of silence and 5 of mode 1 come first, so speech starts at 35; the later burst must
  // not move it.
  EXPECT_EQ(lb_.firstSpeechFrame(), 35);
  lb_.writeSilence(20);
  Write(lb_, 10, 0);
  EXPECT_EQ(lb_.firstSpeechFrame(), 35);
  lb_.stopUtterance();
  lb_.startUtterance();
  EXPECT_EQ(lb_.firstSpeechFrame(), -1);
  Write(lb_, 3, 0);
  EXPECT_EQ(lb_.firstSpeechFrame(), 0);
}

// Where labels resume after a pause: silence, a run of another mode and
// an empty start are passed over; a released time and a pause with no
// speech after it yet have none.
TEST_F(LabelBufferTest, NextLabelledFrameSkipsSilenceAndOtherModes) {
  lb_.writeSilence(40);  // a pause before the first word
  Write(lb_, 10, 0);     // 40 .. 49
  lb_.writeSilence(60);
  Write(lb_, 5, 1);   // 110 .. 114
  Write(lb_, 10, 0);  // 115 .. 124
  lb_.writeSilence(8);
  // A labelled time is its own answer. From 50 the search passes the silence and the mode 1 run at
  // 110 and lands on 115. From 125 on only silence follows, hence -1.
  const struct {
    int t, next;
  } cases[] = {{0, 40},    {39, 40},   {40, 40},   {49, 49},  {50, 115}, {109, 115},
               {112, 115}, {115, 115}, {124, 124}, {125, -1}, {500, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(lb_.nextLabelledFrame(c.t), c.next) << c.t;
    if (c.next < 0) continue;
    // Labels are there to read from it.
    EXPECT_NE(Read(c.next), labelBuffer::kNoLabels) << c.t;
    EXPECT_TRUE(LabelsAre(p_, 1, c.next, kRanks)) << c.t;
  }
  Write(lb_, 3, 0);  // 133 .. 135: speech after the pause
  EXPECT_EQ(lb_.nextLabelledFrame(125), 133);
  // The release cuts through the burst 40 to 49, so 44 has no answer any more while 45 is now the
  // first held frame.
  lb_.freeLabels(45);
  EXPECT_EQ(lb_.nextLabelledFrame(44), -1);
  EXPECT_EQ(lb_.nextLabelledFrame(45), 45);
}

TEST_F(LabelBufferTest, ReadResultsAndTheAlarm) {
  enum After { kNothing, kSilence, kStop };
  // A read that hands out labels clears the alarm. One that has to wait for more frames sets it to
  // t + fewest - 1, the last frame it needs: 8 + 5 - 1 = 12. Where no further frame can help,
  // because the burst is closed or the utterance has ended, the 40 set beforehand stays. at_end
  // replaces fewest as the minimum at the end of a closed burst: the 3 frames left at 7 pass with
  // 3 but not with 5.
  const struct {
    const char* name;
    After after;
    int t, most, fewest, at_end;
    int result, count, alarm;
  } cases[] = {
      {"more than asked", kNothing, 2, 5, 1, 1, 0, 5, 0},
      {"enough in a growing burst", kNothing, 2, 20, 5, 1, 0, 8, 0},
      {"at the frame count", kNothing, 10, 5, 1, 1, 3, -1, 10},
      {"too few in a growing burst", kNothing, 8, 20, 5, 1, 3, -1, 12},
      {"beyond the end while recording", kNothing, 12, 20, 3, 1, 4, -1, 14},
      {"beyond the end after the end", kStop, 12, 20, 3, 1, 4, -1, 40},
      {"closed, too few at the end", kSilence, 7, 10, 1, 5, 4, -1, 40},
      {"closed, enough at the end", kSilence, 7, 10, 1, 3, 1, 3, 0},
      {"closed, more than asked", kSilence, 2, 3, 1, 9, 0, 3, 0},
      {"in the silence while recording", kSilence, 12, 10, 1, 1, 4, -1, 12},
      {"ended, read to the end", kStop, 4, 10, 1, 1, 1, 6, 0},
      {"ended, at the end", kStop, 10, 10, 1, 1, 4, -1, 40},
  };
  for (const auto& c : cases) {
    labelBuffer lb;
    ASSERT_EQ(lb.initBuffer(1, 500, kRanks), 0);
    lb.startUtterance();
    Write(lb, 10);
    // The order differs on purpose: setAlarm is refused after stopUtterance, so it comes before
    // it, while writeSilence would move an alarm already set, so there it comes after.
    if (c.after == kStop) {
      lb.setAlarm(40);
      lb.stopUtterance();
    } else {
      if (c.after == kSilence) lb.writeSilence(5);
      lb.setAlarm(40);
    }
    int16_t* p = nullptr;
    int count = -1;
    EXPECT_EQ(lb.readLabels(c.most, c.fewest, c.at_end, c.t, &p, &count), c.result) << c.name;
    EXPECT_EQ(lb.queryAlarm(), c.alarm) << c.name;
    if (c.count >= 0) {
      EXPECT_EQ(count, c.count) << c.name;
      EXPECT_TRUE(LabelsAre(p, count, c.t, kRanks)) << c.name;
    } else {
      EXPECT_EQ(count, -1) << c.name;
    }
  }
}

TEST_F(LabelBufferTest, WakeupRingsPastTheAlarmOrAfterTheEnd) {
  Write(lb_, 10);
  EXPECT_EQ(lb_.Wakeup(100), 0);  // no alarm
  EXPECT_EQ(Read(10), labelBuffer::kWait);
  EXPECT_EQ(lb_.queryAlarm(), 10);
  // The alarm names a frame that must exist, so a count equal to it is not enough: 10 stays quiet
  // and 11 rings.
  EXPECT_EQ(lb_.Wakeup(10), 0);
  EXPECT_EQ(lb_.Wakeup(11), 1);
  EXPECT_EQ(lb_.queryAlarm(), 10);  // left for the reader to clear
  lb_.setAlarm(500);
  EXPECT_EQ(lb_.Wakeup(11), 0);
  lb_.stopUtterance();
  // After the end no more frames can come, so a set alarm rings whatever the time; without one
  // Wakeup stays quiet even then.
  EXPECT_EQ(lb_.Wakeup(0), 1);
  lb_.clearAlarm();
  EXPECT_EQ(lb_.Wakeup(1000), 0);
}

TEST_F(LabelBufferTest, SetAlarmAtOrBeforeTheFrameCountIsIgnored) {
  Write(lb_, 10);
  lb_.setAlarm(15);
  EXPECT_EQ(lb_.queryAlarm(), 15);
  // With 10 frames written, 10 is already too early. Zero and negative times do not disarm the
  // alarm either; that takes clearAlarm.
  for (int t : {10, 3, 0, -4}) {
    lb_.setAlarm(t);
    EXPECT_EQ(lb_.queryAlarm(), 15) << t;
  }
}

TEST_F(LabelBufferTest, SetAlarmAfterTheEndIsRefused) {
  lbtest::TraceLevels levels;
  levels.Set(Logfile::ENG, 1);
  Write(lb_, 10);
  lb_.setAlarm(20);
  lb_.stopUtterance();
  // Capturing starts only now, so front() below is the first line of the refused call and not one
  // from the set-up.
  fixtures::LogCapture cap;
  lb_.setAlarm(30);
  // stopUtterance alone keeps an alarm, so the 0 comes from the refused call, which drops the
  // earlier 20 as well.
  EXPECT_EQ(lb_.queryAlarm(), 0);
  auto m = fixtures::Messages(cap, KDZAE0091W);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_NE(m[0].find("labelBuffer::setAlarm: End of utterance, ignoring setalarm at time 30."),
            std::string::npos)
      << m[0];
  EXPECT_EQ(cap.lines().front().number, 85);
  EXPECT_TRUE(fixtures::Traced(cap, "ERROR: Ignoring setAlarm @ 30 : EOU"));
}

TEST_F(LabelBufferTest, ReadAtAReleasedTimeIsReported) {
  lbtest::TraceLevels levels;
  levels.Set(Logfile::ENG, 1);
  Write(lb_, 10);
  lb_.setAlarm(33);
  lb_.freeLabels(5);
  fixtures::LogCapture cap;
  EXPECT_EQ(Read(3), labelBuffer::kReleased);
  // A refused read changes neither the alarm nor the outputs.
  EXPECT_EQ(lb_.queryAlarm(), 33);
  EXPECT_EQ(count_, -1);
  auto m = fixtures::Messages(cap, KDZAE0092W);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_NE(m[0].find("labelBuffer::readLabels: Request to read labels already processed at time 3."),
            std::string::npos)
      << m[0];
  EXPECT_EQ(cap.lines().front().number, 86);
  EXPECT_TRUE(fixtures::Traced(cap, "ERROR: readLabels - time 3 already freed! (first at 5)"));
  EXPECT_EQ(Read(5), labelBuffer::kRead);
  EXPECT_TRUE(LabelsAre(p_, count_, 5, kRanks));
}

TEST_F(LabelBufferTest, SilenceMovesTheAlarmToTheNewFrameCount) {
  Write(lb_, 10);
  lb_.writeSilence(3);  // no alarm: stays unset
  EXPECT_EQ(lb_.queryAlarm(), 0);
  lb_.setAlarm(50);
  lb_.writeSilence(5);
  EXPECT_EQ(lb_.numFrames(), 18);
  // 18 frames put the alarm at 17, one below the count, so that the strict comparison in Wakeup
  // rings at 18 and the reader learns of the silence.
  EXPECT_EQ(lb_.queryAlarm(), 17);
  EXPECT_EQ(lb_.Wakeup(18), 1);

  labelBuffer fresh;
  ASSERT_EQ(fresh.initBuffer(1, 500, kRanks), 0);
  fresh.startUtterance();
  fresh.setAlarm(9);
  fresh.writeSilence(1);
  EXPECT_EQ(fresh.queryAlarm(), 1);  // never below 1, which would disarm it
}

TEST_F(LabelBufferTest, NothingIsWrittenForEmptyOrNegativeCounts) {
  Write(lb_, 4);
  const int16_t labels[kRanks] = {1, 2, 3};
  const uint32_t energy = 9;
  for (int n : {0, -1, -70000}) {
    // A count of zero or less comes back as it was given, so the result is not always a number of
    // stored frames. Null labels or energies give 0.
    EXPECT_EQ(lb_.writeLabels(labels, n, 0, &energy), n);
    EXPECT_EQ(lb_.numFrames(), 4);
    EXPECT_EQ(lb_.numUsed(), 4);
  }
  EXPECT_EQ(lb_.writeLabels(nullptr, 1, 0, &energy), 0);
  EXPECT_EQ(lb_.writeLabels(labels, 1, 0, nullptr), 0);
  // A negative length must not turn the frame count back.
  lb_.writeSilence(-5);
  EXPECT_EQ(lb_.numFrames(), 4);
  EXPECT_EQ(Read(0), labelBuffer::kRead);
  EXPECT_EQ(count_, 4);
}

TEST(LabelBufferUnstarted, RefusesWorkUntilStartUtterance) {
  labelBuffer lb;
  int16_t* p = nullptr;
  int count = -1;
  EXPECT_EQ(lb.readLabels(10, 1, 1, 0, &p, &count), labelBuffer::kNoLabels);
  ASSERT_EQ(lb.initBuffer(1, 500, kRanks), 0);
  EXPECT_EQ(Write(lb, 5), 0);
  lb.writeSilence(3);
  lb.freeLabels(2);
  EXPECT_EQ(lb.numFrames(), 0);
  EXPECT_EQ(lb.numUsed(), 0);
  EXPECT_EQ(lb.readLabels(10, 1, 1, 0, &p, &count), labelBuffer::kNoLabels);
  lb.startUtterance();
  EXPECT_EQ(Write(lb, 5), 5);
  // A new initBuffer drops the utterance with the old rings.
  ASSERT_EQ(lb.initBuffer(1, 500, kRanks), 0);
  EXPECT_EQ(lb.numUsed(), 0);
  EXPECT_EQ(Write(lb, 5), 0);
  // Zero ranks make initBuffer fail, and startUtterance cannot revive the buffer afterwards:
  // writes go on storing nothing.
  EXPECT_EQ(lb.initBuffer(1, 500, 0), -1);
  lb.startUtterance();
  EXPECT_EQ(Write(lb, 5), 0);
}

TEST_F(LabelBufferTest, PrivateLabelsAnswerEveryRead) {
  Write(lb_, 30);
  std::vector<int16_t> mine(20 * kRanks);
  for (int i = 0; i < 20; ++i)
    for (int k = 0; k < kRanks; ++k) mine[i * kRanks + k] = lbtest::LabelOf(7, 100 + i, k);
  // Reads return pointers into this very array, so it must stay alive and unresized until
  // clearPrivate. The 7 makes its labels differ from those in the ring, which shows where a read
  // was served from.
  lb_.setPrivate(mine.data(), 20, 100);
  // The private frames cover 100 to 119. Outside them a read still gives kReadEnd, with a count of
  // 0 and a pointer held to the nearer end: offset 0 before 100, offset 20 from 120 on.
  const struct {
    int t, most, count, offset;
  } cases[] = {
      {100, 5, 5, 0}, {110, 50, 10, 10}, {119, 50, 1, 19},
      {120, 50, 0, 20}, {99, 50, 0, 0},  {0, 50, 0, 0},
  };
  for (const auto& c : cases) {
    int16_t* p = nullptr;
    int count = -1;
    EXPECT_EQ(lb_.readLabels(c.most, 1, 1, c.t, &p, &count), labelBuffer::kReadEnd) << c.t;
    EXPECT_EQ(count, c.count) << c.t;
    EXPECT_EQ(p, mine.data() + c.offset * kRanks) << c.t;
    EXPECT_TRUE(LabelsAre(p, count, c.t, kRanks, 7)) << c.t;
  }
  lb_.clearPrivate();
  // The ring was left untouched meanwhile, so all 30 frames are readable again.
  EXPECT_EQ(Read(0), labelBuffer::kRead);
  EXPECT_EQ(count_, 30);
  EXPECT_TRUE(LabelsAre(p_, 30, 0, kRanks));
}

TEST(LabelBufferSegments, SpeechSegmentsOfATimeSpan) {
  // Layout "silence": 0-9, gap, 15-24, gap, 30-39 (open).
  // Layout "modes": 0-9 mode 0, 10-14 mode 1, 15-24 mode 0, no silence.
  enum Layout { kSilences, kModes };
  // Both ends of a segment are inclusive, so 32 to 38 is 7 frames long. Of equally long segments
  // the first gives the index. A reversed span returns 2 with the span itself as its one segment
  // and a length of 38 - 40 + 1 = -1.
  const struct {
    Layout layout;
    int from, to;
    std::vector<int> starts, ends;
    int longest, index, result;
  } cases[] = {
      {kSilences, 0, 39, {15, 30}, {24, 39}, 10, 0, 0},
      {kSilences, 0, 12, {0}, {9}, 10, 0, 0},
      {kSilences, 16, 35, {30}, {35}, 6, 0, 0},
      {kSilences, 32, 38, {32}, {38}, 7, 0, 0},
      {kSilences, 40, 38, {40}, {38}, -1, 0, 2},
      {kModes, 0, 24, {0, 10}, {9, 14}, 10, 0, 0},
      {kModes, 3, 24, {3, 10}, {12, 14}, 10, 0, 0},
      {kModes, 12, 20, {12}, {16}, 5, 0, 0},
  };
  for (const auto& c : cases) {
    labelBuffer lb;
    ASSERT_EQ(lb.initBuffer(1, 500, kRanks), 0);
    lb.startUtterance();
    if (c.layout == kSilences) {
      Write(lb, 10);
      lb.writeSilence(5);
      Write(lb, 10);
      lb.writeSilence(5);
      Write(lb, 10);
    } else {
      Write(lb, 10, 0);
      Write(lb, 5, 1);
      Write(lb, 10, 0);
    }
    int* starts = nullptr;
    int* ends = nullptr;
    int segments = -1, longest = -1, index = -1;
    EXPECT_EQ(lb.collapseSilence(c.from, c.to, &starts, &ends, &segments, &longest, &index),
              c.result)
        << c.from << ".." << c.to;
    ASSERT_EQ(segments, static_cast<int>(c.starts.size())) << c.from << ".." << c.to;
    EXPECT_EQ(std::vector<int>(starts, starts + segments), c.starts) << c.from << ".." << c.to;
    EXPECT_EQ(std::vector<int>(ends, ends + segments), c.ends) << c.from << ".." << c.to;
    EXPECT_EQ(longest, c.longest) << c.from << ".." << c.to;
    EXPECT_EQ(index, c.index) << c.from << ".." << c.to;
    // collapseSilence allocates both arrays with new[] and leaves them to the caller to delete.
    delete[] starts;
    delete[] ends;
  }
}

TEST(LabelBufferSegments, ReleasedTimeHandsOutNothing) {
  lbtest::TraceLevels levels;
  levels.Set(Logfile::ENG, 1);
  labelBuffer lb;
  ASSERT_EQ(lb.initBuffer(1, 500, kRanks), 0);
  lb.startUtterance();
  Write(lb, 10);
  lb.writeSilence(5);
  Write(lb, 10);
  lb.freeLabels(5);
  fixtures::LogCapture cap;
  int* starts = nullptr;
  int* ends = nullptr;
  int segments = -1, longest = -1, index = -1;
  EXPECT_EQ(lb.collapseSilence(2, 20, &starts, &ends, &segments, &longest, &index),
            labelBuffer::kNoSegments);
  // The span starts before the first held frame, 5, so no arrays are allocated and there is
  // nothing to delete; the warning is the one a read gives.
  EXPECT_EQ(starts, nullptr);
  EXPECT_EQ(ends, nullptr);
  EXPECT_EQ(segments, 0);
  EXPECT_EQ(fixtures::Messages(cap, KDZAE0092W).size(), 1u);
  EXPECT_TRUE(fixtures::Traced(cap, "ERROR: readLabels - time 2 already freed! (first at 5)"));
}

TEST(LabelBufferTrace, OperationsTraceTheirSteps) {
  lbtest::TraceLevels levels;
  levels.Set(Logfile::SIG, 3);
  fixtures::LogCapture cap;
  labelBuffer lb;
  ASSERT_EQ(lb.initBuffer(1, 500, kRanks), 0);
  lb.startUtterance();
  Write(lb, 10);
  lb.writeSilence(5);
  Write(lb, 10);
  int16_t* p = nullptr;
  int count = 0;
  lb.readLabels(100, 1, 1, 2, &p, &count);
  lb.readLabels(100, 1, 1, 26, &p, &count);
  // Time 22 lies at ring index 17, because the 5 silent frames before it take no space. Needing 5
  // frames from 22 puts the alarm at 26, where the read before had already set it.
  lb.readLabels(100, 5, 1, 22, &p, &count);
  lb.setAlarm(3);
  lb.setAlarm(40);
  lb.Wakeup(41);
  int t = 3;
  lb.skipLabels(&t);
  t = 12;
  lb.skipLabels(&t);
  lb.writeSilence(2);
  lb.freeLabels(4);
  int16_t mine[kRanks] = {};
  lb.setPrivate(mine, 1, 30);
  lb.stopUtterance();
  lb.Wakeup(0);
  lb.freeLabels(5);
  // Each line is looked up on its own, so the test fixes the wording but not the order. In the
  // burst dump startTime counts silence and firstFrame does not: 15 against 10.
  const char* const lines[] = {
      "labelBuffer:startUtterance - in mode 0",
      "labelBuffer:writeLabels - wrote 10 frames @ 0 in mode 0",
      "labelBuffer:writeSilence - wrote 5 frames @ 10",
      "labelBuffer:writeLabels - wrote 10 frames @ 15 in mode 0",
      "labelBuffer:readLabels - found 8 frames @ 2 (ix 2)",
      "labelBuffer:readLabels - set alarm in silence to 26",
      "labelBuffer:readLabels - found 3 frames @ 22 (ix 17)",
      "labelBuffer:readLabels - quietly set alarm to 26",
      "labelBuffer:setAlarm - ignored set to 3 have 25",
      "labelBuffer:setAlarm - was 26, now 40",
      "labelBuffer:Wakeup - RING! 41 > 40\t(not EOU)",
      "labelBuffer:skipLabels from in head burst 0: 10 to 15",
      "labelBuffer:skipLabels from AFTER head burst 0: 10 to 15",
      "labelBuffer:writeSilence - wrote 2 frames @ 25",
      "labelBuffer:writeSilence - set wakeup to 26",
      "labelBuffer:freeLabels - dawn 4",
      "labelBuffer:setPrivate - 1 at time 30",
      "labelBuffer:Wakeup - RING! 0 > 26\t(EOU)",
      "labelBuffer:dumpBursts\twrap=800\t",
      "labelBuffer:dumpBursts\twrap=800\tEOU",
      "0  :\tburst[0]",
      "1  :\tburst[1]",
      "\t\t\tstartTime = 15",
      "\t\t\tfirstFrame = 10",
      "\t\t\tnumFrames = 10",
      "\t\t\tmode = 0",
  };
  for (const char* line : lines) EXPECT_TRUE(fixtures::Traced(cap, line)) << line;
}

}  // namespace

namespace {

TEST(LabelBufferLimits, BurstRecordsStopShortOfTheLinkLimit) {
  lbtest::TraceLevels levels;
  levels.Set(Logfile::SIG, 1);
  labelBuffer lb;
  ASSERT_EQ(lb.initBuffer(1, labelBuffer::kMaxCapacity, kRanks), 0);
  lb.startUtterance();
  // One frame per burst: every record is in use long before the ring fills.
  for (int i = 0; i < labelBuffer::kMaxBursts; ++i) {
    // Each silence closes its burst, so every one of these writes needs a new record. They start
    // at even times, the last at 2 * kMaxBursts - 2.
    ASSERT_EQ(Write(lb, 1), 1) << i;
    lb.writeSilence(1);
  }
  fixtures::LogCapture cap;
  // The write is refused for want of a record although the ring has room, and neither the frame
  // count nor the held frames change.
  EXPECT_EQ(Write(lb, 1), 0);
  EXPECT_TRUE(fixtures::Traced(cap, "labelBuffer:writeLabels - no burst record left for 1 frames"));
  EXPECT_EQ(lb.numUsed(), labelBuffer::kMaxBursts);
  EXPECT_EQ(lb.numFrames(), 2 * labelBuffer::kMaxBursts);
  int16_t* p = nullptr;
  int count = 0;
  for (int t : {0, 2 * labelBuffer::kMaxBursts - 2}) {
    ASSERT_EQ(lb.readLabels(10, 1, 1, t, &p, &count), labelBuffer::kReadEnd) << t;
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(LabelsAre(p, 1, t, kRanks)) << t;
  }
  // Released records come back.
  lb.freeLabels(100);
  const int t = lb.numFrames();
  EXPECT_EQ(Write(lb, 5), 5);
  ASSERT_EQ(lb.readLabels(10, 1, 1, t, &p, &count), labelBuffer::kRead);
  EXPECT_TRUE(LabelsAre(p, 5, t, kRanks));
}

}  // namespace
