/*
 * Sets the one global audio driver to its idle state, reads its settings, and answers which
 * session its work belongs to. Initialize resets fields without closing descriptors, so it suits a
 * start at which none are open. The session queries depend on pcm_state and ap_state: while a
 * recording, labeling or playback runs, WorkSession prefers the session held for it, and
 * Release_Idle_Holds lets go of the holds whose work has ended.
 */
#include "audio/pap_direct.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "foundation/logfile.h"
#include "foundation/stanza.h"
#include "frontend/label_buffer.h"
#include "frontend/sig_pro.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/utterance_in_flight.h"

PAP_Direct PAP_Dir;

namespace {

constexpr int kFirstCueChunk = 100;
constexpr const char* kAudioStanza = "audio";

// A key of the "audio" stanza as a base-10 int; fallback when absent or
// not a whole number (traced, so a typo shows).
int AudioKey(Stanza& config, const char* key, int fallback) {
  const char* text = config.Get(kAudioStanza, key);
  if (text == nullptr) return fallback;
  // strtol leaves errno alone on success, so an old value would make a good number look out of
  // range. "12x" and an empty text are refused too, by the end pointer.
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX) {
    KEL_TRACE(Logfile::AUD, 1, "    %-24s %s = '%s' ignored\n", "PAP_Direct::Initialize", key,
              text);
    return fallback;
  }
  return static_cast<int>(value);
}

}  // namespace

PAP_Direct::PAP_Direct() {
  cue_chunks.emplace_back(new BlkInfo[kFirstCueChunk]);
}

PAP_Direct::~PAP_Direct() {}

void PAP_Direct::Initialize(Stanza& config) {
  if (LoggerP->Enabled(Logfile::ENG, 1)) {
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::ENG);
    LoggerP->Header("PCM-AP - Starting");
    LoggerP->Unlock();
  }
  LoggerP->Flush();
  pcm_path.clear();
  cep_path.clear();
  pcm_fd = -1;
  cep_fd = -1;
  packet_data_bytes = 0;
  packet_header_bytes = kPacketHeaderBytes;
  bytes_per_sample = 2;
  library_byte_order = 0;
  // Forgotten, not freed: a fresh start owns nothing yet.
  ReleaseRing();
  compression_buffer = {};
  silence_buffer = {};
  compression_fill = 0;
  silence_bytes = 0;
  alerts_enabled = 0;
  alert_utterance = 0;
  alert_frames = 0;
  connected = 0;
  pcm_state = PCM_Idle;
  ap_state = AP_Idle;
  // Must follow the two state resets: it keeps the hold of any work that still counts as running.
  Release_Idle_Holds();
  labeling_open = 0;
  reduced_cpu_level = 0;

  audio_log_level = AudioKey(config, "audio_log_level", 0);
  if (audio_log_level < 0) audio_log_level = 0;
  level_compression = AudioKey(config, "compress_audio_levels", 0);
  zero_based_times = AudioKey(config, "zero_based_utterances", 0);
  if (zero_based_times < 0) zero_based_times = 0;

  // For a run directory "/run/a" the key "rec" gives "/run/a/rec", an absolute path is taken as it
  // is, and an absent or empty key gives "/run/a/audio".
  const std::string run = wsi_parms.run_directory != nullptr ? wsi_parms.run_directory : ".";
  const char* dir = config.Get(kAudioStanza, "audio_directory");
  if (dir == nullptr || *dir == '\0')
    audio_directory = run + "/audio";
  else if (dir[0] == '/')
    audio_directory = dir;
  else
    audio_directory = run + "/" + dir;
}

void PAP_Direct::ReleaseRing() {
  pcm_buffer = {};
  swap_buffer = {};
  big_buffer = {};
  packet_size = 0;
  packets_in_ring = 0;
  ring_bytes = 0;
}

void PAP_Direct::Terminate() {
  ReleaseRing();
  cep_buffer = {};
  compression_buffer = {};
  silence_buffer = {};
}

int PAP_Direct::OnSignal(int signal) {
  if (LoggerP->Enabled(Logfile::ENG, 1)) {
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::ENG);
    LoggerP->Header("PCM-AP - Exiting on Signal");
    LoggerP->Log("    %-24s %d\n", "PCM State", pcm_state);
    LoggerP->Log("    %-24s %d\n", "AP State", ap_state);
    LoggerP->Log("    %-24s %d\n", "Signal", signal);
    LoggerP->Unlock();
  }
  return 0;
}

SigPro* PAP_Direct::FrontEnd() const {
  Session* s = sessionState();
  return s != nullptr ? dynamic_cast<SigPro*>(s->getLabel_Source()) : nullptr;
}

Session* PAP_Direct::WorkSession() const {
  // Recording and labeling are tested before playback. An empty hold falls through to the next
  // choice, so the result may still be null when there is no current session.
  if (pcm_state == PCM_Recording || ap_state == AP_Labeling) {
    // The microphone-on's own record of its utterance comes first.
    if (const UtteranceInFlight* u = Utterance_In_Flight(); u != nullptr && u->session != nullptr)
      return u->session;
    if (recording_session.get() != nullptr) return recording_session.get();
  }
  if (pcm_state == PCM_Playing && playback_session.get() != nullptr) return playback_session.get();
  return sessionState();
}

void PAP_Direct::Release_Idle_Holds() {
  // Labeling can go on after the recording state has ended, so both must be over before the
  // recording's session is let go. Call this after changing a state, not before.
  if (pcm_state != PCM_Recording && ap_state != AP_Labeling) recording_session.Release();
  if (pcm_state != PCM_Playing) playback_session.Release();
}

labelBuffer* PAP_Direct::LabelBuf() const {
  Session* s = sessionState();
  // Unlike FrontEnd, which yields null for another type, this cast is unchecked and relies on the
  // session's buffer being a labelBuffer.
  return s != nullptr ? static_cast<labelBuffer*>(s->getlabelBuf()) : nullptr;
}
