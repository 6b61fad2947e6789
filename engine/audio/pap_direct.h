#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_library.h"
#include "audio/aud_conv.h"
#include "audio/blk_info.h"
#include "audio/cpr_cep.h"
#include "audio/pap_out.h"
#include "audio/pap_wave.h"
#include "server/session_hold.h"

class Session;
class SigPro;
class Stanza;
class labelBuffer;

// The audio session driver: one per process (PAP_Dir). It binds the audio
// device library, owns the current session's recording side (PCM) and
// labeling side (AP), makes and deletes the session's front end, routes
// settings to the front end or the library, runs the recording and labeling
// pass and writes the utterance's audio, label and cepstra files.
//
// There is one audio session at a time: it belongs to the session that
// opened it last, and a request works on the current session
// (sessionState()): its front end, label buffer, trainer and audio string.
// A recording and a playback belong to the session whose client started
// them: the pass, its errors, the end of the recording and the playback
// steps run with that session current (WorkSession), whichever client was
// served last. Everything runs on the engine's one thread.
//
// State is public so that the pass, the file writers and tests see one
// record; only the driver's own code writes it.
class PAP_Direct {
 public:
  // Result codes beyond the protocol's.
  static constexpr int kNoInputTimeout = 21;
  static constexpr int kRecognitionTimeout = 22;
  static constexpr int kSpokeTooSoon = 23;

  enum PcmState : int32_t { PCM_Idle = 0, PCM_Recording = 1, PCM_Playing = 2 };
  enum ApState : int32_t { AP_Idle = 0, AP_Labeling = 1 };
  // Storage laws of the PCM output file.
  static constexpr int kLawLinear = 0;
  static constexpr int kLawMuLaw = 1;
  static constexpr int kLawAdpcm = 2;
  static constexpr int kPacketHeaderBytes = 26;
  static constexpr int kHostByteOrder = 2;
  static constexpr int kRingSpanBytes = 30000;
  static constexpr int kMaxPassFrames = 500;
  static constexpr int kPathSize = 4096;

  PAP_Direct();
  ~PAP_Direct();
  PAP_Direct(const PAP_Direct&) = delete;
  PAP_Direct& operator=(const PAP_Direct&) = delete;

  // ---- process (pap_direct.cpp)
  // Resets the session state and reads the "audio" stanza; opens no device.
  void Initialize(Stanza& config);
  void Terminate();
  int OnSignal(int signal);
  // Frees the recording ring and forgets its sizes.
  void ReleaseRing();

  // ---- library binding (pap_direct_binding.cpp)
  int LoadDLL(const char* path);
  int Audio_Connect();
  void Audio_Disconnect();
  int Audio_Start_Recording();
  // Disconnects when connected, destroys and unloads when loaded.
  void UnloadLibrary();

  // ---- sessions (pap_direct_session.cpp)
  int Open_Session(const char* session_id, double* ms_per_frame);
  int Open_Session_AP(const char* session_id, int* samples_per_frame);
  int Open_Session_PCM(const char* session_id);
  int Close_Session();

  // ---- settings and small services (pap_direct_settings.cpp)
  int Set(int item, int value);
  int Query(int item, int* value);
  int Set_Audio_Source(int16_t length, void* text);
  int Query_Audio_Source(int16_t* length, void** text);
  int Enable_Alerts();
  int Disable_Alerts();
  int Stop_Saving();
  int get_compress() const;
  int Decompress_Ceps(char* path, float** cepstra, float** pitch);

  // ---- the pass (pap_direct_pass.cpp, pap_direct_record.cpp, pap_direct_label.cpp)
  int Start_Processing(const char* session_id, const char* pcm_path, const char* cep_path,
                       const char* label_path, int save_flags, int utterance,
                       unsigned int* start_time);
  int Process_Audio();
  int Process_Errors();
  int Stop_Processing(unsigned int* end_time);
  int Start_Recording(const char* session_id, const char* pcm_path, int utterance,
                      unsigned int* start_time);
  int Start_Labeling(const char* session_id, const char* cep_path, const char* label_path,
                     int utterance);
  int Service_Recording(int* mic_off_state);
  int Service_Labeling();
  int Final_Processing();
  void Close_Label_File();
  // Posts a label alert with the alert utterance and frames.
  void PostAlert(int reason);

  // ---- playback requests (pap_direct_play.cpp)
  int Play_Utterance(const char* session_id, const char* path, int utterance);
  int Play_Words(const char* session_id, int count, int* tags, int options);
  int Play_Message(const char* session_id, const char* name, const char* path);
  int Stop_Playback(const char* session_id);
  // The pace message's handler: the next step while playing.
  void Pace_Playback();

