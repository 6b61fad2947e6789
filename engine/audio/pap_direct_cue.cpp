#include <algorithm>
#include <new>

#include "audio/pap_direct.h"

namespace {

// The first chunk lives as long as the driver; later ones are freed now and
// then so that one long recording does not keep its records for good.
constexpr int kCueFirstChunk = 100;
constexpr int kCueChunk = 266;

// A zeroed record from the pool, or null when no chunk can be had.
BlkInfo* TakeCue(PAP_Direct& d) {
  const int size = d.cue_chunk == 0 ? kCueFirstChunk : kCueChunk;
  if (d.cue_next == size) {
    if (d.cue_chunk + 1 == d.cue_chunks.size()) {
      BlkInfo* chunk = new (std::nothrow) BlkInfo[kCueChunk];
      if (chunk == nullptr) return nullptr;
      d.cue_chunks.emplace_back(chunk);
    }
    ++d.cue_chunk;
    d.cue_next = 0;
  }
  BlkInfo* record = &d.cue_chunks[d.cue_chunk][d.cue_next++];
  *record = BlkInfo();
  return record;
}

}  // namespace

void PAP_Direct::StartCueList() {
  cue_head = nullptr;
  cue_current = nullptr;
  if (cue_chunks.empty()) {
    BlkInfo* chunk = new (std::nothrow) BlkInfo[kCueFirstChunk];
    if (chunk == nullptr) return;
    cue_chunks.emplace_back(chunk);
  }
  if (++utterance_counter == 0) cue_chunks.resize(1);
  cue_chunk = 0;
  cue_next = 0;
  cue_head = TakeCue(*this);
  cue_current = cue_head;
}

void PAP_Direct::FollowCue(int speech, int bytes_counted) {
  if (pcm_fd < 0 || cue_current == nullptr) return;
  if (speech != cue_current->kind) {
    BlkInfo* record = TakeCue(*this);
    if (record != nullptr) {
      record->pcm_bytes = pcm_bytes_in;
      record->data_position = bytes_out;
      record->kind = speech;
      if (speech == 0) {
        record->label = recorded_bytes;
        silence_pending = 0;
        std::fill(silence_buffer.begin(), silence_buffer.end(), 0);
      } else {
        // The prefix kept from the last silent pass is stored in front of
        // this speech, so the stretch starts where the prefix did.
        record->label = recorded_bytes - silence_bytes;
        silence_pending = 1;
      }
      cue_current->next = record;
      cue_current = record;
    }
  }
  recorded_bytes += bytes_counted;
}
