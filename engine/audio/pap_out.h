#pragma once

#include "audio/audio_library.h"

// Playback of stored speech through the audio library. The driver owns one
// for its whole life and hands it the session's library and packet layout
// when a session's audio opens.
class PAP_Out {
 public:
  PAP_Out() = default;
  ~PAP_Out() = default;
  PAP_Out(const PAP_Out&) = delete;
  PAP_Out& operator=(const PAP_Out&) = delete;

  // entries is borrowed: the driver's table, valid until Terminate. 0.
  int Initialize(const AudioEntries* entries, int packet_bytes, int header_bytes,
                 int bytes_per_sample, int byte_order, int law, int block_in_bytes,
                 int block_out_bytes);
  // Forgets the session's library; 0.
  int Terminate();

  const AudioEntries* entries() const { return entries_; }

 private:
  const AudioEntries* entries_ = nullptr;
  int packet_bytes_ = 0;
  int header_bytes_ = 0;
  int bytes_per_sample_ = 0;
  int byte_order_ = 0;
  int law_ = 0;
  int block_in_bytes_ = 0;
  int block_out_bytes_ = 0;
};
