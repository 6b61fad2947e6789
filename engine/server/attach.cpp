/*
 * Admits clients to the engine and lets them go. An attach is read into an AttachRequest, tested
 * for a duplicate, given a pooled Connection and a connection-table entry, checked, and only then
 * recorded and accepted. A failure on the way gives back what was taken so far. Both handlers
 * learn who is speaking from Current_Sender(), so they must run while that sender is current.
 * Their result is 0 whatever happens; a client learns the outcome from the reply or from its
 * socket closing.
 */
#include "server/attach.h"

#include <cstring>
#include <string>

#include "foundation/log_report.h"
#include "foundation/morvind.h"
#include "protocol/conn_table.h"
#include "protocol/connection_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/message.h"
#include "protocol/msg_types.h"
#include "protocol/socket.h"
#include "server/notify_side.h"
#include "server/clients.h"
#include "server/connection.h"
#include "server/mailman.h"
#include "server/request_fields.h"
#include "server/routing.h"
#include "server/server_records.h"
#include "server/session_pool.h"

namespace {

constexpr uint32_t kEngineStateAttached = 10;

struct AttachRequest {
  int appid = 0;
  uint32_t services = 0;
  const char* host = nullptr;
  const char* app = nullptr;
  const char* api = nullptr;
  const char* spch_run = nullptr;
};

const char* OrEmpty(const char* t) { return t ? t : ""; }

// 0, or the result of the first field that did not read.
int ReadAttach(const _SPCH_MSG* msg, AttachRequest* q) {
  int services = 0;
  // The whole list is evaluated before FirstReadFailure looks at it, so a failed field does not
  // stop the later ones from being read.
  int rc = FirstReadFailure({
      TqGetMsgAppid(msg, &q->appid),
      TqGetServices(msg, &services),
      TqGetHost(msg, &q->host),
      TqGetApplication(msg, &q->app),
      TqGetApiVersion(msg, &q->api),
      TqGetSpchRun(msg, &q->spch_run),
  });
  q->services = static_cast<uint32_t>(services);
  return rc;
}

void RefuseAttach(int index) { spch_client_reply(index, tq_router_msg::kRefused, kEngineProductText, 0); }

// A refusal for a socket that has no table entry of its own: a short-lived
// entry carries the answer, then the socket is closed.
void RefuseSocket(int socket) {
  int index = spch_create_client(wsi_current.mailbox_handle);
  if (index >= 0) {
    // The reply goes out through the table entry, so the socket has to be put there before
    // RefuseAttach.
    if (_SPCH_CONN_INFO* e = get_tconn_ptr(index)) e->accepted_socket = socket;
    RefuseAttach(index);
    spch_remove_client(index);
  }
  spch_socket_close(socket);
}

// The refusal on the sender's own connection.
void RefuseSender(const MessageSender& sender) {
  // A client that is already attached gets the refusal on its existing handle and stays attached;
  // a connecting socket is answered and closed. A sender of any other kind gets nothing.
  if (sender.kind == MessageSender::Kind::kClient) {
    if (WsiClientRecord* r = Client_Record(sender.record)) RefuseAttach(r->handle);
  } else if (sender.kind == MessageSender::Kind::kConnecting) {
    RefuseSocket(sender.socket);
  }
}

// The client's checks in order; false after the first one that fails.
bool Acceptable(const AttachRequest& q) {
  // The match is exact text: "10" fails against "10.0", and so does a missing version, which
  // counts as "".
  if (std::strcmp(OrEmpty(q.api), kEngineApiVersion) != 0) {
    LogMessage(KDZAE0305W, "Client_Attach",
               "Current api version '%s' does not match client api version '%s'.",
               kEngineApiVersion, AsText(OrEmpty(q.api)));
    return false;
  }
  const char* run = wsi_parms.run_directory ? wsi_parms.run_directory : "";
  // A client that names no run directory, or an empty one, passes. Otherwise the texts must be
  // identical, so "/run/a" and "/run/a/" do not match.
  if (q.spch_run && *q.spch_run && std::strcmp(q.spch_run, run) != 0) {
    LogMessage(KDZAE0306W, "Client_Attach",
               "Current run directory '%s' does not match specified run directory '%s'.",
               AsFileName(run), AsFileName(q.spch_run));
    return false;
  }
  // Called before active_services is read, so that the test below uses whatever the call leaves
  // there.
  Check_On_Children(0);
  // Every requested bit must be active: asking for 0x5 when 0x4 is active leaves 0x4, which
  // differs, so the attach is refused. Asking for 0 always passes, and extra active services do no
  // harm.
  if ((q.services & wsi_parms.active_services) != q.services) {
    std::string requested = Services_Text(q.services);
    std::string active = Services_Text(wsi_parms.active_services);
    LogMessage(KDZAE0307W, "Client_Attach",
               "Current services '%s' do not match requested services '%s'.", requested.c_str(),
               active.c_str());
    return false;
  }
  return true;
}

void TraceRequest(const AttachRequest& q) {
  if (!LoggerP->Enabled(Logfile::WSI, 1)) return;
  // The text is built before the log is locked; the lock then keeps the block's lines together.
  std::string services = Services_Text(q.services);
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::WSI);
  LoggerP->Log("\n");
  LoggerP->Log("    WsInt - Attach Request From Client\n");
  LoggerP->Log("    %-24s %s\n", "API Version", kEngineApiVersion);
  LoggerP->Log("    %-24s %s\n", "Client Version", OrEmpty(q.api));
  LoggerP->Log("    %-24s %s\n", "Requested services", services.c_str());
  LoggerP->Log("    %-24s %s\n", "SPCH_RUN Directory", OrEmpty(q.spch_run));
  LoggerP->Log("    %-24s %d\n", "Initialization state", wsi_status.init_state);
  LoggerP->Unlock();
}

