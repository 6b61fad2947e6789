#pragma once

#include <cstdint>

// One cue record of a stored utterance. A cue list is a singly linked list
// of them behind a head record that carries no cue; whoever builds a list
// owns it and deletes it record by record. Never written to disk as a
// struct: the WAVE tail writers and readers go field by field.
struct BlkInfo {
  // 16-bit PCM bytes stored when the record was made (recording only).
  int32_t pcm_bytes = 0;
  // Where in the stored data: coded audio bytes, or stored frame index for
  // compressed cepstra.
  int32_t data_position = 0;
  // Where on the real timeline: PCM bytes since the utterance start for
  // audio, frame index for compressed cepstra.
  int32_t label = 0;
  // The stretch starting here: 1 stored (speech), 0 left out (silence).
  int32_t kind = 0;
  BlkInfo* next = nullptr;
};

// The kind a compressed cepstra writer gives its head record, so that the
// first frame always opens a stretch.
constexpr int32_t kBlkInfoHeadKind = 7;
