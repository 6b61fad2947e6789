#pragma once

#include <string>

class Connection;
class Session;
struct WsiClientRecord;

// A request that moves a client's connection to the pooled session of
// (task, user, enrollment): the session becomes the connection's and the
// current one, the ones before are remembered. Unless the request commits
// the switch, leaving its scope rolls it back: the sessions before become
// the connection's and the current one again and, for a session it made
// itself that is still undefined (no task), the pool forgets it, so that
// failed requests do not grow the pool for the life of the process.
class SessionSwitch {
 public:
  // A joining request names the running session as preferred: when it has
  // these ids it is taken, whatever older session of the same ids the pool
  // holds first.
  SessionSwitch(WsiClientRecord* client, const char* task, const char* user, const char* enrollid,
                Session* preferred = nullptr);
  ~SessionSwitch();
  SessionSwitch(const SessionSwitch&) = delete;
  SessionSwitch& operator=(const SessionSwitch&) = delete;

  Session* session() const { return session_; }
  // The request took a session that the pool did not hold before.
  bool made() const { return made_; }
  bool committed() const { return committed_; }

  // The request succeeded: the switch stays.
  // The client takes part in the session from now on.
  void Commit();
  // From now on a roll-back also forgets the session, defined or not, with
  // the front end an audio opening left in it. For a session that no one
  // else uses.
  void DiscardOnRollBack() { discard_ = true; }

 private:
  WsiClientRecord* client_;
  Connection* connection_;
  Session* bound_before_;
  Session* current_before_;
  Session* session_;
  bool made_;
  bool committed_ = false;
  bool discard_ = false;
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
