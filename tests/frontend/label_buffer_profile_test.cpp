/*
 * Wires a labelBuffer to a Session and a Knob and checks how the backlog of unreleased frames
 * moves the knob. Frames are written and then released at once or held back, which sets the
 * backlog the buffer sees at each write. A short backlog turns an automatic knob only after more
 * than 3000 profiled frames, while a backlog of 2048 acts at once. The profile outlives an
 * utterance but not initBuffer, so cases that share a buffer call initBuffer and startUtterance
 * again.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixtures/log_capture.h"
#include "frontend/knob.h"
#include "frontend/label_buffer.h"
#include "label_buffer_test_util.h"
#include "server/session.h"

namespace {

using lbtest::Write;

// Counts captured texts, not occurrences: a text holding the needle twice still adds one.
int CountTraced(const fixtures::LogCapture& cap, const std::string& needle) {
  int n = 0;
  for (const std::string& t : cap.texts()) n += t.find(needle) != std::string::npos;
  return n;
}

class LabelBufferProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_.setKnob(&knob_);
    EXPECT_EQ(session_.setlabelBuf(&lb_), nullptr);
    EXPECT_EQ(lb_.session, &session_);
    ASSERT_EQ(lb_.initBuffer(12, 500, 3), 0);
    lb_.startUtterance();
  }
  // Members are destroyed in reverse order, so lb_ and knob_ go before session_; detaching them
  // first leaves the session no pointer to either.
  void TearDown() override {
    session_.setlabelBuf(nullptr);
    session_.setKnob(nullptr);
  }
  // Writes n frames and releases them: the decoder keeps up.
  void WriteAndRelease(int n) {
    ASSERT_EQ(Write(lb_, n), n);
    // Releasing up to the frame count empties the buffer, so the backlog at each write is just
    // that write's n.
    lb_.freeLabels(lb_.numFrames());
  }

  Session session_;
  Knob knob_;
  labelBuffer lb_;
};

TEST_F(LabelBufferProfileTest, DecoderCloseBehindTurnsAnAutomaticKnobToAccurate) {
  lbtest::TraceLevels levels;
  levels.Set(Logfile::ENG, 1);
  levels.Set(Logfile::SIG, 2);
  fixtures::LogCapture cap;
  for (int i = 0; i < 30; ++i) WriteAndRelease(100);  // 3000 profiled: not yet
  EXPECT_EQ(knob_.value, Knob::kBalanced);
  // The 31st write makes 3100 profiled frames, and the knob turns within the write, before
  // anything is released.
  ASSERT_EQ(Write(lb_, 100), 100);
  EXPECT_EQ(knob_.value, Knob::kAccurate);
  EXPECT_EQ(knob_.automatic, 1);
  for (int i = 0; i < 10; ++i) WriteAndRelease(100);
  EXPECT_EQ(knob_.value, Knob::kAccurate);
  EXPECT_EQ(CountTraced(cap, "Optimization automatically changed to: Accurate"), 1);
  EXPECT_EQ(CountTraced(cap, "Twisted knob from Balanced to Accurate"), 1);
  // The bare prefix would also match a twist between other values, so this proves there was no
  // second one.
  EXPECT_EQ(CountTraced(cap, "Twisted knob"), 1);
  EXPECT_TRUE(fixtures::Traced(cap, "\t@ 3100\tnumUsed = 100"));
  EXPECT_TRUE(fixtures::Traced(cap, "\t===>\t[0]\t3100"));
  EXPECT_FALSE(fixtures::Traced(cap, "[1]"));  // lines stop at the first empty bin
}

TEST_F(LabelBufferProfileTest, BacklogDecidesAtOnce) {
  const struct {
    int held;
    int value;
  } cases[] = {{2047, Knob::kBalanced}, {2048, Knob::kSpeed}};
  for (const auto& c : cases) {
    // An earlier case may have turned the knob. Both backlogs stay below the 3000 profiled frames,
    // so only the limit on the backlog itself can decide here.
    knob_.value = Knob::kBalanced;
    ASSERT_EQ(lb_.initBuffer(12, 500, 3), 0);
    lb_.startUtterance();
    ASSERT_EQ(Write(lb_, c.held), c.held);
    EXPECT_EQ(knob_.value, c.value) << c.held;
  }
}

TEST_F(LabelBufferProfileTest, BacklogBinsDecideOnceProfiled) {
  // 3100 frames profiled close behind (bin 0), then a prelude, then one
  // write that leaves the backlog in the bin under test.
  enum Prelude { kNone, kOverflow, kBin2 };
  const struct {
    Prelude prelude;
    int backlog;
    int value;
  } cases[] = {
      {kNone, 200, Knob::kAccurate},      {kOverflow, 200, Knob::kBalanced},
      {kNone, 700, Knob::kAccurate},      {kOverflow, 700, Knob::kSpeed},
      {kBin2, 700, Knob::kBalanced},      {kNone, 1200, Knob::kBalanced},
      {kOverflow, 1200, Knob::kSpeed},    {kNone, 1700, Knob::kBalanced},
      {kOverflow, 1700, Knob::kSpeed},    {kBin2, 1700, Knob::kSpeed},
      {kNone, 2100, Knob::kSpeed},
  };
  for (const auto& c : cases) {
    knob_.value = Knob::kBalanced;
    ASSERT_EQ(lb_.initBuffer(12, 500, 3), 0);
    lb_.startUtterance();
    // These 3100 frames already turn the knob to Accurate, so an expected Balanced means a later
    // write turned it back, not that it never moved.
    for (int i = 0; i < 31; ++i) WriteAndRelease(100);
    if (c.prelude == kOverflow) WriteAndRelease(2100);  // overflow count 4200
    if (c.prelude == kBin2)
      for (int i = 0; i < 4; ++i) WriteAndRelease(1200);  // bin 2 holds 4800
    ASSERT_EQ(Write(lb_, c.backlog), c.backlog);
    EXPECT_EQ(knob_.value, c.value) << "prelude " << c.prelude << ", backlog " << c.backlog;
  }
}

TEST_F(LabelBufferProfileTest, ProfileSpansUtterancesUntilInitBuffer) {
  for (int i = 0; i < 20; ++i) WriteAndRelease(100);
  // Ending the utterance keeps the profile: 2000 frames before and 1000 after still make only
  // 3000, and the next 100 tip it.
  lb_.stopUtterance();
  lb_.startUtterance();
  for (int i = 0; i < 10; ++i) WriteAndRelease(100);
  EXPECT_EQ(knob_.value, Knob::kBalanced);
  WriteAndRelease(100);
  EXPECT_EQ(knob_.value, Knob::kAccurate);

  knob_.value = Knob::kBalanced;
  ASSERT_EQ(lb_.initBuffer(12, 500, 3), 0);
  lb_.startUtterance();
  // Had the 3100 earlier frames survived initBuffer, the first of these writes would already turn
  // the knob.
  for (int i = 0; i < 30; ++i) WriteAndRelease(100);
  EXPECT_EQ(knob_.value, Knob::kBalanced);
}

TEST_F(LabelBufferProfileTest, FixedKnobNeverChanges) {
  lbtest::TraceLevels levels;
  levels.Set(Logfile::ENG, 1);
  levels.Set(Logfile::SIG, 2);
  fixtures::LogCapture cap;
  for (int value : {Knob::kBalanced, -51}) {
    knob_.value = value;
    knob_.automatic = 0;
    ASSERT_EQ(lb_.initBuffer(12, 500, 3), 0);
    lb_.startUtterance();
    // 4000 frames pass the profiling threshold and the 2500 held next pass the backlog limit, so
    // both triggers are met with automatic off.
    for (int i = 0; i < 40; ++i) WriteAndRelease(100);
    ASSERT_EQ(Write(lb_, 2500), 2500);
    EXPECT_EQ(knob_.value, value);
  }
  EXPECT_FALSE(fixtures::Traced(cap, "Twisted knob"));
  EXPECT_FALSE(fixtures::Traced(cap, "Optimization automatically changed"));
}

TEST(LabelBufferProfile, NoSessionOrKnobIsHarmless) {
  labelBuffer lb;
  ASSERT_EQ(lb.initBuffer(12, 500, 3), 0);
  lb.startUtterance();
  EXPECT_EQ(Write(lb, 2500), 2500);
  Session session;
  // The second write runs with a session that has no knob, the first with no session at all.
  lb.setSession(&session);
  EXPECT_EQ(Write(lb, 100), 100);
  EXPECT_EQ(lb.numUsed(), 2600);
}

}  // namespace
