#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "userdata/locks.h"

class Connection;
class Session;

// The client table: one record per attached client application. Lives on
// the engine's thread; every change happens inside a handler or the loop.

inline constexpr int kMaxClients = 64;
inline constexpr std::size_t kClientNameSize = 256;
inline constexpr std::size_t kClientPathSize = 4096;
inline constexpr char kUnknownApplication[] = "<Unknown Application>";
inline constexpr char kUnknownClient[] = "<Unknown Client>";

// Open-session values of a record and session kinds.
enum : int32_t {
  kOpenNone = 0,
  kOpenDatabase = 1,
  kOpenRecognition = 2,
  kOpenEnrollment = 3,
};
enum : int32_t {
  kKindNone = 0,
  kKindRecognition = 1,
  kKindEnrollment = 3,
};

// Initialisation states of wsi_status.
enum : int32_t {
  kInitNoClient = 0,
  kInitClients = 1,
  kInitRecognition = 2,
  kInitEnrollment = 3,
};

struct WsiClientHeader {
  int32_t sessions_opened = 0;  // attaches since start, never lowered
  int32_t client_count = 0;
  int32_t open_sessions = 0;
  int32_t correcting_clients = 0;
  int32_t focus_owner = 0;    // application id, 0 when none
  int32_t focus_handle = -1;  // connection index of the owner, -1 when none
  int32_t reduced_cpu_client = 0;
  int32_t navigator = 0;
  int32_t internal_dispatch = 0;  // 1 while an internal message's handler runs
};

// A user lock a client took with its recognizer start: it is that client's
// alone, whatever session the client or others move to or start. At the
// client's end it passes to a live client of the session it was taken for
// that joined without a lock of its own, else it is released; a training
// program it was handed to releases it when it ends.
struct ClientUserLock {
  char path[kClientPathSize] = {};  // the user's directory
  LockTime time;
  const Session* session = nullptr;  // taken for; null once that session ended
  bool held = false;
};

// What a client set of its session's audio source (set-binary item 1) for
// its own recordings: its microphone-on makes it the device's, and it goes
// with the client. Another client's recording never reads it.
struct ClientAudioSettings {
  bool has_recognition_timeout = false;
  int32_t recognition_timeout = 0;  // frames
  // Its last accepted "SD:Input_File=..." and the session it was set in.
  std::string input;
  const Session* input_session = nullptr;

  // Forgets the input switched in session (its audio was opened again, or
  // it ended).
  void ForgetInputOf(const Session* session) {
    if (input_session != session) return;
    input.clear();
    input_session = nullptr;
  }
};

struct WsiClientRecord {
  int32_t handle = 0;  // connection-table index
  // One per attach, never reused: what the client set is known by it.
  uint64_t serial = 0;
  int32_t appid = 0;
  int32_t navigator = 0;
  int32_t open_session = kOpenNone;
  int32_t exclusive_vocabs = 0;
  char app_name[kClientNameSize] = {};
  char host[kClientNameSize] = {};
  char session_path[kClientPathSize] = {};
  int32_t session_number = 0;
  int32_t in_use = 0;
  int32_t init_failed = 0;
  int32_t correcting = 0;
  int32_t save_restore = 0;
  int32_t no_user_lock = 0;
  int32_t result_mode = 0;  // of the client's recognizer initialisation
  int32_t session_kind = kKindNone;
  int32_t reply_check = 0;
  // The enrollment this client runs reads a monitored script: no
  // recognizer may join it.
  int32_t monitored = 0;
  ClientUserLock user_lock;
  ClientAudioSettings audio_settings;
  // The user its database session was opened or moved to; "" for none.
  char database_user[kClientNameSize] = {};
  // Every session it started, joined or loaded a language into: it takes
  // part in them until it leaves, and at its end each one no other live
  // client takes part in ends.
  std::vector<Session*> sessions_used;
  Connection* connection = nullptr;  // owned by the connection pool
};

struct WsiClients {
  WsiClientHeader header;
  WsiClientRecord records[kMaxClients];
};

extern WsiClients wsi_clients;

// Puts the table into its start state (all free, no focus, no queued focus
// switch, empty notification groups).
void Reset_Client_Table();

// Takes the first free record for an attached client; its index, or -1
// with KDZAE0252W when all are in use. Stops the idle timer. app_name and
// host may be null or empty (the defaults are stored).
int Add_Client(int handle, int appid, const char* app_name, const char* host,
               Connection* connection);
