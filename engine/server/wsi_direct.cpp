/*
 * Turns events of the audio side into notifications and playback statuses for clients.
 * Speech_State is the part that remembers: it drops repeats and moves the time limits through
 * fields of wsi_parms, so the order in which states arrive decides what clients see. The three
 * play-reply handlers share one path: read the fields, map the status, find the client by request
 * id and send. A reply that cannot be read is traced and dropped, one whose client is not found is
 * dropped, and the handler still returns 0.
 */
#include "server/wsi_direct.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "foundation/logfile.h"
#include "foundation/morvind.h"
#include "foundation/seam.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/playback_msgs.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "server/audio_side.h"
#include "server/client_time.h"
#include "server/clients.h"
#include "server/clients_reply_id.h"
#include "server/notify_groups.h"
#include "server/request_fields.h"
#include "server/server_records.h"

WSI_Direct WSI_Dir;
WsiDecodeState wsi_decode;

namespace {

// constinit has the seam ready before any dynamic initializer runs, so the entry below can refer
// to it whatever the order of initialization between source files.
constinit Seam<BridgeAudio> g_bridge_audio_seam("audio source settings (BridgeAudio)");
const SeamEntry g_bridge_audio_entry(g_bridge_audio_seam);

// Statuses of the internal play replies.
constexpr int kPlayStarted = 1;
constexpr int kPlayFinished = 2;
constexpr int kPlayFailed = -1;
constexpr int kPlayCancelled = -2;
constexpr int16_t kPlayStateDone = 100;
constexpr int16_t kPlayStateStopped = 101;
constexpr int16_t kPlayStateCancelled = 102;
constexpr int16_t kPlayStateFailed = 103;
constexpr int16_t kPlayStateNone = 0;

// The length counts the NUL: time 1200 with the stop format gives 19 characters, passed as 20. A
// text that did not fit is not sent. The text lives on this stack frame, so the pointer is good
// only during the call.
void PassSpeechBoundary(const char* format, uint32_t time) {
  char text[48];
  int n = std::snprintf(text, sizeof text, format, time);
  if (n > 0 && n < static_cast<int>(sizeof text))
    Bridge_Audio().Set_Audio_Source(static_cast<int16_t>(n + 1), text);
}

struct PlayReply {
  const char* request_id = nullptr;
  int status = 0;
};

// 0, or the result of the first field that did not read.
int ReadPlayReply(const _SPCH_MSG* msg, PlayReply* p) {
  // Both fields are read even when the first fails; only then is the first failure picked.
  return FirstReadFailure({TqGetSessionId(msg, &p->request_id), TqGetMsgStatus(msg, &p->status)});
}

}  // namespace

BridgeAudio& Bridge_Audio() { return g_bridge_audio_seam.Get(); }

BridgeAudio* InstallBridgeAudio(BridgeAudio* audio) { return g_bridge_audio_seam.Install(audio); }

int WSI_Direct::Speech_State(int state, uint32_t frame) {
  Morvind::Sequence(Trace, 3, "WSI_Direct Speech_State");
  WsiParms& p = wsi_parms;
  // The boundary is compared apart from the last state: in 13, 12, 13 the second 13 is dropped
  // although 12 came between, and a start passes again only after a stop (14).
  if (state == p.state1_pending || state == p.last_speech_boundary || state == p.last_speech_state)
    return 0;
  if (state == kSpeechStateStart) {
    p.last_speech_boundary = kSpeechStateStart;
    // Added in 64 bits so that a large frame cannot overflow. The limit only ever goes down: frame
    // 500 with a time-out of 3000 gives 3500, which replaces 10000 but not 2000. The narrowing
    // cast holds because the value is then below an int32_t.
    int64_t limit = int64_t{frame} + p.recognition_timeout;
    KEL_TRACE(Logfile::AUD, 1, "wse_pap: set reco-time-limit to min of %d+%d and %d\n",
              static_cast<int>(frame), p.recognition_timeout, p.reco_time_limit);
    if (p.reco_time_limit > limit) p.reco_time_limit = static_cast<int32_t>(limit);
    p.no_input_timeout_frame = INT32_MAX;
    p.end_of_speech_frame = INT32_MAX;
  } else if (state == kSpeechStateStop) {
    p.last_speech_boundary = kSpeechStateStop;
  }
  uint32_t time = ClientTime(frame);
  if (state == kSpeechStateStart)
    PassSpeechBoundary("SD:Speech_Start=%u", time);
  else if (state == kSpeechStateStop)
    PassSpeechBoundary("SD:Speech_Stop=%u", time);
  Notify_Engine_State(0, static_cast<uint32_t>(state), time);
  // State 1 sets the pending mark and leaves last_speech_state alone, so the state before it still
  // counts as a repeat.
  if (state == kSpeechStateSilence) {
    p.state1_pending = 1;
  } else {
    p.last_speech_state = state;
    // Reached after the start itself was notified: the sequence 1, 13 reaches clients as 1, 13, 0.
    // Clearing the mark keeps the extra 0 from following a later start unless state 1 comes again.
    if (state == kSpeechStateStart && p.state1_pending == 1) {
      p.state1_pending = 0;
      Notify_Engine_State(0, kSpeechStateStart0, time);
    }
  }
  return 0;
}

