/*
 * Moves the speech focus between clients. A request is granted at once when the decoder is idle or
 * nobody owns the focus; otherwise the client is noted in focus_switch_pending and an event goes
 * to the decoder, which comes back through Switch_Focus. Each handover is a Remove_Focus followed
 * by a Grant_Focus, and the owner in the client table header and the pending id are the shared
 * state. Because a flush inside Remove_Focus can itself complete a pending switch, callers look at
 * the owner again before they pass the focus on.
 */
#include "server/focus.h"

#include <cmath>
#include <cstdio>

#include "foundation/logfile.h"
#include "foundation/morvind.h"
#include "foundation/seam.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "server/client_time.h"
#include "server/clients.h"
#include "server/handler_side.h"
#include "server/mailman.h"
#include "server/notify_groups.h"
#include "server/recording_end.h"
#include "server/request_fields.h"
#include "server/server_records.h"
#include "server/session.h"

namespace {

constinit Seam<FocusPeers> g_focus_peers_seam("focus peers (FocusPeers)");
const SeamEntry g_focus_peers_entry(g_focus_peers_seam);

// The application id waiting for a queued switch, 0 when there is none. There is one place only,
// so a later queued request replaces an earlier one.
int focus_switch_pending = 0;

constexpr int16_t kFocusReducedCpuItem = 31;
constexpr int kMicStateOn = 0;
constexpr int kMicStateOff = 1;
constexpr int kSaveAudioOffBit = 0x10000000;
constexpr int kEventReserved = 0;

struct FocusRequest {
  int32_t type = 0;
  int appid = 0;
  int16_t synch = 0;
};

// 0, or the result of the first field that did not read.
int ReadRequest(const _SPCH_MSG* msg, FocusRequest* q) {
  int synch = 0;
  int rc = FirstReadFailure({TqGetMsgAppid(msg, &q->appid), TqGetMsgSynch(msg, &synch)});
  q->synch = static_cast<int16_t>(synch);
  q->type = msg ? static_cast<int32_t>(msg->type()) : 0;
  return rc;
}

// The decoder's request id of a client.
struct SessId {
  // The id is written in hexadecimal: client 0x1a2b becomes "-1~1a2b~0".
  explicit SessId(int appid) { std::snprintf(text, sizeof text, "-1~%x~0", appid); }
  char text[32];
};

// "Now" as a frame of the current session, rounded half up.
int CurrentFrame() {
  Session* s = sessionState();
  // Without a session or a positive frame length the frame is 0, which also avoids the division.
  // With 10 ms frames, 1234 ms gives frame 123 and 1235 ms gives 124.
  double per_frame = s ? s->getmsecs_per_frame() : 0.0;
  if (!(per_frame > 0.0)) return 0;
  double ms = static_cast<double>(GetCurrentTime()) - wsi_parms.client_time_base;
  return static_cast<int>(std::floor(ms / per_frame + 0.5));
}

bool SavesAudio() {
  Session* s = sessionState();
  if (!s) return false;
  int save = s->getsave_audio();
  // The off bit wins over the rest of the value: 0x10000001 is non-zero and still means no saving.
  return save != 0 && (save & kSaveAudioOffBit) == 0;
}

const char* AppName(int appid) {
  int i = Find_Client(appid);
  return i >= 0 ? wsi_clients.records[i].app_name : nullptr;
}

void LeaveReducedCpu(int appid) { Handler_Side().Exit_Reduced_CPU_Mode(appid, kFocusReducedCpuItem, 0); }

// Gives the focus to whoever comes after the owner that just gave it up.
void PassFocusOn(int leaving) {
  // A waiting client comes first, then the navigator unless it is the one leaving. With no
  // navigator its id is 0, and Grant_Focus treats that as nobody.
  WsiClientHeader& h = wsi_clients.header;
  if (focus_switch_pending != 0)
    Grant_Focus(focus_switch_pending);
  else if (h.navigator != leaving)
    Grant_Focus(h.navigator);
  else
    Grant_Focus(0);
}

}  // namespace

