#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/log_capture.h"
#include "frontend/label_buffer.h"
#include "label_buffer_test_util.h"

namespace {

using lbtest::LabelsAre;
using lbtest::MeanEnergy;
using lbtest::Write;

constexpr int kRingRanks = 3;

class LabelBufferRingTest : public ::testing::Test {
 protected:
  // 800 frames, never grows: ring 0..799, slack 800..1198.
  void SetUp() override {
    ASSERT_EQ(lb_.initBuffer(1, 500, kRingRanks), 0);
    lb_.startUtterance();
  }
  int Read(int t, int most = 100000, int fewest = 1, int at_end = 1) {
    p_ = nullptr;
    count_ = -1;
    return lb_.readLabels(most, fewest, at_end, t, &p_, &count_);
  }
  // Every labelled frame of [from, to) reads back as written.
  void ExpectFrames(int from, int to) {
    for (int t = from; t < to; ++t) {
      ASSERT_LE(Read(t, 1), labelBuffer::kReadEnd) << t;
      ASSERT_TRUE(LabelsAre(p_, 1, t, kRingRanks)) << t;
    }
  }

  labelBuffer lb_;
  int16_t* p_ = nullptr;
  int count_ = -1;
};

TEST_F(LabelBufferRingTest, WritePastTheRingLimitWrapsThroughTheSlack) {
  ASSERT_EQ(Write(lb_, 700), 700);
  lb_.freeLabels(600);
  ASSERT_EQ(Write(lb_, 550), 550);
  // 499 frames went to 700..1198, the slack was copied down, 51 went on at 399.
  const int16_t* ring = lb_.labelRing();
  EXPECT_EQ(std::memcmp(ring, ring + 800 * kRingRanks, 399 * kRingRanks * sizeof(int16_t)), 0);
  EXPECT_TRUE(LabelsAre(ring + 399 * kRingRanks, 51, 1199, kRingRanks));
  EXPECT_EQ(lb_.writePosition(), 450);

  // Just before the ring's end: one stretch up to the slack's end.
  EXPECT_EQ(Read(795), labelBuffer::kRead);
  EXPECT_EQ(p_, ring + 795 * kRingRanks);
  EXPECT_EQ(count_, 404);
  EXPECT_TRUE(LabelsAre(p_, count_, 795, kRingRanks));
  // Inside the slack: served from the copy below, through to the newest frame.
  EXPECT_EQ(Read(850), labelBuffer::kRead);
  EXPECT_EQ(p_, ring + 50 * kRingRanks);
  EXPECT_EQ(count_, 400);
  EXPECT_TRUE(LabelsAre(p_, count_, 850, kRingRanks));
  // Past the slack.
  EXPECT_EQ(Read(1210), labelBuffer::kRead);
  EXPECT_EQ(p_, ring + 410 * kRingRanks);
  EXPECT_TRUE(LabelsAre(p_, count_, 1210, kRingRanks));
  ExpectFrames(600, 1250);
}

TEST_F(LabelBufferRingTest, ReadCutAtTheSlackEndSaysTheBurstGoesOn) {
  Write(lb_, 700);
  lb_.freeLabels(600);
  Write(lb_, 550);
  lb_.writeSilence(2);
  // The closed burst continues past the cut stretch: not its end.
  EXPECT_EQ(Read(795, 1000), labelBuffer::kRead);
  EXPECT_EQ(count_, 404);
  EXPECT_EQ(Read(795, 1000, 1, 500), labelBuffer::kRead);
  EXPECT_EQ(Read(1200, 1000), labelBuffer::kReadEnd);
  EXPECT_EQ(count_, 50);
}

TEST_F(LabelBufferRingTest, FullRingWritesOneLessThanTheRoom) {
  lbtest::TraceLevels levels;
  levels.Set(Logfile::SIG, 1);
  fixtures::LogCapture cap;
  EXPECT_EQ(Write(lb_, 500), 500);
  EXPECT_EQ(Write(lb_, 500), 299);
  EXPECT_TRUE(fixtures::Traced(cap, "labelBuffer:writeLabels - buffer full!"));
  EXPECT_EQ(lb_.numFree(), 0);
  EXPECT_EQ(Write(lb_, 1), 0);
  lb_.freeLabels(100);
  EXPECT_EQ(lb_.numFree(), 100);
  EXPECT_EQ(Write(lb_, 500), 100);
  EXPECT_EQ(lb_.numFrames(), 899);
  ExpectFrames(100, 899);
}

TEST_F(LabelBufferRingTest, WriteAfterSilenceNeverOverwritesFramesHeldInTheSlack) {
  // The oldest frames lie in the slack (and in their copy below) while the
  // writer is one lap on, also in the slack, just behind them.
  Write(lb_, 700);
  lb_.freeLabels(650);
  Write(lb_, 400);
  lb_.freeLabels(1000);
  Write(lb_, 300);
  Write(lb_, 300);
  ASSERT_EQ(lb_.writePosition(), 900);
  ASSERT_EQ(lb_.numUsed(), 700);
  lb_.writeSilence(5);
  // The new burst starts at 100: only 100 positions are free before the
  // oldest frame's copy at 200.
  EXPECT_EQ(lb_.numFree(), 99);
  EXPECT_EQ(Write(lb_, 150), 99);
  ExpectFrames(1000, 1700);
  ExpectFrames(1705, 1804);
  lb_.freeLabels(1705);
  EXPECT_EQ(Write(lb_, 600), 600);
  ExpectFrames(1705, 2404);
}

TEST(LabelBufferGrowth, GrowthWhileHeldFramesWrapKeepsEveryBurst) {
  labelBuffer lb;
  ASSERT_EQ(lb.initBuffer(12, 500, kRingRanks), 0);  // ring 2001, slack up to 2400
  lb.startUtterance();
  Write(lb, 2000);
  lb.freeLabels(1500);
  Write(lb, 1000);  // wraps: 400 into the slack, 600 from 399 on
  ASSERT_EQ(lb.writePosition(), 999);
  lb.writeSilence(3);
  Write(lb, 200, 1);
  Write(lb, 100, 0);
  ASSERT_EQ(lb.numUsed(), 1800);
  ASSERT_EQ(lb.ringSize(), 2001);
  // Only 201 positions free: one step lifts the wrapped stretch.
  EXPECT_EQ(Write(lb, 800), 800);
  EXPECT_EQ(lb.ringSize(), 3001);
  EXPECT_EQ(lb.numUsed(), 2600);

  auto read = [&](int t, int16_t** p, int* count) { return lb.readLabels(1, 1, 1, t, p, count); };
  for (int t = 1500; t < 4103; ++t) {
    int16_t* p = nullptr;
    int count = 0;
    const bool silence = t >= 3000 && t < 3003;
    const bool other_mode = t >= 3003 && t < 3203;
    if (silence || other_mode) {
      EXPECT_EQ(read(t, &p, &count), labelBuffer::kNoLabels) << t;
      continue;
    }
    ASSERT_LE(read(t, &p, &count), labelBuffer::kReadEnd) << t;
    ASSERT_TRUE(LabelsAre(p, 1, t, kRingRanks)) << t;
  }
  int count = 0;
  EXPECT_EQ(lb.readEnergies(1500, 1000, &count), MeanEnergy(1500, 1000));
  EXPECT_EQ(count, 1000);
  EXPECT_EQ(lb.readEnergies(3203, 1000, &count), MeanEnergy(3203, 900));
  EXPECT_EQ(count, 900);
}

TEST_F(LabelBufferRingTest, ReleaseAtOrAfterTheFrameCountLeavesOneEmptyBurst) {
  for (int dawn : {55, 1000}) {
    lb_.startUtterance();
    Write(lb_, 30);
    lb_.writeSilence(5);
    Write(lb_, 20);
    lb_.freeLabels(dawn);
    EXPECT_EQ(lb_.numUsed(), 0) << dawn;
    EXPECT_EQ(lb_.writePosition(), 0) << dawn;
    EXPECT_EQ(lb_.inLastSilence(55), 0) << dawn;
    EXPECT_EQ(Read(54), labelBuffer::kReleased) << dawn;
    EXPECT_EQ(Read(55), labelBuffer::kWait) << dawn;
    ASSERT_EQ(Write(lb_, 10), 10);
    EXPECT_EQ(Read(55), labelBuffer::kRead) << dawn;
    EXPECT_EQ(p_, lb_.labelRing()) << dawn;
    EXPECT_EQ(count_, 10);
    EXPECT_TRUE(LabelsAre(p_, 10, 55, kRingRanks)) << dawn;
  }
}

TEST_F(LabelBufferRingTest, MeanEnergies) {
  Write(lb_, 10);
  lb_.writeSilence(2);
  Write(lb_, 10);
  const struct {
    int t, n;
    uint32_t mean;
    int count;
  } cases[] = {
      {9, 5, 0, 1},                     // one frame left in the burst
      {3, 1, 0, 1},                     // one frame asked for
      {2, 4, MeanEnergy(2, 4), 4},      // inside a burst
      {0, 100, MeanEnergy(0, 10), 10},  // cut at the burst's end
      {12, 3, MeanEnergy(12, 3), 3},    // a later burst starts its own sums
      {15, 100, MeanEnergy(15, 7), 7},
      {10, 5, 0, 1},                    // silence
      {40, 5, 0, 1},                    // beyond the last frame
  };
  for (const auto& c : cases) {
    int count = -1;
    EXPECT_EQ(lb_.readEnergies(c.t, c.n, &count), c.mean) << c.t << " " << c.n;
    EXPECT_EQ(count, c.count) << c.t << " " << c.n;
  }
}

TEST_F(LabelBufferRingTest, MeanFromTheFirstHeldFrameLeavesReleasedFramesOut) {
  Write(lb_, 10);
  lb_.freeLabels(4);
  int count = -1;
  EXPECT_EQ(lb_.readEnergies(4, 3, &count), MeanEnergy(4, 3));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(lb_.readEnergies(2, 3, &count), 0u);  // released
  EXPECT_EQ(count, 1);
  // Releasing everything and going on in the same burst.
  lb_.freeLabels(10);
  Write(lb_, 5);
  EXPECT_EQ(lb_.readEnergies(10, 5, &count), MeanEnergy(10, 5));
  EXPECT_EQ(count, 5);
}

}  // namespace
