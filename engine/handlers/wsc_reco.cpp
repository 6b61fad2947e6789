#include "handlers/wsc_reco.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "handlers/eng_trace.h"
#include "handlers/handler_frame.h"
#include "handlers/reco_back_end.h"
#include "handlers/session_objects.h"
#include "handlers/session_switch.h"
#include "handlers/wsc_binary.h"
#include "protocol/conn_table.h"
#include "protocol/field_readers.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "server/clients.h"
#include "server/connection.h"
#include "server/request_id.h"
#include "server/server_records.h"
#include "server/server_utils.h"
#include "server/session.h"
#include "server/session_checks.h"
#include "server/session_dirs.h"
#include "server/wsi_direct.h"
#include "userdata/defaults.h"
#include "userdata/language.h"
#include "userdata/locks.h"
#include "userdata/taskid.h"
#include "userdata/userid.h"

namespace {

constexpr const char* kInitRoutine = "Init_Recognizer";
constexpr char kDefaultTaskName[] = "default_task";
// Lock overrides: take no user lock; take it, failing when it is held.
// Any other value takes it and breaks another application's lock.
constexpr int kNoUserLock = -1;
constexpr int kWaitForLock = 0;

// The request's texts, in the order they are read.
struct InitRequest {
  const char* user = nullptr;
  const char* default_user = nullptr;
  const char* enrollid = nullptr;
  const char* task = nullptr;
  const char* audio = nullptr;
  const char* password = nullptr;
  int lock_override = 0;
  int result_mode = 0;
  uint32_t connection_handle = 0;
  const char* client_language = nullptr;
};

// Blanks and tabs trimmed at both ends, lower-cased.
std::string Stripped(const std::string& text) {
  std::string copy = text;
  char* p = copy.data();
  StripLower(&p);
  return p;
}

// A joining client that names an unknown user, enrollment or task (other
// than the default task) is refused as a session of another kind.
int JoiningRefusal(bool joining, const std::string& task, int rc) {
  const bool unknown = rc == TQ_RC_BAD_USERID || rc == TQ_RC_BAD_ENROLLID || rc == TQ_RC_BAD_TASKID;
  if (joining && unknown && task != kDefaultTaskName) return TQ_RC_ENROLLID_RUNNING;
  return rc;
}

// The user lock this request takes. It becomes the starting client's own
// only when the start succeeds (Keep): a joining client that names another
// user holds that user's lock as its own and leaves the lock of the session
// it joined to its taker. A lock not kept is released when the request
// ends.
class UserLock {
 public:
  UserLock() = default;
  UserLock(const UserLock&) = delete;
  UserLock& operator=(const UserLock&) = delete;
  ~UserLock() { Release(); }

  // Takes the lock unless the override says none: 0, else the start's
  // code: 97 when another application holds the user (KDZAE0279W), 90 for
  // a user that does not exist (KDZAE0087W, as a start without a lock
  // finds), 62 when no lock can be made there at all (KDZAE0194W with the
  // cause).
  int Take(const std::string& directory, const std::string& user, int lock_override, int appid) {
    if (lock_override == kNoUserLock) return 0;
    if (lock_override != kWaitForLock)
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s 0x%x %s '%s'\n", "Init_Recognizer: Info!", "Client",
                appid, "may break the user lock of", user.c_str());
    LockFailure why;
    if (LockUserid(directory.c_str(), &time_, lock_override, &why) != 0) {
      if (!why.held && why.error == ENOENT && Userid().Exists(user.c_str()) == 0) {
        LogMessage(KDZAE0087W, kInitRoutine, "Specified userid '%s' does not exist.",
                   AsText(user.c_str()));
        return TQ_RC_BAD_USERID;
      }
      if (!why.held) {
        LogMessage(KDZAE0194W, kInitRoutine, "Failed with return code %d opening file '%s'.",
                   why.error, AsFileName(why.path.c_str()));
        return TQ_RC_SERVER_FILE_OPEN_ERROR;
      }
      LogMessage(KDZAE0279W, kInitRoutine,
                 "Requested userid '%s' is currently being used exclusively by another "
                 "application.",
                 AsText(user.c_str()));
      // The override a newcomer leaves at 0 is what refused it.
      LoggerP->Print(
          "%s: refused the recognizer of user '%s': another client holds the user's lock "
          "(a running recognizer's first client does), and lock override 0 fails while it "
          "is held; a client joining the running recognizer takes no lock (lock override "
          "-1), any other override breaks the lock",
          kInitRoutine, user.c_str());
      LoggerP->Flush();
      return TQ_RC_USERID_BUSY;
    }
    directory_ = directory;
    taken_ = true;
    return 0;
  }
  // The client's lock from now on (User_Lock_Path made sure it fits).
  void Keep(WsiClientRecord* client) {
    if (!taken_) return;
    if (Keep_Client_Lock(client, directory_.c_str(), time_)) taken_ = false;
  }
  void Release() {
    if (!taken_) return;
    UnlockUserid(directory_.c_str(), time_);
    taken_ = false;
  }

