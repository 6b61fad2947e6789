// Arbitrary message sequences through the engine's routing, as the loop
// hands them over: from the mailbox, a connecting socket or one of three
// attached clients. Fake handlers stand for the request table and check
// what routing promises them: internal types only from the mailbox, a
// client's request with that client's reply handle and application id
// current and its own id and handle in the header. Between messages the
// handlers flip the clients' save/restore and failed-initialisation marks,
// so the refusal paths are taken too.
//
// Input: records of a sender byte, a type byte, a 16-bit little-endian size
// and that many message bytes (the header's fields as they come).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocol/conn_table.h"
#include "protocol/message.h"
#include "protocol/msg_types.h"
#include "protocol/reply_frame.h"
#include "server/clients.h"
#include "server/request_table.h"
#include "server/routing.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/session_pool.h"

namespace {

constexpr int kClients = 3;
constexpr std::size_t kMaxMessage = 2048;
// Sender byte: the kind in the low two bits, the client in the next two;
// bit 4 makes the header speak for the sender as a well-behaved client's
// does.
constexpr uint8_t kOwnHeader = 0x10;

int g_records[kClients];

bool Internal(int32_t type) { return type >= TQ_ALERT_MSG && type <= TQ_START_ITERATION_MSG; }

int FakeHandler(_SPCH_MSG* msg) {
  int32_t type = static_cast<int32_t>(msg->type());
  const MessageSender& sender = Current_Sender();
  if (Internal(type) && sender.kind != MessageSender::Kind::kMailbox) __builtin_trap();
  if (Internal(type) != (wsi_clients.header.internal_dispatch == 1)) __builtin_trap();
  if (sender.kind == MessageSender::Kind::kClient) {
    WsiClientRecord* r = Client_Record(sender.record);
    if (r == nullptr || wsi_current.reply_handle != r->handle ||
        wsi_current.application_id != r->appid)
      __builtin_trap();
    if (msg->appid() != static_cast<uint32_t>(r->appid) ||
        msg->connection_handle() != spch_connection_handle(r->handle))
      __builtin_trap();
    // The rc field steers the marks for the sender's next message.
    r->save_restore = msg->rc() & 1;
    r->init_failed = (msg->rc() >> 1) & 1;
  }
  spch_all_reply(wsi_current.reply_handle, 0, type, msg->synch());
  return 0;
}

void SetUp() {
  static Session session;
  setSessionState(&session);
  Reset_Client_Table();
  wsi_current.mailbox_handle = spch_init_connect("mailbox");
  for (int i = 0; i < kClients; ++i) {
    int index = spch_create_client(wsi_current.mailbox_handle);
    spch_set_application(index, 0x100 + i);
    // Replies go nowhere: a write to no socket fails at once.
    g_records[i] = Add_Client(index, 0x100 + i, "app", "host", connectionPile.getConnection());
    Session_Opened(g_records[i]);
  }
  for (int32_t type = 0; type < kRequestTableSize; ++type)
    Register_Request_Handler(type, type % 7 == 3 ? nullptr : FakeHandler);
}

MessageSender Sender(uint8_t b) {
  switch (b & 3) {
    case 0:
      return MessageSender{MessageSender::Kind::kMailbox, -1, -1};
    case 1:
      return MessageSender{MessageSender::Kind::kConnecting, -1, -1};
    default:
      return MessageSender{MessageSender::Kind::kClient, -1, g_records[((b >> 2) & 3) % kClients]};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (SetUp(), true);
  (void)ready;
  for (int i = 0; i < kClients; ++i) {
    WsiClientRecord* r = Client_Record(g_records[i]);
    r->save_restore = 0;
    r->init_failed = 0;
  }
  std::size_t at = 0;
  while (size - at >= 4) {
    uint8_t who = data[at];
    uint8_t type = data[at + 1];
    std::size_t n = data[at + 2] | std::size_t{data[at + 3]} << 8;
    at += 4;
    if (n > size - at) n = size - at;
    if (n > kMaxMessage) n = kMaxMessage;
    std::size_t data_area = n > kMsgHeaderSize ? n - kMsgHeaderSize : 0;
    SpchMsgPtr msg = make_spch_msg_with_data_area(data_area);
    if (!msg) return 0;
    std::memcpy(msg->bytes(), data + at, n);
    at += n;
    // What the transport guarantees: the magic, a length it could read.
    std::memcpy(msg->bytes(), kMsgMagic, sizeof kMsgMagic);
    msg->SetU32(msg_hdr::kLength, msg->capacity());
    msg->SetU32(msg_hdr::kType, type);
    MessageSender sender = Sender(who);
    if ((who & kOwnHeader) && sender.kind == MessageSender::Kind::kClient) {
      const WsiClientRecord* r = Client_Record(sender.record);
      msg->SetU32(msg_hdr::kAppid, static_cast<uint32_t>(r->appid));
      msg->SetU32(msg_hdr::kConnectionHandle, spch_connection_handle(r->handle));
    }
    Dispatch_Workstation_Messages(msg.get(), sender);
    if (Current_Sender().kind != MessageSender::Kind::kMailbox ||
        wsi_clients.header.internal_dispatch != 0)
      __builtin_trap();
  }
  return 0;
}
