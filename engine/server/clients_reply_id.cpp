#include "server/clients_reply_id.h"

#include "foundation/morvind.h"
#include "server/clients.h"
#include "server/request_id.h"
#include "server/server_records.h"
#include "server/session.h"

namespace {

int curr_sess = -1;
int curr_handle = 0;
int curr_appid = 0;

int CurrentSessionDir() {
  Session* s = sessionState();
  return s ? s->getSessionDir() : -1;
}

void MakeCurrent(const WsiClientRecord& r) {
  wsi_current.reply_handle = r.handle;
  wsi_current.application_id = r.appid;
  if (Session* s = sessionState()) s->setSessionDir(r.session_number);
}

}  // namespace

int CheckReplyId(const char* text, int focus, int* mode) {
  Morvind::Sequence(Trace, 3, "CheckReplyId");
  int session_dir = 0;
  int appid = 0;
  short synch = 0;
  if (!ParseRequestId(text, &session_dir, &appid, &synch)) return 0;
  curr_sess = CurrentSessionDir();
  curr_handle = wsi_current.reply_handle;
  curr_appid = wsi_current.application_id;

  if (wsi_clients.header.internal_dispatch) {
    int record = -1;
    if (focus)
      record =
          wsi_clients.header.focus_owner != 0 ? Find_Client(wsi_clients.header.focus_owner) : -1;
    else
      record = Find_Client(appid);
    if (record < 0) return 0;
    MakeCurrent(wsi_clients.records[record]);
  }
  if (focus) return 1;
  if (session_dir != -1 && session_dir != CurrentSessionDir()) return 0;
  if (session_dir == -1) {
    int record = Find_Client(appid);
    if (record < 0) return 0;
    MakeCurrent(wsi_clients.records[record]);
  }
  if (mode) {
    int record = Find_Client(appid);
    if (record < 0) return 0;
    *mode = wsi_clients.records[record].reply_check;
  }
  return 1;
}

int RestoreReplyId() {
  wsi_current.reply_handle = curr_handle;
  wsi_current.application_id = curr_appid;
  if (Session* s = sessionState()) s->setSessionDir(curr_sess);
  return 0;
}