 private:
  std::string directory_;
  LockTime time_;
  bool taken_ = false;
};

// What a new session clears of the one before it with the same ids.
void ClearPreviousSession(Session* session) {
  RecoBackEnd& back = Reco_Back_End();
  if (Mic_On()) eng_trace::InfoLine("Microphone State", "On!");
  RecoStops stops(back);
  End_Recording(RecordingEnd::kSessionEnds, stops);
  if (session->getinit_pap() == 0) eng_trace::InfoLine("PAP Session", "Active!");
  if (session->getinit_dec() == 0) {
    eng_trace::InfoLine("Decoder Session", "Active!");
    back.Decoder_Close_Session();
    Destroy_Session_Objects(session);
  }
  if (session->getinit_pap() == 0) back.Audio_Close_Session();
  session->setinit_pap(1);
  session->setinit_dec(1);
  wsi_status.recognizer_initialised = 0;
  if (wsi_current.reco_session_used) {
    if (wsi_parms.discard_session_data)
      Erase_Recognition_Session();
    else
      Release_Recognition_Session();
    wsi_current.reco_session_used = 0;
  }
}

}  // namespace

// A joining start the decoder refused: the trace stream says whose
// session runs, since the reply's code alone cannot.
void Log_Refused_Join(const char* routine, const char* what, const std::string& user,
                      const std::string& enrollid, const std::string& task, int dc) {
  const Session* running = Running_Session();
  const std::string running_user = running ? TextOrEmpty(running->getUserId()) : "";
  const std::string running_enrollid = running ? TextOrEmpty(running->getEnrollId()) : "";
  const std::string running_task = running ? TextOrEmpty(running->getTaskId()) : "";
  if (running_user != user) {
    LoggerP->Print(
        "%s: refused the %s of user '%s': the running session is user "
        "'%s''s (enrollment '%s', task '%s'); one user's recognizer runs at a time, "
        "and other clients join it (with its ids or none) or start once it ended",
        routine, what, user.c_str(), running_user.c_str(), running_enrollid.c_str(),
        running_task.c_str());
  } else if (running_enrollid != enrollid || running_task != task) {
    LoggerP->Print(
        "%s: refused to join the session of user '%s' with enrollment '%s' and "
        "task '%s': it runs with enrollment '%s' and task '%s'; a joining client "
        "names these or none",
        routine, user.c_str(), enrollid.c_str(), task.c_str(), running_enrollid.c_str(),
        running_task.c_str());
  } else {
    LoggerP->Print(
        "%s: the decoder could not add the client to the running session of user "
        "'%s' (code %d); the message log says why",
        routine, user.c_str(), dc);
  }
  LoggerP->Flush();
}

