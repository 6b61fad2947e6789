/*
 * Checks how a knob setting becomes the four search limits held in the session settings. Each test
 * opens a stack scope, fills in three sets of presets, calls twistKnob and reads the current
 * limits back. Settings 1, 2 and 4 pick a whole preset, while a negative setting s means slider
 * position -s - 1. The presets must be in place before the call, because the limits are worked out
 * from them.
 */
#include <gtest/gtest.h>

#include <string>

#include "decoder/dc_iter.h"
#include "decoder/decoder_settings.h"
#include "decoder/stack_fixture.h"
#include "fixtures/log_capture.h"

// The speed knob on the session's search limits.
namespace dc_iter_knob_test {

struct Limits {
  int32_t env;
  int16_t below;
  int16_t depth;
  int16_t rank;
  bool operator==(const Limits&) const = default;
};

// The steps on either side of balanced differ: env rises by 128 up to it and by 640 after it. A
// slider running straight from speed to accuracy would therefore miss the middle preset.
constexpr Limits kSpeed{512, 768, 6, 20};
constexpr Limits kBalanced{640, 1024, 10, 41};
constexpr Limits kAccuracy{1280, 2048, 30, 121};

void Presets(DecoderSettings& s) {
  s.speed_envelope_delta = kSpeed.env;
  s.speed_wfm_max_below = kSpeed.below;
  s.speed_max_stack_depth = kSpeed.depth;
  s.speed_fm_max_rank = kSpeed.rank;
  s.envelope_delta = kBalanced.env;
  s.wfm_max_below = kBalanced.below;
  s.max_stack_depth = kBalanced.depth;
  s.fm_max_rank = kBalanced.rank;
  s.accuracy_envelope_delta = kAccuracy.env;
  s.accuracy_wfm_max_below = kAccuracy.below;
  s.accuracy_max_stack_depth = kAccuracy.depth;
  s.accuracy_fm_max_rank = kAccuracy.rank;
}

Limits Current(const DecoderSettings& s) {
  return {s.current_envelope_delta, s.current_wfm_max_below, s.current_max_stack_depth, s.current_fm_max_rank};
}

TEST(TwistKnob, PresetsAndSliderEnds) {
  struct Case {
    short setting;
    Limits want;
  };
  const Case cases[] = {
      {1, kBalanced}, {2, kAccuracy}, {4, kSpeed}, {3, kBalanced}, {7, kBalanced},
      // Slider 50, 0 and 100 give the presets exactly.
      {-51, kBalanced}, {-1, kSpeed}, {-101, kAccuracy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    stack_fixture::StackScope scope;
    Presets(scope.settings);
    twistKnob(c.setting);
    EXPECT_EQ(Current(scope.settings), c.want);
    // The setting is recorded as given, so 7 stays 7 although it falls back to the balanced
    // limits.
    EXPECT_EQ(scope.settings.knob_applied, c.setting);
  }
}

TEST(TwistKnob, SliderInterpolatesWithHalfAddedAndTruncated) {
  struct Case {
    short setting;
    Limits want;
  };
  const Case cases[] = {
      // Position 25: halfway from speed to balanced; 576, 896, 8, 30.5 -> 31.
      {-26, {576, 896, 8, 31}},
      // Position 75: halfway from balanced to accuracy; 81 exactly.
      {-76, {960, 1536, 20, 81}},
      // Position 1: 512 + 0.02 * 128 = 514.56 -> 515; 6.08 -> 6; 20.42 -> 20.
      {-2, {515, 773, 6, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    stack_fixture::StackScope scope;
    Presets(scope.settings);
    twistKnob(c.setting);
    EXPECT_EQ(Current(scope.settings), c.want);
  }
}

TEST(TwistKnob, SliderLogsTheFourLimits) {
  stack_fixture::StackScope scope;
  Presets(scope.settings);
  scope.levels.Set(Logfile::SRCH, 1);
  fixtures::LogCapture cap;
  twistKnob(-26);
  // The first two limits are logged divided by 256: 576 gives 2.25 and 896 gives 3.5.
  for (const char* line : {"    S/A Slider set to 25 -- Adjusted env delta to 2.250000",
                           "    S/A Slider set to 25 -- Adjusted fm_max_below to 3.500000",
                           "    S/A Slider set to 25 -- Adjusted maxstkd to 8",
                           "    S/A Slider set to 25 -- Adjusted fm_max_rank to 31"})
    EXPECT_TRUE(fixtures::Traced(cap, line)) << line << "\n" << fixtures::Dump(cap);
}

TEST(TwistKnob, PositionsBeyondTheSliderStayAtItsEnds) {
  stack_fixture::StackScope scope;
  Presets(scope.settings);
  // -500 asks for position 499 and 0 for position -1. The second call also shows that the limits
  // are rebuilt from the presets, not from the last result.
  twistKnob(-500);
  EXPECT_EQ(Current(scope.settings), kAccuracy);
  twistKnob(0);
  EXPECT_EQ(Current(scope.settings), kSpeed);
}

}  // namespace dc_iter_knob_test
