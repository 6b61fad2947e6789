#include "server/clients.h"

#include <algorithm>
#include <cstring>

#include "foundation/log_report.h"
#include "foundation/morvind.h"
#include "protocol/conn_table.h"
#include "protocol/socket.h"
#include "server/audio_side.h"
#include "server/connection.h"
#include "server/decoder_side.h"
#include "server/exit_program.h"
#include "server/focus.h"
#include "server/handler_side.h"
#include "server/lm_cache_side.h"
#include "server/mailman.h"
#include "server/notify_groups.h"
#include "server/notify_side.h"
#include "server/recording_end.h"
#include "server/server_config.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/session_dirs.h"
#include "server/session_pool.h"
#include "server/utterance_in_flight.h"
#include "userdata/locks.h"

WsiClients wsi_clients;

namespace {

int g_session_counter = 0;
// Each table slot's holds on the sessions its client takes part in; beside
// the records, which are plain values the table is reset and copied by.
std::vector<SessionHold> g_client_holds[kMaxClients];
// The first attach of a run numbers past the directories earlier runs kept.
bool g_numbers_continued = false;

constexpr int16_t kReducedCpuItem = 31;
constexpr uint32_t kEngineStateDropped = 11;

void CopyName(char* out, const char* text, const char* fallback) {
  const char* t = (text && *text) ? text : fallback;
  std::strncpy(out, t, kClientNameSize - 1);
  out[kClientNameSize - 1] = '\0';
}

#define WSI_TRACE(level, ...) KEL_TRACE(Logfile::WSI, level, __VA_ARGS__)

// The client's part in its enrollment session ends; the last client's
// ending ends the session. The enrollment goes with its client, and so do
// its closed recording and its monitored flag. A client that stays attached
// keeps the engine's state at "clients".
void LeaveEnrollmentSession(int record, WsiClientRecord& r, bool staying) {
  WsiClientHeader& h = wsi_clients.header;
  Set_Open_Session(&r, kOpenNone);
  r.monitored = 0;
  wsi_current.recording_closed = 0;
  --h.open_sessions;
  if (h.open_sessions == 0)
    Handler_Side().Terminate_Recognizer(record);
  else
    Handler_Side().End_Client_Sessions(record);
  // A client staying attached starts afresh: none of these is its any more.
  r.sessions_used.clear();
  Client_Holds_Changed(&r);
  if (h.open_sessions > 0)
    wsi_status.init_state = kInitRecognition;
  else if (staying || h.client_count > 1)
    wsi_status.init_state = kInitClients;
  if (h.open_sessions <= 0) {
    Session* s = sessionState();
    if (!s || s->getinit_dec() != 1) DC_Side().Close_Session();
    if (!s || s->getinit_pap() != 1) PAP_Side().Close_Session();
    if (s) {
      s->setinit_dec(1);
      s->setinit_pap(1);
    }
  } else {
    WSI_TRACE(1, "    Found %d reco clients while terminating enrollment!\n", h.open_sessions);
    WSI_TRACE(1, "\n");
    LoggerP->Flush();
  }
}

}  // namespace

std::string Services_Text(uint32_t mask) {
  std::string s;
  if (mask & kServiceRecognize) s += "Recognize ";
  if (mask & kServiceEnroll) s += "Enroll ";
  if (mask & kServiceDatabase) s += "Database";
  return s;
}

void Reset_Client_Table() {
  wsi_clients = WsiClients{};
  for (std::vector<SessionHold>& holds : g_client_holds) holds.clear();
  g_session_counter = 0;
  g_numbers_continued = false;
  Reset_Focus();
  Reset_Notify_Groups();
}

WsiClientRecord* Client_Record(int record) {
  if (record < 0 || record >= kMaxClients) return nullptr;
  WsiClientRecord* r = &wsi_clients.records[record];
  return r->in_use ? r : nullptr;
}

Session* Bound_Session(const WsiClientRecord* record) {
  return record != nullptr && record->connection != nullptr ? record->connection->getSessionState()
                                                            : nullptr;
}

