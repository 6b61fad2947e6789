/*
 * Drives adapt::binCounts over a fake ring in place of the trainer, then checks which frame times
 * it looks up, which trace lines it writes and whether it reports changed counts. A test fills the
 * frame map and the counters, makes one call and reads the results back from the ring and the
 * captured log. Trainer tracing is raised before the call because the reasons for a skip are read
 * from the trace text.
 */
#include "adapt/bin_counts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"

namespace bin_counts_test {
namespace {

struct FakeFrame {
  int16_t label = -1;
  int32_t flags = 0;
  float* recognised = nullptr;
};

// The trainer's side of the walk: frame records by ring time and counters.
struct FakeRing {
  int data_valid() const { return valid; }
  // The time is recorded before the lookup, so times without a frame show up in asked as well.
  const FakeFrame* get_frameTiming(int t) {
    asked.push_back(t);
    const auto it = frames.find(t);
    return it == frames.end() ? nullptr : &it->second;
  }
  float total_frames() const { return total; }
  float speech_frames() const { return speech; }
  int adaptation_mode() const { return mode; }
  void mark_counts_changed() { ++changed; }

  int valid = 1;
  int mode = 1;
  float total = 0.0f;
  float speech = 0.0f;
  int changed = 0;
  std::map<int, FakeFrame> frames;
  std::vector<int> asked;
};

// It has no members, so the calls below cannot depend on anything the estimator does.
struct NoEstimator {};

class BinCountsTest : public ::testing::Test {
 protected:
  void SetUp() override { levels_.Set(Logfile::TRN, 3); }

  fixtures::TraceLevels levels_;
  fixtures::LogCapture cap_;
  float vector_[3] = {1, 2, 3};
  NoEstimator estimator_;
};

TEST_F(BinCountsTest, WalksBackwardsWithTheAlignmentPassSkips) {
  FakeRing ring;
  ring.total = 500.0f;
  ring.speech = 100.0f;  // 500 > 2 * 100 + 200: silence is skipped
  ring.frames[9] = {4, 0, vector_};
  ring.frames[8] = {-1, 0, vector_};
  ring.frames[7] = {4, static_cast<int32_t>(0x80000000u), vector_};
  ring.frames[6] = {4, 0x20000000, vector_};
  ring.frames[5] = {4, 0x10000000, vector_};
  ring.frames[4] = {4, 0x40000000, vector_};  // not a silence bit
  ring.frames[3] = {4, 0, nullptr};
  adapt::binCounts(ring, &estimator_, 2, 9);
  // A skipped frame is still looked up, and both ends of the range are included.
  EXPECT_EQ(ring.asked, (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2}));
  const std::vector<std::string> want = {
      "Skipping because no alignment for frame 8",
      "Skipping because we have too much silence already: frame = 7",
      "Skipping because we have too much silence already: frame = 6",
      "Skipping because we have too much silence already: frame = 5",
      "Trainer::binCounts: Warning! Lost feature vector at time 3.",
      "Skipping because no timeing for frame 2",
      "Trainer::binCounts       bin counts from time 2 to 9.",
  };
  for (const std::string& line : want)
    EXPECT_TRUE(fixtures::Traced(cap_, line)) << line << "\n" << fixtures::Dump(cap_);
  EXPECT_FALSE(fixtures::Traced(cap_, "frame = 4"));
  EXPECT_FALSE(fixtures::Traced(cap_, "frame 9"));
  // The change is reported once for the walk, not once per frame.
  EXPECT_EQ(ring.changed, 1);
}

TEST_F(BinCountsTest, SilenceIsKeptWhileSpeechDominates) {
  FakeRing ring;
  ring.total = 400.0f;
  ring.speech = 100.0f;  // 400 is not above 2 * 100 + 200
  // 0xb0000000 combines the three bits 0x80000000, 0x20000000 and 0x10000000 that cause a skip in
  // the test above.
  ring.frames[1] = {4, static_cast<int32_t>(0xb0000000u), vector_};
  adapt::binCounts(ring, &estimator_, 1, 1);
  EXPECT_FALSE(fixtures::Traced(cap_, "too much silence"));
  EXPECT_TRUE(fixtures::Traced(cap_, "bin counts from time 1 to 1."));
}

TEST_F(BinCountsTest, CountsChangeOnlyInModeOneAndWithValidData) {
  struct Case {
    int valid;
    int mode;
    int changed;
    std::size_t asked;
  };
  // Without valid data the walk ends before the first lookup; in mode 2 it runs but reports no
  // change.
  for (const Case c : {Case{1, 1, 1, 3}, Case{1, 2, 0, 3}, Case{0, 1, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << "valid " << c.valid << " mode " << c.mode);
    // Otherwise the line traced by the previous case would still be found.
    cap_.clear();
    FakeRing ring;
    ring.valid = c.valid;
    ring.mode = c.mode;
    adapt::binCounts(ring, &estimator_, 10, 12);
    EXPECT_EQ(ring.changed, c.changed);
    EXPECT_EQ(ring.asked.size(), c.asked);
    EXPECT_EQ(fixtures::Traced(cap_, "bin counts from time 10 to 12."), c.valid == 1);
  }
}

}  // namespace
}  // namespace bin_counts_test