void TraceAttached(int appid) {
  if (LoggerP->Enabled(Logfile::WSI, 1)) {
    std::string active = Services_Text(wsi_parms.active_services);
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::WSI);
    LoggerP->Log("    %-24s %s\n", "Available services", active.c_str());
    LoggerP->Log("    %-24s 0x%x\n", "Attached client", appid);
    LoggerP->Log("    %-24s %d\n", "Number of clients", wsi_clients.header.client_count);
    LoggerP->Log("    %-24s %d\n", "Initialization state", wsi_status.init_state);
    LoggerP->Log("\n");
    LoggerP->Unlock();
  }
  // Flushed even when the trace level is off.
  LoggerP->Flush();
}

}  // namespace

int Client_Attach(_SPCH_MSG* msg) {
  Morvind::Sequence(Trace, 1, "WSI Client_Attach");
  if (!msg) return 0;
  const MessageSender& sender = Current_Sender();
  AttachRequest q;
  if (int rc = ReadAttach(msg, &q); rc != 0) {
    // A run directory that does not read is not "any run directory".
    TraceBadField("Client_Attach: Warning!", TQ_CLIENT, rc);
    RefuseSender(sender);
    return 0;
  }
  TraceRequest(q);

  int existing = Find_Client(q.appid);
  // Two cases meet here: a new socket using an appid that is already in the table, and an attached
  // client attaching again under whatever appid. RefuseSender picks the right channel for each.
  if (existing >= 0 || sender.kind == MessageSender::Kind::kClient) {
    LogMessage(KDZAE0304W, "Client_Attach", "Client 0x%x is already attached.", q.appid);
    RefuseSender(sender);
    return 0;
  }
  if (sender.kind != MessageSender::Kind::kConnecting) return 0;
  int socket = sender.socket;

  // Taken before the checks because Add_Client needs it; from here on, each failure path must
  // return it to the pool.
  Connection* connection = connectionPile.getConnection();
  int index = spch_create_client(wsi_current.mailbox_handle);
  if (index < 0) {
    // Without a table entry no reply can be sent, so the socket is just closed.
    LogMessage(KDZAE0001W, "Client_Attach", "Failed to allocate storage for '%s'.",
               "SPCH_CONN_INFO");
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %d\n",
              "Couldn't create connection structure. rc:", index);
    LoggerP->Flush();
    connectionPile.deleteConnection(connection);
    spch_socket_close(socket);
    return 0;
  }
  spch_set_application(index, q.appid);
  spch_set_api_logging(index, static_cast<int>(LoggerP->LevelMask()), Logfile::stream());
  // From here replies on index reach the new client, both the refusal and the acceptance below.
  get_tconn_ptr(index)->accepted_socket = socket;

  // Add_Client runs only after the checks pass; a failed check and a failed add both end as -1 and
  // share one undo path.
  int record = Acceptable(q) ? Add_Client(index, q.appid, q.app, q.host, connection) : -1;
  if (record < 0) {
    // The refusal must go first: it needs the entry, and the entry needs the open socket.
    RefuseAttach(index);
    spch_remove_client(index);
    connectionPile.deleteConnection(connection);
    spch_socket_close(socket);
    return 0;
  }
  // The client gets its connection handle before Session_Opened and the state notification run.
  spch_client_reply(index, tq_router_msg::kAccepted, kEngineProductText,
                    spch_connection_handle(index));
  Session_Opened(record);
  Notify_Side().Notify_Engine_State(0, kEngineStateAttached, 0);
  TraceAttached(q.appid);
  return 0;
}

int Client_Detach(_SPCH_MSG* msg) {
  Morvind::Sequence(Trace, 1, "WSI Client_Detach");
  if (!msg) return 0;
  if (LoggerP->Enabled(Logfile::WSI, 1)) {
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::WSI);
    LoggerP->Log("\n");
    LoggerP->Log("    WsInt - Client Detach From Client\n");
    LoggerP->Log("    %-24s %d", "Initialization state", wsi_status.init_state);
    LoggerP->Unlock();
  }
  LoggerP->Flush();
  const MessageSender& sender = Current_Sender();
  if (sender.kind != MessageSender::Kind::kClient) return 0;
  WsiClientRecord* r = Client_Record(sender.record);
  if (!r) return 0;
  // Copied out first, since the values are still needed once Drop_Client has dealt with the
  // record.
  Connection* connection = r->connection;
  int appid = r->appid;
  Drop_Client(sender.record, appid, "detached");
  // Cleared before the Connection returns to the pool, so the record keeps no pointer to an object
  // that another client may be given.
  r->connection = nullptr;
  if (connection) connectionPile.deleteConnection(connection);
  return 0;
}
