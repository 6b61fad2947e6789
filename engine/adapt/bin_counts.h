#pragma once

#include <cstdint>

#include "foundation/logfile.h"

namespace adapt {

// Word flags that mark silence for the frame walks: bits 31, 29 and 28.
inline constexpr uint32_t kSilenceWordFlags = 0xb0000000u;

// The trainer's frame walk in its enrolment-counts mode: frame times to,
// to - 1 .. from through the frame ring, skipping (with the alignment pass's
// trace lines) times without a record or alignment, silence once the frames
// fed exceed twice the speech frames plus 200, and records without a
// feature vector. A usable frame adds nothing: the walk changes no
// statistics and no transform; in adaptation mode 1 it marks the counts
// changed. Nothing happens unless the ring's data are valid. The estimator
// is not used (one instance per batch estimator type, both the same).
//
// Ring is the trainer's view of its frame ring and counters:
//   int data_valid() const;
//   const Frame* get_frameTiming(int t);  // the ring's reading rule, null for none
//   float total_frames() const;
//   float speech_frames() const;
//   int adaptation_mode() const;
//   void mark_counts_changed();
// with Frame holding label (-1: not aligned), flags and recognised (null:
// no vector).
template <class Ring, class Estimator>
void binCounts(Ring& ring, Estimator* /*estimator*/, int from, int to) {
  if (ring.data_valid() == 0) return;
  for (int t = to; t >= from; --t) {
    const auto* frame = ring.get_frameTiming(t);
    if (frame == nullptr) {
      KEL_TRACE(Logfile::TRN, 3, "\n");
      KEL_TRACE(Logfile::TRN, 3, "Skipping because no timeing for frame %d\n", t);
      continue;
    }
    if (frame->label == -1) {
      KEL_TRACE(Logfile::TRN, 3, "\n");
      KEL_TRACE(Logfile::TRN, 3, "Skipping because no alignment for frame %d\n", t);
      continue;
    }
    if ((static_cast<uint32_t>(frame->flags) & kSilenceWordFlags) != 0 &&
        ring.total_frames() > 2 * ring.speech_frames() + 200) {
      KEL_TRACE(Logfile::TRN, 3, "\n");
      KEL_TRACE(Logfile::TRN, 3, "Skipping because we have too much silence already: frame = %d\n",
                t);
      continue;
    }
    if (frame->recognised == nullptr) {
      KEL_TRACE(Logfile::TRN, 1, "    %-24s %s %d.\n", "Trainer::binCounts: Warning!",
                "Lost feature vector at time", t);
      continue;
    }
  }
  KEL_TRACE(Logfile::TRN, 1, "    %-24s %s %d to %d.\n", "Trainer::binCounts",
            "bin counts from time", from, to);
  if (ring.adaptation_mode() == 1) ring.mark_counts_changed();
}

}  // namespace adapt
