#pragma once

#include <cstdint>

#include "foundation/growable_array.h"

class Connection;
class Session;

// The sessions in use, in order of creation. The pool owns its sessions and
// destroys them when it goes (clearing the current session); a session
// that ends before is forgotten (forgetSession).
class SessionPile {
 public:
  static constexpr int32_t kInitialCapacity = 50;
  static constexpr int32_t kGrowthStep = 512;

  SessionPile() = default;
  ~SessionPile();
  SessionPile(const SessionPile&) = delete;
  SessionPile& operator=(const SessionPile&) = delete;

  // The first session whose task, user and enrollment ids equal the three
  // texts (bytewise); else a new, undefined session appended to the pool.
  Session* getSession(const char* task, const char* user, const char* enrollid);
  // The session database clients share: the first one no initialisation
  // defined (no task) whose user and enrollment ids are unset or empty;
  // else a new, undefined session appended to the pool.
  Session* getDatabaseSession();
  // The first session whose language is language; else the first whose
  // language is empty; else null.
  Session* findSession(const char* language) const;
  // The session at index; null outside 0 .. count - 1.
  Session* getSession(int index) const;
  // Takes ownership of session unless it is already pooled.
  void pileSession(Session* session);
  // Removes a pooled session and destroys it, so that a session made for a
  // request that was then given up does not stay for the life of the
  // process. The caller has unbound it from every connection first; when it
  // is the current session, none is current afterwards. False (nothing
  // done) for a session that is not pooled.
  bool forgetSession(Session* session);

  int32_t count() const { return sessions_.size(); }
  int32_t capacity() const { return sessions_.capacity(); }

 private:
  growable_array<Session*> sessions_{kInitialCapacity, kGrowthStep};
};

// One Connection per attached client. The pool owns its connections;
// removal moves the last entry into the gap.
class ConnectionPile {
 public:
  static constexpr int32_t kInitialCapacity = 50;
  static constexpr int32_t kGrowthStep = 512;

  ConnectionPile() = default;
  ~ConnectionPile();
  ConnectionPile(const ConnectionPile&) = delete;
  ConnectionPile& operator=(const ConnectionPile&) = delete;

  // A new connection, appended to the pool.
  Connection* getConnection();
  // Destroys a pooled connection and returns 0; for one not in the pool
  // nothing changes and the count is returned.
  int deleteConnection(Connection* connection);

  int32_t count() const { return connections_.size(); }
  int32_t capacity() const { return connections_.capacity(); }
  // The connection at index; null outside 0 .. count - 1.
  Connection* at(int index) const;

 private:
  growable_array<Connection*> connections_{kInitialCapacity, kGrowthStep};
};

// The process-wide pools.
extern SessionPile sessionPile;
extern ConnectionPile connectionPile;
