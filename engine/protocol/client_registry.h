#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "protocol/conn_table.h"
#include "protocol/message.h"

// The application's open connections (client_connections) and the state
// the select thread shares with the application threads.

// One open client connection beside its table entry.
struct ClientConnection {
  ClientConnection(uint64_t serial, int index, _SPCH_CONN_INFO* entry)
      : serial(serial), index(index), entry(entry) {}
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  const uint64_t serial;  // never reused, unlike indexes and addresses
  const int index;
  _SPCH_CONN_INFO* const entry;

  // Guarded by the entry's queue mutex: synchronous requests written and
  // not yet answered, and replies the select thread read that the waiting
  // application thread has not taken yet.
  int outstanding = 0;
  std::deque<SpchMsgPtr> arrived;

  // Set by the select thread once the engine's socket failed; it is then
  // shut down (closed only when the connection is closed).
  std::atomic<bool> broken{false};

  // Held by an application thread from writing a synchronous request until
  // its reply is taken, so that a second thread's request is neither
  // counted nor written before the first one's answer is in.
  std::mutex request_lock;
};

// Open and close serialise on this lock (the table and the select thread's
// start and stop are not safe to change from two threads at once).
std::mutex& client_open_lock();
// TqSelectLock: held while the connection list is read or changed, and by
// the select thread while it serves a connection, so a connection removed
// under it is never touched by the thread again.
std::mutex& client_select_lock();

// Under client_select_lock:
ClientConnection* client_add(int index, _SPCH_CONN_INFO* entry);
std::unique_ptr<ClientConnection> client_remove(int index);
ClientConnection* client_find(int index);
ClientConnection* client_find_entry(const _SPCH_CONN_INFO* entry);
ClientConnection* client_find_serial(uint64_t serial);
int client_count();
// Calls f for each connection in list order.
template <class F>
void client_for_each(F f);

// Takes each connection's queue mutex for one scope.
class QueueLock {
 public:
  explicit QueueLock(_SPCH_CONN_INFO* entry);
  ~QueueLock();
  QueueLock(const QueueLock&) = delete;
  QueueLock& operator=(const QueueLock&) = delete;
  bool held() const { return held_; }

 private:
  _SPCH_CONN_INFO* entry_;
  bool held_;
};

// Implementation detail of client_for_each.
std::deque<std::unique_ptr<ClientConnection>>& client_list();

template <class F>
void client_for_each(F f) {
  for (auto& c : client_list()) f(c.get());
}
