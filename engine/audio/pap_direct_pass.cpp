/*
 * Runs one recording from start to stop by alternating the driver's recording and labeling steps.
 * Start_Processing opens both sides; Process_Audio reads and labels until no more audio is waiting
 * or a step fails; Process_Errors reports that failure or turns the microphone off;
 * Stop_Processing drains the rest and closes the files. The outcome travels between calls in
 * last_error, error_time and mic_off_state, so Process_Errors has to run before another
 * Process_Audio clears last_error.
 */
#include <cmath>

#include "audio/pap_direct.h"
#include "audio/pap_pass_steps.h"
#include "foundation/logfile.h"
#include "frontend/decoder_hook.h"
#include "frontend/label_buffer.h"
#include "frontend/sig_pro.h"
#include "protocol/notify_msgs.h"
#include "server/client_time.h"
#include "server/clients.h"
#include "server/clients_reply_id.h"
#include "server/handler_side.h"
#include "server/mailman.h"
#include "server/notify_side.h"
#include "server/recording_end.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/wsi_direct.h"

namespace {

constexpr int kReducedCpuItem = 31;
constexpr int kSaveKeepSilence = 0x40;
constexpr int kMicOffRequested = 1;
constexpr int kMicForcedOff = 2;
constexpr int kErrorMicState = 1;
constexpr int kErrorSeverity = 1;
constexpr int kMaxFinalBatches = 1024;

void StopLibraryRecording(PAP_Direct& pap) {
  if (pap.entries.AudioStopRecording != nullptr) pap.entries.AudioStopRecording();
  wsi_parms.audio_descriptor = -1;
}

}  // namespace

int PAP_Direct::Start_Processing(const char* session_id, const char* pcm, const char* cep,
                                 const char* label, int save_flags, int utterance,
                                 unsigned int* start) {
  // Service_Recording reads this to decide whether silence is stored.
  keep_silence = save_flags & kSaveKeepSilence;
  if (int r = Start_Recording(session_id, pcm, utterance, start); r != 0) return r;
  // Recording is already running here, so a refusal by labeling must undo it. If pcm_state stayed
  // at PCM_Recording, the next start would be answered with TQ_RC_MIC_ALREADY_ON.
  if (int l = Start_Labeling(session_id, cep, label, utterance); l != 0) {
    StopLibraryRecording(*this);
    // The PCM file that Start_Recording opened would otherwise stay open.
    pap_pass::CloseOutputFiles(*this);
    pcm_state = PCM_Idle;
    Release_Idle_Holds();
    return l;
  }
  return 0;
}

int PAP_Direct::Process_Audio() {
  CurrentSession own(WorkSession());
  last_error = 0;
  // Once a pass has seen the microphone go off, later calls read nothing until Start_Recording
  // resets the state.
  if (mic_off_state == 0) {
    do {
      // Cleared before each round because only a raw delivery sets it again; audio in packets gets
      // one round per call.
      more_audio = 0;
      decoderHook().dc_timechrg(DecoderHook::kGetPCM, 1, 1);
      int r = Service_Recording(&mic_off_state);
      decoderHook().dc_timechrg(DecoderHook::kGetFes, 1, 1);
      int l = Service_Labeling();
      // Labeling has run even if recording failed, so frames already finished are still handed on.
      // If both fail, the recording error is kept.
      last_error = r != 0 ? r : l;
    } while (more_audio != 0 && last_error == 0);
  }
  if (last_error != 0) {
    StopLibraryRecording(*this);
    // Kept for Process_Errors, which passes it on as the time the microphone went off.
    error_time = GetCurrentTime();
    if (SigPro* fe = FrontEnd()) fe->Stop_Labeling(audio_type);
    pap_pass::CloseOutputFiles(*this);
    Close_Label_File();
  }
  decoderHook().dc_timechrg(DecoderHook::kMisc, 0, 1);
  Release_Idle_Holds();
  return last_error;
}

