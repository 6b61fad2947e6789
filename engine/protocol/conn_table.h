#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include "protocol/message.h"
#include "protocol/output_queue.h"

// The process-wide table of 64 TQAPI connections. A connection is named by
// its index 0..63; an index is valid while its slot holds an entry. The
// engine's loop-back mailbox and every attached client each take one slot.
// The table belongs to the engine's thread; on the client side the entry's
// mutexes are the only guard.

inline constexpr int kSpchMaxConnections = 64;
inline constexpr int kSpchNoSocket = -1;
inline constexpr int kSpchHostBufferSize = 257;

struct _SPCH_CONN_INFO {
  _SPCH_CONN_INFO();
  ~_SPCH_CONN_INFO();
  _SPCH_CONN_INFO(const _SPCH_CONN_INFO&) = delete;
  _SPCH_CONN_INFO& operator=(const _SPCH_CONN_INFO&) = delete;

  // The message read last; the engine replaces (and so frees) it with the
  // next one.
  SpchMsgPtr received_msg;
  // Client side: a second held message, the queue of asynchronous messages
  // and the saved synchronous replies. Links live here, never in a message.
  SpchMsgPtr second_msg;
  std::deque<SpchMsgPtr> message_queue;
  std::deque<SpchMsgPtr> saved_replies;
  int saved_reply_limit = 0;

  // The client's code page; 850 maps the strings copied as texts.
  int codepage = 0;
  int reserved = 0;
  std::string name;
  // 0 on the engine side; on the client side the attach answer's handle.
  uint32_t handle = 0;
  // 1 for an entry made by the client half of the library.
  int client_side = 0;

  int async_read_socket = kSpchNoSocket;
  int async_write_socket = kSpchNoSocket;
  // The connecting end: a client's socket to the engine, or the loop-back
  // end that internal messages are written to.
  int connecting_socket = kSpchNoSocket;
  // The accepted end: a client's socket as the engine accepted it, or the
  // loop-back end the engine reads. Replies go here. Never closed by the
  // table; its owner closes it.
  int accepted_socket = kSpchNoSocket;
  // Engine side: reply bytes the accepted socket has not taken yet, why
  // sending to it stopped (0 while it works; see reply_frame.h), and the
  // bytes it has taken in all. They go with the entry.
  OutputQueue output;
  int send_failed = 0;
  uint64_t bytes_sent = 0;

  int application_id = 0;
  int window_system_enable = 0;
  int connection_id = 0;
  int navigator_flag = 0;
  int reply_trace_level = 0;
  FILE* reply_trace_stream = nullptr;
  int api_trace_level = 0;
  FILE* api_trace_stream = nullptr;

  // Client side only (made by spch_init_connect): the engine's host and
  // application names, kSpchHostBufferSize bytes each.
  std::unique_ptr<char[]> host;
  std::unique_ptr<char[]> application;

  // Type of the last reply or notification sent, folded.
  int last_type = 0;
  int terminating = 0;
  int client_context = 0;
  int client_option = 0;

  // Client side synchronisation; see the mutex wrappers in protocol/spch_mutex.h.
  pthread_mutex_t reply_lock;
  pthread_cond_t reply_condition;
  int reply_state = -1;
  pthread_mutex_t sync_mutex;
  pthread_mutex_t queue_mutex;
  pthread_mutex_t socket_mutex;
  bool client_mutexes_made = false;
  bool socket_mutex_made = false;

  void (*trace_callback)(const char* text) = nullptr;
};

// Set-up of the library; runs on first use of the table. Idempotent.
void spchapi_init();

// A new named entry; its index, -10 when all slots are used, -12 when
// memory is exhausted, -26 when its mutexes cannot be made.
int spch_init_connect(const char* name);
// An entry for a client accepted on the listening connection listen_index;
// its index, or -11 (listening index not valid), -10, -12, -26.
int spch_create_client(int listen_index);
// Closes an entry and frees its slot: frees its messages, closes its
// asynchronous sockets and, on the engine side, its connecting socket. On a
// client-side entry whose connecting socket is open, a TQ_CLIENT_DETACH is
// sent first. 0, or -11.
int spch_term_connect(int index, int notify);
// Frees an entry without touching its sockets. 0, or -11.
int spch_remove_client(int index);
// The entry, or null for an index outside 0..63 or a free slot.
_SPCH_CONN_INFO* get_tconn_ptr(int index);
// The index of an entry in the table, or -11.
int spch_entry_index(const _SPCH_CONN_INFO* entry);

// Connection handles: an opaque nonzero id naming one entry's lifetime (its
// index plus a generation that changes whenever the slot is reused). The
// handle of an invalid index is 0.
uint32_t spch_connection_handle(int index);
// The index a handle names, or -11 when the handle is 0, malformed or stale.
int spch_handle_index(uint32_t handle);

// Accessors: 0, or -11 for an invalid index. Query forms write their result.
int spch_set_application(int index, int application_id);
// Writes 0 for an invalid index.
int spch_query_application(int index, int* application_id);
int spch_set_connection_id(int index, int connection_id);
int spch_query_connection_id(int index, int* connection_id);
int spch_set_navigator_flag(int index, int flag);
int spch_navigator_flag(int index, int* flag);
int spch_set_WindowSystemEnable(int index, int enable);
// Writes 0 first.
int spch_query_WindowSystemEnable(int index, int* enable);
// A nonzero level with a null stream stores level 0 and gives -11.
int spch_set_api_logging(int index, int level, FILE* stream);
// The reply trace level (0 for every engine entry); writes 0 first.
int spch_query_api_logging(int index, int* level);
// Stores the code page and sets the engine code page to it (1252 for 850 on
// a client-side entry).
int spch_set_codepage(int index, int codepage);
int spch_query_codepage(int index, int* codepage);
// The asynchronous read socket; writes 0 for an invalid index.
int spch_query_comm_handle(int index, int* socket);
// Copies the engine's application name (at most size - 1 characters and a
// NUL); nothing for a null buffer or a size below 1; "" for an entry
// without the name.
int spch_query_server_application(int index, char* buffer, int size);
// Always 3.
int spch_query_comm();

// "SPCHMCOM" cut to size - 1 characters, for a buffer and size above 0.
void get_this_hostname(char* buffer, int size);
// Turns backslashes into slashes in place, never splitting a double-byte
// character of the engine code page. Returns path.
char* chdirsep(char* path);
