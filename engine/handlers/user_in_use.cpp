#include "handlers/user_in_use.h"

#include <cstring>

#include "handlers/handler_frame.h"
#include "server/clients.h"
#include "server/connection.h"
#include "server/session.h"
#include "userdata/locks.h"
#include "userdata/userid.h"

namespace {

// enrollment null: any of the user's sessions.
bool LiveSessionOf(const char* user, const char* enrollment = nullptr) {
  for (const WsiClientRecord& r : wsi_clients.records) {
    if (!r.in_use || r.connection == nullptr) continue;
    // A database session counts as much as a recognizer or an enrollment:
    // its client reads and changes the user's files too.
    if (r.open_session == kSessionDatabase && std::strcmp(r.database_user, user) == 0) return true;
    if (r.open_session != kSessionDatabase && r.open_session != kSessionRecognizer &&
        r.open_session != kSessionEnrollment)
      continue;
    const Session* s = r.connection->getSessionState();
    if (!s || !s->getUserId() || std::strcmp(s->getUserId(), user) != 0) continue;
    if (enrollment == nullptr ||
        (s->getEnrollId() && std::strcmp(s->getEnrollId(), enrollment) == 0))
      return true;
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