int Add_Client(int handle, int appid, const char* app_name, const char* host,
               Connection* connection) {
  Morvind::Sequence(Trace, 1, "WSI Add_Client");
  int i = 0;
  while (i < kMaxClients && wsi_clients.records[i].in_use) ++i;
  if (i == kMaxClients) {
    LogMessage(KDZAE0252W, "Add_Client", "Failed to add client, exceeded maximum of %d clients.",
               kMaxClients);
    return -1;
  }
  ++wsi_clients.header.client_count;
  Stop_Idle_Timer();
  WsiClientRecord& r = wsi_clients.records[i];
  r.in_use = 1;
  r.handle = handle;
  r.appid = appid;
  r.exclusive_vocabs = 0;
  r.session_kind = kKindNone;
  r.init_failed = 0;
  r.correcting = 0;
  r.no_user_lock = 0;
  r.result_mode = 0;
  r.reply_check = 0;
  r.monitored = 0;
  r.user_lock = ClientUserLock{};
  r.audio_settings = ClientAudioSettings{};
  static uint64_t attaches = 0;
  r.serial = ++attaches;
  r.database_user[0] = '\0';
  r.sessions_used.clear();
  r.connection = connection;
  CopyName(r.app_name, app_name, kUnknownApplication);
  CopyName(r.host, host, kUnknownClient);
  Client_Holds_Changed(&r);
  return i;
}

int Remove_Client(int record) {
  Morvind::Sequence(Trace, 1, "WSI Remove_Client");
  if (record < 0 || record >= kMaxClients) {
    LogMessage(KDZAE0253W, "Remove_Client",
               "Failed to remove client, specified handle %d is not valid.", record);
    return -1;
  }
  WsiClientRecord& r = wsi_clients.records[record];
  if (!r.in_use) return 0;
  --wsi_clients.header.client_count;
  // A free record is nobody's: no later scan may take its kind or session.
  r.in_use = 0;
  r.session_kind = kKindNone;
  r.open_session = kOpenNone;
  r.monitored = 0;
  r.database_user[0] = '\0';
  r.sessions_used.clear();
  Client_Holds_Changed(&r);
  return 0;
}

int Find_Client(int appid) {
  Morvind::Sequence(Trace, 3, "Find_Client");
  for (int i = 0; i < kMaxClients; ++i)
    if (wsi_clients.records[i].in_use && wsi_clients.records[i].appid == appid) return i;
  return -1;
}

int Find_Client_Handle(int handle) {
  Morvind::Sequence(Trace, 3, "Find_Client");
  for (int i = 0; i < kMaxClients; ++i)
    if (wsi_clients.records[i].in_use && wsi_clients.records[i].handle == handle) return i;
  return -1;
}

void Session_Opened(int record) {
  Morvind::Sequence(Trace, 1, "WSI Session_Opened");
  WsiClientRecord* r = Client_Record(record);
  if (!r) return;
  ++wsi_clients.header.sessions_opened;
  wsi_parms.session_open = 1;
  wsi_current.application_id = r->appid;
  if (!g_numbers_continued) {
    g_numbers_continued = true;
    g_session_counter = std::max(g_session_counter, Highest_Session_Directory_Number());
  }
  r->session_number = ++g_session_counter;
  if (LoggerP->Enabled(Logfile::WSI, 1)) {
    Session* s = sessionState();
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::WSI);
    LoggerP->Log("\n");
    LoggerP->Header("WsInt - New Connection");
    LoggerP->Log("    %-24s %s\n", "Application", r->app_name);
    LoggerP->Log("    %-24s %s\n", "Client Id", r->host);
    LoggerP->Log("    %-24s %d\n", "client Session dir", r->session_number);
    LoggerP->Log("    %-24s %d\n", "current session dir", s ? s->getSessionDir() : -1);
    LoggerP->Unlock();
  }
  LoggerP->Flush();
}

bool Takes_Part(const WsiClientRecord& record) {
  return record.in_use &&
         (record.open_session == kOpenRecognition || record.open_session == kOpenEnrollment);
}

