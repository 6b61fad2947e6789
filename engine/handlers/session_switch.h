#pragma once

#include <string>

class Connection;
class Session;
struct WsiClientRecord;

// A request that moves a client's connection to the pooled session of
// (task, user, enrollment): the session becomes the connection's and the
// current one, the ones before are remembered. A request that gives the
// session up puts them back and, for a session it made itself, makes the
// pool forget it, so that failed requests do not grow the pool for the life
// of the process.
class SessionSwitch {
 public:
  // A joining request names the running session as preferred: when it has
  // these ids it is taken, whatever older session of the same ids the pool
  // holds first.
  SessionSwitch(WsiClientRecord* client, const char* task, const char* user, const char* enrollid,
                Session* preferred = nullptr);
  SessionSwitch(const SessionSwitch&) = delete;
  SessionSwitch& operator=(const SessionSwitch&) = delete;

  Session* session() const { return session_; }
  // The request took a session that the pool did not hold before.
  bool made() const { return made_; }

  // Makes the sessions before the switch the connection's and the current
  // one again; a session this request made and that is still undefined (no
  // task) is forgotten.
  void GiveUp();
  // Makes the sessions before the switch current again and forgets the
  // session, defined or not, with the front end an audio opening left in
  // it. For a session that no one else uses.
  void Discard();

 private:
  void Back();

  Connection* connection_;
  Session* bound_before_;
  Session* current_before_;
  Session* session_;
  bool made_;
};

// A session is defined once an initialisation gave it a task.
bool Session_Defined(const Session* session);

// Ids that become directory names: 0 when user, enrollment and task are
// valid names for the user data store, else 90, 91 or 93 after the
// warning a missing user, enrollment or task gets.
int Check_Session_Ids(const char* routine, const std::string& user, const std::string& enrollid,
                      const std::string& task);

// The first client of a new session: the recognizer is initialised, no
// decoding or word is pending, and the client keeps the session's path.
void Begin_Session_Use(WsiClientRecord& client, const Session& session);