// Frees a record: 0, or -1 with KDZAE0253W for an index outside 0..63.
int Remove_Client(int record);
// Index of the record in use with that application id / connection index,
// else -1.
int Find_Client(int appid);
int Find_Client_Handle(int handle);
// The record at index when it is in use, else null.
WsiClientRecord* Client_Record(int record);
// The session the client's connection is bound to; null for a null record
// or none bound.
Session* Bound_Session(const WsiClientRecord* record);

// The client is live and in a recognition or enrollment session.
bool Takes_Part(const WsiClientRecord& record);

// The one record of who takes part in a session: a live client in a
// recognition or enrollment takes part in the session its connection is
// bound to and in every session it started, joined or loaded a language
// into; a live database client takes part in the database session it is
// bound to. The lock hand-over, the directory users and the numbering read
// it; the client's holds on its sessions follow it (Client_Holds_Changed).
bool Takes_Part_In(const WsiClientRecord& record, const Session& session);
// Something holds session (session_hold.h): a live client taking part in
// it, its open decoder or audio session, the recording, playback or decode
// running in it. A pooled session held by none has ended.
bool Session_In_Use(const Session& session);

// A client in the table holds each session it takes part in
// (Takes_Part_In). Its holds follow its record: called after each change of
// what it takes part in (its open session, the sessions it used, its
// binding, its record taken or freed); nothing for a record outside the
// table.
void Client_Holds_Changed(WsiClientRecord* record);
// The record's open session from now on, its holds following.
void Set_Open_Session(WsiClientRecord* record, int32_t open_session);
// The connection's binding changed: its client's holds follow.
void Connection_Rebound(const Connection* connection);

// The client takes part in session from now on (a start, a join or a
// loaded language committed it).
void Note_Session_Used(WsiClientRecord* record, Session* session);
// A live client other than except (may be null) takes part in session: it
// is bound to it or started, joined or loaded it.
bool Session_Used_By_Others(const Session& session, const WsiClientRecord* except);
// A pooled session is destroyed: no client lists it, holds a lock for it or
// is bound to it any more.
void Forget_Session_Users(const Session* session);

// The session of the running recognition or enrollment: the one its live
// clients' connections are bound to; null when no live client takes part
// in one. Work that asks for "the" speech session uses it, not the session
// that the client served last left current.
Session* Running_Session();

// The client's own user lock from now on, taken for the session its
// connection is bound to; a lock it held before is released first.
// directory must fit ClientUserLock::path (false, nothing changed, when it
// does not).
bool Keep_Client_Lock(WsiClientRecord* record, const char* directory, const LockTime& time);
// Releases the client's own user lock, when it holds one and the lock still
// carries its time (KDZAE0282W when it cannot be removed). Nothing else.
void Release_Client_Lock(WsiClientRecord* record);
// The leaving client's user lock: passed to another live client that holds
// none and takes part in the session it was taken for or in a session of
// the same user the leaving client took part in (used lists those; null:
// its own list), else released.
void Pass_On_Client_Lock(WsiClientRecord* record, const std::vector<Session*>* used = nullptr);
// Hands the client's user lock to the caller (a training program that
// outlives the enrollment): false, *out untouched, when it holds none.
bool Take_Client_Lock(WsiClientRecord* record, ClientUserLock* out);

// Whether recognizers may join: not while a live client runs a monitored
// enrollment.
bool Concurrent_Recognition_Allowed();

// A client's enrollment ended while it stays attached (its termination
// request): it leaves the session as a detach would, and the last client's
// leaving ends the session; a user lock it holds is passed on as at its
// end. record is the client-table index.
void Enrollment_Left(int record);

// Bookkeeping after a successful attach: counts, session-open flag, current
// application id, and the record's session number (1, 2, ...).
void Session_Opened(int record);
// Bookkeeping after the last client has gone; ended_kind is the session
// kind the last client's record held when it was freed. A recording still
// in flight is stopped.
void Session_Dropped(int ended_kind);

// The common clean-up of a leaving client: closes its socket and table
// entry, hands on the focus it held, ends its session when it was the last,
// runs the exit program and, when nobody is left, falls back to idle. how is
// "detached" or "terminated". Does not free the client's Connection.
void Drop_Client(int record, int appid, const char* how);
// A client whose socket failed: Drop_Client with "terminated" and its
// Connection given back to the pool. -1 is ignored.
void client_gone(int record);

// Services of a mask as "Recognize Enroll Database" (each word only when its
// bit is set).
std::string Services_Text(uint32_t mask);

// Services bits.
enum : uint32_t {
  kServiceRecognize = 0x001,
  kServiceEnroll = 0x002,
  kServiceDummyData = 0x004,
  kServiceDummy = 0x008,
  kServiceDatabase = 0x200,
};
