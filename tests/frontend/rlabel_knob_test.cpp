/*
 * Checks how a loaded labeler changes its search widths when its knob is turned. The fixture
 * writes one small prototype set and a model description with three records of settings, then
 * loads the labeler from them. The tests call twistKnob, read the active widths back through the
 * labeler's getters, and compare them with one record or with a mix of two neighbouring records.
 */
#include "frontend/knob.h"
#include "frontend/rlabel.h"
#include "rlabel_test_fixture.h"

namespace rlabel_test {
namespace {

class RLabelKnobTest : public RLabelTest {
 protected:
  void SetUp() override {
    RLabelTest::SetUp();
    const PrototypeSet set = SmallSet();
    ASSERT_TRUE(acoustic_fixture::WriteCombinedFiles(At("set"), set));
    // The three records hold different cutoffs and deltas, so a width read back shows which record
    // it came from.
    auto model = Model({{"Parameters", "RLabel_Level1_Cutoff", "400"},
                        {"Parameters", "RLabel_Level2_Cutoff", "500"},
                        {"Parameters", "RLabel_Level1_Delta", "12"},
                        {"Parameters", "RLabel_Level2_Delta", "13"},
                        {"Parameters", "SigPro_LogFFT_Interpolated_Frames", "1"},
                        {"AccuracyParameters", "RLabel_Level1_Cutoff", "800"},
                        {"AccuracyParameters", "RLabel_Level2_Cutoff", "1000"},
                        {"AccuracyParameters", "RLabel_Level1_Delta", "16"},
                        {"AccuracyParameters", "RLabel_Level2_Delta", "17"},
                        {"AccuracyParameters", "SigPro_LogFFT_Interpolated_Frames", "0"},
                        {"AccuracyParameters", "RLabel_Interpolated_Frames", "1"},
                        {"SpeedParameters", "RLabel_Level1_Cutoff", "200"},
                        {"SpeedParameters", "RLabel_Level2_Cutoff", "300"},
                        {"SpeedParameters", "RLabel_Level1_Delta", "8"},
                        {"SpeedParameters", "RLabel_Level2_Delta", "9"}},
                       8);
    // The model is destroyed when SetUp returns, so later twistKnob calls have to work from values
    // that init has already taken out of it.
    ASSERT_EQ(labeler_.init(dir_.path().c_str(), "set", -1, "0", 20, model.get(), 1), 0) << Dump();
  }

  struct Widths {
    int cutoff1;
    int cutoff2;
    float delta1;
    float delta2;
    int logfft;
    int label;
  };
  Widths Active() const {
    return {labeler_.level1_cutoff(),        labeler_.level2_cutoff(),
            labeler_.level1_delta(),         labeler_.level2_delta(),
            labeler_.logfft_interpolation(), labeler_.label_interpolation()};
  }
  static void ExpectWidths(const Widths& got, const Widths& want) {
    EXPECT_EQ(got.cutoff1, want.cutoff1);
    EXPECT_EQ(got.cutoff2, want.cutoff2);
    EXPECT_FLOAT_EQ(got.delta1, want.delta1);
    EXPECT_FLOAT_EQ(got.delta2, want.delta2);
    EXPECT_EQ(got.logfft, want.logfft);
    EXPECT_EQ(got.label, want.label);
  }

  RLabel3 labeler_;
  // The interpolation getters report one more than the configured number of frames: 1 reads back
  // as 2, 0 as 1, and the label setting that Parameters leaves out reads as 1.
  const Widths balanced_{400, 500, 12.0f, 13.0f, 2, 1};
  const Widths accurate_{800, 1000, 16.0f, 17.0f, 1, 2};
  const Widths fast_{200, 300, 8.0f, 9.0f, 2, 1};  // interpolation inherited
};

TEST_F(RLabelKnobTest, ValuesChooseTheirRecord) {
  EXPECT_EQ(labeler_.last_knob(), 0);
  const struct {
    int value;
    const Widths* widths;
  } cases[] = {{Knob::kAccurate, &accurate_}, {Knob::kBalanced, &balanced_},
               {Knob::kSpeed, &fast_},        {Knob::kDynamic, &balanced_},
               {0, &balanced_},               {7, &balanced_}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    labeler_.twistKnob(c.value);
    ExpectWidths(Active(), *c.widths);
    EXPECT_EQ(labeler_.last_knob(), c.value);
  }
}

TEST_F(RLabelKnobTest, SliderInterpolatesBetweenTheRecords) {
  // A negative value v means slider position -v - 1. Positions 0 to 50 run from speed to
  // Parameters, 50 to 100 from there to accuracy. For -27 the slider is 26, so the first cutoff is
  // 200 + (400 - 200) * 26 / 50 = 304. The interpolation counts stay at 2 and 1 even at 100,
  // unlike with kAccurate.
  const struct {
    int value;
    Widths widths;
  } cases[] = {
      {-51, {400, 500, 12.0f, 13.0f, 2, 1}},    // slider 50: "Parameters"
      {-1, {200, 300, 8.0f, 9.0f, 2, 1}},       // slider 0: speed
      {-101, {800, 1000, 16.0f, 17.0f, 2, 1}},  // slider 100: accuracy
      {-26, {300, 400, 10.0f, 11.0f, 2, 1}},    // slider 25
      {-76, {600, 750, 14.0f, 15.0f, 2, 1}},    // slider 75
      {-27, {304, 404, 10.08f, 11.08f, 2, 1}},  // slider 26
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    labeler_.twistKnob(c.value);
    ExpectWidths(Active(), c.widths);
    EXPECT_EQ(labeler_.last_knob(), c.value);
  }
  EXPECT_TRUE(Traced("    S/A Slider set to 25 -- Adjusted level1_cutoff to 300")) << Dump();
  EXPECT_TRUE(Traced("    S/A Slider set to 25 -- Adjusted level2_delta to 11.000000")) << Dump();
}

TEST_F(RLabelKnobTest, AccurateThenBalancedRestoresTheParameters) {
  // The accurate record changes all six widths, so a setting that kBalanced failed to put back
  // would show here.
  labeler_.twistKnob(Knob::kAccurate);
  labeler_.twistKnob(Knob::kBalanced);
  ExpectWidths(Active(), balanced_);
}

}  // namespace
}  // namespace rlabel_test
