/*
 * Starts a recording and moves each delivery from the audio library to the front end, the level
 * meter and the PCM file. Start_Recording opens the file, then the library, and resets the
 * counters. Service_Recording limits its request by the room in the label buffer, prepares both
 * byte orders, feeds the front end according to audio type and stores the audio that is to be
 * kept. Deliveries are either raw, described by the library's flags, or made of packets described
 * by their headers.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "audio/barge_in.h"
#include "audio/pap_direct.h"
#include "audio/pap_pass_steps.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/stored_file.h"
#include "frontend/label_buffer.h"
#include "frontend/sig_pro.h"
#include "protocol/return_codes.h"
#include "server/client_time.h"
#include "server/clients.h"
#include "server/clients_reply_id.h"
#include "server/mailman.h"
#include "server/server_records.h"
#include "server/wsi_direct.h"

namespace {

// 16-bit fields of a packet header.
constexpr int kFieldSamples = 2;
constexpr int kFieldNoPrompt = 4;
constexpr int kFieldLength = 11;
constexpr int kFieldStep = 12;
constexpr int kLabelsLeftForBlocks = 3;

// Expects the low byte first. Field 11 is bytes 22 and 23, and the cast makes the value signed, so
// ff ff reads as -1.
int HeaderField(const uint8_t* header, int field) {
  return static_cast<int16_t>(header[2 * field] | (header[2 * field + 1] << 8));
}

// The buffers must not overlap, because to[i] is written before from[i] is read. An odd last byte
// is copied unchanged: 1 2 3 becomes 2 1 3.
void SwapPairs(const uint8_t* from, uint8_t* to, int bytes) {
  int i = 0;
  for (; i + 1 < bytes; i += 2) {
    to[i] = from[i + 1];
    to[i + 1] = from[i];
  }
  if (i < bytes) to[i] = from[i];
}

}  // namespace

int PAP_Direct::Start_Recording(const char* session_id, const char* path, int utterance,
                                unsigned int* start) {
  // Both refusals come before any field is touched, so a playback or recording in progress keeps
  // its session, id and path.
  if (pcm_state == PCM_Playing) return TQ_RC_NOT_WHILE_PLAYING;
  if (pcm_state == PCM_Recording) return TQ_RC_MIC_ALREADY_ON;
  if (start != nullptr) *start = 0;
  recording_session.Take(sessionState());
  recording_id = session_id != nullptr ? session_id : "";
  recording_utterance = utterance;
  if (path != nullptr) pcm_path = path;

  pcm_fd = -1;
  // Other audio types get no PCM file; pcm_fd stays -1, and the storing steps in Service_Recording
  // are skipped.
  if (audio_type == kAudioTypePcm && path != nullptr) {
    pcm_fd = OpenStoredFile(path, O_RDWR | O_CREAT | O_TRUNC, StoredLinks::kRefuse);
    if (pcm_fd < 0) {
      // Saved at once, because the logging call may change errno.
      int error = errno;
      LogMessage(KDZAE0004W, "PAP_Direct::Start_Processing", "Failed to open file '%s'.",
                 AsFileName(path));
      KEL_TRACE(Logfile::AUD, 1, "Errno = %d\n", error);
      pcm_state = PCM_Idle;
      Release_Idle_Holds();
      return TQ_RC_SERVER_FILE_OPEN_ERROR;
    }
    if (WriteProvisionalHeader() != 0) {
      close(pcm_fd);
      pcm_fd = -1;
      LogMessage(KDZAE0019W, "PAP_Direct::Start_Processing", "Failed to write file '%s'.",
                 AsFileName(path));
      pcm_state = PCM_Idle;
      Release_Idle_Holds();
      return TQ_RC_SERVER_FILE_WRITE_ERROR;
    }
  }

  last_error = 0;
  mic_off_state = 0;
  error_time = 0;
  start_time = 0;
  // A library without this entry point is handled like one that failed to start.
  int rc = entries.AudioStartRecording != nullptr
               ? entries.AudioStartRecording(&start_time, &wsi_parms.audio_descriptor)
               : TQ_RC_BAD_AUDIO;
  start_time_copy = start_time;
  if (rc != 0) {
    LogMessage(KDZAE0121E, "PAP_Direct::Start_Processing",
               "Failed to begin recording, audio library return code %d.", rc);
    // The file was opened before the library was asked, so a failed start has to close it again.
    if (pcm_fd >= 0) {
      close(pcm_fd);
      pcm_fd = -1;
    }
    pcm_state = PCM_Idle;
    Release_Idle_Holds();
    return rc;
  }

  pcm_bytes_in = 0;
  bytes_out = 0;
  recorded_bytes = 0;
  samples = 0;
  compression_fill = 0;
  silence_bytes = 0;
  first_block = 1;
  wsi_parms.utterance_bytes = 0;
  pcm_state = PCM_Recording;
  connected = 1;
  peak = 0;
  last_level_sent = -1;
  StartCueList();
  wsi_parms.last_speech_boundary = kSpeechStateSilence;
  ++utterances_started;
  if (start != nullptr) *start = start_time_copy;
  return 0;
}

// Returns 0, a timeout code or an error; Process_Audio treats each nonzero value as the end of the
// recording. The microphone state goes out separately through mic_off.
int PAP_Direct::Service_Recording(int* mic_off) {
  if (pcm_state != PCM_Recording) {
    *mic_off = 0;
    return 0;
  }
  SigPro* fe = FrontEnd();
  labelBuffer* lb = LabelBuf();
  if (fe == nullptr || lb == nullptr) return TQ_RC_BAD_AP;

  int rate = 0;
  fe->Query_sample_rate(&rate);
  int unit = 0;
  if (audio_type == kAudioTypePcm) {
    // Bytes in 10 ms of 16-bit samples: a rate of 16000 gives 320.
    unit = rate / 50;
  } else if (audio_type == kAudioTypeCep) {
    int channels = 0;
    fe->Query_n_channels(&channels);
    unit = channels * 4;
  } else {
    unit = fe->FV_dimension() * 4;
  }

  int room = std::min(lb->numFree(), kMaxPassFrames);
  int frames_per_block = 0;
  fe->Query_framesPblock(&frames_per_block);
  // Leaves space for three blocks of labels. With room 100, 10 frames per block and a unit of 320,
  // the request is (100 - 30 + 1) * 320 = 22720 bytes. With little room the result is negative,
  // and the clamp below turns it into 0.
  long long want_bytes =
      static_cast<long long>(room - kLabelsLeftForBlocks * frames_per_block + 1) * unit;
  int ring = std::min(ring_bytes, static_cast<int>(pcm_buffer.size()));
  int want = static_cast<int>(std::clamp<long long>(want_bytes, 0, std::max(ring, 0)));

  int got = 0;
  int flags = 0;
  if (entries.AudioGetPCM != nullptr) entries.AudioGetPCM(pcm_buffer.data(), want, &got, &flags);
  uint32_t now = GetCurrentTime();
  KEL_TRACE(Logfile::AUD, 3, "GetPCM returned %d bytes, flags: %x\n", got, flags);
  if (got < 0) got = 0;

  const bool raw = packet_header_bytes == 0;
  // Used as they stand for packets until each header supplies its own prompt field; raw audio sets
  // them from the flags.
  int no_prompt = 1;
  int silence = 0;
  int variant = 0;
  int result = 0;
  if (raw) {
    more_audio = flags & kAudioFlagMore;
    *mic_off = flags & kAudioFlagMicOff;
    no_prompt = (flags & kAudioFlagInPrompt) == 0 ? 1 : 0;
    silence = (flags & kAudioFlagSilence) != 0 ? 1 : 0;
    // Variant 2 wins when both flags are set.
    if (flags & kAudioFlagCepVariant2) variant = 2;
    else if (flags & kAudioFlagCepVariant1) variant = 1;
    if (got > 0) {
      if (first_block != 0) {
        // Two bytes per sample, so a rate of 16000 gives 32 bytes per ms, and a first delivery of
        // 3200 bytes is dated 100 ms before now. The minimum of 1 prevents a division by zero at
        // very low rates.
        int bytes_per_ms = std::max(rate / 500, 1);
        wsi_parms.first_audio_time = now - static_cast<uint32_t>(got / bytes_per_ms);
        first_block = 0;
      }
      if (silence == 0) wsi_parms.last_speech_audio_time = now;
      wsi_parms.utterance_bytes += static_cast<uint32_t>(got);
      KEL_TRACE(Logfile::AUD, 2, "PAP_Direct::Service_Recording:Got %d samples of %s pcm %s\n",
                got / 2, silence != 0 ? "silence" : "speech", no_prompt == 0 ? "in prompt" : "");
    }
    if (flags & kAudioFlagSpokeTooSoon) {
      KEL_TRACE(Logfile::AUD, 1, "Audio begins in speech, speaker spoke too soon\n");
      result = kSpokeTooSoon;
    }
  } else {
    *mic_off = flags;
  }

  // Beyond the ring the delivery cannot be trusted at all; beyond what was
  // asked only silence into a buffer with room is taken.
  if (got > ring || (got > want && !(silence != 0 && room > 0))) {
    LogMessage(KDZAE0125W, "PAP_Direct::Service_Recording",
               "Audio buffer overflow, audio buffer size %d, audio bytes returned %d.", want, got);
    KEL_TRACE(Logfile::AUD, 1, "Audio library overfilled audio buffer with %d bytes\n", got);
    result = TQ_RC_BAD_AUDIO_PROTOCOL;
  }
  // An overfilled buffer replaces a spoke-too-soon result. Either one returns before the delivery
  // reaches the front end or the file.
  if (result != 0) return result;
  if (got == 0) {
    // Nothing came: asking again at once would spin on a full buffer.
    more_audio = 0;
    return 0;
  }

  if (wsi_parms.services_mask & kServiceDummy) {
    // The dummy service treats its audio as silence, so it is neither counted nor stored as
    // blocks.
    silence = 1;
    if (*mic_off != 0) pap_pass::ReplayDummyResult(ReplyHandleOf(recording_id.c_str()));
  }

  int fe_order = 0;
  fe->Query_byte_order(&fe_order);
  // Two views of one delivery: host has the low byte first, high the high byte first. The view
  // that the library did not supply is pointed at the swapped copy; where no swap is needed, both
  // stay on the same bytes.
  uint8_t* host = pcm_buffer.data();
  uint8_t* high = pcm_buffer.data();
  bool compressed_law = law == kLawMuLaw || law == kLawAdpcm;
  bool library_host = library_byte_order != SigPro::kHighByteFirst;
  if (!(bytes_per_sample == 1 || (compressed_law && library_host))) {
    // The swap buffer only grows here, so a smaller delivery later does not shrink it.
    if (swap_buffer.size() < static_cast<size_t>(got)) swap_buffer.resize(got);
    SwapPairs(pcm_buffer.data(), swap_buffer.data(), got);
    if (library_host) high = swap_buffer.data();
    else host = swap_buffer.data();
  }
  uint8_t* for_fe = fe_order == SigPro::kHighByteFirst ? high : host;

  const int header = raw ? 0 : packet_header_bytes;
  const int packet = raw ? got : std::max(packet_size, 1);
  // Rounded up, so a cut-off last packet still counts as a block: 2500 bytes in packets of 1036
  // make 3.
  int blocks = raw ? 1 : (got + packet - 1) / packet;
  int level = reduced_cpu_level;
  int speech = 0;
  int bytes_counted = 0;

  if (audio_type == kAudioTypeCep) {
    // Variants 2 and 1 add 8 and 4 bytes to each vector. With 13 channels the unit is 52, so
    // variant 2 uses 60 bytes per vector, and the division drops an incomplete last one.
    float* data = reinterpret_cast<float*>(for_fe);
    if (variant == 2) fe->Load_Cepstra(data, got / (unit + 8), level, 2);
    else if (variant == 1) fe->Load_Cepstra(data, got / (unit + 4), level, 1);
    else
      fe->Load_Cepstra(reinterpret_cast<float*>(for_fe + header),
                       header != 0 ? HeaderField(host, kFieldLength) : got / std::max(unit, 1),
                       level, 0);
    // This path gets no speech answer back from the front end, so the delivery counts as speech.
    speech = 1;
    blocks = 1;
  } else if (audio_type == kAudioTypeFea) {
    fe->Load_Features(reinterpret_cast<float*>(for_fe), got / (unit + 4), level, 1);
    speech = 1;
    blocks = 1;
  } else if (audio_type == kAudioTypeFe2) {
    // Each vector takes unit + 4 bytes in a first area and 76 in a second. With a unit of 156,
    // 2360 bytes hold 10 vectors, and the second area starts at float 10 * 160 / 4 = 400.
    int n = got / (unit + 80);
    float* data = reinterpret_cast<float*>(for_fe);
    fe->Load_Features_Spdet(data, data + static_cast<size_t>(n) * (unit + 4) / sizeof(float), n,
                            level, 1);
    speech = 1;
    blocks = 1;
  } else {
    for (int b = 0; b < blocks; ++b) {
      int offset = b * packet;
      int available = std::max(got - offset - header, 0);
      int length = got;
      int step = got;
      if (!raw) {
        // Too few bytes for a whole header means that the fields cannot be read, so the rest is
        // left alone.
        if (got - offset < header) break;
        const uint8_t* fields = host + offset;
        no_prompt = HeaderField(fields, kFieldNoPrompt);
        length = HeaderField(fields, kFieldLength);
        step = HeaderField(fields, kFieldStep);
        // A header that disagrees with the agreed packet size is logged, not refused; the clamp
        // below limits what is used.
        if (length != packet_data_bytes || length != step ||
            step / 2 != HeaderField(fields, kFieldSamples))
          KEL_TRACE(Logfile::AUD, 2,
                    "Warning: packet header length %d, step %d, samples %d, packet bytes %d\n",
                    length, step, HeaderField(fields, kFieldSamples), packet_data_bytes);
        // A header never makes the pass read past what was delivered.
        length = std::clamp(length, 0, available);
      }
      int speech_seen = 0;
      int speech_start = 0;
      int r = fe->Load_PCM(reinterpret_cast<const char*>(for_fe + offset + header), length,
                           &speech_seen, level, &speech_start, no_prompt, silence);
      // Both timeouts mark the microphone as off and return their code at once, so this delivery
      // is not stored.
      if (r == kRecognitionTimeout) {
        KEL_TRACE(Logfile::AUD, 1, "Recognition timeout %d exceeded\n", wsi_parms.reco_time_limit);
        *mic_off = 1;
        Force_Mic_Off(0);
        return kRecognitionTimeout;
      }
      if (r == kNoInputTimeout) {
        KEL_TRACE(Logfile::AUD, 1, "Noinput timeout exceeded\n");
        *mic_off = 1;
        Force_Mic_Off(0);
        return kNoInputTimeout;
      }
      if (r != 0) return r;
      // Speech has started while the prompt still plays. Testing BargeIn first makes this a single
      // event until something clears it.
      if (wsi_parms.last_speech_boundary == kSpeechStateStart && BargeIn == 0 && no_prompt == 0) {
        BargeIn = 1;
        KEL_TRACE(Logfile::AUD, 1, "GetPcm barge in detected at frame %d\n", speech_start);
      }
      // One block with speech marks the whole delivery as speech.
      if (speech_seen != 0) speech = 1;
      bytes_counted += length;
    }
  }

  // Silence has been passed to the front end by now, but zero blocks make the level and file loops
  // below do nothing.
  if (silence != 0) {
    bytes_counted = 0;
    blocks = 0;
  }
  if (pcm_fd >= 0) FollowCue(speech, bytes_counted);

  // Silence is kept only for linear audio or when the caller asked for it through the save flags.
  bool stored = speech != 0 || law == kLawLinear || keep_silence != 0;
  if (!stored) {
    if (last_level_sent != 0) pap_pass::SendLevel(*this, 0);
  } else {
    if (samples == 0) {
      pcm_bytes_in = 0;
      bytes_out = 0;
    }
    peak = 0;
    for (int b = 0; b < blocks; ++b) {
      // A raw delivery is one block of got bytes; a packet states its own step. Both are halved to
      // count 16-bit samples.
      int step = raw ? got : HeaderField(host + b * packet, kFieldStep);
      samples += step / 2;
      if (notify_audio_level != 0) pap_pass::ReportBlockLevel(*this, host, b, got);
    }
    if (pcm_fd >= 0) {
      for (int b = 0; b < blocks; ++b) {
        int offset = b * packet;
        int length = got;
        if (!raw) {
          // The same limits as in the loading loop, so the file gets the bytes that the front end
          // was given.
          if (got - offset < header) break;
          length = std::clamp(HeaderField(host + offset, kFieldLength), 0,
                              got - offset - header);
        }
        if (int r = StoreBlock(high + offset + header, host + offset + header, length); r != 0)
          return r;
      }
    }
  }

  if (compressed_law && pcm_fd >= 0) {
    KeepSilencePrefix(host, blocks, bytes_counted);
    // The byte count is carried over only while the microphone stays on.
    silence_bytes = *mic_off <= 0 ? bytes_counted : 0;
    silence_pending = 0;
  }
  return 0;
}
