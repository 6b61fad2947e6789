/*
 * Starts, paces and stops playback of an utterance, a list of words or a message. Each start cuts
 * the current output, takes hold of the session, sends a started reply and sets pcm_state to
 * PCM_Playing. From then on each Pace_Playback call serves one step and posts the next pace
 * message, until the step reports an end or Stop_Playback sets the state to idle.
 */
#include "audio/pap_direct.h"
#include "foundation/logfile.h"
#include "foundation/morvind.h"
#include "protocol/internal_msgs.h"
#include "server/server_records.h"
#include "server/session.h"

namespace {

constexpr int kPlayFailed = 10;

int Mailbox() { return wsi_current.mailbox_handle; }

// A new play request ends whatever plays: the library's output is cut and
// the old playback is forgotten without a final reply.
void StopOutput(PAP_Direct& d) {
  if (d.entries.AudioStopPlayback != nullptr) d.entries.AudioStopPlayback(1);
  d.playback.CloseFile();
  d.playback.active = 0;
  d.playback.utterance_mode = d.playback.words_mode = d.playback.message_mode = 0;
  d.pcm_state = PAP_Direct::PCM_Idle;
  d.playback_session.Release();
}

}  // namespace

int PAP_Direct::Play_Utterance(const char* session_id, const char* path, int utterance) {
  Morvind::Sequence(Trace, 2, "PAP_Direct Play_Utterance");
  StopOutput(*this);
  // Taken only after StopOutput, which releases this same hold.
  playback_session.Take(sessionState());
  spch_play_utterance_reply_msg(Mailbox(), session_id, utterance, PAP_Out::kStarted);
  spch_pace_playback_msg(Mailbox());
  // The started reply and the pace message are already out, so a failure adds a second reply.
  // pcm_state is still idle then, and Pace_Playback returns at its first test.
  if (playback.Play_Range(session_id, path, "", PAP_Out::kUtteranceMode, utterance, 0, 0) < 0) {
    spch_play_utterance_reply_msg(Mailbox(), session_id, utterance, PAP_Out::kFailed);
    Release_Idle_Holds();
    return kPlayFailed;
  }
  pcm_state = PCM_Playing;
  return 0;
}

int PAP_Direct::Play_Words(const char* session_id, int count, int* tags, int options) {
  Morvind::Sequence(Trace, 2, "PAP_Direct Play_Words");
  StopOutput(*this);
  playback_session.Take(sessionState());
  // An empty list is no error: the earlier playback has been cut, and nothing new starts or is
  // announced.
  if (count <= 0 || tags == nullptr) {
    Release_Idle_Holds();
    return 0;
  }
  // Unlike the other two starts, this one announces itself only after playback has accepted the
  // request, so a failure is told by the return code alone.
  if (int rc = playback.Play_Words(session_id, count, tags, options); rc != 0) {
    Release_Idle_Holds();
    return rc;
  }
  if (!(options & PAP_Out::kWordReplies))
    spch_play_words_reply_msg(Mailbox(), session_id, tags[0], PAP_Out::kStarted);
  spch_pace_playback_msg(Mailbox());
  pcm_state = PCM_Playing;
  return 0;
}

int PAP_Direct::Play_Message(const char* session_id, const char* name, const char* path) {
  Morvind::Sequence(Trace, 2, "PAP_Direct Play_Message");
  StopOutput(*this);
  playback_session.Take(sessionState());
  spch_play_message_reply_msg(Mailbox(), session_id, name, PAP_Out::kStarted);
  spch_pace_playback_msg(Mailbox());
  // Message mode has no utterance number, so -1 is passed and the name identifies the playback.
  if (playback.Play_Range(session_id, path, name, PAP_Out::kMessageMode, -1, 0, 0) < 0) {
    spch_play_message_reply_msg(Mailbox(), session_id, name, PAP_Out::kFailed);
    Release_Idle_Holds();
    return kPlayFailed;
  }
  pcm_state = PCM_Playing;
  return 0;
}

int PAP_Direct::Stop_Playback(const char*) {
  Morvind::Sequence(Trace, 2, "PAP_Direct Stop_Playback");
  if (pcm_state == PCM_Playing) {
    int reported = 0;
    playback.Stop_Playback(&reported);
    pcm_state = PCM_Idle;
  }
  Release_Idle_Holds();
  return 0;
}

void PAP_Direct::Pace_Playback() {
  if (pcm_state != PCM_Playing) return;
  CurrentSession own(WorkSession());
  int reported = 0;
  // Any nonzero answer ends playback; without a new pace message the chain of steps stops here.
  if (playback.Service_Playback(&reported) != 0) pcm_state = PCM_Idle;
  if (pcm_state == PCM_Playing) spch_pace_playback_msg(Mailbox());
  Release_Idle_Holds();
}