int Init_Recognizer(_SPCH_MSG* msg) {
  RequestFrame frame(msg, kInitRoutine);
  InitRequest q;
  frame.Read(TqGetUserId(msg, &q.user));
  frame.Read(TqGetDefaultUserid(msg, &q.default_user));
  frame.Read(TqGetEnrollId(msg, &q.enrollid));
  frame.Read(TqGetTask(msg, &q.task));
  frame.Read(TqGetAudioSource(msg, &q.audio));
  frame.Read(TqGetPassword(msg, &q.password));
  frame.Read(TqGetLockOverride(msg, &q.lock_override));
  frame.Read(TqGetResultMode(msg, &q.result_mode));
  frame.Read(TqGetConnectionHandle(msg, &q.connection_handle));
  frame.Read(TqGetClientLanguage(msg, &q.client_language));
  if (int rc = frame.ReadResult(); rc != 0) return rc;

  const bool joining =
      wsi_status.init_state == kInitRecognition || wsi_status.init_state == kInitEnrollment;
  const int index = Find_Client(frame.appid());
  if (index < 0) return TQ_RC_NOT_VALID_REQUEST;
  WsiClientRecord& client = wsi_clients.records[index];
  switch (client.session_kind) {
    case kStateAttached:
      if ((wsi_parms.services_mask & kServiceRecognize) == 0) return TQ_RC_ENROLLID_RUNNING;
      break;
    case kStateTrainingStarted:
    case kStateEnrollment:
      return TQ_RC_ENROLLID_RUNNING;
    default:
      return TQ_RC_NOT_VALID_REQUEST;
  }

  // The ids are settled before the session is taken from the pool: a
  // joining client with empty ids joins the running session itself.
  std::string user = TextOrEmpty(q.user);
  std::string enrollid = TextOrEmpty(q.enrollid);
  std::string task = TextOrEmpty(q.task);
  if (joining) {
    if (!Concurrent_Recognition_Allowed()) {
      LogMessage(KDZAE0278W, kInitRoutine,
                 "Concurrent recognition session not supported with current enrollment session.");
      return TQ_RC_ENROLLID_RUNNING;
    }
    const Session* running = Running_Session();
    if (user.empty() && running) user = TextOrEmpty(running->getUserId());
    if (enrollid.empty() && running) enrollid = TextOrEmpty(running->getEnrollId());
    if (task.empty() && running) task = TextOrEmpty(running->getTaskId());
  } else {
    if (user.empty()) user = TextOrEmpty(q.default_user);
    if (user.empty()) {
      if (int rc = Find_Default_Userid(&user); rc != 0) {
        LogMessage(KDZAE0273W, kInitRoutine, "No userid has been specified.");
        return rc;
      }
    }
    Defaults defaults;
    const char* text = nullptr;
    if (enrollid.empty() && defaults.Query_Enrollid(user.c_str(), &text) == 0 && text)
      enrollid = text;
    if (task.empty() && defaults.Query_Taskid(user.c_str(), &text) == 0 && text) task = text;
  }
  std::string topics;
  {
    Defaults defaults;
    const char* text = nullptr;
    if (defaults.Query_Topics(user.c_str(), &text) == 0 && text) topics = text;
  }
  // The password is only read: the store keeps none to check it against.
  user = Stripped(user);
  enrollid = Stripped(enrollid);
  task = Stripped(task);

  std::string user_directory;
  int rc = Check_Session_Ids(kInitRoutine, user, enrollid, task);
  if (rc == 0 && !User_Lock_Path(user.c_str(), &user_directory)) rc = TQ_RC_BAD_USERID;
  if (rc != 0) return JoiningRefusal(joining, task, rc);

  SessionSwitch moved(&client, task.c_str(), user.c_str(), enrollid.c_str(),
                      joining ? Running_Session() : nullptr);
  Session* session = moved.session();
  session->setSessionDir(client.session_number);
  SetRequestId(client.connection, frame.appid(), frame.synch());
  const char* request_id = client.connection ? client.connection->getRequestId() : "";

  if (LoggerP->Enabled(Logfile::ENG, 1)) {
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::ENG);
    LoggerP->Log("\n");
    LoggerP->Header("WsInt - Recognition Request");
    LoggerP->Log("    %-24s %s\n", "Userid", user.c_str());
    LoggerP->Log("    %-24s %s\n", "Enrollid", enrollid.c_str());
    LoggerP->Log("    %-24s %s\n", "Taskid", task.c_str());
    LoggerP->Log("    %-24s %s\n", "Audio Source", TextOrEmpty(q.audio));
    LoggerP->Unlock();
  }

  if (!joining) ClearPreviousSession(session);

  UserLock lock;
  if (int locked = lock.Take(user_directory, user, q.lock_override, frame.appid()); locked != 0) {
    return JoiningRefusal(joining, task, locked);
  }

  rc = CheckInitRequest(user.c_str(), enrollid.c_str(), task.c_str(), topics.c_str(), q.audio,
                        client.session_number, 0, joining ? 0 : 1);
  if (rc != 0) {
    lock.Release();
    return JoiningRefusal(joining, task, rc);
  }

  const char* language = TextOrEmpty(session->getLanguage());
  uint32_t attributes = 0;
  {
    Taskid tasks;
    const char* directory = nullptr;
    if (tasks.Exists(task.c_str(), language, &directory, 0))
      tasks.Query_Attributes(task.c_str(), directory, &attributes);
  }
  uint32_t codepage = 0;
  {
    Language languages;
    languages.Query_Codepage(language, &codepage);
  }
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s %ld\n",
            "Alphabet/Language/Codepage:", TextOrEmpty(session->getAlphabet()), language,
            static_cast<long>(codepage));
  spch_set_codepage(wsi_current.reply_handle, static_cast<int>(codepage));

  RecoBackEnd& back = Reco_Back_End();
  if (joining) {
    if (int dc = back.Decoder_Initialize(request_id, 1, 0); dc != 0) {
      LogMessage(KDZAE0280W, kInitRoutine, "Failed to initialize decoder, return code %d.", dc);
      Log_Refused_Join(kInitRoutine, "recognizer", user, enrollid, task, dc);
      lock.Release();
      return TQ_RC_BAD_DECO;
    }
  } else {
    // A turn set for the previous session's next recording is not this one's.
    session->turn().utterance = 0;
    session->turn().keep = false;
    wsi_parms.save_all = 1;
    wsi_current.reco_session_used = 1;
    Make_Session_Objects(session);
    if (int dc = back.Decoder_Initialize(request_id, 0, 0); dc != 0) {
      LogMessage(KDZAE0280W, kInitRoutine, "Failed to initialize decoder, return code %d.", dc);
      LoggerP->Print(
          "%s: refused the recognizer of user '%s': the decoder could not open its "
          "session with task '%s' (code %d); the message log says why",
          kInitRoutine, user.c_str(), task.c_str(), dc);
      LoggerP->Flush();
      lock.Release();
      Destroy_Session_Objects(session);
      return TQ_RC_BAD_DECO;
    }
    session->setinit_dec(0);
    SetRecoParms(user.c_str(), enrollid.c_str());
    if (session->getinit_pap() == 1) {
      double ms_per_frame = 0.0;
      if (int pap = back.Audio_Open_Session(request_id, &ms_per_frame); pap != 0) {
        back.Decoder_Close_Session();
        session->setinit_dec(1);
        LogMessage(KDZAE0281W, kInitRoutine,
                   "Failed to initialize acoustic processor, return code %d.", pap);
        lock.Release();
        // The objects stay with the session until its next initialisation.
        return pap;
      }
      session->setinit_pap(0);
      session->setmsecs_per_frame(ms_per_frame);
      Forget_Refused_Input_Switch();
      Forget_Input_Switches(session);
    }
    wsi_status.init_state = kInitRecognition;
  }

  moved.Commit();
  lock.Keep(&client);
  Set_Open_Session(&client, kSessionRecognizer);
  client.session_kind = kStateRecognition;
  client.no_user_lock = q.lock_override == kNoUserLock ? 1 : 0;
  client.result_mode = q.result_mode;
  // Result mode 1 asks for every result as one recognized event.
  client.reply_check = q.result_mode;
  session->setClientLanguage(q.client_language);

  spch_init_recognizer_reply(wsi_current.reply_handle, TQ_RC_OK, session->getSessionPath(),
                             session->getLanguage(), session->getUserId(), session->getEnrollId(),
                             session->getTaskId(), q.lock_override, codepage, attributes,
                             frame.synch());

  if (!joining) {
    Begin_Session_Use(client, *session);
  }
  return 0;
}
