/*
 * Holds the process's list of open client connections, the two locks around it and a guard for an
 * entry's queue mutex. The list owns its connections and lends out plain pointers, found by index,
 * entry or serial. The list functions take no lock themselves, so callers must hold the select
 * lock.
 */
#include "protocol/client_registry.h"

#include <algorithm>

#include "protocol/spch_mutex.h"

namespace {

// Never destroyed: the select thread may outlive static destruction.
struct Registry {
  std::mutex open_lock;
  std::mutex select_lock;
  std::deque<std::unique_ptr<ClientConnection>> list;
  uint64_t next_serial = 1;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

std::mutex& client_open_lock() { return registry().open_lock; }
std::mutex& client_select_lock() { return registry().select_lock; }
std::deque<std::unique_ptr<ClientConnection>>& client_list() { return registry().list; }

ClientConnection* client_add(int index, _SPCH_CONN_INFO* entry) {
  Registry& r = registry();
  // Each connection is allocated on its own, so pointers to it stay valid while others are added
  // or removed.
  r.list.push_back(std::make_unique<ClientConnection>(r.next_serial++, index, entry));
  return r.list.back().get();
}

std::unique_ptr<ClientConnection> client_remove(int index) {
  auto& list = registry().list;
  auto it =
      std::find_if(list.begin(), list.end(), [&](const auto& c) { return c->index == index; });
  if (it == list.end()) return nullptr;
  // Moved out before the erase, so the caller decides when the connection is destroyed.
  std::unique_ptr<ClientConnection> c = std::move(*it);
  list.erase(it);
  return c;
}

ClientConnection* client_find(int index) {
  for (auto& c : registry().list)
    if (c->index == index) return c.get();
  return nullptr;
}

ClientConnection* client_find_entry(const _SPCH_CONN_INFO* entry) {
  for (auto& c : registry().list)
    if (c->entry == entry) return c.get();
  return nullptr;
}

ClientConnection* client_find_serial(uint64_t serial) {
  for (auto& c : registry().list)
    if (c->serial == serial) return c.get();
  return nullptr;
}

int client_count() { return static_cast<int>(registry().list.size()); }

// A failed wait is remembered, so that the destructor does not release a mutex it never got.
QueueLock::QueueLock(_SPCH_CONN_INFO* entry)
    : entry_(entry), held_(spch_mutex_wait(&entry->queue_mutex) == 0) {}

QueueLock::~QueueLock() {
  if (held_) spch_mutex_clear(&entry_->queue_mutex);
}
