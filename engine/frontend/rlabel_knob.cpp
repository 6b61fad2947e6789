/*
 * Switches the labeler's search widths while it runs. A value from 0 up picks one of the stored
 * records, and a negative value carries a slider position from which widths are derived. The
 * active widths and the last value are replaced; the records stay as they were.
 */
#include <cstdint>

#include "foundation/logfile.h"
#include "frontend/knob.h"
#include "frontend/rlabel.h"

void RLabel3::twistKnob(int value) {
  if (value >= 0) {
    const int record = value == Knob::kAccurate ? rlabel::kAccuracyRecord
                       : value == Knob::kSpeed  ? rlabel::kSpeedRecord
                                                : rlabel::kBalancedRecord;
    active_widths_ = records_[record];
  } else {
    // -(s + 1) carries slider position s in its low 16 bits.
    const int v = ~static_cast<int>(static_cast<int16_t>(value & 0xffff));
    // For value -51 the low 16 bits read back as -51, and ~(-51) gives position 50.
    active_widths_ = rlabel::SliderWidths(v, records_);
    KEL_TRACE(Logfile::ENG, 2, "    S/A Slider set to %d -- Adjusted level1_cutoff to %d\n", v,
              active_widths_.cutoff1);
    KEL_TRACE(Logfile::ENG, 2, "    S/A Slider set to %d -- Adjusted level2_cutoff to %d\n", v,
              active_widths_.cutoff2);
    KEL_TRACE(Logfile::ENG, 2, "    S/A Slider set to %d -- Adjusted level1_delta to %f\n", v,
              static_cast<double>(active_widths_.delta1));
    KEL_TRACE(Logfile::ENG, 2, "    S/A Slider set to %d -- Adjusted level2_delta to %f\n", v,
              static_cast<double>(active_widths_.delta2));
  }
  last_knob_ = value;
}
