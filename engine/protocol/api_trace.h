#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class _SPCH_MSG;
struct _SPCH_CONN_INFO;

// The API message trace. Callers test the engine log's API category first,
// so a disabled trace costs one test per message.

inline constexpr int kTraceSent = 0;
inline constexpr int kTraceReceived = 1;

// One trace line for a message the engine sends (kTraceSent) or receives
// (kTraceReceived), at the level the API bits of the connection's trace
// word give. Reads the wire bytes only, through the checked resolvers; a
// malformed received message traces its unreadable fields as "(invalid)".
void log_api_message(const _SPCH_CONN_INFO* entry, const _SPCH_MSG* msg, int direction);
// The short line of a bare reply, written only while the connection's reply
// trace level is not 0.
void log_all_reply(const _SPCH_CONN_INFO* entry, int rc, int32_t type, int16_t synch);
// A failed reply write, written only while the connection's reply trace
// level is not 0.
void log_socket_send_error(const _SPCH_CONN_INFO* entry, int code, int error_number);

// The text log_api_message writes for msg at connection trace level `level`
// (1 to 3), its newline included; empty when that level writes nothing
// (level 0, or a high-volume type below level 3). Password fields show a
// fixed mask. Shared with the client half's trace.
std::string spch_api_trace_line(const _SPCH_MSG* msg, int direction, int level);
// The trace level (0 to 3) that the API bits of a log level word select.
int spch_api_trace_level(uint32_t level_word);

// A diagnostic dump of a whole message to stream: its bytes in hex, then as
// characters ('.' for what does not print), 24 to a line with the address of
// each line's first byte. Reads no further than the declared length or the
// block, whichever ends first. Nothing for a null stream or message.
void write_hex_dump_of_message_to_file(FILE* stream, const _SPCH_MSG* msg);
