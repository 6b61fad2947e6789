#include "handlers/wsc_db.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "handlers/handler_frame.h"
#include "protocol/db_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/return_codes.h"
#include "server/audio_side.h"
#include "server/clients.h"
#include "server/connection.h"
#include "server/decoder_side.h"
#include "server/notify_groups.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/session_checks.h"
#include "server/session_pool.h"
#include "userdata/defaults.h"

namespace {


bool Same(const char* held, const std::string& wanted) { return held && wanted == held; }

// The user a database session works for: the request's user, else its
// default user, else the store's default user; empty when there is none.
std::string ChooseUser(const char* user, const char* default_user) {
  std::string chosen = TextOrEmpty(user);
  if (chosen.empty()) chosen = TextOrEmpty(default_user);
  if (chosen.empty()) {
    std::string found;
    if (Find_Default_Userid(&found) == 0) chosen = found;
  }
  return chosen;
}

// Binds the pooled session of no task, user or enrollment to the client's
// connection and makes it current.
Session* BindDatabaseSession(WsiClientRecord* client) {
  Session* session = sessionPile.getDatabaseSession();
  if (client->connection) {
    client->connection->setSessionState(session);
    client->connection->setActive();
  } else {
    setSessionState(session);
  }
  // Shared by every database client: it carries the number of the one served.
  session->setSessionDir(client->session_number);
  return session;
}

// A session whose user changes loses its decoder and audio sessions.
void CloseSpeechSessions(Session* session) {
  if (session->getinit_dec() == 0) {
    DC_Side().Close_Session();
    session->setinit_dec(1);
  }
  if (session->getinit_pap() == 0) {
    PAP_Side().Close_Session();
    session->setinit_pap(1);
  }
}

}  // namespace

int Init_Database(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Init_Database");
  const int32_t state_before = wsi_status.init_state;
  const char* user = nullptr;
  const char* default_user = nullptr;
  frame.Read(TqGetUserId(msg, &user));
  frame.Read(TqGetDefaultUserid(msg, &default_user));
  if (int rc = frame.ReadResult(); rc != 0) return rc;

  WsiClientRecord* client = nullptr;
  if (int rc = frame.Client({kStateAttached, kStateTrainingStarted}, &client); rc != 0) return rc;
  if ((wsi_parms.services_mask & kServiceDatabase) == 0) return TQ_RC_NOT_VALID_REQUEST;

  // A running recognizer or enrollment keeps its user.
  const bool choose = state_before != kInitRecognition && state_before != kInitEnrollment;
  std::string chosen = TextOrEmpty(user);
  std::string enrollment;
  std::string directory;
  if (choose) {
    chosen = ChooseUser(user, default_user);
    const char* text = nullptr;
    Defaults defaults;
    if (!chosen.empty() && defaults.Query_Enrollid(chosen.c_str(), &text) == 0 && text)
      enrollment = text;
    if (!enrollment.empty()) {
      // Refused before anything changes: texts the session or the lock
      // path cannot hold.
      if (!User_Lock_Path(chosen.c_str(), &directory) ||
          Session::Check_Definition(nullptr, chosen.c_str(), enrollment.c_str(), nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr) != 0)
        return TQ_RC_BAD_VALUE;
    }
  }

  if (wsi_status.init_state == kInitNoClient) wsi_status.init_state = kInitClients;
  Set_Open_Session(client, kSessionDatabase);
  // The user is this client's while its session lasts, default enrollment
  // or not; a running recognizer's or enrollment's user is theirs already.
  std::snprintf(client->database_user, sizeof client->database_user, "%s",
                choose ? chosen.c_str() : "");
  Session* session = BindDatabaseSession(client);

  if (!enrollment.empty()) {
    if (!Same(session->getUserId(), chosen) || !Same(session->getEnrollId(), enrollment))
      CloseSpeechSessions(session);
    session->setUserId(chosen.c_str());
    session->setEnrollId(enrollment.c_str());
  }

  spch_init_database_reply(wsi_current.reply_handle, TQ_RC_OK,
                           chosen.empty() ? nullptr : chosen.c_str(), frame.synch());
  return 0;
}

int Terminate_Database(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Terminate_Database");
  int rc = frame.ReadResult();
  if (rc == 0) rc = frame.Client({kStateAttached});
  if (rc == 0) Remove_Client_From_Notify(frame.appid());
  return spch_terminate_database_reply(wsi_current.reply_handle, static_cast<int16_t>(rc),
                                       frame.synch());
}
