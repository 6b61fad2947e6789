/*
 * Builds the engine's answers to attach, set, query, binary and default-value requests, and passes
 * received messages on to the caller. Each builder works out its data area size, starts a
 * ReplyFrame of that size, returns at once if the start fails, then fills the fields and sends.
 * The set and query variants share one helper per layout and differ only in the message type they
 * pass.
 */
#include "protocol/connection_msgs.h"

#include "foundation/logfile.h"
#include "protocol/api_trace.h"
#include "protocol/conn_table.h"
#include "protocol/msg_copy.h"
#include "protocol/msg_types.h"
#include "protocol/reply_frame.h"
#include "protocol/return_codes.h"

namespace {

// Bounds the stack buffer handed to get_this_hostname; the 8-character host text and its
// terminator fit with room to spare.
constexpr int kHostNameSize = 16;

// Item and value sit at fixed positions in the message, so the data area size passed to Start is
// 0.
int ItemReply(int connection, int16_t rc, int32_t type, int16_t item, int32_t value,
              int16_t synch) {
  ReplyFrame f(connection);
  if (int r = f.Start(rc, type, 0, synch); r != TQ_RC_OK) return r;
  f.PutI16(tq_item_msg::kItem, item);
  f.PutI32(tq_item_msg::kValue, value);
  return f.Send();
}

int BinaryReply(int connection, int16_t rc, int32_t type, int16_t item, int16_t length,
                const void* value, int16_t synch) {
  // Clamp before widening: a length of -1 cast straight to size_t would become a huge allocation
  // request, while here it becomes 0.
  std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
  ReplyFrame f(connection);
  if (int r = f.Start(rc, type, n, synch); r != TQ_RC_OK) return r;
  f.PutI16(tq_binary_msg::kItem, item);
  // Sends the clamped n, not the raw argument, so the length field, the reserved area and the
  // copied bytes agree. The cast back loses nothing because n is at most 32767.
  f.PutI16(tq_binary_msg::kLength, static_cast<int16_t>(n));
  f.Mem(tq_binary_msg::kValue, n, value);
  return f.Send();
}

}  // namespace

// There is no rc argument: the caller reports the outcome through code and handle alone.
int spch_client_reply(int connection, char code, const char* product, uint32_t handle) {
  char host[kHostNameSize];
  get_this_hostname(host, sizeof host);
  ReplyFrame f(connection);
  // Start needs the final size up front, so both texts are measured before the frame exists. A
  // text added to the message must be added here too.
  std::size_t size = DataSizer().Text(host).Text(product).size();
  if (int r = f.StartPlain(TQ_ROUTER, size, kSynchInternal); r != TQ_RC_OK) return r;
  f.PutU8(tq_router_msg::kCode, static_cast<uint8_t>(code));
  f.String(tq_router_msg::kHost, host);
  f.String(tq_router_msg::kApp, product);
  f.PutU32(tq_router_msg::kHandle, handle);
  return f.Send();
}

int spch_set_reply(int connection, int16_t rc, int16_t item, int32_t value, int16_t synch) {
  return ItemReply(connection, rc, TQ_SET_REPLY, item, value, synch);
}

int spch_query_reply(int connection, int16_t rc, int16_t item, int32_t value, int16_t synch) {
  return ItemReply(connection, rc, TQ_QUERY_REPLY, item, value, synch);
}

int spch_set_binary_reply(int connection, int16_t rc, int16_t item, int16_t length,
                          const void* value, int16_t synch) {
  return BinaryReply(connection, rc, TQ_SET_BINARY_REPLY, item, length, value, synch);
}

int spch_query_binary_reply(int connection, int16_t rc, int16_t item, int16_t length,
                            const void* value, int16_t synch) {
  return BinaryReply(connection, rc, TQ_QUERY_BINARY_REPLY, item, length, value, synch);
}

int spch_set_default_reply(int connection, int16_t rc, int16_t synch) {
  ReplyFrame f(connection);
  if (int r = f.Start(rc, TQ_SET_DEFAULT_REPLY, 0, synch); r != TQ_RC_OK) return r;
  return f.Send();
}

// The item code is 32 bits wide here, unlike the 16-bit code of the set and query replies above.
int spch_query_default_reply(int connection, int16_t rc, int32_t item, const char* value,
                             int16_t synch) {
  ReplyFrame f(connection);
  if (int r = f.Start(rc, TQ_QUERY_DEFAULT_REPLY, DataSizer().Text(value).size(), synch);
      r != TQ_RC_OK)
    return r;
  f.PutI32(tq_default_msg::kItem, item);
  f.Name(tq_default_msg::kItemValue, value);
  return f.Send();
}

// For an unknown connection *out is left untouched, so callers must check the result before using
// it. On success *out is the same pointer as received; no copy is made.
int spch_recv_api_msg(int connection, _SPCH_MSG** out, _SPCH_MSG* received) {
  _SPCH_CONN_INFO* entry = get_tconn_ptr(connection);
  if (entry == nullptr) return TQ_RC_EBADHANDLES;
  *out = received;
  // Testing the level first skips the trace call when API logging is off.
  if (LoggerP->Enabled(Logfile::API, 1)) log_api_message(entry, received, kTraceReceived);
  return TQ_RC_OK;
}
