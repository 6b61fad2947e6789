/*
 * Feeds frames straight into the trainer's ring and reads them back, without aligning or
 * estimating. A frame enters through applyMllr or saveFeatureVector and a pause through
 * skipSilence; both advance writingTime, and a ring time r lives in slot r modulo kRingSlots.
 * Reads go through get_frameTiming, which takes a time and checks it, or straight to a frameTiming
 * slot when the test must see what is physically there. The fixture builds a new online session
 * per test, so ring times start at 0, and the trace messages serve as evidence for steps that
 * leave no other state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "adapt/trainer.h"
#include "adapt_test_util.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "trainer_fixture.h"

namespace trainer_ring_test {
namespace {

using trainer_fixture::kDim;
using trainer_fixture::Line;
using trainer_fixture::TrainerSession;

class TrainerRingTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can use trainer() without
  // checking the session again.
  void SetUp() override {
    ASSERT_TRUE(session_.ok());
    ASSERT_EQ(session_.MakeOnlineTrainer(), 0);
    levels_.Set(Logfile::TRN, 1);
  }
  adapt::Trainer& trainer() { return session_.trainer(); }
  // A frame whose first element is v.
  static std::vector<float> Frame(float v) {
    std::vector<float> x(kDim, 0.5f);
    x[0] = v;
    return x;
  }
  bool Traced(const std::string& text) const { return fixtures::Traced(cap_, text); }

  TrainerSession session_{{{"Parameters", "Trainer_Adaptation_Type", "fmaplr"}}};
  fixtures::TraceLevels levels_;
  fixtures::LogCapture cap_;
};

// The ring holds 12000 slots, so times 0 to 11999 fill it and time 12000 falls on slot 12000 %
// 12000 = 0. The record of time 0 must be freed before the new one is stored there.
TEST_F(TrainerRingTest, FrameAfterAFullRingReusesTheFirstSlot) {
  adapt::Trainer& t = trainer();
  for (int f = 0; f < adapt::Trainer::kRingSlots; ++f) {
    std::vector<float> x = Frame(static_cast<float>(f));
    t.applyMllr(x.data());
  }
  EXPECT_EQ(t.writingTime, 12000);
  EXPECT_EQ(t.featureCount, 12000);
  // Raised after the fill, so the 12000 ordinary writes are not traced at level 2 and the messages
  // looked for below belong to the wrapping frame.
  levels_.Set(Logfile::TRN, 2);
  std::vector<float> x = Frame(12000.0f);
  t.applyMllr(x.data());
  EXPECT_TRUE(
      Traced(Line("Trainer::advance_buf", "Delete frameTiming at writingTime 12000, index 0.")));
  EXPECT_TRUE(Traced(Line("Trainer::saveFeatureVector", "Saved a fv at index 0.")));
  EXPECT_EQ(t.writingTime, 12001);
  ASSERT_NE(t.frameTiming[0], nullptr);
  EXPECT_EQ(t.frameTiming[0]->recognised[0], 12000.0f);
  // Time 0 now lies a whole ring behind: its slot holds time 12000.
  EXPECT_EQ(t.get_frameTiming(0), nullptr);
  EXPECT_TRUE(Traced(Line("Trainer::get_frameTiming",
                          "Try to read a fv at time 0, releaseTime -1, writingTime 12001.")));
  // With writingTime at 12001 the oldest time still held is 12001 - 12000 = 1, so this is the
  // lower edge of what can be read.
  ASSERT_NE(t.get_frameTiming(1), nullptr);
  EXPECT_EQ(t.get_frameTiming(1)->recognised[0], 1.0f);
  ASSERT_NE(t.get_frameTiming(12000), nullptr);
  EXPECT_EQ(t.get_frameTiming(12000)->recognised[0], 12000.0f);
}

// A time can be read when it lies after releaseTime and before writingTime, here 0 to 4. Outside
// that range the result is null with a message; a pause inside it also gives null, but silently,
// because having no record there is normal.
TEST_F(TrainerRingTest, ReadingRule) {
  adapt::Trainer& t = trainer();
  for (float v : {0.0f, 1.0f, 2.0f}) {
    std::vector<float> x = Frame(v);
    t.applyMllr(x.data());
  }
  // The pause takes ring time 3 without a record, so the next frame lands at time 4. Its value is
  // 4 to keep the first element equal to the ring time, which the loop below relies on.
  t.skipSilence();
  std::vector<float> x = Frame(4.0f);
  t.applyMllr(x.data());
  ASSERT_EQ(t.writingTime, 5);
  struct Case {
    int time;
    bool record;
    bool message;
  };
  for (const Case c : {Case{-1, false, true}, Case{0, true, false}, Case{3, false, false},
                       Case{4, true, false}, Case{5, false, true}, Case{6, false, true}}) {
    SCOPED_TRACE(c.time);
    cap_.clear();
    const adapt::FrameRecord* r = t.get_frameTiming(c.time);
    EXPECT_EQ(r != nullptr, c.record);
    if (r != nullptr) {
      EXPECT_EQ(r->recognised[0], static_cast<float>(c.time));
    }
    EXPECT_EQ(Traced("Try to read a fv at time " + std::to_string(c.time) +
                     ", releaseTime -1, writingTime 5."),
              c.message);
  }
}

TEST_F(TrainerRingTest, WithoutATransformTheVectorIsStoredTwiceAndUnchanged) {
  adapt::Trainer& t = trainer();
  const std::vector<float> x0 = adapt_test_util::RandomFloats(kDim, 3);
  std::vector<float> x = x0;
  t.applyMllr(x.data());
  EXPECT_EQ(x, x0);
  const adapt::FrameRecord* r = t.get_frameTiming(0);
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->raw, nullptr);
  EXPECT_EQ(std::vector<float>(r->recognised, r->recognised + kDim), x0);
  EXPECT_EQ(std::vector<float>(r->raw, r->raw + kDim), x0);
  // No alignment has run, so the record still carries the label it was stored with.
  EXPECT_EQ(r->label, -1);

  // Enrolment counts: the front end gives no raw vector.
  t.saveFeatureVector(x.data(), nullptr);
  // The direct call took the next ring time, 1, just as applyMllr would have.
  r = t.get_frameTiming(1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->raw, nullptr);
  EXPECT_EQ(std::vector<float>(r->recognised, r->recognised + kDim), x0);
}

TEST_F(TrainerRingTest, ActiveTransformIsAppliedInPlace) {
  adapt::Trainer& t = trainer();
  // The transform is written in by hand; transformActive is what makes applyMllr use it.
  t.A = adapt_test_util::RandomFloats(kDim * kDim, 11);
  t.b = adapt_test_util::RandomFloats(kDim, 12);
  t.transformActive = 1;
  const std::vector<float> x0 = adapt_test_util::RandomFloats(kDim, 13);
  std::vector<float> x = x0;
  t.applyMllr(x.data());
  for (int j = 0; j < kDim; ++j) {
    double want = t.b[j];
    // The input index i picks the row of A and the output index j the column, so x'[j] = b[j] +
    // sum over i of A[i * kDim + j] * x0[i]. Swapping the two indices would test the transposed
    // matrix.
    for (int i = 0; i < kDim; ++i) want += static_cast<double>(t.A[i * kDim + j]) * x0[i];
    EXPECT_NEAR(x[j], want, 1e-4) << j;
  }
  const adapt::FrameRecord* r = t.get_frameTiming(0);
  ASSERT_NE(r, nullptr);
  // Both compare exactly: recognised is the transformed vector as handed back to the caller, raw
  // the vector as it came in.
  EXPECT_EQ(std::vector<float>(r->recognised, r->recognised + kDim), x);
  EXPECT_EQ(std::vector<float>(r->raw, r->raw + kDim), x0);
}

// Emptying the ring frees every record written since it was last emptied,
// a ring that went round included, and nothing is left behind in any slot.
TEST_F(TrainerRingTest, EmptyingFreesEveryRecordWritten) {
  adapt::Trainer& t = trainer();
  std::vector<float> x = Frame(1.0f);
  auto filled = [&t]() {
    return std::count_if(t.frameTiming.begin(), t.frameTiming.end(),
                         [](const auto& slot) { return slot != nullptr; });
  };
  for (const int frames : {3, adapt::Trainer::kRingSlots + 5}) {
    SCOPED_TRACE(frames);
    for (int f = 0; f < frames; ++f) t.applyMllr(x.data());
    // The second round writes 12005 frames into 12000 slots: the last five replace the first five,
    // so the count stops at 12000.
    EXPECT_EQ(filled(), std::min(frames, adapt::Trainer::kRingSlots));
    t.clean_buf();
    EXPECT_EQ(filled(), 0);
    EXPECT_EQ(t.writingTime, 0);
  }
}

// newUtterance leaves the ring alone and sets a pending clean that the next frame or pause carries
// out. A non-zero frameOffset means earlier frames are still wanted, and then the ring goes on
// instead of starting again at 0.
TEST_F(TrainerRingTest, UtteranceStartEmptiesTheRingUnlessFramesAreCarried) {
  adapt::Trainer& t = trainer();
  std::vector<float> x = Frame(1.0f);
  t.applyMllr(x.data());
  t.applyMllr(x.data());
  t.newUtterance();
  EXPECT_EQ(t.writingTime, 2);  // emptied by the next frame, not before
  t.skipSilence();
  // The pause first emptied the ring and then took time 0 itself, so writingTime is 1, not 3.
  EXPECT_EQ(t.writingTime, 1);
  EXPECT_EQ(t.cleanPending, 0);
  EXPECT_TRUE(Traced(Line("Trainer::clean_buf", "Cleaned frameTiming buffer.")));

  // Set by hand to stand for one carried frame. The ring then holds the earlier time 0, and the
  // two new frames take times 1 and 2.
  t.frameOffset = 1;
  t.newUtterance();
  t.applyMllr(x.data());
  t.applyMllr(x.data());
  EXPECT_EQ(t.writingTime, 3);
  EXPECT_EQ(t.cleanPending, 0);
  // The utterance's label time 0 is the ring time its first frame took.
  EXPECT_EQ(t.utteranceStart, 1);
  EXPECT_NE(t.get_frameTiming(2), nullptr);
}

}  // namespace
}  // namespace trainer_ring_test
