/*
 * Turns one speed/accuracy setting into the six current tuning values of the fast match. twistKnob
 * either copies a whole tuning record or, for a negative setting, blends the three records by
 * slider position. Both ways set the same six values, so a newly tuned value has to be added to
 * ApplyRecord and ApplySlider alike.
 */
#include "foundation/logfile.h"
#include "match/fm_class.h"

namespace {

constexpr int kSettingAccurate = 2;
constexpr int kSettingSpeed = 4;
constexpr int kSliderMiddle = 50;
constexpr double kSliderStep = 0.02;

// Slider position s between the speed (S), "Parameters" (P) and accuracy
// (A) values; positions beyond 100 carry on the accuracy slope.
double Slide(int s, double S, double P, double A) {
  // With S = -8 and P = -10, position 25 gives -8 + 0.5 * -2 = -9.
  if (s < kSliderMiddle) return S + kSliderStep * s * (P - S);
  if (s == kSliderMiddle) return P;
  return P + kSliderStep * (s - kSliderMiddle) * (A - P);
}

int32_t SlideInt(int s, int32_t S, int32_t P, int32_t A) {
  // Adding 0.5 before the cast rounds values from zero up to the nearest integer: 1.5 becomes 2.
  return static_cast<int32_t>(Slide(s, S, P, A) + 0.5);
}

}  // namespace

void FM_Class::twistKnob(int setting) {
  // Run_Match compares the session's setting with this one and calls twistKnob only when they
  // differ.
  applied_setting = setting;
  if (setting < 0) {
    // The position sits in the low 16 bits.
    ApplySlider(-1 - static_cast<int16_t>(setting));
    return;
  }
  // Any other setting, including 0 for a session without a knob, falls back to "Parameters".
  const int r = setting == kSettingAccurate ? kAccuracy
                : setting == kSettingSpeed  ? kSpeed
                                            : kParameters;
  ApplyRecord(r);
}

void FM_Class::ApplySlider(int s) {
  Static_Path_Cutoff =
      Slide(s, static_cutoff[kSpeed], static_cutoff[kParameters], static_cutoff[kAccuracy]);
  Dynamic_Path_Cutoff =
      Slide(s, dynamic_cutoff[kSpeed], dynamic_cutoff[kParameters], dynamic_cutoff[kAccuracy]);
  Relative_Cutoff_Delta =
      Slide(s, relative_delta[kSpeed], relative_delta[kParameters], relative_delta[kAccuracy]);
  Reuse_Delta = SlideInt(s, reuse_delta[kSpeed], reuse_delta[kParameters], reuse_delta[kAccuracy]);
  // max_penalty already holds quarter steps here, so the blend is rounded to a quarter step.
  penaltyScale = SlideInt(s, max_penalty[kSpeed], max_penalty[kParameters], max_penalty[kAccuracy]);
  min_list_length =
      SlideInt(s, list_length[kSpeed], list_length[kParameters], list_length[kAccuracy]);
  KEL_TRACE(Logfile::ENG, 2, "    S/A Slider set to %d -- Adjusted Static_Path_Cutoff to %f\n", s,
            Static_Path_Cutoff);
  KEL_TRACE(Logfile::ENG, 2, "    S/A Slider set to %d -- Adjusted Dynamic_Path_Cutoff to %f\n", s,
            Dynamic_Path_Cutoff);
  KEL_TRACE(Logfile::ENG, 2, "    S/A Slider set to %d -- Adjusted Relative_Cutoff_Delta to %f\n",
            s, Relative_Cutoff_Delta);
  KEL_TRACE(Logfile::ENG, 2, "    S/A Slider set to %d -- Adjusted Reuse_Delta to %d\n", s,
            Reuse_Delta);
  KEL_TRACE(Logfile::ENG, 2, "    S/A Slider set to %d -- Adjusted penaltyScale to %d\n", s,
            penaltyScale);
  KEL_TRACE(Logfile::ENG, 2, "    S/A Slider set to %d -- Adjusted min_list_length to %d\n", s,
            min_list_length);
}
