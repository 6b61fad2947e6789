// Synchronisation events of clients: applied at once, queued until the
// search reaches their frame, or flushing the search to it.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "decoder/dc_clients.h"
#include "decoder/dc_control.h"
#include "decoder/dc_control_internal.h"
#include "decoder/dc_direct.h"
#include "decoder/dc_firmup.h"
#include "decoder/dc_focus_hold.h"
#include "decoder/dc_iter.h"
#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_env.h"
#include "foundation/logfile.h"
#include "frontend/label_buffer.h"
#include "protocol/internal_msgs.h"
#include "server/focus.h"
#include "server/search_records.h"
#include "server/server_records.h"
#include "server/session.h"

namespace ci = control_internal;

namespace {

// Frames after a flushed jump at which the labels wake the search.
constexpr int kEvAlarmAfterJump = 25;

bool EvHalts(int options) {
  return (options & sync_event::kHalt) != 0 || (options & sync_event::kContinue) == 0;
}

const char* EvHaltText(int halt) { return halt != 0 ? "Halt" : "Continue"; }
const char* EvKindText(int options) { return (options & sync_event::kFlush) != 0 ? "Flush" : "Firmup"; }
const char* EvSwitchText(int options) { return (options & sync_event::kSwitch) != 0 ? " Switch" : ""; }

void EvPostSynch(const char* client, int id, int options) {
  spch_event_synch_msg(wsi_current.mailbox_handle, client, 0, id, static_cast<uint32_t>(options));
}

// "Now" as a frame since microphone on, rounded half up; 0 while nothing
// is decoded.
int EvCurrentFrame() {
  if (deco_parms.state == kDecoderIdle) return 0;
  const Session* session = sessionState();
  const double per_frame = session != nullptr ? session->getmsecs_per_frame() : 0.0;
  if (!(per_frame > 0.0)) return 0;
  // The time base was read from the client clock at microphone on: the
  // decoder's elapsed clock has another origin. Readings wrap: only the
  // difference counts.
  const uint32_t ms = decoderEnv().ClientClockMs() - wsi_parms.client_time_base;
  const double frame = std::floor(static_cast<int32_t>(ms) / per_frame + 0.5);
  return frame > INT_MAX ? INT_MAX : frame < INT_MIN ? INT_MIN : static_cast<int>(frame);
}

// Moves the search to frame t of a silence: the search goes on from there.
void EvJump(int t) {
  pathx* px = &dc_path_record;
  if (px->stk == nullptr) return;
  bndy& b = px->stk->bndy;
  if (t < b.mlb) {
    KEL_TRACE(Logfile::ENG, ci::kTraceLevel, "\t... jump back?? %d < %d & %d\n", t, b.mlb, b.lb);
    t = b.mlb;
  }
  sel* first = px->count > 0 ? px->paths[0] : nullptr;
  KEL_TRACE(Logfile::ENG, ci::kTraceLevel, "\t... jump from %d to %d after sel %d (npaths %d)\n", b.mlb, t,
            first != nullptr ? first->id : -1, px->count);
  b.silence = 1;
  b.count = 1;
  b.lb = b.mlb = t;
  b.score[0] = 0;
  if (first != nullptr) first->silflag |= kFirmCommand | kFirmText;
  dc_driver.in_silence = 1;
  if (dc_driver.waiting_for_iteration != 0 || decoderEnv().LabelAlarm() != 0) return;
  // Every label is in: the next step reads them, no alert will come.
  if (deco_parms.more_labels == 0) return;
  if (Clients.Running() == 0 && ci::Continuous()) return;
  if (labelBuffer* labels = ci::Labels()) {
    labels->setAlarm(t + kEvAlarmAfterJump);
    KEL_TRACE(Logfile::ENG, ci::kTraceLevel, "\t... set label alarm for %d\n", t + kEvAlarmAfterJump);
  }
}

}  // namespace

