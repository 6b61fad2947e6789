#include "handlers/user_in_use.h"

#include <cstring>

#include "server/session.h"
#include "userdata/locks.h"
#include "userdata/userid.h"

bool User_In_Use(const char* user) {
  if (!user || !*user) return false;
  Session* s = sessionState();
  if (s && s->getUserId() && std::strcmp(s->getUserId(), user) == 0) return true;
  Userid users;
  const char* directory = nullptr;
  if (users.Map_To_Directory(user, &directory) != 0 || !directory) return false;
  return QueryUseridLock(directory, LockTime{}) != -1;
}
