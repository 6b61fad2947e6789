#include "server/clients_reply_id.h"

#include "foundation/morvind.h"
#include "server/clients.h"
#include "server/connection.h"
#include "server/request_id.h"
#include "server/server_records.h"
#include "server/session.h"

namespace {

int curr_sess = -1;
int curr_handle = 0;
int curr_appid = 0;
// The session whose number curr_sess is: restoring never touches another.
Session* curr_session = nullptr;

// The client's own session is the only one that takes its number; a
// client without one leaves the current session as it is.
void MakeCurrent(const WsiClientRecord& r) {
  wsi_current.reply_handle = r.handle;
  wsi_current.application_id = r.appid;
  Session* own = r.connection ? r.connection->getSessionState() : nullptr;
  if (own && own == sessionState()) own->setSessionDir(r.session_number);
}

// The record of the client an id names: the id's own application, or the
// focus owner when focus is asked for. -1 when there is none.
int NamedRecord(int appid, int focus) {
  if (!focus) return Find_Client(appid);
  const int owner = wsi_clients.header.focus_owner;
  return owner != 0 ? Find_Client(owner) : -1;
}

}  // namespace

int CheckReplyId(const char* text, int focus, int* mode) {
  Morvind::Sequence(Trace, 3, "CheckReplyId");
  int session_dir = 0;
  int appid = 0;
  short synch = 0;
  if (!ParseRequestId(text, &session_dir, &appid, &synch)) return 0;
  curr_session = sessionState();
  curr_sess = curr_session ? curr_session->getSessionDir() : -1;
  curr_handle = wsi_current.reply_handle;
  curr_appid = wsi_current.application_id;

  const int record = NamedRecord(appid, focus);
  if (record < 0) return 0;
  const WsiClientRecord& r = wsi_clients.records[record];
  // An id from an earlier attach of the same application, or made for
  // another session, is not this client's.
  if (!focus && session_dir != -1 && session_dir != r.session_number) return 0;
  MakeCurrent(r);
  if (mode && !focus) *mode = r.reply_check;
  return 1;
}

int ReplyHandleOf(const char* text) {
  int session_dir = 0;
  int appid = 0;
  short synch = 0;
  if (!ParseRequestId(text, &session_dir, &appid, &synch)) return -1;
  const WsiClientRecord* r = Client_Record(Find_Client(appid));
  if (!r || (session_dir != -1 && session_dir != r->session_number)) return -1;
  return r->handle;
}

int RestoreReplyId() {
  wsi_current.reply_handle = curr_handle;
  wsi_current.application_id = curr_appid;
  if (curr_session && curr_session == sessionState()) curr_session->setSessionDir(curr_sess);
  return 0;
}
