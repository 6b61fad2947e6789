/*
 * Handles two client requests: ending a service and discarding recorded data. A termination is
 * read into a TermRequest, whose type picks the reply, so a refusal comes back in the form that
 * matches the request. Only ending a recognizer does much work here: it settles the adaptation
 * caches under the client's user lock, then ends the session, then replies. Ending an enrollment
 * is passed to the installed handlers. Discard_Data erases utterance files of the current session
 * but passes over an utterance still being decoded.
 */
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/morvind.h"
#include "protocol/db_msgs.h"
#include "protocol/enroll_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "server/lm_cache_side.h"
#include "server/clients.h"
#include "server/focus.h"
#include "server/init_term.h"
#include "server/request_fields.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/session_dir_users.h"
#include "server/session_dirs.h"
#include "server/session_hooks.h"
#include "server/utterance_in_flight.h"
#include "userdata/locks.h"

namespace {

constexpr int kLockCheckUser = 1;
constexpr int kNoTemporaryLock = 0;
constexpr int kDiscardedUtterance = -1;

struct TermRequest {
  int appid = 0;
  int16_t synch = 0;
  int32_t type = 0;
  uint32_t options = 0;
};

// 0, or the result of the first field that did not read. TQ_TERMINATE_ADMIN
// carries no options.
int ReadTerm(const _SPCH_MSG* msg, TermRequest* q) {
  int synch = 0;
  // Both reads run before FirstReadFailure sees their results, so a bad appid still leaves synch
  // read for the refusal.
  int rc = FirstReadFailure({TqGetMsgAppid(msg, &q->appid), TqGetMsgSynch(msg, &synch)});
  q->synch = static_cast<int16_t>(synch);
  // Set even when a field failed, because RefuseTerm chooses the reply by it.
  q->type = msg ? static_cast<int32_t>(msg->type()) : 0;
  if (rc == 0 && q->type != TQ_TERMINATE_ADMIN) rc = TqGetOptions(msg, &q->options);
  return rc;
}

// The reply of a termination request that is refused with rc.
void RefuseTerm(const TermRequest& q, int16_t rc) {
  int handle = wsi_current.reply_handle;
  switch (q.type) {
    case TQ_TERMINATE_RECOGNIZER:
      spch_terminate_recognizer_reply(handle, rc, q.synch);
      break;
    case TQ_TERMINATE_ENROLLMENT:
      spch_terminate_enrollment_reply(handle, rc, 0, 0, q.synch);
      break;
    case TQ_TERMINATE_DATABASE:
      spch_terminate_database_reply(handle, rc, q.synch);
      break;
    case TQ_TERMINATE_ADMIN:
      spch_terminate_admin_reply(handle, rc, q.synch);
      break;
    default:
      break;
  }
}

void TraceTransportDrop(int appid) {
  if (LoggerP->Enabled(Logfile::ENG, 1)) {
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::ENG);
    LoggerP->Header("Tqapi disconnect!");
    LoggerP->Log("    %-24s 0x%x.\n",
                 "Tqapi disconnected client due to transport error, App_id:", appid);
    LoggerP->Unlock();
  }
  LoggerP->Flush();
}

// The recognizer's share of a termination; the recognizer stays open.
void TerminateRecognizer(const TermRequest& q, WsiClientRecord* r) {
  WsiClientHeader& h = wsi_clients.header;
  // Taken before the flag is cleared; the cache decisions below still need it.
  bool was_correcting = r && r->correcting;
  bool reset = false;
  if (was_correcting) {
    r->correcting = 0;
    // Moves together with the correcting flag, so each client is counted out once.
    --h.correcting_clients;
    // kTermKeepAdaptation only overrides the discard_adaptation parameter; kTermResetCaches forces
    // the reset even when both are set.
    reset = ((q.options & kTermKeepAdaptation) == 0 && wsi_parms.discard_adaptation) ||
            (q.options & kTermResetCaches) != 0;
  }
  // A request without a client record also takes the locked path; only a record marked
  // no_user_lock skips the lock and the cache work.
  bool user_lock = !(r && r->no_user_lock);
  if (user_lock) {
    // Under the client's own user lock; one it does not hold refuses.
    ClientUserLock lock = r != nullptr ? r->user_lock : ClientUserLock{};
    // LockSession is tried only for a held lock. It gets the time of the local copy, and
    // UnlockSession below is given that same copy.
    if (!lock.held || LockSession(lock.path, kLockCheckUser, &lock.time, kNoTemporaryLock) != 0) {
      Session* s = sessionState();
      LogMessage(KDZAE0279W, "Process_Termination_Request",
                 "Requested userid '%s' is currently being used exclusively by another "
                 "application.",
                 AsText(s ? s->getUserId() : nullptr));
      spch_terminate_recognizer_reply(wsi_current.reply_handle, TQ_RC_USERID_BUSY, q.synch);
      return;
    }
    // A reset does not wait for other correcting clients, but a merge does: with two correcting,
    // the first to end brings the count to 1 and merges nothing, the second brings it to 0 and
    // merges.
    if (was_correcting && reset)
      LMC_Side().Reset_Cache();
    else if (was_correcting && h.correcting_clients <= 0)
      LMC_Side().Merge_Cache();
    LMC_Side().ForgetClient(q.appid);
    // Written before UnlockSession, while the user lock still covers it.
    if (Session* s = sessionState(); s && s->getLabel_Source()) s->getLabel_Source()->Write_Mnr();
    UnlockSession(lock.path, lock.time);
  }
  // The client's own session ends, whatever the request's header made
  // current. A client joined to it still records there: its files and the
  // directory stay for the last one to settle.
  Session* own = Bound_Session(r);
  CurrentSession ending(own != nullptr ? own : sessionState());
  // Read again because the session made current above may differ from the one the request arrived
  // under.
  Session* s = sessionState();
  // Use by another client outranks even kTermEraseSession. Otherwise that option erases
  // regardless, while discard_session_data erases only without kTermKeepSessionData.
  if (s != nullptr && Directory_In_Use(*s, r)) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", "Session directory kept, in use:",
              s->getSessionPath() != nullptr ? s->getSessionPath() : "");
  } else if ((q.options & kTermEraseSession) != 0 ||
             ((q.options & kTermKeepSessionData) == 0 && wsi_parms.discard_session_data)) {
    Erase_Recognition_Session();
  } else {
    Release_Recognition_Session();
  }
  spch_terminate_recognizer_reply(wsi_current.reply_handle, 0, q.synch);
}

}  // namespace