void Note_Session_Used(WsiClientRecord* record, Session* session) {
  if (record == nullptr || session == nullptr) return;
  std::vector<Session*>& used = record->sessions_used;
  if (std::find(used.begin(), used.end(), session) == used.end()) used.push_back(session);
  Client_Holds_Changed(record);
}

void Client_Holds_Changed(WsiClientRecord* record) {
  int slot = 0;
  while (slot < kMaxClients && &wsi_clients.records[slot] != record) ++slot;
  if (slot == kMaxClients) return;
  WsiClientRecord& r = *record;
  std::vector<SessionHold>& holds = g_client_holds[slot];
  std::vector<const Session*> held;
  auto add = [&](const Session* s) {
    if (s != nullptr && std::find(held.begin(), held.end(), s) == held.end()) held.push_back(s);
  };
  if (r.in_use && r.open_session == kOpenDatabase) {
    add(Bound_Session(&r));
  } else if (Takes_Part(r)) {
    add(Bound_Session(&r));
    for (const Session* s : r.sessions_used) add(s);
  }
  std::erase_if(holds, [&](const SessionHold& h) {
    return std::find(held.begin(), held.end(), h.get()) == held.end();
  });
  for (const Session* s : held) {
    auto has = [s](const SessionHold& h) { return h.get() == s; };
    if (std::find_if(holds.begin(), holds.end(), has) == holds.end())
      holds.emplace_back(HoldKind::Client).Take(s);
  }
}

void Set_Open_Session(WsiClientRecord* record, int32_t open_session) {
  if (record == nullptr) return;
  record->open_session = open_session;
  Client_Holds_Changed(record);
}

void Connection_Rebound(const Connection* connection) {
  if (connection == nullptr) return;
  for (WsiClientRecord& r : wsi_clients.records)
    if (r.connection == connection) Client_Holds_Changed(&r);
}

bool Takes_Part_In(const WsiClientRecord& record, const Session& session) {
  if (!record.in_use) return false;
  if (record.open_session == kOpenDatabase) return Bound_Session(&record) == &session;
  if (!Takes_Part(record)) return false;
  if (Bound_Session(&record) == &session) return true;
  return std::find(record.sessions_used.begin(), record.sessions_used.end(), &session) !=
         record.sessions_used.end();
}

bool Session_In_Use(const Session& session) { return session.Held(); }

void Forget_Session_Users(const Session* session) {
  for (WsiClientRecord& r : wsi_clients.records) {
    std::erase(r.sessions_used, session);
    if (r.user_lock.session == session) r.user_lock.session = nullptr;
    r.audio_settings.ForgetInputOf(session);
  }
  for (int32_t i = 0; i < connectionPile.count(); ++i)
    if (Connection* c = connectionPile.at(i); c != nullptr) c->forgetSession(session);
  for (WsiClientRecord& r : wsi_clients.records) Client_Holds_Changed(&r);
}

bool Session_Used_By_Others(const Session& session, const WsiClientRecord* except) {
  for (const WsiClientRecord& r : wsi_clients.records)
    if (&r != except && Takes_Part_In(r, session)) return true;
  return false;
}

Session* Running_Session() {
  for (const WsiClientRecord& r : wsi_clients.records) {
    if (Takes_Part(r) && r.connection && r.connection->getSessionState())
      return r.connection->getSessionState();
  }
  return nullptr;
}

bool Keep_Client_Lock(WsiClientRecord* record, const char* directory, const LockTime& time) {
  if (record == nullptr || directory == nullptr || std::strlen(directory) >= kClientPathSize)
    return false;
  Release_Client_Lock(record);
  std::memcpy(record->user_lock.path, directory, std::strlen(directory) + 1);
  record->user_lock.time = time;
  record->user_lock.session = Bound_Session(record);
  record->user_lock.held = true;
  return true;
}