FocusPeers& Focus_Peers() { return g_focus_peers_seam.Get(); }

FocusPeers* InstallFocusPeers(FocusPeers* peers) { return g_focus_peers_seam.Install(peers); }

int Focus_Switch_Pending() { return focus_switch_pending; }

void Reset_Focus() { focus_switch_pending = 0; }

int Request_Focus(_SPCH_MSG* msg) {
  Morvind::Sequence(Trace, 1, "WSI Request_Focus");
  FocusRequest q;
  if (int rc = ReadRequest(msg, &q); rc != 0) {
    TraceBadField("Request_Focus: Warning!", q.type, rc);
    return 0;
  }
  WsiClientHeader& h = wsi_clients.header;
  if (Find_Client(q.appid) < 0) {
    // Only attached clients can hold the focus.
    KEL_TRACE(Logfile::WSI, 1, "    %-24s 0x%x\n", "Focus request from unknown app", q.appid);
    return 0;
  }
  if (h.focus_owner == q.appid) {
    spch_request_focus_reply(wsi_current.reply_handle, kTqRcAlreadyHasFocus, q.synch);
    return 0;
  }
  // The reply goes out before the focus moves, so a return code of 0 also answers a request that
  // is then only queued. The client learns of the real change from the focus-granted message.
  if (q.type == TQ_REQUEST_FOCUS) spch_request_focus_reply(wsi_current.reply_handle, 0, q.synch);
  if (h.reduced_cpu_client != 0) LeaveReducedCpu(q.appid);

  if (h.focus_owner != 0) {
    if (wsi_current.decoding_busy) {
      int frame = CurrentFrame();
      if (LoggerP->Enabled(Logfile::ENG, 2)) {
        LoggerP->Lock();
        LoggerP->SetCategory(Logfile::ENG);
        LoggerP->Header("Request focus - queued");
        LoggerP->Log("    %-24s %s %d %s 0x%x to 0x%x.\n", "Request_Focus: Debug",
                     "Pending switch at", frame, "from app", h.focus_owner, q.appid);
        LoggerP->Unlock();
      }
      // Set before the event is handed over, since Switch_Focus acts only for the id noted here.
      focus_switch_pending = q.appid;
      SessId id(q.appid);
      Focus_Peers().Event_Notify(id.text, kEventReserved, wsi_current.decoding_utterance, frame,
                                 kFocusSwitchEvent);
      return 0;
    }
    Remove_Focus(1);
  }
  Grant_Focus(q.appid);
  return 0;
}

int Release_Focus(_SPCH_MSG* msg) {
  Morvind::Sequence(Trace, 1, "WSI Release_Focus");
  FocusRequest q;
  if (int rc = ReadRequest(msg, &q); rc != 0) {
    TraceBadField("Release_Focus: Warning!", q.type, rc);
    return 0;
  }
  if (q.type == TQ_RELEASE_FOCUS) spch_release_focus_reply(wsi_current.reply_handle, 0, q.synch);
  // A client that releases while still waiting withdraws its request; otherwise PassFocusOn could
  // hand the focus straight back to it.
  if (focus_switch_pending == q.appid) focus_switch_pending = 0;
  WsiClientHeader& h = wsi_clients.header;
  if (q.appid == 0 || h.focus_owner != q.appid) return 0;
  if (h.reduced_cpu_client != 0 && h.reduced_cpu_client == q.appid) LeaveReducedCpu(q.appid);
  Remove_Focus(0);
  if (h.focus_owner != 0) return 0;  // the flush completed a queued switch
  PassFocusOn(q.appid);
  return 0;
}

