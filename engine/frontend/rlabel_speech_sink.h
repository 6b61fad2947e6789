#pragma once

#include <cstdint>

// What the labeler hands a speech detector after each call of four frames.
// The detector owns the object and attaches it to the labeler
// (RLabel3::access2SpeechDet); the labeler only calls it.
class LabelerSpeechSink {
 public:
  virtual ~LabelerSpeechSink() = default;

  // True once the detector is ready; the labeler hands over nothing before.
  virtual bool Active() const = 0;

  // Evidence of frames t = 0..3: scores[t * row + i] and ids[t * row + i]
  // for i below counts[t] are the frame's L3 candidate scores and prototype
  // ids (row = the labeler's get_RankSize()); floors[t] is the score of the
  // frame's last output label (the nearest finite one above it when that is
  // not finite); best[t] is the frame's best label id as a float. The
  // arrays are the labeler's and valid during the call only.
  virtual void Calculate_SpSilProbs_LogAdd(const float* scores, const int32_t* ids,
                                           const int32_t* counts, const float* floors,
                                           const float* best) = 0;
};