void Pass_On_Client_Lock(WsiClientRecord* record, const std::vector<Session*>* used) {
  if (record == nullptr || !record->user_lock.held) return;
  const Session* taken_for = record->user_lock.session;
  const std::vector<Session*>& shared = used != nullptr ? *used : record->sessions_used;
  // A client joined to a language of the same user that the leaver loaded
  // runs as that user in a session the leaver took part in: the lock stays
  // with it. A session of another user is no reason to hold this one.
  auto same_user = [&](const Session* s) {
    return s != nullptr && taken_for != nullptr && s->getUserId() != nullptr &&
           taken_for->getUserId() != nullptr &&
           std::strcmp(s->getUserId(), taken_for->getUserId()) == 0;
  };
  auto shares = [&](const WsiClientRecord& other) {
    if (taken_for != nullptr && Takes_Part_In(other, *taken_for)) return true;
    for (const Session* s : shared)
      if (same_user(s) && Takes_Part_In(other, *s)) return true;
    return false;
  };
  for (WsiClientRecord& other : wsi_clients.records) {
    if (&other == record || other.user_lock.held || !Takes_Part(other) || !shares(other)) continue;
    other.user_lock = record->user_lock;
    // It is the new holder's now: its own bound session is what it runs.
    if (Session* bound = Bound_Session(&other)) other.user_lock.session = bound;
    record->user_lock = ClientUserLock{};
    return;
  }
  Release_Client_Lock(record);
}

void Release_Client_Lock(WsiClientRecord* record) {
  if (record == nullptr || !record->user_lock.held) return;
  ClientUserLock& lock = record->user_lock;
  if (UnlockUserid(lock.path, lock.time) != 0)
    LogMessage(KDZAE0282W, "Terminate_Recognizer",
               "Failed to unlock exclusive user lock in directory '%s'.", AsFileName(lock.path));
  lock = ClientUserLock{};
}

bool Take_Client_Lock(WsiClientRecord* record, ClientUserLock* out) {
  if (record == nullptr || !record->user_lock.held) return false;
  *out = record->user_lock;
  record->user_lock = ClientUserLock{};
  return true;
}

bool Concurrent_Recognition_Allowed() {
  for (const WsiClientRecord& r : wsi_clients.records)
    if (r.in_use && r.session_kind == kKindEnrollment && r.monitored) return false;
  return true;
}

void Session_Dropped(int ended_kind) {
  Morvind::Sequence(Trace, 1, "WSI Session_Dropped");
  WSI_TRACE(1, "\n");
  WSI_TRACE(1, "    WsInt - Connection Dropped\n");
  LoggerP->Flush();
  // A recording still running has no client left to hear of it.
  End_Recording(RecordingEnd::kClientGone);
  if (ended_kind == kKindRecognition) {
    if (wsi_parms.discard_session_data)
      Erase_Recognition_Session();
    else
      Release_Recognition_Session();
  }
  int reply = wsi_current.reply_handle;
  if (reply != wsi_current.mailbox_handle && Find_Client_Handle(reply) >= 0)
    spch_remove_client(reply);
  wsi_parms.active_services = wsi_parms.services_mask;
  wsi_parms.session_open = 0;
  if (Session* s = sessionState()) s->setSessionDir(-1);
}