int PAP_Direct::Process_Errors() {
  CurrentSession own(WorkSession());
  if (last_error != 0) {
    int frames = pap_pass::FrameCount(*this);
    wsi_parms.mic_off_time = error_time;
    WSI_Dir.Audio_Level(0, static_cast<uint32_t>(frames));
    // A speech start that was reported gets its matching stop, although the recording ended by a
    // failure.
    if (wsi_parms.last_speech_boundary == kSpeechStateStart) {
      KEL_TRACE(Logfile::API, 2, "Process_Errors: End of speech: %d\n", frames);
      WSI_Dir.Speech_State(kSpeechStateStop, static_cast<uint32_t>(frames));
    }
    // To the client that recorded, whoever was served last; a time-out
    // ended the recording already, and its client still hears why.
    auto tell = [this](const RecordingEnded&) {
      if (const int handle = ReplyHandleOf(recording_id.c_str()); handle >= 0)
        spch_report_engine_error(handle, static_cast<int16_t>(last_error), kErrorMicState,
                                 kErrorSeverity);
    };
    const RecordingEnded ended =
        End_Recording(RecordingEnd::kAudioFailed, Engine_Recording_Stops(), tell);
    if (!ended.ran) tell(ended);
    pcm_state = PCM_Idle;
    ap_state = AP_Idle;
    if (wsi_clients.header.reduced_cpu_client != 0)
      Handler_Side().Exit_Reduced_CPU_Mode(wsi_clients.header.reduced_cpu_client,
                                           kReducedCpuItem, 0);
  } else if (mic_off_state == kMicOffRequested) {
    Force_Mic_Off(1);
    // The move from 1 to 2 keeps the next call from forcing the microphone off again.
    mic_off_state = kMicForcedOff;
  }
  Release_Idle_Holds();
  return 0;
}

int PAP_Direct::Final_Processing() {
  decoderHook().dc_timechrg(DecoderHook::kGetPCM, 1, 1);
  StopLibraryRecording(*this);
  // The library is stopped first and then read once more for audio it still holds, unless the
  // microphone was already off.
  if (mic_off_state == 0) last_error = Service_Recording(&mic_off_state);
  decoderHook().dc_timechrg(DecoderHook::kGetFes, 1, 1);
  if (SigPro* fe = FrontEnd()) fe->Stop_Labeling(audio_type);
  // The flush can leave more rows than one read lends: they come in
  // batches until the front end holds none. Only a front end that reports
  // rows it never hands out would meet the bound.
  int l = 0;
  for (int batch = 0; batch < kMaxFinalBatches; ++batch) {
    l = Service_Labeling();
    SigPro* fe = FrontEnd();
    int rows = 0;
    if (l != 0 || ap_state != AP_Labeling || fe == nullptr || LabelBuf() == nullptr ||
        fe->Frame_Is_Available(&rows) == 0)
      break;
  }
  if (last_error == 0) last_error = l;
  return last_error;
}

int PAP_Direct::Stop_Processing(unsigned int* end_time) {
  CurrentSession own(WorkSession());
  if (end_time != nullptr) {
    // Taken before the final pass, so frames added by that pass are not included. Zero-based time
    // is the frame count times the frame length: 250 frames of 10 ms give 2500.
    if (zero_based_times != 0) {
      Session* s = sessionState();
      double ms = s != nullptr ? s->getmsecs_per_frame() : 0.0;
      *end_time = static_cast<unsigned int>(std::lround(ms * pap_pass::FrameCount(*this)));
    } else {
      *end_time = GetCurrentTime();
    }
  }
  Final_Processing();
  pap_pass::CloseOutputFiles(*this);
  Close_Label_File();

  int frames = pap_pass::FrameCount(*this);
  int level = 0;
  // A negative level_compression replaces the closing level 0 by the utterance number modulo 11:
  // 25 gives 3. C++ remainders keep the sign, so -1 needs the correction and gives 10.
  if (level_compression < 0) {
    level = recording_utterance % 11;
    if (level < 0) level += 11;
  }
  WSI_Dir.Audio_Level(static_cast<int16_t>(level), static_cast<uint32_t>(frames));
  if (wsi_parms.last_speech_boundary == kSpeechStateStart) {
    KEL_TRACE(Logfile::API, 2, "Stop_Processing: End of speech: %d\n", frames);
    WSI_Dir.Speech_State(kSpeechStateStop, static_cast<uint32_t>(frames));
  }
  pcm_state = PCM_Idle;
  ap_state = AP_Idle;
  Release_Idle_Holds();
  decoderHook().dc_timechrg(DecoderHook::kMisc, 0, 1);
  return last_error;
}
