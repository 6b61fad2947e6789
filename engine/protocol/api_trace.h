#pragma once

#include <cstdint>

class _SPCH_MSG;
struct _SPCH_CONN_INFO;

// The API message trace. Callers test the engine log's API category first,
// so a disabled trace costs one test per message.

inline constexpr int kTraceSent = 0;
inline constexpr int kTraceReceived = 1;

// One trace line for a message the engine sends (kTraceSent) or receives
// (kTraceReceived). Reads the wire bytes only; never changes the message.
void log_api_message(const _SPCH_CONN_INFO* entry, const _SPCH_MSG* msg, int direction);
// The short line of a bare reply, written only while the connection's reply
// trace level is not 0.
void log_all_reply(const _SPCH_CONN_INFO* entry, int rc, int32_t type, int16_t synch);
// A failed reply write, written only while the connection's reply trace
// level is not 0.
void log_socket_send_error(const _SPCH_CONN_INFO* entry, int code, int error_number);
