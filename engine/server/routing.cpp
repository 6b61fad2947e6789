#include "server/routing.h"

#include "foundation/log_report.h"
#include "foundation/morvind.h"
#include "protocol/conn_table.h"
#include "protocol/connection_msgs.h"
#include "protocol/message.h"
#include "protocol/msg_types.h"
#include "protocol/reply_frame.h"
#include "protocol/return_codes.h"
#include "server/clients.h"
#include "server/connection.h"
#include "server/request_id.h"
#include "server/request_table.h"
#include "server/server_records.h"
#include "server/session.h"

namespace {

// Puts back the reply handle and application id a request set.
class ReplyTargetScope {
 public:
  ReplyTargetScope() : handle_(wsi_current.reply_handle), appid_(wsi_current.application_id) {}
  ~ReplyTargetScope() {
    wsi_current.reply_handle = handle_;
    wsi_current.application_id = appid_;
  }
  ReplyTargetScope(const ReplyTargetScope&) = delete;
  ReplyTargetScope& operator=(const ReplyTargetScope&) = delete;

 private:
  int handle_;
  int appid_;
};

const MessageSender kNoSender{};
const MessageSender* g_sender = &kNoSender;

bool IsInternal(int32_t type) { return type >= TQ_ALERT_MSG && type <= TQ_START_ITERATION_MSG; }

void NoHandler(int32_t type) {
  LogMessage(KDZAE0302W, "WSI:Dispatch_Workstation_Messages", "No handler defined for message %d.",
             type);
}

void DispatchInternal(_SPCH_MSG* msg, int32_t type) {
  RequestHandler handler = Find_Request_Handler(type);
  if (!handler) {
    LogMessage(KDZAE0302W, "Dispatch_Workstation_Messages", "No handler defined for message %d.",
               type);
    if (LoggerP->Enabled(Logfile::ENG, 1)) {
      LoggerP->Lock();
      LoggerP->SetCategory(Logfile::ENG);
      LoggerP->Log("\n");
      LoggerP->Log("    %-24s %s: %d\n", "Error!", "No handler defined for internal message", type);
      LoggerP->Unlock();
    }
    LoggerP->Flush();
    return;
  }
  KEL_TRACE(Logfile::WSI, 3, "    Dispatching internal message type %d.\n", type);
  wsi_clients.header.internal_dispatch = 1;
  handler(msg);
  wsi_clients.header.internal_dispatch = 0;
}

// The sender's record; null for a sender that is not an attached client.
WsiClientRecord* SenderRecord(const MessageSender& sender) {
  if (sender.kind != MessageSender::Kind::kClient) return nullptr;
  return Client_Record(sender.record);
}

// A client may only speak for itself: whatever its header claims, the
// message carries the sender's own application id and handle from here on,
// so that every handler and reader, now and later, sees the true sender.
void StampSender(_SPCH_MSG* msg, const WsiClientRecord& r) {
  uint32_t appid = msg->appid();
  uint32_t handle = msg->connection_handle();
  uint32_t own_appid = static_cast<uint32_t>(r.appid);
  uint32_t own = spch_connection_handle(r.handle);
  if (appid != own_appid || (handle != 0 && handle != own)) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s 0x%x %s %u; %s 0x%x %s %u.\n",
              "WSI:Dispatch_Workstation_Messages: "
              "Warning!",
              "Message names application", appid, "and handle", handle, "sender is application",
              own_appid, "with handle", own);
  }
  msg->SetU32(msg_hdr::kAppid, own_appid);
  msg->SetU32(msg_hdr::kConnectionHandle, own);
}

void DispatchRequest(_SPCH_MSG* msg, int32_t type, const MessageSender& sender) {
  int16_t synch = msg->synch();
  WsiClientRecord* r = SenderRecord(sender);
  if (sender.kind == MessageSender::Kind::kClient && !r) return;  // no longer attached
  // A header handle of 0 asks for no session switch; it is read before the
  // stamp and means nothing else.
  bool switch_session = msg->connection_handle() != 0;
  if (r) StampSender(msg, *r);
  int appid = static_cast<int>(msg->appid());

  Session* own = Bound_Session(r);
  const bool switched = r && switch_session && own;
  // The request runs with its sender's session, or none; whatever it makes
  // current goes when it ends, and so do its reply handle and application.
  RequestScope scope(switched ? own : nullptr);
  const ReplyTargetScope reply_scope;
  if (r) {
    wsi_current.reply_handle = r->handle;
    // Only the sender's own session takes its number: a client without one,
    // or one that asked for no switch, leaves another client's session (and
    // the request ids that session's client makes) alone.
    if (own && sessionState() == own) own->setSessionDir(r->session_number);
    wsi_current.application_id = appid;
  }
  // Written after the number is the sender's, so the id names its session.
  if (switched) SetRequestId(r->connection, appid, synch);
  if (r) {
    if (LoggerP->Enabled(Logfile::WSI, 3)) {
      LoggerP->Lock();
      LoggerP->SetCategory(Logfile::WSI);
      LoggerP->Log("    %-24s %s: '%d', %s: %d, %s: %d\n",
                   "WSI:Dispatch_Workstation_Messages: Info", "session_dir", r->session_number,
                   "client handle", sender.record, "client_info handle", r->handle);
      LoggerP->Unlock();
      LoggerP->Flush();
    }
    if (r->save_restore) {
      LogMessage(KDZAE0303W, "WSI:Dispatch_Workstation_Messages",
                 "Session save or restore operation in progress.");
      spch_all_reply(wsi_current.reply_handle, TQ_RC_NOT_VALID_REQUEST, type, synch);
      return;
    }
    if (r->init_failed && type != TQ_CLIENT_DETACH) return;
  }
  RequestHandler handler = Find_Request_Handler(type);
  if (!handler) {
    NoHandler(type);
    return;
  }
  KEL_TRACE(Logfile::WSI, 3, "    Dispatching external message type %d.\n", type);
  handler(msg);
}

}  // namespace

const MessageSender& Current_Sender() { return *g_sender; }

int Dispatch_Workstation_Messages(_SPCH_MSG* received, const MessageSender& sender) {
  Morvind::Sequence(Trace, 1, "WSI Dispatch_Workstation_Messages");
  _SPCH_MSG* msg = received;
  spch_recv_api_msg(wsi_current.mailbox_handle, &msg, received);
  if (!msg) return 0;
  int32_t type = static_cast<int32_t>(msg->type());
  KEL_TRACE(Logfile::WSI, 3, "    Received message type %d from client %x.\n", type, msg->appid());
  const MessageSender* outer = g_sender;
  g_sender = &sender;
  if (IsInternal(type)) {
    if (sender.kind == MessageSender::Kind::kMailbox)
      DispatchInternal(msg, type);
    else
      NoHandler(type);  // internal messages come from the engine alone
  } else {
    DispatchRequest(msg, type, sender);
  }
  g_sender = outer;
  return 0;
}
