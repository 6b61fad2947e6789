#pragma once

#include <string>

#include "protocol/conn_table.h"
#include "protocol/message.h"
#include "tqapi_client.h"

// The client half of the message library below the calls of
// tqapi_client.h. The engine never calls any of this.

inline constexpr char kClientApiVersion[] = "10.0";
// Waits of the attach answer and of the engine letting go after a detach.
inline constexpr int kClientAttachSeconds = 30;
inline constexpr int kClientDetachSeconds = 10;
inline constexpr int kClientSendBufferBytes = 16384;
// How many synchronous replies a connection keeps (the current one
// included); read at attach.
inline constexpr char kSavedMessagesVariable[] = "TQ_NUM_SAVED_MESSAGES";

// Directions of the client trace.
inline constexpr int kClientTraceReceived = 0;
inline constexpr int kClientTraceSent = 1;

// The run directory as the engine names it: its canonical absolute path
// (the engine publishes and compares that), or text as given when it does
// not resolve.
std::string ResolvedRunDirectory(const char* text);

// Sends TQ_CLIENT (plain header, synch 1) on the connection of index and
// waits up to 30 seconds for the answer; check_synch_reply's results.
int spch_client(int index, int services, const char* host, const char* application,
                const char* api_version, const char* spch_run, _SPCH_MSG** reply);

// Writes a synchronous request (synch 1) with the entry's socket and sync
// mutexes (spch_put_msg mode -1) and traces it; the sync mutex stays held
// after a write until check_synch_reply. The put result.
int spch_put_sync(_SPCH_CONN_INFO* entry, SpchMsgPtr* msg);

// Waits for the reply of the request just written. A non-zero put result
// comes back as it is. Otherwise the wait lasts seconds, or the user
// time-out when that is -1 or longer; the sync mutex is released. 0 with
// *reply the connection's newest reply; -2 with *reply null when none came
// in time or the connection dropped first. Replies that come late for an
// earlier request that timed out are skipped.
int check_synch_reply(int put_result, _SPCH_CONN_INFO* entry, _SPCH_MSG** reply, int seconds);

// The reply semaphore of a client-side entry (its reply lock, condition and
// state). Create: 0, or -18 when the entry has no client mutexes. Clear
// signals: 0, or -1 when the lock fails. Wait: 0 once signalled, -2 after
// seconds (-1: no limit), -1 on another failure.
int spch_sync_sem_create(_SPCH_CONN_INFO* entry);
int spch_sync_sem_uncreate(_SPCH_CONN_INFO* entry);
int spch_sync_sem_clear(_SPCH_CONN_INFO* entry);
int spch_sync_sem_wait(_SPCH_CONN_INFO* entry, int seconds);

// The entry's async socket pair (a local stream pair, non-blocking): the
// select thread writes a record naming each queued message, the
// application reads it. 0, or -1.
int spch_create_async_socket(_SPCH_CONN_INFO* entry);

// Starts the select thread unless it runs: 0, -15 (no control connection),
// -25 (no thread). Callers hold the open lock (client_registry.h).
int TqInitSelect(tq_connection* connection);
// Stops it, waiting up to 10 seconds for it to let go. Always 0.
int TqTermSelect();
// Whether the select thread runs.
bool spch_select_running();
// Tells the select thread that a connection was added or is going, so that
// it rebuilds what it watches.
void spch_select_notify(bool added);

// The client trace line of msg, written at API level 3 under TqLogLock:
// "TQAPI: " and the engine trace of the same message seen from the other
// end (password fields masked). Audio levels and internal types are not
// written.
void spch_log_tqapi_message(const _SPCH_CONN_INFO* entry, const _SPCH_MSG* msg, int direction);
// The line spch_log_tqapi_message writes, its newline included; empty for
// a type that is not written. For tests and the trace fuzz target.
std::string spch_tqapi_trace_line(const _SPCH_MSG* msg, int direction);

// Passes one line to the entry's trace callback (TqDefaultLogger when it
// has none).
void spch_client_report(const _SPCH_CONN_INFO* entry, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The user time-out of spch_set_user_timeout.
int spch_user_timeout();
