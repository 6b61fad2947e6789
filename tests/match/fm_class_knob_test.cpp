/*
 * Checks how twistKnob turns one speed/accuracy setting into six match parameters. The fixture
 * writes three parameter records, builds one BaseFM on them and compares its public fields with a
 * Tuning after each setting. Settings from 0 up pick a record whole; negative ones are slider
 * positions, interpolated between the records. The later tests cover the trace lines of the slider
 * and the cap on the list length.
 */
#include <string>

#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "fm_class_test_util.h"

namespace fm_knob_test {
namespace {

using fmtest::BaseFM;
using fmtest::FmTestTranslator;
using fmtest::ModelFiles;

// Current values after a setting.
struct Tuning {
  double static_cut, dynamic_cut, relative;
  int reuse, penalty, list;
};

// Penalties read 3, 5 and 1 (kept times four); list lengths 800, 900, 700.
const Tuning kParameters{-10, -15, 15, 2, 12, 800};
// The accuracy record written in SetUp has no list length of its own, so 900 has to come from the
// 800 in "Parameters".
const Tuning kAccuracy{-20, -30, 30, 6, 20, 900};
// The speed list is 7/8 of the "Parameters" one: 800 * 7/8 = 700.
const Tuning kSpeed{-4, -6, 5, 0, 4, 700};

class FmKnobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resolve_ = files_.Open({{"Parameters", "FM Static Path Cutoff", "-10"},
                            {"Parameters", "FM Dynamic Path Cutoff", "-15"},
                            {"Parameters", "FM Relative Cutoff Delta", "15"},
                            {"Parameters", "FM Reuse Delta", "2"},
                            {"Parameters", "FM Max Penalty", "3"},
                            {"Parameters", "FM Min List Length", "800"},
                            {"AccuracyParameters", "FM Static Path Cutoff", "-20"},
                            {"AccuracyParameters", "FM Dynamic Path Cutoff", "-30"},
                            {"AccuracyParameters", "FM Relative Cutoff Delta", "30"},
                            {"AccuracyParameters", "FM Reuse Delta", "6"},
                            {"AccuracyParameters", "FM Max Penalty", "5"},
                            {"SpeedParameters", "FM Static Path Cutoff", "-4"},
                            {"SpeedParameters", "FM Dynamic Path Cutoff", "-6"},
                            {"SpeedParameters", "FM Relative Cutoff Delta", "5"},
                            {"SpeedParameters", "FM Reuse Delta", "0"},
                            {"SpeedParameters", "FM Max Penalty", "1"}});
    fm_ = std::make_unique<BaseFM>(resolve_.get(), &translator_);
  }

  // The cutoffs are compared with a tolerance because interpolated values such as -5.56 have no
  // exact binary form; the integers must match exactly.
  static void Expect(const FM_Class& fm, const Tuning& want) {
    EXPECT_NEAR(fm.Static_Path_Cutoff, want.static_cut, 1e-9);
    EXPECT_NEAR(fm.Dynamic_Path_Cutoff, want.dynamic_cut, 1e-9);
    EXPECT_NEAR(fm.Relative_Cutoff_Delta, want.relative, 1e-9);
    EXPECT_EQ(fm.Reuse_Delta, want.reuse);
    EXPECT_EQ(fm.penaltyScale, want.penalty);
    EXPECT_EQ(fm.min_list_length, want.list);
  }

  ModelFiles files_;
  FmTestTranslator translator_{30};
  std::unique_ptr<Resolve> resolve_;
  // Built on pointers to resolve_ and translator_, so it is declared after them and destroyed
  // first.
  std::unique_ptr<BaseFM> fm_;
};