  // ---- utterance files (pap_direct_files.cpp, pap_direct_cue.cpp)
  // Chooses law, format name and block sizes for rate and sets up the
  // encoder (step 5 of opening the recording side).
  void SelectStorageFormat(int rate);
  // 16 zero bytes or a WAVE header on pcm_fd; 0 or -1.
  int WriteProvisionalHeader();
  // Restarts the cue pool and list for a new recording.
  void StartCueList();
  // Follows a change between speech and silence; then counts the pass.
  // Does nothing while pcm_fd is closed.
  void FollowCue(int speech, int bytes_counted);
  // Stores one block (its data without packet header, in both byte
  // orders): 0, 10 (compression) or 63 (write). Does nothing while pcm_fd
  // is closed.
  int StoreBlock(const uint8_t* high_first, const uint8_t* host_order, int length);
  // Keeps the pass's audio as the prefix of the next speech (mu-law and
  // ADPCM with pcm_fd open). host_order is the whole delivery, packet
  // headers included in packet mode; reads stay inside ring_bytes.
  void KeepSilencePrefix(const uint8_t* host_order, int blocks, int bytes_counted);
  void Close_PCM_Out_File();

  // The session's front end and label buffer (null when none).
  SigPro* FrontEnd() const;
  labelBuffer* LabelBuf() const;
  // The session of the running recording or playback; the current session
  // when neither runs.
  Session* WorkSession() const;

  // ---- state
  int host_byte_order = kHostByteOrder;
  int audio_log_level = 0;
  int level_compression = 0;
  int utterances_started = 0;
  PAP_Wave wave;

  // binding
  int audio_type = kAudioTypePcm;
  int stored_labels = 0;
  int fast = 0;
  int packet_data_bytes = 0;
  int packet_header_bytes = kPacketHeaderBytes;
  int bytes_per_sample = 2;
  int library_byte_order = 0;
  int feature_dimension = 0;
  int zero_based_times = 0;
  void* library = nullptr;
  int missing_entries = 0;
  int loaded = 0;
  AudioEntries entries;
  // Where client-named audio files (connection text "file:", input file
  // switches, playback sinks) must lie; from the "audio" stanza.
  std::string audio_directory;

  // recording ring (sized at opening)
  std::vector<uint8_t> pcm_buffer, swap_buffer, big_buffer;
  std::vector<uint8_t> compression_buffer, silence_buffer;
  int packet_size = 0;
  int packets_in_ring = 0;
  int ring_bytes = 0;
  int compression_fill = 0;
  int silence_pending = 0;
  int silence_bytes = 0;
  int keep_silence = 0;

  // cue list of the recording: pooled records, rewound per recording
  std::vector<std::unique_ptr<BlkInfo[]>> cue_chunks;
  std::size_t cue_chunk = 0;  // chunk in use
  int cue_next = 0;           // next free record in it
  uint8_t utterance_counter = 0;
  BlkInfo* cue_head = nullptr;
  BlkInfo* cue_current = nullptr;

  // storage counters
  int pcm_bytes_in = 0;
  int bytes_out = 0;
  int recorded_bytes = 0;
  int samples = 0;

  // levels
  int notify_audio_level = 0;
  int16_t peak = 0;
  int16_t last_level_sent = -1;
  int more_audio = 0;
  uint8_t pcm_header[16] = {};

  // pass
  uint32_t start_time = 0;
  uint32_t start_time_copy = 0;
  int first_block = 1;
  int last_error = 0;
  int mic_off_state = 0;
  uint32_t error_time = 0;
  int alerts_enabled = 0;
  int alert_utterance = 0;
  int alert_frames = 0;

  // files
  std::string label_path;
  int label_fd = -1;
  int end_marked = 0;
  std::string cep_path;
  int cep_fd = -1;
  std::vector<uint8_t> cep_buffer;  // its size is the cep buffer size
  PAP_Out playback;
  Aud_Conv converter;
  CprCep codec;
  std::string pcm_path;
  int pcm_fd = -1;
  char format_name[9] = {};
  int law = kLawLinear;
  int block_in_bytes = 0;
  int block_out_bytes = 0;

  // Whose work runs: the session and request id current when the
  // recording started, the session current when the playback started. Each
  // holds its session while its work runs, so that a client leaving
  // meanwhile cannot end it under the pass or the pacing.
  SessionHold recording_session{HoldKind::Recording};
  std::string recording_id;
  SessionHold playback_session{HoldKind::Playback};
  // Lets go of the session of a recording or playback that no longer runs.
  void Release_Idle_Holds();

  // Labels per frame (W) of the session's front end, from its Initialize.
  int front_end_width = 0;
  int recording_utterance = -1;
  int reduced_cpu_level = 0;
  int connected = 0;
  int labeling_open = 0;
  int pcm_state = PCM_Idle;
  int ap_state = AP_Idle;

  // ---- utterance files additions
  // The rate the storage format was chosen for; the header's rate when
  // the session has no front end left.
  int storage_rate = 0;
  // ---- pass additions
  // Label alerts posted and the reason of the last, for the trace and tests.
  int alerts_posted = 0;
  int last_alert_reason = -1;
};

extern PAP_Direct PAP_Dir;
