/*
 * Binds a connection to a session and makes that session current, keeping the previous one in a
 * single slot for restore.
 */
#include "server/connection.h"

#include <cstring>

#include "server/clients.h"
#include "server/session.h"

Session* Connection::setSessionState(Session* session) {
  Session* prev = session_;
  session_ = session;
  Connection_Rebound(this);
  return prev;
}

void Connection::setActive() {
  saved_session_ = sessionState();
  ::setSessionState(session_);
}

// The binding made by switchSession stays; only the current session goes back.
void Connection::restore() { ::setSessionState(saved_session_); }

void Connection::switchSession(Session* session) {
  saved_session_ = sessionState();
  session_ = session;
  Connection_Rebound(this);
  ::setSessionState(session);
}

bool Connection::setRequestId(const char* text) {
  if (!text) return true;
  std::size_t n = std::strlen(text);
  // Text that leaves no room for the terminator is refused, keeping the old id.
  if (n >= sizeof request_id_) return false;
  std::memcpy(request_id_, text, n + 1);
  return true;
}