// Only 2 and 4 have a record of their own; 0, 1, 3 and the unlisted 9 fall back to "Parameters".
// All cases run on one object, so a value left over from the previous setting would show, and the
// closing 2 checks the way back.
TEST_F(FmKnobTest, FixedSettingsPickTheirRecord) {
  const struct {
    int setting;
    const Tuning* want;
  } cases[] = {
      {2, &kAccuracy},   {4, &kSpeed},      {1, &kParameters}, {3, &kParameters},
      {0, &kParameters}, {9, &kParameters}, {2, &kAccuracy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    fm_->twistKnob(c.setting);
    EXPECT_EQ(fm_->applied_setting, c.setting);
    Expect(*fm_, *c.want);
  }
}

// A negative setting s means position -s - 1, with speed at 0, "Parameters" at 50 and accuracy at
// 100. Setting -14 is position 13, so the static cutoff is -4 + (-10 + 4) * 13 / 50 = -5.56, and
// the reuse delta 0 + 2 * 13 / 50 = 0.52 becomes 1.
TEST_F(FmKnobTest, SliderPositionsInterpolateBetweenTheRecords) {
  const struct {
    int setting;
    Tuning want;
  } cases[] = {
      {-1, kSpeed},
      {-51, kParameters},
      {-101, kAccuracy},
      // Position 25: halfway from speed to "Parameters".
      {-26, {-7, -10.5, 10, 1, 8, 750}},
      // Position 13: integers round half up.
      {-14, {-5.56, -8.34, 7.6, 1, 6, 726}},
      // Position 75: halfway from "Parameters" to accuracy.
      {-76, {-15, -22.5, 22.5, 4, 16, 850}},
      // Beyond 100 the accuracy slope carries on.
      {-111, {-22, -33, 33, 7, 22, 920}},
      // Only the low 16 bits hold the position.
      {-26 - 65536, {-7, -10.5, 10, 1, 8, 750}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    fm_->twistKnob(c.setting);
    EXPECT_EQ(fm_->applied_setting, c.setting);
    Expect(*fm_, c.want);
  }
}

TEST_F(FmKnobTest, SliderChangesAreTracedAndFixedSettingsAreNot) {
  fixtures::TraceLevels levels;
  levels.Set(Logfile::ENG, 2);
  fixtures::LogCapture cap;
  // The fixed setting goes first, while the capture is still empty, so a slider line found here
  // could only come from it.
  fm_->twistKnob(2);
  EXPECT_FALSE(fixtures::Traced(cap, "S/A Slider")) << fixtures::Dump(cap);
  fm_->twistKnob(-26);
  for (const char* line :
       {"    S/A Slider set to 25 -- Adjusted Static_Path_Cutoff to -7.000000",
        "    S/A Slider set to 25 -- Adjusted Dynamic_Path_Cutoff to -10.500000",
        "    S/A Slider set to 25 -- Adjusted Relative_Cutoff_Delta to 10.000000",
        "    S/A Slider set to 25 -- Adjusted Reuse_Delta to 1",
        "    S/A Slider set to 25 -- Adjusted penaltyScale to 8",
        "    S/A Slider set to 25 -- Adjusted min_list_length to 750"})
    EXPECT_TRUE(fixtures::Traced(cap, line)) << line << "\n" << fixtures::Dump(cap);
}

TEST_F(FmKnobTest, SliderIsQuietBelowTheSecondTraceLevel) {
  fixtures::TraceLevels levels;
  levels.Set(Logfile::ENG, 1);
  fixtures::LogCapture cap;
  fm_->twistKnob(-26);
  EXPECT_FALSE(fixtures::Traced(cap, "S/A Slider"));
}

// The cap of 1500 is applied to the 2000 read before the other lengths are derived: speed gets
// 1500 * 7/8 = 1312.5, rounded to 1313. Scaling 2000 first would give 1750 and end at 1500.
// Accuracy would exceed the cap and stays at 1500.
TEST(FmKnobCap, CappedListLengthsFollowTheKnob) {
  ModelFiles files;
  auto resolve = files.Open({{"Parameters", "FM Min List Length", "2000"}});
  FmTestTranslator translator(10);
  BaseFM fm(resolve.get(), &translator);
  const struct {
    int setting, list;
  } cases[] = {{1, 1500}, {2, 1500}, {4, 1313}, {-1, 1313}, {-51, 1500}, {-101, 1500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    fm.twistKnob(c.setting);
    EXPECT_EQ(fm.min_list_length, c.list);
  }
}

}  // namespace
}  // namespace fm_knob_test
