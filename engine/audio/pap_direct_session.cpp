/*
 * Opens and closes the driver's side of a session: a front end that makes labels, and a connection
 * to the audio library with buffers sized from its packets. Open_Session runs Open_Session_AP
 * before Open_Session_PCM, because the second needs the front end's sample rate, and then sets up
 * the codec and playback. The session holds the front end, while labeling_open and connected
 * record how far opening got. Close_Session uses what is there, so it also clears up after an
 * opening that failed halfway.
 */
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "audio/audio_paths.h"
#include "audio/pap_direct.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/resolve.h"
#include "frontend/file_sig_pro.h"
#include "frontend/sig_pro_host.h"
#include "protocol/return_codes.h"
#include "server/session.h"

namespace {

constexpr int kLabelSourceHost = 0;
constexpr int kLabelSourceFile = 3;
constexpr int kDefaultRate = 22050;
// Front end initialisation's own "not enrolled" answer, passed on.
constexpr int kFrontEndNotEnrolled = -2;

const char* Text(const char* s) { return s != nullptr ? s : ""; }

const char* ByteOrderName(int order) {
  return order == SigPro::kHighByteFirst  ? "High Byte First"
         : order == SigPro::kLowByteFirst ? "Low Byte First"
                                          : "INVALID!";
}

const char* PcmStateName(int state) {
  switch (state) {
    case PAP_Direct::PCM_Recording:
      return "PCM_Recording";
    case PAP_Direct::PCM_Playing:
      return "PCM_Playing";
    default:
      return "PCM_Idle";
  }
}

// Replaces buffer with bytes zeroed bytes; false when that cannot be had.
bool Allocate(std::vector<uint8_t>& buffer, int64_t bytes) {
  // Emptied first, so that resize zeroes the whole length and a failure leaves an empty buffer
  // instead of the old contents.
  buffer = {};
  if (bytes < 0 || bytes > INT32_MAX) return false;
  try {
    buffer.resize(static_cast<std::size_t>(bytes));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void NoStorage(const char* routine, const char* buffer) {
  LogMessage(KDZAE0119E, routine, "Failed to allocate storage for '%s'.", buffer);
}

}  // namespace

int PAP_Direct::Open_Session(const char* session_id, double* ms_per_frame) {
  int rate = kDefaultRate;
  int samples = 0;
  int rc = Open_Session_AP(session_id, &samples);
  if (rc == 0) rc = Open_Session_PCM(session_id);
  SigPro* front_end = FrontEnd();
  // With the library already in use the rate is still read, so the caller gets a valid frame time
  // along with that code.
  if ((rc == 0 || rc == TQ_RC_AUDIO_IN_USE) && front_end != nullptr)
    front_end->Query_sample_rate(&rate);
  if (rc == 0) {
    // The codec and playback are set up only after both halves opened; an audio-in-use answer
    // skips them.
    if (int codec_rc = codec.Initialize(static_cast<double>(rate))) rc = codec_rc;
  }
  if (rc == 0)
    playback.Initialize(&entries, packet_data_bytes, packet_header_bytes, bytes_per_sample,
                        library_byte_order, law, block_in_bytes, block_out_bytes);
  Session* session = sessionState();
  Resolve* resolve = session != nullptr ? session->getResolve() : nullptr;
  // A resolver that is not saving buffers is taken off the session before it is deleted, so the
  // session does not keep a dangling pointer.
  if (resolve != nullptr && resolve->SavingBuffers() == 0) {
    session->setResolve(nullptr);
    delete resolve;
  }
  // The frame length in ms: 160 samples at 16000 give 10. If the labeling side failed, samples is
  // still 0 and so is the result.
  if (ms_per_frame != nullptr)
    *ms_per_frame = rate > 0 ? 1000.0 * samples / static_cast<double>(rate) : 0.0;
  return rc;
}

// Installs a new front end in the session, chosen by the audio source: one starting with "fes"
// reads stored labels, anything else or none uses the host's. labeling_open is set only after
// Initialize has succeeded.
int PAP_Direct::Open_Session_AP(const char* session_id, int* samples_per_frame) {
  static constexpr const char* kRoutine = "PAP_Direct::Open_Session_AP";
  Session* session = sessionState();
  if (session == nullptr) return TQ_RC_BAD_AP;
  const char* audio = session->getAudioSource();
  const int source =
      audio != nullptr && std::strncmp(audio, "fes", 3) == 0 ? kLabelSourceFile : kLabelSourceHost;

  if (LoggerP->Enabled(Logfile::AUD, 1)) {
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::AUD);
    LoggerP->Log("\n");
    LoggerP->Header("AP: New Session");
    LoggerP->Log("    %s\n", kRoutine);
    LoggerP->Log("    %-24s %s\n", "Session Id:", Text(session_id));
    LoggerP->Log("    %-24s %s\n", "User Id:", Text(session->getUserId()));
    LoggerP->Log("    %-24s %s\n", "Enroll Id:", Text(session->getEnrollId()));
    LoggerP->Log("    %-24s %s\n", "Label Source:",
                 source == kLabelSourceFile ? "File" : "Host");
    LoggerP->Unlock();
  }

  // A stored label file is named by the client: it must lie in the audio
  // directory, like every other file the client names.
  std::string label_file;
  if (source == kLabelSourceFile) {
    const std::string named = audio_paths::AudioStringField(audio, 3);
    // An empty name skips the directory check and leaves label_file empty.
    if (!named.empty() && !audio_paths::ResolveSource(audio_directory, named, &label_file)) {
      KEL_TRACE(Logfile::AUD, 1, "    %s: Error!\n    Label file refused: %s\n", kRoutine,
                named.c_str());
      return TQ_RC_BAD_AP;
    }
  }

  if (labeling_open) {
    delete session->setLabel_Source(nullptr);
    labeling_open = 0;
  }
  // setLabel_Source returns the front end it replaces, which the driver must delete. A failed
  // earlier opening can leave one here with labeling_open still 0; after the branch above there is
  // only a null to delete.
  delete session->setLabel_Source(nullptr);
  SigPro* front_end = nullptr;
  if (source == kLabelSourceFile)
    front_end = new File_SigPro();
  else
    front_end = new SigPro_Host();
  // Handed to the session before the steps that can fail, so on an early return Close_Session or
  // the next opening still finds and deletes it.
  session->setLabel_Source(front_end);
  stored_labels = source == kLabelSourceFile ? 1 : 0;

  if (source == kLabelSourceFile &&
      front_end->Set_Source(static_cast<int16_t>(label_file.size() + 1),
                            const_cast<char*>(label_file.c_str())) != 0)
    return TQ_RC_BAD_AP;
  if (front_end->Connect() != 0) return TQ_RC_BAD_AP;

  int width = 0;
  int max_frames = 0;
  const int init = front_end->Initialize(session->getUserId(), session->getEnrollId(), width,
                                         max_frames, &codec);
  // Kept apart from other failures so the caller can tell a missing enrollment from a broken front
  // end.
  if (init == kFrontEndNotEnrolled) return TQ_RC_ENROLLMENT_NOT_COMPLETE;
  if (init != 0) return TQ_RC_BAD_AP;
  // The stored-label front end's width is its own; the base Initialize
  // reports none.
  if (auto* file = dynamic_cast<File_SigPro*>(front_end))
    front_end_width = file->width();
  else
    front_end_width = width;

  labeling_open = 1;
  int samples = 0;
  front_end->Query_samples_per_frame(&samples);
  if (samples_per_frame != nullptr) *samples_per_frame = samples;

  int order = 0;
  int channels = 0;
  front_end->Query_byte_order(&order);
  front_end->Query_n_channels(&channels);
  if (LoggerP->Enabled(Logfile::AUD, 1)) {
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::AUD);
    LoggerP->Log("    %-24s %s\n", "Byte Order", ByteOrderName(order));
    LoggerP->Log("    %-24s %d\n", "Cepstral Unit Size", channels * 4);
    LoggerP->Log("    %-24s %d\n", "Max Frame Count", max_frames);
    LoggerP->Unlock();
  }

