/*
 * Carries an initialisation request from its fields to its reply. Process_Initialization_Request
 * reads the fields, stores the connection settings, lets the installed handler for the type open
 * the session, and then either marks the client as failed and sends the failure reply or completes
 * the bookkeeping for the session count, navigator and focus. Handlers reply themselves on
 * success, so a reply is sent from here only for a non-zero code. The steps share the current
 * reply handle and the client table header.
 */
#include "server/init_term.h"

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/morvind.h"
#include "foundation/seam.h"
#include "protocol/conn_table.h"
#include "protocol/db_msgs.h"
#include "protocol/enroll_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "server/clients.h"
#include "server/exit_program.h"
#include "server/focus.h"
#include "server/request_fields.h"
#include "server/server_config.h"
#include "server/server_records.h"

namespace {

constinit Seam<InitHandlers> g_init_handlers_seam("session-opening handlers (InitHandlers)");
const SeamEntry g_init_handlers_entry(g_init_handlers_seam);

struct InitRequest {
  int navigator = 0;
  int connection_id = 0;
  int window_enable = 0;
  int appid = 0;
  int16_t synch = 0;
  int32_t type = 0;
  uint32_t log_level = 0;
};

// 0, or the result of the first field that did not read.
int ReadInit(const _SPCH_MSG* msg, InitRequest* q) {
  int synch = 0;
  // The list is built before the call, so all six fields are read even when an early one fails,
  // and the failure reply can still use the synch value.
  int rc = FirstReadFailure({
      TqGetNavFlag(msg, &q->navigator),
      TqGetConnectionId(msg, &q->connection_id),
      TqGetWindowEnable(msg, &q->window_enable),
      TqGetMsgAppid(msg, &q->appid),
      TqGetMsgSynch(msg, &synch),
      TqGetLogLevel(msg, &q->log_level),
  });
  q->synch = static_cast<int16_t>(synch);
  q->type = msg ? static_cast<int32_t>(msg->type()) : 0;
  return rc;
}

bool IsServedInit(int32_t type) {
  return type == TQ_INIT_RECOGNIZER || type == TQ_INIT_ENROLLMENT || type == TQ_INIT_DATABASE;
}

// The request's mask replaces the whole level mask of the trace log.
void SetWholeLevelMask(uint32_t mask) {
  // The two calls together cover all 32 bits: for mask 0x5, level 3 goes to 0x5 and level 0 to
  // 0xfffffffa.
  LoggerP->Set_Log_Level(mask, 3);
  LoggerP->Set_Log_Level(~mask, 0);
}

}  // namespace

InitHandlers& Init_Handlers() { return g_init_handlers_seam.Get(); }

InitHandlers* InstallInitHandlers(InitHandlers* handlers) { return g_init_handlers_seam.Install(handlers); }

int Prepare_Initialization(int connection_id, int window_enable, int navigator) {
  Morvind::Sequence(Trace, 1, "WSI Prepare_Initialization");
  int handle = wsi_current.reply_handle;
  spch_set_connection_id(handle, connection_id);
  spch_set_WindowSystemEnable(handle, window_enable);
  spch_set_navigator_flag(handle, navigator);
  // The check follows the three stores, so a refused request has still updated its connection
  // entry. A request without the navigator flag passes whether or not a navigator exists.
  if (navigator && wsi_clients.header.navigator != 0) return TQ_RC_NAV_ALREADY_DEFINED;
  return 0;
}

void Complete_Initialization(_SPCH_MSG* msg, int record, int navigator) {
  Morvind::Sequence(Trace, 1, "WSI Complete_Initialization");
  WsiClientHeader& h = wsi_clients.header;
  // The session is counted even when the client has no record; only the navigator step depends on
  // one.
  ++h.open_sessions;
  WsiClientRecord* r = Client_Record(record);
  if (navigator && r) {
    h.navigator = r->appid;
    r->navigator = 1;
    KEL_TRACE(Logfile::WSI, 1, "    WsInt - Client: 0x%x is defined as navigator\n", r->appid);
    Focus_Peers().Enable_Session(r->appid, kDecoderNavigator);
  }
  // The message keeps its initialisation type, which is why Request_Focus grants the focus without
  // sending a success reply.
  if (h.focus_owner == 0) Request_Focus(msg);
}

int Init_Failed(int32_t type, int return_code, int16_t synch) {
  Morvind::Sequence(Trace, 1, "WSI Init_Failed");
  int handle = wsi_current.reply_handle;
  auto rc = static_cast<int16_t>(return_code);
  switch (type) {
    case TQ_INIT_RECOGNIZER:
      return spch_init_recognizer_reply(handle, rc, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                        0, 0, synch);
    case TQ_INIT_ENROLLMENT:
      return spch_init_enrollment_reply(handle, rc, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0,
                                        synch);
    case TQ_INIT_DATABASE:
      return spch_init_database_reply(handle, rc, nullptr, synch);
    default:
      // No reply is sent for another type; the caller only gets the code.
      return TQ_RC_NOT_VALID_REQUEST;
  }
}

int Process_Initialization_Request(_SPCH_MSG* msg) {
  Morvind::Sequence(Trace, 1, "WSI Process_Initialization_Request");
  if (!msg) return 0;
  auto type = static_cast<int32_t>(msg->type());
  if (!IsServedInit(type)) {
    LogMessage(KDZAE0302W, "Process_Initialization_Request", "No handler defined for message %d.",
               type);
    return 0;
  }
  InitRequest q;
  if (int rc = ReadInit(msg, &q); rc != 0) {
    // Refused before anything starts: the client is not frozen.
    TraceBadField("Process_Initialization_Request: Warning!", type, rc);
    Init_Failed(type, TQ_RC_BAD_VALUE, q.synch);
    return 0;
  }
  if (q.log_level != 0) SetWholeLevelMask(q.log_level);
  // Kept as an index and turned into a record again after the handler has run; an unknown client
  // is caught there by the null tests.
  int record = Find_Client(q.appid);

  int rc = Prepare_Initialization(q.connection_id, q.window_enable, q.navigator);
  if (rc == 0) {
    if (q.type == TQ_INIT_RECOGNIZER)
      rc = Init_Handlers().Init_Recognizer(msg);
    else if (q.type == TQ_INIT_ENROLLMENT)
      rc = Init_Handlers().Init_Enrollment(msg);
    else
      rc = Init_Handlers().Init_Database(msg);
  }

  if (rc != 0) {
    // A refusal by Prepare_Initialization lands here too, so a second navigator gets 174 and its
    // client is marked as failed although no handler ran.
    if (WsiClientRecord* r = Client_Record(record)) r->init_failed = 1;
    Init_Failed(q.type, rc, q.synch);
  } else if (q.type != TQ_INIT_DATABASE) {
    // A database success skips this step: it adds no open session, sets no navigator and asks for
    // no focus here.
    Complete_Initialization(msg, record, q.navigator);
  }
  // Runs last, after success and failure alike, so that the program is given the session count as
  // Complete_Initialization left it.
  if (!Server_Config().connect_command.empty()) Connect_Exit();
  return 0;
}
