/*
 * Turns the speed/accuracy setting into the four current_ search limits. twistKnob either copies
 * one of three presets or lets Slide blend them, and later steps read the results from the shared
 * settings, such as the envelope delta in AddSentenceBoundaries.
 */
#include <algorithm>
#include <cstdint>

#include "decoder/dc_iter.h"
#include "decoder/dc_search.h"
#include "decoder/decoder_settings.h"
#include "foundation/logfile.h"

namespace {

constexpr int kSliderMiddle = 50;
constexpr int kSliderTop = 100;

// Knob presets.
constexpr int kAccuracy = 2;
constexpr int kSpeed = 4;

// Slider position e (0 speed .. 100 accuracy) between the three presets.
int32_t Slide(int e, int32_t speed, int32_t balanced, int32_t accuracy) {
  // Two straight lines meet at the middle, where the balanced value comes out unchanged; 0.02 is
  // 1/50, the length of one half. With presets 100, 200 and 400, position 25 gives 100 + 0.5 * 100
  // = 150 and position 75 gives 200 + 0.5 * 200 = 300.
  double v = balanced;
  if (e < kSliderMiddle)
    v = speed + 0.02 * e * (balanced - speed);
  else if (e > kSliderMiddle)
    v = balanced + 0.02 * (e - kSliderMiddle) * (accuracy - balanced);
  return static_cast<int32_t>(v + 0.5);
}

}  // namespace

// A positive setting names a preset. Zero and below code a slider position as -setting - 1: -1 is
// position 0, -51 the middle and -101 the top, while 0 would be -1 and is held at 0. Without
// settings nothing happens.
void twistKnob(short setting) {
  DecoderSettings* s = CurrentDecoderSettings();
  if (s == nullptr) return;
  s->knob_applied = setting;
  if (setting > 0) {
    if (setting == kAccuracy) {
      s->current_envelope_delta = s->accuracy_envelope_delta;
      s->current_wfm_max_below = s->accuracy_wfm_max_below;
      s->current_max_stack_depth = s->accuracy_max_stack_depth;
      s->current_fm_max_rank = s->accuracy_fm_max_rank;
    } else if (setting == kSpeed) {
      s->current_envelope_delta = s->speed_envelope_delta;
      s->current_wfm_max_below = s->speed_wfm_max_below;
      s->current_max_stack_depth = s->speed_max_stack_depth;
      s->current_fm_max_rank = s->speed_fm_max_rank;
    } else {
      // Any other positive setting means the balanced preset.
      s->current_envelope_delta = s->envelope_delta;
      s->current_wfm_max_below = s->wfm_max_below;
      s->current_max_stack_depth = s->max_stack_depth;
      s->current_fm_max_rank = s->fm_max_rank;
    }
    return;
  }
  // Positions come from clients: outside 0 .. 100 they stay at the ends.
  const int e = std::clamp(-setting - 1, 0, kSliderTop);
  s->current_envelope_delta = Slide(e, s->speed_envelope_delta, s->envelope_delta, s->accuracy_envelope_delta);
  s->current_wfm_max_below =
      static_cast<int16_t>(Slide(e, s->speed_wfm_max_below, s->wfm_max_below, s->accuracy_wfm_max_below));
  s->current_max_stack_depth =
      static_cast<int16_t>(Slide(e, s->speed_max_stack_depth, s->max_stack_depth, s->accuracy_max_stack_depth));
  s->current_fm_max_rank =
      static_cast<int16_t>(Slide(e, s->speed_fm_max_rank, s->fm_max_rank, s->accuracy_fm_max_rank));
  // Envelope delta and wfm_max_below are kept x256, hence the division in the trace; depth and
  // rank are plain counts.
  KEL_TRACE(Logfile::SRCH, kSearchTrace, "    S/A Slider set to %d -- Adjusted env delta to %f\n", e,
            s->current_envelope_delta / 256.0);
  KEL_TRACE(Logfile::SRCH, kSearchTrace, "    S/A Slider set to %d -- Adjusted fm_max_below to %f\n", e,
            s->current_wfm_max_below / 256.0);
  KEL_TRACE(Logfile::SRCH, kSearchTrace, "    S/A Slider set to %d -- Adjusted maxstkd to %d\n", e,
            s->current_max_stack_depth);
  KEL_TRACE(Logfile::SRCH, kSearchTrace, "    S/A Slider set to %d -- Adjusted fm_max_rank to %d\n", e,
            s->current_fm_max_rank);
}
