/*
 * Moves a client's connection, or just the current session when there is no connection, to a
 * chosen session, and undoes the move unless the request commits. The constructor records both
 * earlier sessions before it binds the new one. Commit sets a flag and notes the use; the rollback
 * work is all in the destructor. What is cleaned up there depends on whether the session has a
 * task, whether the pool grew and whether a discard was asked for.
 */
#include "handlers/session_switch.h"

#include <cstdio>
#include <cstring>

#include "foundation/log_report.h"
#include "handlers/handler_frame.h"
#include "protocol/return_codes.h"
#include "server/clients.h"
#include "server/connection.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/session_dir_users.h"
#include "server/session_dirs.h"
#include "server/session_pool.h"
#include "server/utterance_in_flight.h"
#include "server/wsi_direct.h"
#include "userdata/id_check.h"

namespace {

// Null and empty ids count as equal, so a session with no enrollment id matches a request that
// passes "".
bool SameId(const char* a, const char* b) {
  return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

}  // namespace

SessionSwitch::SessionSwitch(WsiClientRecord* client, const char* task, const char* user,
                             const char* enrollid, Session* preferred)
    : client_(client),
      connection_(client ? client->connection : nullptr),
      bound_before_(connection_ ? connection_->getSessionState() : nullptr),
      current_before_(sessionState()) {
  // Counted before the lookup so that growth shows whether the session is new: 3 before and 4
  // after sets made_. Taking the preferred session leaves the count alone, so made_ stays false
  // and a rollback does not forget it unless DiscardOnRollBack was called.
  const int32_t pooled = sessionPile.count();
  // Each first enrollment start defines a session of its own, so the pool
  // can hold an ended session of the running one's ids ahead of it.
  const bool take_preferred = preferred != nullptr && Session_Defined(preferred) &&
                              SameId(preferred->getTaskId(), task) &&
                              SameId(preferred->getUserId(), user) &&
                              SameId(preferred->getEnrollId(), enrollid);
  session_ = take_preferred ? preferred : sessionPile.getSession(task, user, enrollid);
  made_ = sessionPile.count() > pooled;
  if (connection_)
    connection_->switchSession(session_);
  else
    setSessionState(session_);
}

void SessionSwitch::Commit() {
  committed_ = true;
  Note_Session_Used(client_, session_);
}

SessionSwitch::~SessionSwitch() {
  if (committed_) return;
  // Only the connection goes back here. The current session is restored further down, after the
  // directory cleanup, which works on the refused session.
  if (connection_) connection_->setSessionState(bound_before_);
  // A refused start leaves no directory behind: the one its checks made goes
  // when empty, unless the session is open or another writes there.
  const char* path = session_->getSessionPath();
  if (Session_Defined(session_) && path != nullptr && session_->getinit_dec() != 0 &&
      session_->getinit_pap() != 0 && !Directory_In_Use(*session_, nullptr) &&
      !Directory_Written_Elsewhere(path, session_)) {
    // Release_Recognition_Session takes no argument, so the session to release is named through
    // this scoped object, which ends before the earlier current session is restored.
    CurrentSession own(session_);
    Release_Recognition_Session();
  }
  setSessionState(current_before_);
  if (discard_) {
    // The audio driver makes the session's front end; nobody else frees it.
    delete session_->setLabel_Source(nullptr);
    // The front end is detached and deleted first, while session_ can still be used; after this
    // call the pool no longer holds the session.
    sessionPile.forgetSession(session_);
  } else if (made_ && !Session_Defined(session_)) {
    sessionPile.forgetSession(session_);
  }
}

bool Session_Defined(const Session* session) {
  return session != nullptr && session->getTaskId() != nullptr;
}

// The checks run in the order user, enrollment, task and stop at the first failure: a request with
// a bad user and a bad task logs and returns only the user's code.
int Check_Session_Ids(const char* routine, const std::string& user, const std::string& enrollid,
                      const std::string& task) {
  using userdata::IdKind;
  if (!userdata::IsValidId(IdKind::kUser, user.c_str())) {
    LogMessage(KDZAE0087W, routine, "Specified userid '%s' does not exist.", AsText(user.c_str()));
    return TQ_RC_BAD_USERID;
  }
  if (!userdata::IsValidId(IdKind::kEnrollment, enrollid.c_str())) {
    LogMessage(KDZAE0254W, routine, "Specified enrollid '%s' does not exist for userid '%s'.",
               AsText(enrollid.c_str()), AsText(user.c_str()));
    return TQ_RC_BAD_ENROLLID;
  }
  if (!userdata::IsValidId(IdKind::kTask, task.c_str())) {
    LogMessage(KDZAE0258W, routine, "Specified taskid '%s' does not exist in language '%s'.",
               AsText(task.c_str()), AsText(""));
    if (task.empty())
      LoggerP->Print(
          "%s: refused the session of user '%s': no task named, and the user has no default "
          "task; name one, or set one (e.g. tqcli set-default %s task TASK)",
          routine, user.c_str(), user.c_str());
    else
      // Not echoed: the text is the client's and no id.
      LoggerP->Print(
          "%s: refused the task id the client named for user '%s': no task can "
          "have that name",
          routine, user.c_str());
    LoggerP->Flush();
    return TQ_RC_BAD_TASKID;
  }
  return 0;
}

void Begin_Session_Use(WsiClientRecord& client, const Session& session) {
  wsi_status.recognizer_initialised = 1;
  Set_Decoding_Busy(0);
  wsi_decode.next_word = 0;
  wsi_decode.next_word_result = 0;
  // A path longer than the client's field is cut to fit and still ends in a NUL.
  std::snprintf(client.session_path, sizeof client.session_path, "%s",
                TextOrEmpty(session.getSessionPath()));
}