  // Room for the cepstra of max_frames, 4 bytes per channel: 500 frames of 13 channels need 26000.
  // A buffer that is already large enough is kept.
  const int64_t need = static_cast<int64_t>(max_frames) * channels * 4;
  if (need > static_cast<int64_t>(cep_buffer.size())) {
    if (!Allocate(cep_buffer, need & ~int64_t{3})) {
      NoStorage(kRoutine, "cep_buffer");
      return TQ_RC_SERVER_MALLOC_ERROR;
    }
  }

  // A label file left open by an earlier utterance is closed before its descriptor is forgotten.
  if (label_fd >= 0) ::close(label_fd);
  label_fd = -1;
  reduced_cpu_level = 0;
  return 0;
}

// After connected is set, the error returns leave the library connected, and Close_Session is what
// disconnects it.
int PAP_Direct::Open_Session_PCM(const char* session_id) {
  static constexpr const char* kRoutine = "PAP_Direct::Open_Session_PCM";
  if (connected) {
    KEL_TRACE(Logfile::AUD, 1, "    %s\n", "PCM Session shared with initial language loaded");
    return TQ_RC_AUDIO_IN_USE;
  }
  // The protocol error is passed on as it is; other connection failures become TQ_RC_BAD_AUDIO.
  if (int rc = Audio_Connect())
    return rc == TQ_RC_BAD_AUDIO_PROTOCOL ? TQ_RC_BAD_AUDIO_PROTOCOL : TQ_RC_BAD_AUDIO;
  // No ring can be sized without packets.
  if (packet_data_bytes <= 0) {
    // connected is not set yet, so Close_Session would not disconnect; it has to happen here.
    entries.AudioDisconnect();
    KEL_TRACE(Logfile::AUD, 1, "    %s: Error!\n    Invalid packet size %d from audio library\n",
              kRoutine, packet_data_bytes);
    LoggerP->Flush();
    return TQ_RC_BAD_AUDIO;
  }
  connected = 1;

  SigPro* front_end = FrontEnd();
  int rate = 0;
  if (front_end != nullptr) front_end->Query_sample_rate(&rate);
  // Also catches a missing front end, since rate then stays 0. Below this point front_end is
  // therefore not null.
  if (rate <= 0) {
    LogMessage(KDZAE0117E, kRoutine, "Invalid sample rate %4.1f returned by audio library.",
               static_cast<double>(rate));
    KEL_TRACE(Logfile::AUD, 1, "    %s\n", "Invalid sample rate returned by audio library");
    return TQ_RC_BAD_AUDIO;
  }

  SelectStorageFormat(rate);

  // A library that states no byte order delivers raw audio: the host's order is assumed and
  // packets have no header. Service_Recording tells the two kinds apart by packet_header_bytes
  // being 0.
  if (library_byte_order == 0) {
    library_byte_order = kHostByteOrder;
    packet_header_bytes = 0;
    front_end->setUsePlayFlag(1);
  } else {
    packet_header_bytes = kPacketHeaderBytes;
  }

  if (LoggerP->Enabled(Logfile::AUD, 1)) {
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::AUD);
    LoggerP->Log("    %s\n", kRoutine);
    LoggerP->Log("    %-24s %s\n", "Session Id:", Text(session_id));
    LoggerP->Log("    %-24s %d + %d\n", "Packets:", packet_header_bytes, packet_data_bytes);
    LoggerP->Log("    %-24s %d\n", "Sampling Rate:", rate);
    LoggerP->Log("    %-24s %s\n", "Byte Order:", ByteOrderName(library_byte_order));
    LoggerP->Unlock();
  }
  // Byte swapping knows just these two orders, so another value is refused before any buffer is
  // sized.
  if (library_byte_order != SigPro::kHighByteFirst && library_byte_order != SigPro::kLowByteFirst)
    return TQ_RC_BAD_AUDIO;

  // The extra packet makes up for the rounding down, so the data in the ring exceeds
  // kRingSpanBytes.
  const int64_t packets = kRingSpanBytes / packet_data_bytes + 1;
  const int64_t size = static_cast<int64_t>(packet_data_bytes) + packet_header_bytes;
  // A ring with the same packet count and size is used again without a new allocation.
  if (packets != packets_in_ring || size != packet_size || pcm_buffer.empty()) {
    const int64_t bytes = packets * size;
    const bool pcm_ok = Allocate(pcm_buffer, bytes);
    const bool swap_ok = Allocate(swap_buffer, bytes);
    const bool big_ok = Allocate(big_buffer, 2 * bytes);
    if (!pcm_ok || !swap_ok || !big_ok) {
      // The three buffers are kept or dropped together. Each was tried before this test, so the
      // log names each one that failed.
      ReleaseRing();
      if (!pcm_ok) NoStorage(kRoutine, "pcm_buffer");
      if (!swap_ok) NoStorage(kRoutine, "swap_buffer");
      if (!big_ok) NoStorage(kRoutine, "big_buffer");
      KEL_TRACE(Logfile::AUD, 1, "    %s\n", "Unable to allocate storage for PCM buffers");
      return TQ_RC_SERVER_MALLOC_ERROR;
    }
    // Stored only after the allocations succeeded, so the next opening does not mistake a failed
    // ring for a matching one.
    packet_size = static_cast<int>(size);
    packets_in_ring = static_cast<int>(packets);
    ring_bytes = static_cast<int>(bytes);
  }

  if (law == kLawMuLaw || law == kLawAdpcm) {
    // Twice the ring plus one packet, needed only for the compressed laws; the sum is made in 64
    // bits so that it cannot overflow before Allocate checks it.
    if (!Allocate(compression_buffer,
                  (static_cast<int64_t>(ring_bytes) + packet_data_bytes) * 2)) {
      NoStorage(kRoutine, "adpcm_buffer");
      KEL_TRACE(Logfile::AUD, 1, "    %s\n", "Unable to allocate storage for ADPCM buffers");
      return TQ_RC_SERVER_MALLOC_ERROR;
    }
    compression_fill = 0;
  }
  if (!Allocate(silence_buffer, ring_bytes)) {
    NoStorage(kRoutine, "sil2spe_buffer");
    KEL_TRACE(Logfile::AUD, 1, "    %s\n", "Unable to allocate storage for Sil2spe buffers");
    return TQ_RC_SERVER_MALLOC_ERROR;
  }
  utterances_started = 0;
  return 0;
}