// Returns 0 on every path, a null message and refusals included; the client learns the outcome
// from the reply.
int Process_Termination_Request(_SPCH_MSG* msg) {
  Morvind::Sequence(Trace, 1, "WSI Process_Termination_Request");
  if (!msg) return 0;
  TermRequest q;
  if (int rc = ReadTerm(msg, &q); rc != 0) {
    TraceBadField("Process_Termination_Request: Warning!", q.type, rc);
    RefuseTerm(q, TQ_RC_BAD_VALUE);
    return 0;
  }
  if ((q.options & kTermTransportDrop) != 0) TraceTransportDrop(q.appid);
  WsiClientRecord* r = Client_Record(Find_Client(q.appid));
  // Runs for each request whose fields were read, before the type is looked at, so even a refused
  // TQ_TERMINATE_ADMIN gets here.
  Release_Focus(msg);
  switch (q.type) {
    case TQ_TERMINATE_RECOGNIZER:
      TerminateRecognizer(q, r);
      break;
    case TQ_TERMINATE_ENROLLMENT:
      Init_Handlers().Terminate_Enrollment(msg);
      break;
    case TQ_TERMINATE_DATABASE:
      // Nothing is torn down for a database here; the request is just acknowledged.
      spch_terminate_database_reply(wsi_current.reply_handle, 0, q.synch);
      break;
    case TQ_TERMINATE_ADMIN:
      RefuseTerm(q, TQ_RC_NOT_VALID_REQUEST);
      break;
    default:
      break;
  }
  return 0;
}

// An unreadable field returns its code without a reply; otherwise the result is that of sending
// the reply.
int Discard_Data(_SPCH_MSG* msg) {
  Morvind::Sequence(Trace, 1, "WSI Discard_Data");
  int appid = 0;
  int synch = 0;
  if (int rc = FirstReadFailure({TqGetMsgAppid(msg, &appid), TqGetMsgSynch(msg, &synch)});
      rc != 0) {
    TraceBadField("Discard_Data: Warning!", TQ_DISCARD_DATA, rc);
    return rc;
  }
  auto s16 = static_cast<int16_t>(synch);
  WsiClientRecord* r = Client_Record(Find_Client(appid));
  if (!r || (r->session_kind != kKindRecognition && r->session_kind != kKindEnrollment))
    return spch_discard_data_reply(wsi_current.reply_handle, TQ_RC_NOT_VALID_REQUEST, s16);

  if (r->session_kind == kKindRecognition) {
    if (Session* s = sessionState()) {
      int index = -1;
      // On the continue path nothing else moves index, so the walk relies on Find_NextUtterance to
      // advance it.
      for (int n = s->Find_NextUtterance(index); n != kDiscardedUtterance;
           n = s->Find_NextUtterance(index)) {
        if (Is_Being_Decoded(s, n)) continue;
        // The files go by utterance number n, the session's entry by its position index.
        Erase_Recognition_Files(n);
        s->DiscardUtterance(index);
      }
    }
  } else {
    const Session* s = sessionState();
    // Enrollment gives up just its last completed utterance. With no session, or while that one is
    // being decoded, nothing is erased and the reply is still 0.
    if (s != nullptr && !Is_Being_Decoded(s, s->turn().last_completed))
      Erase_Recognition_Files(s->turn().last_completed);
  }
  return spch_discard_data_reply(wsi_current.reply_handle, 0, s16);
}