void Drop_Client(int record, int appid, const char* how) {
  Morvind::Sequence(Trace, 1, "WSI Drop_Client");
  WsiClientRecord* r = Client_Record(record);
  if (!r) return;
  WsiClientHeader& h = wsi_clients.header;
  const UtteranceInFlight* recording = Utterance_In_Flight();
  const bool records = recording != nullptr && recording->appid == appid &&
                       recording->handle == r->handle;
  // A client whose socket failed goes between requests: its leaving is its
  // own last request, run with its own session (none when it has none), not
  // the one served last.
  Session* own = Bound_Session(r);
  RequestScope leaving(own);

  if (h.reduced_cpu_client != 0 && h.reduced_cpu_client == appid)
    Handler_Side().Exit_Reduced_CPU_Mode(appid, kReducedCpuItem, 0);

  if (_SPCH_CONN_INFO* e = get_tconn_ptr(r->handle); e && r->handle != wsi_current.mailbox_handle) {
    spch_socket_close(e->accepted_socket);
    e->accepted_socket = kSpchNoSocket;
    spch_remove_client(r->handle);
  }

  Notify_Side().Remove_Client_From_Notify(appid);
  // A recording of a leaving client ends with it; nothing of it is kept.
  if (records) Force_Mic_Off(0);

  if (r->navigator) {
    h.navigator = 0;
    r->navigator = 0;
    WSI_TRACE(1, "    WsInt - Client: 0x%x undefined as navigator\n", appid);
  }
  // A client that leaves without releasing the focus hands it on.
  Focus_Client_Dropped(appid);
  LMC_Side().ForgetClient(appid);

  if (r->open_session == kOpenEnrollment) LeaveEnrollmentSession(record, *r, false);

  if (r->open_session == kOpenRecognition) {
    Set_Open_Session(r, kOpenNone);
    if (r->correcting) {
      r->correcting = 0;
      --h.correcting_clients;
      if (wsi_parms.discard_adaptation)
        LMC_Side().Reset_Cache();
      else if (h.correcting_clients <= 0)
        LMC_Side().Merge_Cache();
    }
    --h.open_sessions;
    if (h.open_sessions == 0) {
      Handler_Side().Terminate_Recognizer(record);
      r->session_kind = kKindNone;
      h.correcting_clients = 0;
      if (h.client_count > 1) wsi_status.init_state = kInitClients;
    } else {
      // Others stay: only what no one else takes part in ends with it.
      Handler_Side().End_Client_Sessions(record);
    }
  }

  DC_Side().Close_Session(appid);
  // Its user lock is its own: a client that joined the session it was taken
  // for without one keeps it, else it goes now.
  Pass_On_Client_Lock(r);
  // The kind the leaving client's session ended with: the last client's
  // decides what the dropped session clears.
  const int ended_kind = r->session_kind;
  Remove_Client(record);
  Notify_Side().Notify_Engine_State(0, kEngineStateDropped, 0);
  if (!Server_Config().connect_command.empty()) Connect_Exit();

  if (h.client_count == 0) {
    Session_Dropped(ended_kind);
    wsi_status.init_state = kInitNoClient;
    h.focus_owner = 0;
    h.focus_handle = -1;
    Start_Idle_Timer();
  }

  if (LoggerP->Enabled(Logfile::WSI, 1)) {
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::WSI);
    LoggerP->Log("    %-24s 0x%x %s\n", "Detached client", appid, how ? how : "");
    LoggerP->Log("    %-24s %d\n", "Number of clients", h.client_count);
    LoggerP->Log("    %-24s %d\n", "Initialization state", wsi_status.init_state);
    LoggerP->Unlock();
  }
  LoggerP->Flush();
}

void Enrollment_Left(int record) {
  Morvind::Sequence(Trace, 1, "WSI Enrollment_Left");
  WsiClientRecord* r = Client_Record(record);
  if (r == nullptr || r->open_session != kOpenEnrollment) return;
  CurrentSession leaving(Bound_Session(r));
  // Its list goes with its part in the session; the hand-over reads it.
  const std::vector<Session*> used = r->sessions_used;
  LeaveEnrollmentSession(record, *r, true);
  // A lock it holds (one a recognizer of the session left it) stays with
  // the session's clients, or goes.
  Pass_On_Client_Lock(r, &used);
}

void client_gone(int record) {
  Morvind::Sequence(Trace, 1, "WSI client_gone");
  if (record == -1) {
    WSI_TRACE(2, "    Client-gone notification ignored\n ");
    return;
  }
  WsiClientRecord* r = Client_Record(record);
  if (!r) return;
  int appid = 0;
  spch_query_application(r->handle, &appid);
  Connection* connection = r->connection;
  if (LoggerP->Enabled(Logfile::WSI, 1)) {
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::WSI);
    LoggerP->Log("\n");
    LoggerP->Log("    WsInt - Termination Of Client\n");
    LoggerP->Log("    %-24s 0x%x %s\n", "Client", appid, "terminated without disconnecting.");
    LoggerP->Log("    %-24s %d.\n", "Initialization state", wsi_status.init_state);
    LoggerP->Unlock();
  }
  LoggerP->Flush();
  Drop_Client(record, appid, "terminated");
  // A lost client never sends its detach; its Connection goes back here.
  r->connection = nullptr;
  if (connection) connectionPile.deleteConnection(connection);
}
