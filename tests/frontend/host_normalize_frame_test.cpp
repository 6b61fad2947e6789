// Per-frame normalisation of the live front end: means, energy reference,
// early energy normalisation and fast adaptation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "host_normalize_fixture.h"

namespace host_norm_test {
namespace {


// The helper pushes a single ready frame through Normalize_Features, which overwrites it, so every
// test gets its own vector back. The defaults stand for an unfrozen frame inside an utterance; a
// test must pass first = 1 itself to get the start-of-utterance handling.
class NormalizeFeaturesTest : public HostNormalizeTest {
 protected:
  // One frame through mean normalisation; the normalised copy.
  std::vector<float> Run(SigPro_Host& h, float c, float e, int first = 0, int freeze = 0) {
    std::vector<float> v = Frame(c, e);
    h.norm.Normalize_Features(v.data(), 1, freeze, first, 0);
    return v;
  }
};

TEST_F(NormalizeFeaturesTest, QuietFramesLeaveTheMeansAndLouderOnesMoveThem) {
  SigPro_Host& h = Ready();
  const std::vector<float> start = MeansOf(h);
  for (float e : {0.0f, 500.0f, 800.0f}) {
    const std::vector<float> out = Run(h, 100.0f, e, e == 0.0f);
    EXPECT_EQ(MeansOf(h), start) << e;
    // Quiet frames still have the means subtracted; it is just the adaptation that they skip.
    for (int i = 0; i < kDim - 1; ++i) EXPECT_FLOAT_EQ(out[i], 100.0f - start[i]) << e;
  }
  const std::vector<float> out = Run(h, 100.0f, 900.0f);
  for (int i = 0; i < kDim - 1; ++i) {
    // The frame is normalised with the means it has just moved. For i = 0 the mean goes from 1 to
    // 1 + 0.0005 * 99 = 1.0495, and the output is 98.9505, not 99.
    const float moved = start[i] + 0.0005f * (100.0f - start[i]);
    EXPECT_NEAR(h.norm.Means()[i], moved, 1e-4f) << i;
    EXPECT_NEAR(out[i], 100.0f - moved, 1e-4f) << i;
  }
}

TEST_F(NormalizeFeaturesTest, ReferenceBelowTheFloorIsRaisedAndEnergiesScaled) {
  SigPro_Host& h = Ready();
  // With the new-call flag set, the next first frame would reload the saved means and reference
  // and undo the values set below.
  session_.setNewCall(0);
  h.norm.SetEnergyReference(1000.0f);
  h.norm.SetMaxEnergy(0.0f);
  // A null frame with a count of 0 and first = 1 opens an utterance without feeding it data, so
  // the reference comes from the maximum set above, 0, lifted to 1800.
  h.norm.Normalize_Features(nullptr, 0, 0, 1, 0);
  EXPECT_EQ(h.norm.EnergyReference(), 1800.0f);
  EXPECT_EQ(h.norm.EnergyFloor(), 1750.0f);
  // The scale is (e - floor) / 25 - 1 with the floor 50 below the reference: 1775 gives 25 / 25 -
  // 1 = 0. Energies under the floor carry on down the same line, so 1700 gives -3 and is not
  // clamped.
  const struct {
    float e, normalised;
  } cases[] = {{1750.0f, -1.0f}, {1800.0f, 1.0f}, {1775.0f, 0.0f}, {1700.0f, -3.0f}};
  for (const auto& c : cases)
    EXPECT_NEAR(Run(h, 0.0f, c.e)[kDim - 1], c.normalised, 1e-4f) << c.e;
  EXPECT_EQ(h.norm.EnergyReference(), 1800.0f);
}

TEST_F(NormalizeFeaturesTest, LongLowEnergyStretchStopsAdaptationUntilALouderFrame) {
  SigPro_Host& h = Ready();
  Run(h, 0.0f, 2000.0f, 1);
  std::vector<float> before = MeansOf(h);
  // Against a reference of 2000, 1050 counts as low energy yet is loud enough to adapt. 150 such
  // frames in a row still move the means and the 151st does not, so `before` is taken anew ahead
  // of each frame.
  for (int n = 1; n <= 151; ++n) {
    before = MeansOf(h);
    Run(h, 100.0f, 1050.0f);
    if (n <= 150) {
      EXPECT_NE(MeansOf(h), before) << "frame " << n;
    } else {
      EXPECT_EQ(MeansOf(h), before) << "frame " << n;
    }
  }
  before = MeansOf(h);
  Run(h, 100.0f, 1000.0f);
  EXPECT_EQ(MeansOf(h), before);
  // One unit above 1050 ends the low stretch, and adaptation resumes on that very frame.
  Run(h, 100.0f, 1051.0f);
  EXPECT_NE(MeansOf(h), before);
}

TEST_F(NormalizeFeaturesTest, FrozenFramesNeitherAdaptNorRaiseTheReference) {
  SigPro_Host& h = Ready();
  // Opens the utterance with a frame too quiet to move the means, so the start-of-utterance work
  // is done before the snapshot.
  Run(h, 0.0f, 0.0f, 1);
  const std::vector<float> start = MeansOf(h);
  Run(h, 100.0f, 9000.0f, 0, 1);
  EXPECT_EQ(MeansOf(h), start);
  EXPECT_EQ(h.norm.EnergyReference(), 2000.0f);
  Run(h, 100.0f, 9000.0f);
  EXPECT_EQ(h.norm.EnergyReference(), 9000.0f);
  EXPECT_EQ(h.norm.EnergyFloor(), 8950.0f);
}

TEST_F(NormalizeFeaturesTest, PerUtteranceReferenceInModeTwo) {
  SigPro_Host& h = Ready("\tSigPro_Minimum_Speech_Frames = 5\n");
  h.energy_mode = 2;
  Run(h, 0.0f, 2000.0f, 1);
  for (int i = 0; i < 5; ++i) Run(h, 0.0f, 2600.0f);
  EXPECT_EQ(h.norm.EnergyReference(), 2000.0f);  // not raised within the utterance
  // The opening frame counts as speech too: 1 + 5 = 6, enough for the configured minimum of 5.
  EXPECT_EQ(h.norm.SpeechFrames(), 6);

  // A silence row moves the reference halfway; frozen, or too little
  // speech, it stays.
  h.norm.Update_Energy_Reference(1);
  EXPECT_EQ(h.norm.EnergyReference(), 2000.0f);
  h.norm.Update_Energy_Reference(0);
  // Halfway from 2000 to the utterance's maximum of 2600 is 2300. The update also clears the
  // speech count, which is why the repeated call below changes nothing.
  EXPECT_EQ(h.norm.EnergyReference(), 2300.0f);
  EXPECT_EQ(h.norm.EnergyFloor(), 2250.0f);
  EXPECT_EQ(h.norm.SpeechFrames(), 0);
  h.norm.Update_Energy_Reference(0);
  EXPECT_EQ(h.norm.EnergyReference(), 2300.0f);

  // The next utterance starts from the last one's maximum.
  for (int i = 0; i < 6; ++i) Run(h, 0.0f, 1900.0f);
  Run(h, 0.0f, 1900.0f, 1);
  // The expected 1900 shows that the earlier maximum of 2600 no longer counts after the update.
  EXPECT_EQ(h.norm.EnergyReference(), 1900.0f);
  EXPECT_EQ(h.norm.SpeechFrames(), 1);
}

// The running maximum carries one utterance's loudest frame to the next:
// a sentence said quieter than the one before it is heard against the
// louder one's reference, down to the floor, until it outgrows it.
TEST_F(NormalizeFeaturesTest, EachUtteranceStartsFromTheLastOnesMaximumInModeOne) {
  SigPro_Host& h = Ready();
  session_.setNewCall(0);
  h.energy_mode = 1;
  const struct {
    float loudest;  // the utterance's loudest frame
    float start;    // the reference the utterance after it starts from
  } cases[] = {{2300.0f, 2300.0f}, {1900.0f, 1900.0f}, {1500.0f, 1800.0f}, {2100.0f, 2100.0f}};
  for (const auto& c : cases) {
    h.norm.Normalize_Features(nullptr, 0, 0, 1, 0);
    const float start = h.norm.EnergyReference();
    // The loudest frame sits in the middle, so the maximum has to survive a quieter frame after
    // it.
    for (float e : {c.loudest - 200.0f, c.loudest, c.loudest - 100.0f}) Run(h, 0.0f, e);
    EXPECT_EQ(h.norm.EnergyReference(), std::max(start, c.loudest)) << c.loudest;
    h.norm.Normalize_Features(nullptr, 0, 0, 0, 1);
    // Closing one utterance and opening the next is what turns the running maximum into the new
    // reference. A maximum of 1500 comes out as 1800, the lower limit.
    h.norm.Normalize_Features(nullptr, 0, 0, 1, 0);
    EXPECT_EQ(h.norm.EnergyReference(), c.start) << c.loudest;
    EXPECT_EQ(h.norm.EnergyFloor(), c.start - 50.0f) << c.loudest;
    // The same frame of a quieter utterance is lower after a louder one.
    EXPECT_NEAR(Run(h, 0.0f, 1700.0f)[kDim - 1], (1700.0f - c.start + 50.0f) / 25.0f - 1.0f, 1e-4f)
        << c.loudest;
    // Closes the probe utterance, whose maximum is 1700, so each later case opens at the 1800
    // limit whatever the case before it reached.
    h.norm.Normalize_Features(nullptr, 0, 0, 0, 1);
  }
}

TEST_F(NormalizeFeaturesTest, ResetAtUtteranceEndBringsTheSavedMeansBack) {
  SigPro_Host& h = Ready();
  h.settings.reset_at_utt_end = 2;
  std::string bytes = MeanBytes(MeanVector(5.0f, 2500.0f));
  ASSERT_EQ(h.Set_Mnr_Value(kDim * 4, bytes.data()), 0);
  h.norm.Normalize_Features(nullptr, 0, 0, 0, 1);
  EXPECT_EQ(MeansOf(h), MeanVector(1.0f, 2000.0f));
  EXPECT_EQ(h.norm.EnergyReference(), 2000.0f);
  // The running maximum has to go back as well, or the next utterance would open from the replaced
  // 2500.
  EXPECT_EQ(h.norm.MaxEnergy(), 2000.0f);
}

TEST_F(NormalizeFeaturesTest, SessionRestoreAtTheFirstFrame) {
  SigPro_Host& h = Ready();
  h.settings.compute_pitch = 1;
  ASSERT_EQ(h.log_pitch.init(11025.0f, 0), 0);
  const float start_mean_pitch = h.log_pitch.mean_log_f0;
  std::string bytes = MeanBytes(MeanVector(5.0f, 2500.0f));
  ASSERT_EQ(h.Set_Mnr_Value(kDim * 4, bytes.data()), 0);
  // Moves the pitch mean off its initial value so that a restore can be told from no change.
  h.log_pitch.mean_log_f0 = start_mean_pitch + 1.0f;

  // Without the flag the set means stay.
  Run(h, 0.0f, 0.0f, 1);
  EXPECT_EQ(MeansOf(h)[0], 5.0f);
  EXPECT_EQ(h.log_pitch.mean_log_f0, start_mean_pitch + 1.0f);

  session_.setNewCall(1);
  Run(h, 0.0f, 0.0f, 1);
  // The first frame uses up the flag, so one new call causes one restore.
  EXPECT_EQ(session_.getNewCall(), 0);
  EXPECT_EQ(MeansOf(h)[0], 1.0f);
  EXPECT_EQ(h.norm.EnergyReference(), 2000.0f);
  EXPECT_EQ(h.log_pitch.mean_log_f0, start_mean_pitch);
}

// The early normaliser's formulas, written out independently.
struct EarlyModel {
  double T = 1, S = 1, L = 2100, G, H = 0.1, R3;
  double track = 0.1, energy = 0.1, smooth = 0.002, lo = 0, k = 4.0 / 2800.0;
  double adjust = -200, offset = 2300;
  // G / H is a weighted mean that starts with weight 0.1 at r - 200. For r = 2000, G is 180 and G
  // / H is 1800, and taking off the adjustment of -200 gives back 2000, the starting R3.
  explicit EarlyModel(double r) : G((r - 200) * 0.1), R3(r) {}
  double Step(double e, bool quiet) {
    if (e <= lo) return e;
    if (!quiet) {
      const double p = std::pow(10.0, (e - lo) * k);
      // The step grows with the square of p / T and is capped at 1: a power twice the tracked one
      // moves T by 0.4 of the gap, one at half of it by 0.025. Loud frames therefore pull the
      // tracker up fast and weak ones hardly lower it.
      T += (p - T) * std::min(1.0, (p / T) * (p / T) * track);
      S += (p - S) * track;
      const double level = std::log10(T) / k + lo;
      L += (level - L) * std::min(1.0, std::pow((level - lo) / (L - lo), 2) * energy);
      // H and G must take the same smoothing step, after L has moved, for their ratio to stay a
      // mean. A first frame of 2400 moves L to about 2139, H to 0.1018 and R3 to about 2006.7, so
      // it comes out near 2693.3.
      H += (1 - H) * smooth;
      G += (L - G) * smooth;
      R3 = G / H - adjust;
    }
    return e - R3 + offset;
  }
};

TEST_F(NormalizeFeaturesTest, EarlyEnergyNormalisationFollowsItsTrackers) {
  SigPro_Host& h = Ready();
  session_.setNewCall(0);
  h.energy_mode = 3;
  EarlyModel model(2000.0);
  // The rows cover a silent frame, a frozen one, and energies below and exactly at 0, which pass
  // through unshifted. Silent and frozen frames leave the trackers alone but are still shifted by
  // the current reference.
  const struct {
    float e;
    int silence, freeze;
  } frames[] = {{2400, 0, 0}, {2600, 0, 0}, {1200, 1, 0}, {-5, 0, 0}, {0, 0, 0},
                {2800, 0, 1}, {2500, 0, 0}, {3100, 0, 0}, {900, 0, 0}};
  int n = 0;
  for (const auto& f : frames) {
    std::vector<float> v = Frame(3.0f, f.e);
    h.norm.Early_Energy_Norm(v.data(), f.silence, 1, n == 0, 0, f.freeze);
    const double expected = model.Step(f.e, f.silence || f.freeze);
    EXPECT_NEAR(v[kDim - 1], expected, 1e-2) << "frame " << n;
    EXPECT_NEAR(h.norm.EarlyReference(), model.R3, 1e-6) << "frame " << n;
    EXPECT_EQ(v[0], 3.0f);
    ++n;
  }
  // Mean normalisation then measures against the offset.
  std::vector<float> v = Frame(0.0f, 2300.0f);
  // The floor is now 2300 - 50 = 2250, so 2300 maps to 50 / 25 - 1 = 1, while EnergyReference
  // still reports the early normaliser's own value.
  h.norm.Normalize_Features(v.data(), 1, 0, 0, 0);
  EXPECT_FLOAT_EQ(h.norm.EnergyFloor(), 2250.0f);
  EXPECT_NEAR(v[kDim - 1], 1.0f, 1e-4f);
  EXPECT_NEAR(h.norm.EnergyReference(), model.R3, 1e-2);
}

TEST_F(NormalizeFeaturesTest, EarlyNormalisationUsesFrameEnergyDefaults) {
  ConfigureWithInitial();
  SigPro_Host& h = MakeHost();
  // This must be set before InitNorm, which picks the defaults by it; Ready() would have
  // initialised the host already.
  h.settings.use_frame_energy = 1;
  ASSERT_EQ(InitNorm(h), 0);
  EXPECT_EQ(h.norm.EarlyOptions().scale_max, 115.0);
  EXPECT_EQ(h.norm.EarlyOptions().adjust_scale, -10.0);
  EXPECT_EQ(h.norm.EarlyOptions().energy_target, 90.0);
}

TEST_F(NormalizeFeaturesTest, FastAdaptationWeights) {
  // Cepstra 50 against means 1 + i; energies 1000 against a reference of
  // 5000 (the floor): the energy difference is 4000.
  double mean_sq = 0;
  for (int i = 0; i < kDim - 1; ++i) mean_sq += std::pow(50.0 - (1.0 + i), 2);
  // Root mean square of the cepstral differences, 49 down to 38, about 43.6. Dividing by it below
  // lets a case name its weighted distance directly.
  const double dm = std::sqrt(mean_sq / (kDim - 1));
  // Both weighted differences add up to one distance, which selects the update weight in steps:
  // 450 gives 0.75, 50 gives no update. The last row needs the sum, 50 + 200 = 250, to reach 0.25.
  const struct {
    double energy_weight, mean_weight;
    float weight;  // -1: no update
  } cases[] = {
      {600.0 / 4000, 0, 1.0f},  {450.0 / 4000, 0, 0.75f}, {350.0 / 4000, 0, 0.5f},
      {250.0 / 4000, 0, 0.25f}, {150.0 / 4000, 0, 0.1f},  {50.0 / 4000, 0, -1.0f},
      {0, 350.0 / dm, 0.5f},    {50.0 / 4000, 200.0 / dm, 0.25f},
  };
  for (const auto& c : cases) {
    char keys[512];
    // An alpha of 1.0 turns off the ordinary per-frame movement of the means, so any change seen
    // below comes from fast adaptation.
    std::snprintf(keys, sizeof keys,
                  "\tSigPro_Enable_Fast_Adaptation = 1\n"
                  "\tSigPro_FastAdapt_History_Frames = 4\n"
                  "\tSigPro_FastAdapt_Update_Interval = 3\n"
                  "\tSigPro_FastAdapt_Histogram_Bins = 10\n"
                  "\tSigPro_MeanNorm_Nonsilence_Alpha = 1.0\n"
                  "\tSigPro_MeanNorm_Energy_Floor = 5000\n"
                  "\tSigPro_FastAdapt_Energy_Difference_Weight = %.9f\n"
                  "\tSigPro_FastAdapt_Mean_Difference_Weight = %.9f\n",
                  c.energy_weight, c.mean_weight);
    SigPro_Host& h = Ready(keys);
    ASSERT_TRUE(h.norm.FastAdaptationOn());
    session_.setNewCall(0);
    for (int n = 0; n < 4; ++n) {
      // Three frames do not yet fill the history of 4, so the means must be untouched until the
      // fourth frame.
      if (n == 3) {
        EXPECT_EQ(MeansOf(h), MeanVector(1.0f, 2000.0f)) << "before the check";
      }
      std::vector<float> v = Frame(50.0f, 1000.0f);
      h.norm.Normalize_Features(v.data(), 1, 0, n == 0, 0);
    }
    for (int i = 0; i < kDim - 1; ++i) {
      const float m = 1.0f + i;
      // The update blends the old mean with the history's value: for i = 0 and weight 0.75, 0.25 *
      // 1 + 0.75 * 50 = 37.75.
      const float expected = c.weight < 0 ? m : (1.0f - c.weight) * m + c.weight * 50.0f;
      EXPECT_NEAR(h.norm.Means()[i], expected, 1e-4f) << c.energy_weight << " " << i;
    }
    EXPECT_EQ(h.norm.EnergyReference(), 5000.0f);
  }
}

TEST_F(NormalizeFeaturesTest, FastAdaptationWaitsForAFullHistory) {
  SigPro_Host& h = Ready(
      "\tSigPro_Enable_Fast_Adaptation = 1\n"
      "\tSigPro_FastAdapt_History_Frames = 8\n"
      "\tSigPro_FastAdapt_Update_Interval = 3\n"
      "\tSigPro_MeanNorm_Nonsilence_Alpha = 1.0\n");
  session_.setNewCall(0);
  // Seven frames pass the update interval of 3 twice but stay one short of the history of 8.
  for (int n = 0; n < 7; ++n) {
    std::vector<float> v = Frame(50.0f, 1000.0f);
    h.norm.Normalize_Features(v.data(), 1, 0, n == 0, 0);
  }
  EXPECT_EQ(MeansOf(h), MeanVector(1.0f, 2000.0f));
}

}  // namespace
}  // namespace host_norm_test
