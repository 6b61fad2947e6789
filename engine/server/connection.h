#pragma once

#include <cstddef>

#include "foundation/morvind.h"

class Session;

// The server's object for one attached client: the session the client's
// initialisation bound it to, the session that was current before the
// client's request was taken up, and the request id of the client's
// current work. Lives from attach to detach in the connection pool.
class Connection : public Morvind {
 public:
  static constexpr std::size_t kRequestIdSize = 64;

  Connection() = default;
  // The bound session stays in the session pool until it ends.
  ~Connection() override = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Session* getSessionState() const { return session_; }
  // Binds session (not owned); returns the previously bound one.
  Session* setSessionState(Session* session);
  // Saves the current session, then makes the bound one current (none when
  // nothing is bound).
  void setActive();
  // Makes the session saved by setActive current again.
  void restore();
  // Binds session and makes it current, saving the current one for restore
  // (a request that moves the client to another language's session).
  void switchSession(Session* session);

  // A session that ended: neither bound nor saved any more.
  // Its client's holds are brought in step by the caller
  // (Forget_Session_Users).
  void forgetSession(const Session* session) {
    if (session_ == session) session_ = nullptr;
    if (saved_session_ == session) saved_session_ = nullptr;
  }

  const char* getRequestId() const { return request_id_; }
  // Copies text (at most 63 bytes). A null text, or one that does not fit,
  // leaves the request id unchanged; false for the latter.
  bool setRequestId(const char* text);

 private:
  Session* session_ = nullptr;
  Session* saved_session_ = nullptr;
  char request_id_[kRequestIdSize] = {};
};
