/*
 * Owns the sessions and connections of the process in two growable lists. Sessions are searched
 * from the oldest entry on, so creation order decides which of several matches wins. Lookups by
 * ids add a new session when none matches, while those by language or index only search.
 * Connections are kept in no fixed order, which lets a removal fill its gap with the last entry.
 */
#include "server/session_pool.h"

#include <cstring>

#include "server/clients.h"
#include "server/connection.h"
#include "server/session.h"
#include "server/utterance_in_flight.h"

// Globals of one file are destroyed in reverse order of definition, so the connections go first,
// while the pooled sessions still exist.
SessionPile sessionPile;
ConnectionPile connectionPile;

namespace {

// Null equals only null: a null id and an empty one are different keys here, whereas
// getDatabaseSession treats them alike.
bool SameText(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}

}  // namespace

SessionPile::~SessionPile() {
  for (int32_t i = 0; i < sessions_.size(); ++i) delete sessions_[i];
  sessions_.clear();
  setSessionState(nullptr);
}

Session* SessionPile::getSession(const char* task, const char* user, const char* enrollid) {
  for (int32_t i = 0; i < sessions_.size(); ++i) {
    Session* s = sessions_[i];
    if (s && SameText(s->getTaskId(), task) && SameText(s->getUserId(), user) &&
        SameText(s->getEnrollId(), enrollid))
      return s;
  }
  Session* s = new Session();
  sessions_.append(s);
  return s;
}

Session* SessionPile::getDatabaseSession() {
  auto unset = [](const char* id) { return id == nullptr || id[0] == '\0'; };
  for (int32_t i = 0; i < sessions_.size(); ++i) {
    Session* s = sessions_[i];
    if (s && unset(s->getTaskId()) && unset(s->getUserId()) && unset(s->getEnrollId())) return s;
  }
  Session* s = new Session();
  sessions_.append(s);
  return s;
}

Session* SessionPile::findSession(const char* language) const {
  Session* empty = nullptr;
  for (int32_t i = 0; i < sessions_.size(); ++i) {
    Session* s = sessions_[i];
    const char* lang = s ? s->getLanguage() : nullptr;
    // A session with a null language is neither a match nor the fallback.
    if (!lang) continue;
    if (language && std::strcmp(lang, language) == 0) return s;
    // Only the first empty language is remembered, and the search goes on because a later exact
    // match still wins.
    if (!empty && lang[0] == '\0') empty = s;
  }
  return empty;
}

Session* SessionPile::getSession(int index) const {
  return index >= 0 && index < sessions_.size() ? sessions_[index] : nullptr;
}

void SessionPile::pileSession(Session* session) {
  if (!session) return;
  for (int32_t i = 0; i < sessions_.size(); ++i)
    if (sessions_[i] == session) return;
  sessions_.append(session);
}

bool SessionPile::forgetSession(Session* session) {
  for (int32_t i = 0; i < sessions_.size(); ++i) {
    if (sessions_[i] != session) continue;
    // Later sessions keep their order: lookups return the first match.
    sessions_.remove(i);
    // Read without counting as a reader of "current": the pool's own work.
    if (SessionContext::Current() == session) setSessionState(nullptr);
    // These calls are given the session's pointer, so they come before the delete.
    Forget_Utterances_Of(session);
    Forget_Session_Users(session);
    delete session;
    return true;
  }
  return false;
}

ConnectionPile::~ConnectionPile() {
  for (int32_t i = 0; i < connections_.size(); ++i) delete connections_[i];
  connections_.clear();
}

Connection* ConnectionPile::getConnection() {
  Connection* c = new Connection();
  connections_.append(c);
  return c;
}

int ConnectionPile::deleteConnection(Connection* connection) {
  for (int32_t i = 0; i < connections_.size(); ++i) {
    if (connections_[i] != connection) continue;
    delete connection;
    // Removing index 1 of 4 copies entry 3 into slot 1 and drops slot 3.
    int32_t last = connections_.size() - 1;
    connections_[i] = connections_[last];
    connections_.remove(last);
    return 0;
  }
  return connections_.size();
}

Connection* ConnectionPile::at(int index) const {
  return index >= 0 && index < connections_.size() ? connections_[index] : nullptr;
}
