#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "userdata/locks.h"

class Session;
class SharedFileImage;
class _SPCH_MSG;

// The server's process-wide records. Plain structures shared by the server
// core, the request handlers and the audio side; all of them live on the
// engine's one thread. Start values are the member initialisers; values
// marked "from main" are filled in at start-up.

// Server parameters.
struct WsiParms {
  const char* run_directory = nullptr;       // from main; not owned
  const char* training_directory = nullptr;  // SPCH_TRN, from the configuration
  const char* binary_directory = nullptr;    // SPCH_BIN, from the configuration
  int32_t listening_port = -1;
  int32_t autostart_port = -1;
  void* autostart_segment = nullptr;
  int32_t autostart_segment_id = -1;
  int32_t autostart_key_fd = -1;  // the open key file of the segment
  int32_t session_open = 0;
  int32_t exclusive_vocabularies = 0;
  int32_t last_speech_state = 14;
  int32_t last_speech_boundary = 1;
  int32_t state1_pending = 1;
  FILE* api_log = nullptr;  // the API message log; Open_API_Log / Close_API_Log
  int32_t log_append = 0;
  int32_t backup_days = -1;
  int32_t discard_session_data = 1;
  int32_t discard_adaptation = 0;
  uint32_t services_mask = 0x203;
  uint32_t active_services = 0x203;
  uint32_t client_time_base = 0;  // microphone-on time in ms, added to client times
  uint32_t mic_off_time = 0;
  int32_t enrollment_values[3] = {0, 0, 0};
  int32_t save_all = 1;
  int32_t autokill_seconds = 10;
  int32_t idle = 0;
  int32_t training = 0;
  int32_t enrollment_field = 0;
  int32_t listening_socket = -1;  // -1 until the mailbox made it
  int32_t audio_descriptor = -1;
  int32_t recognition_timeout = 0x70000000;  // frames
  int32_t reco_time_limit = 0;
  int32_t no_input_timeout_frame = 0;
  int32_t end_of_speech_frame = 0x7fffffff;  // set by the front end's speech detector
  int32_t frontend_field = 0;
  int32_t audio_wait = 0;
  // Free bytes a microphone-on needs on the session's file system; the
  // enrollment start sets it from its script's estimate.
  uint32_t min_free_space = 0;
  // Of the utterance being recorded, for the result sender: when its first
  // audio and its last speech arrived (ms, process clock x 10), and its
  // bytes of audio.
  uint32_t first_audio_time = 0;
  uint32_t last_speech_audio_time = 0;
  uint32_t utterance_bytes = 0;
  pid_t training_pid = 0;  // the training child; 0 when none
  // The user lock the training child's enrollment client held, released
  // when the child ends; empty when it held none.
  std::string training_lock_path;
  LockTime training_lock_time;
  _SPCH_MSG* kept_results = nullptr;
  SharedFileImage* dummy_image = nullptr;
  char dummy_file[4096] = {};
  // Speech user archives; empty: "archives" beside the users root.
  char archive_directory[4096] = {};
};

// The current request.
struct WsiCurrent {
  static constexpr std::size_t kAudioTypeSize = 8;
  static constexpr std::size_t kPathSize = 4096;

  // Binary option texts set by the handlers; the second is the call id.
  std::string first_option;
  std::string second_option;
  char audio_type[kAudioTypeSize] = {};
  char audio_library[kPathSize] = {};
  char client_directory[kPathSize] = {};
  // Where playback writes words or utterances as a WAVE file (the client's
  // audio sink setting); empty when none was set.
  char audio_sink[kPathSize] = {};
  int32_t mailbox_handle = 0;
  int32_t reply_handle = 0;
  int32_t decoding_busy = 0;
  // The utterance the decoder works on and its session (null once that
  // session left): the engine has one decoder, each session its own
  // numbering (Session::turn).
  int32_t decoding_utterance = 0;
  const Session* decoding_session = nullptr;
  int32_t application_id = 0;
  // Request handlers' shared state (the next-word and failed-utterance
  // flags live in wsi_decode).
  int32_t reco_session_used = 0;     // a recognizer or language opened since the last end
  int32_t recording_closed = 0;      // the enrollment's recording is closed
  std::string dummy_vocab_name;      // last vocabulary defined with the dummy service
};

// Server status.
struct WsiStatus {
  int32_t unused = 0;
  int32_t recognizer_initialised = 0;
  int32_t init_state = 0;
  int32_t tag_setter_closed = 1;  // no utterance's word-tag file is open for writing
};

// Notification flags, one per notification group (the groups' own).
struct WsiNotify {
  int16_t flags[7] = {};
};

extern WsiParms wsi_parms;
extern WsiCurrent wsi_current;
extern WsiStatus wsi_status;
extern WsiNotify wsi_notify;