int PAP_Direct::Close_Session() {
  if (LoggerP->Enabled(Logfile::AUD, 1)) {
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::AUD);
    LoggerP->Log("\n");
    LoggerP->Header("PAP: Close Session");
    LoggerP->Log("    %-24s %s\n", "PCM State", PcmStateName(pcm_state));
    LoggerP->Log("    %-24s %s\n", "AP State", ap_state == AP_Labeling ? "AP_Labeling" : "AP_Idle");
    LoggerP->Log("    %-24s %d\n", "Total Utterances", utterances_started);
    LoggerP->Unlock();
  }
  LoggerP->Flush();

  // The entry points belong to the library, so the disconnect has to come before UnloadLibrary.
  if (connected && loaded) entries.AudioDisconnect();
  connected = 0;
  // Done while pcm_state still says that a recording is running, because the next line erases that
  // fact.
  if (pcm_state == PCM_Recording) Close_PCM_Out_File();
  pcm_state = PCM_Idle;
  UnloadLibrary();

  Session* session = sessionState();
  // Also a front end left by an opening that failed before the labeling
  // side opened: the driver made it, nobody else frees it.
  if (session != nullptr && session->getLabel_Source() != nullptr)
    delete session->setLabel_Source(nullptr);
  labeling_open = 0;
  if (ap_state == AP_Labeling) {
    // Works without the front end deleted above, since it touches only the label file and the
    // label buffer. Alerts are turned off afterwards, so the end of the utterance can still be
    // announced.
    Close_Label_File();
    alerts_enabled = 0;
  }
  ap_state = AP_Idle;
  converter.Terminate();
  playback.Terminate();
  // The holds are released last, after the steps above have finished with the session.
  recording_session.Release();
  playback_session.Release();
  return 0;
}