int Grant_Focus(int appid) {
  Morvind::Sequence(Trace, 1, "WSI Grant_Focus");
  if (appid == focus_switch_pending) focus_switch_pending = 0;
  int i = appid != 0 ? Find_Client(appid) : -1;
  // This branch leaves the header's owner as it is; the callers here have cleared it through
  // Remove_Focus before they come with an id that may have no record.
  if (i < 0) {
    Force_Mic_Off(0);
    Focus_Peers().Notify_Exclusive_Vocabs(0, 0);
    return 0;
  }
  WsiClientRecord& r = wsi_clients.records[i];
  WsiClientHeader& h = wsi_clients.header;
  // The owner and its handle are set first, as the granted message is sent on the stored handle
  // and the later notices describe this owner.
  h.focus_owner = r.appid;
  h.focus_handle = r.handle;
  int mic = Mic_On() ? kMicStateOn : kMicStateOff;
  spch_focus_granted(h.focus_handle, 0, mic);
  focus_state_group.notify_focus_state(0, kFocusStateGranted, r.app_name);
  Focus_Peers().Enable_Session(r.appid, r.exclusive_vocabs);
  Focus_Peers().Notify_Exclusive_Vocabs(r.appid, r.exclusive_vocabs);
  return 0;
}

int Remove_Focus(int taken_away) {
  Morvind::Sequence(Trace, 1, "WSI Remove_Focus");
  WsiClientHeader& h = wsi_clients.header;
  int owner = h.focus_owner;
  // The flush goes out while the old owner is still recorded, so that a change of owner during the
  // call can be seen afterwards.
  if (wsi_current.decoding_busy) {
    SessId id(owner);
    Focus_Peers().Event_Notify(id.text, taken_away == 1 ? kFocusTakenAway : kFocusGivenUp,
                               wsi_current.decoding_utterance, CurrentFrame(), kFocusFlushEvent);
    // A nested Switch_Focus has already removed the old owner and granted the new one. Going on
    // would clear the new owner's focus and send it the lost message.
    if (h.focus_owner != owner) {
      KEL_TRACE(Logfile::ENG, 2, "    %-24s %s.\n", "Remove_Focus: Debug",
                "Release-flush has triggered a delayed focus-switch\n");
      return 0;
    }
  }
  // Must come before the handle is reset to -1 below, or the old owner could not be told.
  if (taken_away == 1) spch_focus_lost(h.focus_handle, 0);
  if (SavesAudio()) {
    Focus_Peers().Stop_Audio_Saving();
    Focus_Peers().Stop_Decoder_Saving();
  }
  Focus_Peers().Enable_Session(owner, kDecoderDisabled);
  h.focus_owner = 0;
  h.focus_handle = -1;
  focus_state_group.notify_focus_state(
      0, taken_away == 1 ? kFocusStateTakenAway : kFocusStateReleased, AppName(owner));
  return 0;
}

int Switch_Focus(int appid) {
  Morvind::Sequence(Trace, 2, "WSI Switch_Focus");
  // The test for 0 is needed because 0 also stands for no pending switch and would otherwise match
  // it.
  if (appid == 0 || appid != focus_switch_pending) return 0;
  KEL_TRACE(Logfile::ENG, 2, "    %-24s %s 0x%x.\n", "Switch_Focus: Debug",
            "Flush audio & switch focus to app", appid);
  // Cleared before Remove_Focus, whose flush may call back here: the nested call then finds
  // nothing pending and the switch is done once.
  focus_switch_pending = 0;
  if (wsi_clients.header.focus_owner != 0) Remove_Focus(1);
  Grant_Focus(appid);
  return 1;
}

void Focus_Client_Dropped(int appid) {
  Morvind::Sequence(Trace, 1, "WSI Focus_Client_Dropped");
  if (appid == 0) return;
  // Cleared first so that neither the flush nor PassFocusOn can choose the client that is leaving.
  if (focus_switch_pending == appid) focus_switch_pending = 0;
  WsiClientHeader& h = wsi_clients.header;
  if (h.focus_owner != appid) return;
  Remove_Focus(0);
  if (h.focus_owner != 0) return;
  PassFocusOn(appid);
}