int WSI_Direct::Audio_Level(int16_t level, uint32_t frame) {
  Notify_Audio_Level(0, level, ClientTime(frame));
  return 0;
}

int WSI_Direct::Mic_State(int state) {
  Notify_Mic_State(0, static_cast<uint32_t>(state));
  return 0;
}

int WSI_Direct::Audio_Echo(int count, const int16_t* samples) {
  Notify_Audio_Echo(count, samples);
  return 0;
}

int WSI_Direct::Phonetics(int count, const int16_t* a, const int16_t* b, const int16_t* c,
                          const int16_t* d) {
  Notify_Phonetics(count, a, b, c, d);
  return 0;
}

int WSI_Direct::Microphone(int on) {
  Morvind::Sequence(Trace, 2, "WSI_Direct Microphone");
  int handle = wsi_clients.header.focus_handle;
  if (handle == -1) return TQ_RC_NO_FOCUS_APP;
  if (on)
    spch_mic_on_request(handle, 0);
  else
    spch_mic_off_request(handle, 0);
  // Says only that a client had the focus and was asked; the outcome of the request is not passed
  // on.
  return 0;
}

// A failure or cancellation shows in the state alone, with rc 0; only an unknown status gives an
// error code.
PlayStatus Play_Words_Status(int status) {
  switch (status) {
    case kPlayStarted:
      return {0, kPlayStateDone};
    case kPlayFinished:
      return {0, kPlayStateStopped};
    case kPlayFailed:
      return {0, kPlayStateFailed};
    case kPlayCancelled:
      return {0, kPlayStateCancelled};
    default:
      return {TQ_RC_BAD_TAG, kPlayStateStopped};
  }
}

// Unlike for words, a failure shows in rc, with the state of a finished playback. Cancelled (-2)
// has no case of its own and gives rc 0 and state 0, as an unknown status does.
PlayStatus Play_Other_Status(int status) {
  switch (status) {
    case kPlayStarted:
      return {0, kPlayStateDone};
    case kPlayFinished:
      return {0, kPlayStateStopped};
    case kPlayFailed:
      return {TQ_RC_BAD_AUDIO, kPlayStateStopped};
    default:
      return {0, kPlayStateNone};
  }
}

int PAP_Audio_Condition(_SPCH_MSG*) {
  Morvind::Sequence(Trace, 2, "PAP_Audio_Condition");
  return PAP_Side().Process_Errors();
}

int PAP_Play_Words_Reply(_SPCH_MSG* msg) {
  Morvind::Sequence(Trace, 2, "PAP_Play_Words_Reply");
  PlayReply p;
  int count = 0;
  const int32_t* tags = nullptr;
  if (int rc = FirstReadFailure({ReadPlayReply(msg, &p), TqGetEngineTags(msg, &count, &tags)});
      rc != 0) {
    TraceBadField("PAP_Play_Words_Reply: Warning!", TQ_PLAY_WORDS_REPLY_MSG, rc);
    return 0;
  }
  // The client is told only the first tag: tags 7, 8, 9 report 7, and a reply without tags reports
  // 0.
  int32_t first_tag = count > 0 && tags ? tags[0] : 0;
  PlayStatus s = Play_Words_Status(p.status);
  if (const ReplyTarget to = ReplyTargetOf(p.request_id, 0); to.found())
    spch_play_words_status(to.handle, s.rc, first_tag, s.state);
  return 0;
}

int PAP_Play_Utterance_Reply(_SPCH_MSG* msg) {
  Morvind::Sequence(Trace, 2, "PAP_Play_Utterance_Reply");
  PlayReply p;
  int utterance = 0;
  if (int rc = FirstReadFailure({ReadPlayReply(msg, &p), TqGetUtteranceNumber(msg, &utterance)});
      rc != 0) {
    TraceBadField("PAP_Play_Utterance_Reply: Warning!", TQ_PLAY_UTTERANCE_REPLY_MSG, rc);
    return 0;
  }
  PlayStatus s = Play_Other_Status(p.status);
  if (const ReplyTarget to = ReplyTargetOf(p.request_id, 0); to.found())
    spch_play_utterance_status(to.handle, s.rc, utterance, s.state);
  return 0;
}

int PAP_Play_Message_Reply(_SPCH_MSG* msg) {
  Morvind::Sequence(Trace, 2, "PAP_Play_Message_Reply");
  PlayReply p;
  const char* name = nullptr;
  if (int rc = FirstReadFailure({ReadPlayReply(msg, &p), TqGetMsgName(msg, &name)}); rc != 0) {
    TraceBadField("PAP_Play_Message_Reply: Warning!", TQ_PLAY_MESSAGE_REPLY_MSG, rc);
    return 0;
  }
  PlayStatus s = Play_Other_Status(p.status);
  if (const ReplyTarget to = ReplyTargetOf(p.request_id, 0); to.found())
    spch_play_message_status(to.handle, s.rc, name, s.state);
  return 0;
}
