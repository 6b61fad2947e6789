#pragma once

#include <cstddef>
#include <cstdint>

class _SPCH_MSG;

// Attach, detach and parameter messages: layouts (positions from the
// message start) and the engine's builders. Every builder returns 0 once
// the message was handed to the socket, -11 for an invalid connection, -12
// when it cannot be allocated.

// TQ_CLIENT (2), client to engine.
namespace tq_client_msg {
inline constexpr uint32_t kServices = 40;  // i32 mask: 1 recognize, 2 enroll, 512 database
inline constexpr uint32_t kSocket = 44;    // i32; the engine's loop stores the client socket
inline constexpr uint32_t kHost = 48;
inline constexpr uint32_t kApp = 52;
inline constexpr uint32_t kApi = 56;
inline constexpr uint32_t kSpchRun = 60;
}  // namespace tq_client_msg

// TQ_ROUTER (0), the engine's answer to TQ_CLIENT.
namespace tq_router_msg {
inline constexpr uint32_t kCode = 40;    // 'Y' accepted, 'N' refused
inline constexpr uint32_t kHost = 44;    // always "SPCHMCOM"
inline constexpr uint32_t kApp = 48;     // the engine's product text
inline constexpr uint32_t kHandle = 52;  // the connection handle, 0 on refusal
inline constexpr char kAccepted = 'Y';
inline constexpr char kRefused = 'N';
}  // namespace tq_router_msg

// The engine's product text in TQ_ROUTER.
inline constexpr char kEngineProductText[] = "ZEL Parlanto";

// TQ_SERVER (1), defined but never exchanged.
namespace tq_server_msg {
inline constexpr uint32_t kServices = 40;
inline constexpr uint32_t kHost = 44;
inline constexpr uint32_t kApp = 48;
inline constexpr uint32_t kApi = 52;
}  // namespace tq_server_msg

// TQ_SET (3), TQ_SET_REPLY (53), TQ_QUERY (4), TQ_QUERY_REPLY (54).
namespace tq_item_msg {
inline constexpr uint32_t kItem = 40;   // i16 item code
inline constexpr uint32_t kValue = 44;  // i32 (not in TQ_QUERY)
}  // namespace tq_item_msg

// TQ_SET_BINARY (178) and its reply (179); TQ_QUERY_BINARY (180, item
// only) and its reply (181).
namespace tq_binary_msg {
inline constexpr uint32_t kItem = 40;    // i16 binary item code
inline constexpr uint32_t kLength = 42;  // i16 byte count, 0..32767
inline constexpr uint32_t kValue = 44;   // offset of the value bytes
}  // namespace tq_binary_msg

// TQ_SET_DEFAULT (51), TQ_QUERY_DEFAULT (52), TQ_QUERY_DEFAULT_REPLY (104).
namespace tq_default_msg {
inline constexpr uint32_t kItem = 40;       // i32 item code, below
inline constexpr uint32_t kItemValue = 44;  // offset of the value (not in 52)
inline constexpr int32_t kUserItem = 0;
inline constexpr int32_t kEnrollmentItem = 1;
inline constexpr int32_t kTaskItem = 2;
}  // namespace tq_default_msg

// TQ_ROUTER: built with the plain header (rc 0, no language, synch 1); host
// "SPCHMCOM" and product are texts.
int spch_client_reply(int connection, char code, const char* product, uint32_t handle);
int spch_set_reply(int connection, int16_t rc, int16_t item, int32_t value, int16_t synch);
int spch_query_reply(int connection, int16_t rc, int16_t item, int32_t value, int16_t synch);
// The value bytes are copied unchanged to offset 116; the data area is
// exactly length bytes. A negative length sends none; null bytes send zeros.
int spch_set_binary_reply(int connection, int16_t rc, int16_t item, int16_t length,
                          const void* value, int16_t synch);
int spch_query_binary_reply(int connection, int16_t rc, int16_t item, int16_t length,
                            const void* value, int16_t synch);
int spch_set_default_reply(int connection, int16_t rc, int16_t synch);
// The value is a name (copied unchanged).
int spch_query_default_reply(int connection, int16_t rc, int32_t item, const char* value,
                             int16_t synch);

// Hands a received message to the dispatcher through *out and traces it as
// incoming when the API trace is on. 0, or -11.
int spch_recv_api_msg(int connection, _SPCH_MSG** out, _SPCH_MSG* received);
