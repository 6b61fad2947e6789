#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/aud_conv.h"
#include "audio/audio_library.h"
#include "audio/pap_wave.h"
#include "foundation/morvind.h"

// Playback of stored speech through the audio library: a recorded
// utterance (the engine's 16-bit file, a mu-law or IMA ADPCM WAVE, or
// compressed cepstra resynthesised into speech), the audio of recognised
// words found through tag maps, or a prompt file. The driver owns one for
// its whole life. Playback is paced by the engine's loop: every step puts
// about a quarter second of packets and the driver posts the next pace
// message; progress goes to clients as the internal play replies.
//
// State is public so that the steps and tests see one record; only
// playback's own code writes it.
class PAP_Out : public Morvind {
 public:
  // File kinds.
  static constexpr int kKindEngine = 0;
  static constexpr int kKindMuLaw = 1;
  static constexpr int kKindAdpcm = 2;
  static constexpr int kKindCepstra = 8;
  // Reply statuses.
  static constexpr int kStarted = 1;
  static constexpr int kFinished = 2;
  static constexpr int kFailed = -1;
  static constexpr int kNoAudioFile = -2;
  // Modes of Play_Range.
  static constexpr int kWordsMode = 0;
  static constexpr int kUtteranceMode = 1;
  static constexpr int kMessageMode = 2;
  // Word options.
  static constexpr int kWordReplies = 0x1;
  static constexpr int kJoinPauses = 0x4;
  static constexpr int kWordsToWave = 0x8;
  static constexpr int kUtterancesToWave = 0x10;
  static constexpr int kMaxPacketsPerStep = 16;
  static constexpr int kPathSize = 4096;

  PAP_Out();
  ~PAP_Out() override;
  PAP_Out(const PAP_Out&) = delete;
  PAP_Out& operator=(const PAP_Out&) = delete;

  // ---- set-up and clock (pap_out.cpp)
  // entries is borrowed: the driver's table, valid until Terminate. 0.
  int Initialize(const AudioEntries* entries, int packet_bytes, int header_bytes,
                 int bytes_per_sample, int byte_order, int law, int block_in_bytes,
                 int block_out_bytes);
  // Releases the decoder; 0.
  int Terminate();
  // now = the playback clock; elapsed grows by now - last put time.
  void Update_Wallclock();

  // ---- opening a stored file (pap_out_init.cpp)
  // Opens path and prepares frames [first, last] (both 0: the whole file).
  // 0 or -1; every failure after the open closes the file.
  int Play_Init(const char* path, int first_frame, int last_frame);

  // ---- packets (pap_out_fill.cpp)
  // Fills n packets of the ring from the file: 0, or -1 after closing it.
  int FillPackets(int n);
  // Writes the decoded audio of frames [first, last] of path to out as
  // 16-bit host-order samples: the bytes written, or -1.
  int Write_Wave(int out, const char* path, int first_frame, int last_frame);

  // ---- ranges and steps (pap_out_range.cpp)
  // With a path starts a range, with null performs the next step: 0
  // playing, 1 finished, negative failed.
  int Play_Range(const char* session_id, const char* path, const char* name, int mode,
                 int utterance, int first_frame, int last_frame);
  // Sends the word replies that are due, waiting up to look_ahead_ms for
  // one about to be due; true when one was sent.
  bool SendDueReplies(int look_ahead_ms);
  // 0 while playing, else the final status (2 or -1) after posting it.
  int Service_Playback(int* reported);
  int Stop_Playback(int* reported);
  // Closes the stored file if open.
  void CloseFile();

  // ---- words (pap_out_words.cpp)
  // 0, 10 or 62.
  int Play_Words(const char* session_id, int count, int* tags, int options);

  // ---- state
  PAP_Wave wave;
  int host_byte_order = 2;
  const AudioEntries* entries = nullptr;
  uint8_t header_image[16] = {};
  int header_bytes = 16;
  Aud_Conv converter;
  std::vector<uint8_t> decoded;  // one decoded block
  int decoded_size = 0;
  int decoded_position = 0;  // == decoded_size: empty
  std::vector<uint8_t> coded;  // one coded block
  std::vector<uint8_t> ring;
  int ring_bytes = 0;
  int packets_in_ring = 0;
  int packet_size = 0;
  uint32_t last_put_time = 0;
  uint32_t now = 0;
  int32_t elapsed = 0;
  double file_rate = 22050.0;
  int front_end_rate = 22050;
  int packets_per_step = 1;
  int utterance_mode = 0;
  int utterance_number = -1;
  int words_mode = 0;
  int message_mode = 0;
  int word_options = 0;
  int range_count = 0;
  int current_range = 0;
  std::vector<std::string> range_files;
  std::vector<int> range_starts, range_ends;
  std::vector<int> reply_times, reply_tags;
  int next_reply = 0;
  int reply_count = 0;
  int active = 0;
  int packets_left = 0;
  int last_tag = 0;
  int packet_data_bytes = 0;
  int packet_header_bytes = 0;
  int bytes_per_sample = 2;
  int library_byte_order = 0;
  int law = 0;
  int block_in_bytes = 0;
  int block_out_bytes = 0;
  int file_kind = kKindEngine;
  int16_t packet_number = 0;
  int16_t first_step = 1;
  int coded_bytes_left = 0;
  int start_skip = 0;
  int end_skip = 0;
  int decoded_block_bytes = 1;
  int coded_block_bytes = 1;
  int bytes_per_frame = 0;  // engine files
  int nominal_rate = 0;
  std::string file_path;
  int fd = -1;
  std::string codebook_path;
  std::string session_id;
  std::string message_name;
  int fft_size = 512;
  int window_size = 512;
  int samples_per_frame = 220;
  int filter_count = 24;
  float mel_rescale = 1.0f;
};

// The clock of playback: milliseconds of the process clock (times() x 10).
// Tests install their own so that pacing and word replies run instantly;
// null puts the process clock back.
using PlaybackClock = uint32_t (*)();
void SetPlaybackClock(PlaybackClock clock);
uint32_t PlaybackNow();
