/*
 * Keeps an utterance's saved vectors in one flat float array until a caller collects them.
 * SaveVector appends from the frame loop, and TakeVectors copies out and empties the array. Both
 * take the vector length from CepstraVectorLength, so the save mode must not change while vectors
 * are held.
 */
#include <algorithm>
#include <cstring>

#include "foundation/log_report.h"
#include "foundation/message_ids.h"
#include "frontend/host_frames.h"
#include "frontend/sig_pro_host.h"

void HostFrames::SaveVector(const float* vector, int frame_ready) {
  if (!frame_ready || vector == nullptr || host_.save_mode < 1 || host_.save_mode > 3) return;
  const int length = CepstraVectorLength();
  if (length < 1 || static_cast<int64_t>(length) * HostOutput::kMaxFrames > ceps_capacity_) return;
  // The first vector of an utterance leads with copies of itself.
  const int copies = first_vector_ ? 1 + SigPro::kSavedLeadFrames : 1;
  first_vector_ = false;
  for (int k = 0; k < copies; ++k) {
    // A full array starts again at the front, which gives up the vectors not yet collected.
    if (ceps_held_ > HostOutput::kMaxFrames - 1) ceps_held_ = 0;
    std::memcpy(ceps_.get() + static_cast<std::size_t>(ceps_held_) * length, vector,
                sizeof(float) * static_cast<std::size_t>(length));
    ++ceps_held_;
  }
}

int HostFrames::TakeVectors(float* buffer, int bytes) {
  const int length = CepstraVectorLength();
  const int held = ceps_held_;
  // Rounds down to whole vectors: with 24 floats each, 200 bytes have room for 2.
  const int room = buffer != nullptr && bytes > 0 && length > 0
                       ? bytes / static_cast<int>(sizeof(float) * static_cast<std::size_t>(length))
                       : 0;
  int copied = held;
  if (held > room) {
    LogMessage(KDZAE0208W, "SigPro_Host::Get_Ceps", "Buffer overrun.  Lost %d mel feature vectors.",
               held - room);
    copied = room;
  }
  if (copied > 0)
    std::memcpy(buffer, ceps_.get(), sizeof(float) * static_cast<std::size_t>(copied) * length);
  // Vectors that did not fit are dropped too, not kept for the next call.
  ceps_held_ = 0;
  return copied;
}

int SigPro_Host::Get_Ceps(float* buffer, int bytes) { return frames.TakeVectors(buffer, bytes); }

void SigPro_Host::Save_Cepstrum(const float* vector, int frame_ready) {
  frames.SaveVector(vector, frame_ready);
}