int DC_Direct::Event_Notify(const char* client, int id, int utterance, int time, int options) {
  Morvind::Sequence(Trace, 3, "DC_Direct Event_Notify");
  // Any client may send it (a focus change too): the flush works on the
  // utterance's session.
  ci::DecodingWork work;
  const char* who = client != nullptr ? client : "";
  const int halt = EvHalts(options) ? 1 : 0;
  const bool earlier = utterance < deco_parms.utterance ||
                       (utterance == deco_parms.utterance && deco_parms.state == kDecoderIdle);
  if (earlier) {
    KEL_TRACE(Logfile::ENG, ci::kTraceLevel, "Event-Notify: 0x%x (%x) at %d: %d ... immediate synch\n", id, options,
              utterance, time);
    if (halt != 0) Clients.Stop(who);
  } else if ((options & sync_event::kFirmup) != 0 && (options & sync_event::kFlush) == 0) {
    auto* e = new sync_event{};
    std::snprintf(e->client, sizeof e->client, "%s", who);
    e->id = id;
    e->utterance = utterance;
    e->time = deco_parms.state != kDecoderIdle ? time : sync_event::kNoTime;
    e->halt = halt;
    e->options = options;
    QueueSyncEvent(e);
    KEL_TRACE(Logfile::ENG, ci::kTraceLevel, "Event-notify: 0x%x %s %s%s (opts: %x) at %d: %d ... queued\n", id,
              EvHaltText(halt), EvKindText(options), EvSwitchText(options), options, utterance, e->time);
    return 0;
  } else {
    KEL_TRACE(Logfile::ENG, ci::kTraceLevel, "Event-Notify: 0x%x (%x) at %d: %d ... flush\n", id, options, utterance,
              time);
    const int now = EvCurrentFrame();
    if (time > now) {
      KEL_TRACE(Logfile::ENG, ci::kTraceLevel,
                "WARNING:  An event cannot flush into the future, id 0x%x  uttno %d  time %d  current time %d\n", id,
                utterance, time, now);
      time = now;
    }
    // A focus move flushes what the speaker has said so far, and no more.
    // When another client takes the focus, the labels the search has not
    // read yet are still the speaker's: the utterance goes on for it.
    const bool focus_move = (options & sync_event::kSwitch) != 0;
    const bool speaker_keeps = focus_move && (id == kFocusTakenAway || Focus_Held());
    if (focus_move && deco_parms.state != kDecoderIdle && dc_path_record.stk != nullptr)
      time = std::min(time, dc_path_record.stk->bndy.mlb);
    // An enrollment sentence is its reader's to its end: what follows its
    // end of speech still lands in its recording, not the new owner's.
    if (speaker_keeps && deco_parms.state != kDecoderIdle)
      Hold_Focus_For_Speaker(deco_parms.state == kDecoderDecoding &&
                             Clients.Is_Enroll(Clients.AppId(deco_parms.request_id)) == 0);
    if (deco_parms.state != kDecoderIdle) {
      dc_iter(-1);
      if (deco_parms.state == kDecoderStopping && !speaker_keeps) {
        KEL_TRACE(Logfile::ENG, ci::kTraceLevel, "\t... firming up at flush ... eou\n");
        dc_driver.waiting_for_iteration = 0;
        Send_EOU();
      } else {
        KEL_TRACE(Logfile::ENG, ci::kTraceLevel, "\t... firming up at flush ...\n");
        dc_firmup(&dc_path_record, 1, 0);
      }
    }
    if (halt != 0) Clients.Stop(who);
    Check_Events(deco_parms.utterance, time);
    if (deco_parms.state != kDecoderIdle) EvJump(time);
  }
  if ((options & sync_event::kSwitch) == 0) EvPostSynch(who, id, options);
  return 0;
}

int Check_Events(int utterance, int time) {
  Morvind::Sequence(Trace, 3, "Check_Events");
  int halted = 0;
  while (sync_event* e = deco_parms.events) {
    if (!(e->utterance < utterance || (e->utterance == utterance && e->time <= time))) break;
    KEL_TRACE(Logfile::ENG, ci::kTraceLevel, "Event-sync: 0x%x %s %s%s (opts: %x) at %d: %d\n", e->id,
              EvHaltText(e->halt), EvKindText(e->options), EvSwitchText(e->options), e->options, e->utterance, e->time);
    deco_parms.events = e->next;
    if (e->halt != 0) {
      Clients.Stop(e->client);
      halted = 1;
    }
    if ((e->options & sync_event::kSwitch) != 0) {
      const int switched = Switch_Focus(Clients.AppId(e->client));
      delete e;
      if (switched != 0) break;
      continue;
    }
    EvPostSynch(e->client, e->id, e->options);
    delete e;
  }
  return halted;
}
