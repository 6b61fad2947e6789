#include "handlers/user_in_use.h"

#include <cstring>

#include "handlers/handler_frame.h"
#include "server/clients.h"
#include "server/connection.h"
#include "server/session.h"
#include "userdata/locks.h"
#include "userdata/userid.h"

namespace {

bool Same(const char* held, const char* wanted) {
  return held != nullptr && std::strcmp(held, wanted) == 0;
}

// A recognizer or enrollment client runs a session of the user (on that
// enrollment, when one is named): its own bound session or one it started,
// joined or loaded.
bool SpeechSessionOf(const WsiClientRecord& r, const char* user, const char* enrollment) {
  if (!Takes_Part(r)) return false;
  auto of = [&](const Session* s) {
    return s != nullptr && Same(s->getUserId(), user) &&
           (enrollment == nullptr || Same(s->getEnrollId(), enrollment));
  };
  if (of(Bound_Session(&r))) return true;
  for (const Session* s : r.sessions_used)
    if (of(s)) return true;
  return false;
}

// enrollment null: any of the user's sessions, a database session among
// them (its client reads and changes the user's files too). An enrollment
// is used by the recognizer and enrollment sessions that run on it only.
bool LiveSessionOf(const char* user, const char* enrollment = nullptr) {
  for (const WsiClientRecord& r : wsi_clients.records) {
    if (!r.in_use) continue;
    if (enrollment == nullptr && r.open_session == kSessionDatabase) {
      const Session* bound = Bound_Session(&r);
      if (std::strcmp(r.database_user, user) == 0 ||
          (bound != nullptr && Same(bound->getUserId(), user)))
        return true;
    }
    if (SpeechSessionOf(r, user, enrollment)) return true;
  }
  return false;
}

}  // namespace

bool User_In_Use(const char* user) {
  if (!user || !*user) return false;
  if (LiveSessionOf(user)) return true;
  Userid users;
  const char* directory = nullptr;
  if (users.Map_To_Directory(user, &directory) != 0 || !directory) return false;
  if (QueryUseridLock(directory, LockTime{}) != -1) return true;
  return SessionLockHeld(directory);
}

bool Enrollment_In_Use(const char* user, const char* enrollment) {
  return user && *user && enrollment && *enrollment && LiveSessionOf(user, enrollment);
}
