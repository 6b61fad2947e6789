#include "userdata/locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "foundation/logfile.h"
#include "foundation/morvind.h"
#include "foundation/stored_file.h"
#include "userdata/lock_log.h"
#include "userdata/result_codes.h"

using namespace userdata;

namespace {

constexpr const char* kUserLock = "lockuser";
constexpr const char* kSessionLock = "locksess";
constexpr int kLockMode = 0644;

// 1 while LockSession holds a temporary user lock for UnlockSession.
int temp_flag = 0;
// A session lock this process made and still holds: its identity, and the
// open file whose flock tells other engines that a live one holds it.
struct HeldSessionLock {
  LockTime time;
  int fd = -1;
};
std::vector<HeldSessionLock>& HeldSessionLocks() {
  static std::vector<HeldSessionLock> held;
  return held;
}

LockStepHook g_step_hook = nullptr;

void Step(const char* step, const std::string& path) {
  if (g_step_hook) g_step_hook(step, path.c_str());
}

std::string LockPath(const char* directory, const char* name) {
  return std::string(directory) + "/" + name;
}

LockTime FromStat(const struct stat& st) {
  LockTime t;
  t.seconds = static_cast<int32_t>(st.st_mtim.tv_sec);
  t.nanoseconds = st.st_mtim.tv_nsec;
  t.inode = st.st_ino;
  t.device = st.st_dev;
  return t;
}

uint32_t LoggedInode(const LockTime& t) { return RecordedInode(t.inode); }

// A name beside path that no other process picks.
std::string AsideName(const std::string& path) {
  std::random_device rd;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%ld.%08x~", static_cast<long>(::getpid()),
                static_cast<unsigned>(rd()));
  return path + suffix;
}

// How RemoveLockFile ended.
enum class Removal { kRemoved, kNotOurs, kMissing, kFailed };

struct RemovalResult {
  Removal removal = Removal::kFailed;
  enum class Failed { kNothing, kStat, kChmod /* not fatal */, kUnlink };
  Failed failed = Failed::kNothing;
  int err = 0;
  LockTime removed;  // the identity of the removed file
};

// Removes the lock file at path when ours(st) accepts its lstat. It is
// renamed aside first, so that what is judged is exactly what goes; a file
// that proves to be another's is put back (unless yet another lock has
// been made meanwhile, which supersedes it).
template <class Ours>
RemovalResult RemoveLockFile(const std::string& path, bool make_writable, Ours ours) {
  RemovalResult r;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    r.err = errno;
    r.removal = r.err == ENOENT ? Removal::kMissing : Removal::kFailed;
    r.failed = RemovalResult::Failed::kStat;
    return r;
  }
  if (!ours(st)) {
    r.removal = Removal::kNotOurs;
    return r;
  }
  Step("remove", path);

  const std::string aside = AsideName(path);
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    r.err = errno;
    r.removal = r.err == ENOENT ? Removal::kMissing : Removal::kFailed;
    r.failed = RemovalResult::Failed::kUnlink;
    return r;
  }
  if (::lstat(aside.c_str(), &st) != 0 || !ours(st)) {
    if (::link(aside.c_str(), path.c_str()) != 0 && errno != EEXIST)
      (void)::rename(aside.c_str(), path.c_str());
    (void)::unlink(aside.c_str());
    r.removal = Removal::kNotOurs;
    return r;
  }
  r.removed = FromStat(st);
  if (make_writable && ::chmod(aside.c_str(), kLockMode) != 0) {
    r.failed = RemovalResult::Failed::kChmod;
    r.err = errno;
  }
  if (::unlink(aside.c_str()) != 0) {
    r.err = errno;
    r.failed = RemovalResult::Failed::kUnlink;
    (void)::rename(aside.c_str(), path.c_str());
    r.removal = Removal::kFailed;
    return r;
  }
  r.removal = Removal::kRemoved;
  return r;
}

int GetLockData(const std::string& path, LockTime* time) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    KEL_TRACE(Logfile::ENG, 2, "    GetLockData: stat failed, fn=%s, rc=%d, errno=%d.\n",
              path.c_str(), -1, errno);
    return -1;
  }
  *time = FromStat(st);
  return 0;
}

// Creates path exclusively; the descriptor or -1 (errno kept).
int CreateLock(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kLockMode);
}

// Makes the session lock at path already flocked, so that no other engine
// ever sees it unheld: a flocked file beside it is linked into its place
// (link, like an exclusive create, fails on an existing file). The open
// descriptor, or -1 with *err set.
int CreateHeldLock(const std::string& path, int* err) {
  const std::string beside = AsideName(path);
  const int fd = open(beside.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kLockMode);
  if (fd < 0) {
    *err = errno;
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || link(beside.c_str(), path.c_str()) != 0) {
    *err = errno;
    close(fd);
    (void)unlink(beside.c_str());
    return -1;
  }
  (void)unlink(beside.c_str());
  return fd;
}

// Who holds the session lock file fd is open on: nobody (a killed
// engine's, or one made by hand), a live process, or it cannot be told
// (then it counts as held). With exclusive the caller keeps the file's
// flock when nobody held it; a mere look takes a shared one.
enum class Holder { kNone, kLive, kUnknown };
Holder HolderOf(int fd, bool exclusive) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Holder::kUnknown;
  if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return Holder::kNone;
  return errno == EWOULDBLOCK ? Holder::kLive : Holder::kUnknown;
}

int OpenLockFile(const std::string& path) {
  // raw open: a probe of a lock another engine may hold; a non-regular one
  // is judged by its caller (unknown holder), not refused with a trace.
  return open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// Removes the session lock at path when no live process holds it. Its
// flock is kept meanwhile, so another engine looking at the same file sees
// it held; the file is renamed aside and removed only when it is still the
// one judged. True when no lock file is left there.
bool ClearStaleLockFile(const std::string& path) {
  const int fd = OpenLockFile(path);
  if (fd < 0) return errno == ENOENT;
  bool gone = false;
  struct stat judged;
  if (HolderOf(fd, true) == Holder::kNone && fstat(fd, &judged) == 0) {
    RemovalResult r = RemoveLockFile(path, true, [&judged](const struct stat& st) {
      return st.st_ino == judged.st_ino && st.st_dev == judged.st_dev;
    });
    gone = r.removal == Removal::kRemoved || r.removal == Removal::kMissing;
    if (r.removal == Removal::kRemoved)
      KEL_TRACE(Logfile::ENG, 1, "    LockSession: removed a stale lock, fn=%s.\n", path.c_str());
  }
  close(fd);
  return gone;
}

// Identity of the lock just made, taken from the open file itself.
bool CloseLock(int fd, LockTime* time) {
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok) *time = FromStat(st);
  close(fd);
  return ok;
}

// A lock made in place of another may get its inode back within one clock
// tick; its time is then moved on so that the former owner sees the change.
void MakeDistinct(int fd, const LockTime& replaced) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !(FromStat(st) == replaced)) return;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = st.st_mtim;
  if (++times[1].tv_nsec >= 1000000000) {
    times[1].tv_nsec = 0;
    ++times[1].tv_sec;
  }
  (void)futimens(fd, times);
}

// Notes why a lock was not taken: err from the step that failed on path.
void NoteFailure(LockFailure* why, int err, const std::string& path) {
  if (why == nullptr) return;
  why->held = err == EEXIST;
  why->error = err;
  why->path = path;
}

int TakeSessionLock(const char* directory, int check, LockTime* time, int allow_temporary,
                    LockFailure* why);

const char* TimeText(int32_t seconds) {
  static char text[64];
  time_t t = seconds;
  struct tm local;
  if (localtime_r(&t, &local) == nullptr ||
      std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &local) == 0)
    std::snprintf(text, sizeof text, "%d", seconds);
  return text;
}

}  // namespace

int LockUserid(const char* directory, LockTime* time, int override_lock, LockFailure* why) {
  Morvind::Sequence(Trace, 3, "LockUserid");
  if (directory == nullptr || time == nullptr) {
    NoteFailure(why, EINVAL, "");
    return -1;
  }
  const std::string path = LockPath(directory, kUserLock);

  if (override_lock) {
    int rc = TakeSessionLock(directory, 0, time, 0, why);
    if (rc != 0) {
      KEL_TRACE(Logfile::ENG, 1, "    LockUserid: LockSession() failed, rc = %d.\n", rc);
      return -1;
    }
  }

  int fd = CreateLock(path);
  if (fd < 0) {
    int err = errno;
    KEL_TRACE(Logfile::ENG, 1, "    LockUserid: open failed, fn=%s, rc=%d, errno=%d.\n",
              path.c_str(), fd, err);
    NoteFailure(why, err, path);
    if (!override_lock) {
      KEL_TRACE(Logfile::ENG, 1, "    LockUserid: %s already locked.\n", path.c_str());
      return 1;
    }
    if (err != EEXIST) {
      UnlockSession(directory, *time);
      return -1;
    }
    KEL_TRACE(Logfile::ENG, 1, "    LockUserid: overriding lock...\n");
    LockTime replaced;
    bool known = GetLockData(path, &replaced) == 0;
    (void)chmod(path.c_str(), kLockMode);
    if (unlink(path.c_str()) != 0) {
      const int unlink_err = errno;
      KEL_TRACE(Logfile::ENG, 1, "    LockUserid: unlink failed, fn=%s, rc=%d, errno=%d.\n",
                path.c_str(), -1, unlink_err);
      // Moved by another engine meanwhile: the user is still in use.
      NoteFailure(why, unlink_err == ENOENT ? EEXIST : unlink_err, path);
      UnlockSession(directory, *time);
      return -1;
    }
    fd = CreateLock(path);
    if (fd < 0) {
      const int create_err = errno;
      KEL_TRACE(Logfile::ENG, 1, "    LockUserid: override failed, fn=%s, rc=%d, errno=%d.\n",
                path.c_str(), fd, create_err);
      NoteFailure(why, create_err, path);
      UnlockSession(directory, *time);
      return -1;
    }
    KEL_TRACE(Logfile::ENG, 1, "    LockUserid: override succeeded.\n");
    if (known) MakeDistinct(fd, replaced);
  }

  LockTime made;
  if (!CloseLock(fd, &made)) {
    KEL_TRACE(Logfile::ENG, 2,
              "    LockUserid: Unable to get lock data to update lock log, fn=%s.\n", path.c_str());
  } else {
    *time = made;
    if (AddLock(path.c_str(), made.seconds, LoggedInode(made)) != kOk)
      KEL_TRACE(Logfile::ENG, 1, "    LockUserid: Failed to add record to lock log, fn=%s.\n",
                path.c_str());
  }

  if (override_lock) UnlockSession(directory, *time);
  KEL_TRACE(Logfile::ENG, 2, "    LockUserid: succeeded, fn=%s, time=%s.\n", path.c_str(),
            TimeText(time->seconds));
  return 0;
}

int UnlockUserid(const char* directory, const LockTime& time) {
  Morvind::Sequence(Trace, 3, "UnlockUserid");
  if (directory == nullptr) return 0;
  const std::string path = LockPath(directory, kUserLock);
  LockTime current;
  if (GetLockData(path, &current) != 0 || !(current == time)) return 0;

  RemovalResult r =
      RemoveLockFile(path, true, [&time](const struct stat& st) { return FromStat(st) == time; });
  if (r.failed == RemovalResult::Failed::kChmod)
    KEL_TRACE(Logfile::ENG, 1, "    UnlockUserid: chmod failed, fn=%s, rc=%d, errno=%d.\n",
              path.c_str(), -1, r.err);
  if (r.removal == Removal::kFailed) {
    KEL_TRACE(Logfile::ENG, 1, "    UnlockUserid: unlink failed, fn=%s, rc=%d, errno=%d.\n",
              path.c_str(), -1, r.err);
    return -1;
  }
  // Taken over between the look and the removal: it stays.
  if (r.removal != Removal::kRemoved) return 0;
  if (RemoveLock(path.c_str(), current.seconds, LoggedInode(current)) != kOk)
    KEL_TRACE(Logfile::ENG, 1, "    UnlockUserid: Failed to remove record from lock log, fn=%s.\n",
              path.c_str());
  KEL_TRACE(Logfile::ENG, 2, "    UnlockUserid: succeeded, fn=%s, time=%s.\n", path.c_str(),
            TimeText(current.seconds));
  return 0;
}

int QueryUseridLock(const char* directory, const LockTime& time) {
  Morvind::Sequence(Trace, 3, "QueryUseridLock");
  if (directory == nullptr) return -1;
  LockTime current;
  if (GetLockData(LockPath(directory, kUserLock), &current) != 0) return -1;
  return current == time ? 0 : 1;
}

namespace {

int TakeSessionLock(const char* directory, int check, LockTime* time, int allow_temporary,
                    LockFailure* why) {
  Morvind::Sequence(Trace, 3, "LockSession");
  if (directory == nullptr || time == nullptr) {
    NoteFailure(why, EINVAL, "");
    return -1;
  }
  const std::string path = LockPath(directory, kSessionLock);
  bool took_temporary = false;

  if (check) {
    const std::string user_lock = LockPath(directory, kUserLock);
    LockTime current;
    int rc = GetLockData(user_lock, &current);
    if (rc != 0)
      KEL_TRACE(Logfile::ENG, 2, "    QueryUseridLock: GetLockData failed, fn=%s, rc=%d.\n",
                user_lock.c_str(), rc);
    if (rc != 0 || !(current == *time)) {
      if (!allow_temporary) {
        KEL_TRACE(Logfile::ENG, 1, "    LockSession: session lock failed, lost userid lock.\n");
        return -1;
      }
      rc = LockUserid(directory, time, 0, why);
      if (rc != 0) {
        KEL_TRACE(Logfile::ENG, 1, "    LockSession: request for temp user lock in %s failed.\n",
                  directory);
        return rc;
      }
      temp_flag = 1;
      took_temporary = true;
    }
  }

  Step("create", path);
  int err = 0;
  int fd = CreateHeldLock(path, &err);
  // One that no live engine holds is in nobody's way.
  if (fd < 0 && err == EEXIST && ClearStaleLockFile(path)) fd = CreateHeldLock(path, &err);
  if (fd < 0) {
    KEL_TRACE(Logfile::ENG, 1, "    LockSession: open failed, fn=%s, rc=%d, errno=%d.\n",
              path.c_str(), fd, err);
    NoteFailure(why, err, path);
    if (!took_temporary) return -1;
    int rc = UnlockUserid(directory, *time);
    temp_flag = 0;
    if (rc != 0) {
      KEL_TRACE(Logfile::ENG, 1, "    UnlockSession: request for temp unlock user in %sfailed.\n",
                directory);
      return rc;
    }
    return -1;
  }

  LockTime made;
  struct stat made_st;
  const bool known = fstat(fd, &made_st) == 0;
  if (known) made = FromStat(made_st);
  if (check) {
    // An override replaces the user lock only while it holds the session
    // lock, so with ours made the user lock can no longer change under us:
    // what it says now is final.
    LockTime current;
    if (GetLockData(LockPath(directory, kUserLock), &current) != 0 || !(current == *time)) {
      KEL_TRACE(Logfile::ENG, 1, "    LockSession: session lock failed, lost userid lock.\n");
      if (known)
        (void)RemoveLockFile(path, true,
                             [&made](const struct stat& st) { return FromStat(st) == made; });
      else
        (void)::unlink(path.c_str());
      close(fd);
      if (took_temporary) {
        (void)UnlockUserid(directory, *time);
        temp_flag = 0;
      }
      return -1;
    }
  }
  if (known) {
    HeldSessionLocks().push_back(HeldSessionLock{made, fd});
    if (AddLock(path.c_str(), made.seconds, LoggedInode(made)) != kOk)
      KEL_TRACE(Logfile::ENG, 1, "    LockSession: Failed to add record to lock log, fn=%s.\n",
                path.c_str());
  } else {
    // Nobody could prove it its own; the flock goes with the descriptor.
    close(fd);
    KEL_TRACE(Logfile::ENG, 1, "    LockSession: Failed to add record to lock log, fn=%s.\n",
              path.c_str());
  }
  KEL_TRACE(Logfile::ENG, 2, "    LockSession: succeeded, fn=%s, time=%s.\n", path.c_str(),
            TimeText(made.seconds));
  return 0;
}

}  // namespace

int LockSession(const char* directory, int check, LockTime* time, int allow_temporary) {
  return TakeSessionLock(directory, check, time, allow_temporary, nullptr);
}

int UnlockSession(const char* directory, const LockTime& time) {
  Morvind::Sequence(Trace, 3, "UnlockSession");
  if (directory == nullptr) return -1;
  const std::string path = LockPath(directory, kSessionLock);

  LockTime current;
  if (GetLockData(path, &current) != 0) {
    KEL_TRACE(Logfile::ENG, 2, "    UnlockSession: Unable to get lock data, fn=%s.\n",
              path.c_str());
    return -1;
  }
  std::vector<HeldSessionLock>& held = HeldSessionLocks();
  auto mine = held.begin();
  while (mine != held.end() && !(mine->time == current)) ++mine;
  if (mine == held.end()) {
    KEL_TRACE(Logfile::ENG, 1, "    UnlockSession: not our lock, fn=%s.\n", path.c_str());
    return -1;
  }

  const LockTime ours = mine->time;
  RemovalResult r =
      RemoveLockFile(path, true, [&ours](const struct stat& st) { return FromStat(st) == ours; });
  if (r.failed == RemovalResult::Failed::kChmod)
    KEL_TRACE(Logfile::ENG, 1, "    UnlockSession: chmod failed, fn=%s, rc=%d, errno=%d.\n",
              path.c_str(), -1, r.err);
  if (r.removal != Removal::kRemoved) {
    if (r.removal == Removal::kFailed)
      KEL_TRACE(Logfile::ENG, 1, "    UnlockSession: unlink failed, fn=%s, rc=%d, errno=%d.\n",
                path.c_str(), -1, r.err);
    else
      KEL_TRACE(Logfile::ENG, 1, "    UnlockSession: not our lock, fn=%s.\n", path.c_str());
    return -1;
  }
  close(mine->fd);
  held.erase(mine);

  if (temp_flag == 1) {
    int rc = UnlockUserid(directory, time);
    temp_flag = 0;
    if (rc != 0) {
      KEL_TRACE(Logfile::ENG, 1, "    UnlockSession: request for temp unlock user in %s failed.\n",
                directory);
      return rc;
    }
  }
  if (RemoveLock(path.c_str(), current.seconds, LoggedInode(current)) != kOk)
    KEL_TRACE(Logfile::ENG, 1, "    UnlockSession: Failed to remove record from lock log, fn=%s.\n",
              path.c_str());
  KEL_TRACE(Logfile::ENG, 2, "    UnlockSession: succeeded, fn=%s, time=%s.\n", path.c_str(),
            TimeText(current.seconds));
  return 0;
}

int DeleteLocks() {
  Morvind::Sequence(Trace, 3, "DeleteLocks");
  (void)SweepLockLogTemporaries();
  const std::string log = LockLogPath();
  std::FILE* f = OpenStoredStream(log.c_str(), StoredLinks::kRefuse);
  if (f == nullptr) {
    if (errno == ENOENT) return 0;
    KEL_TRACE(Logfile::ENG, 1, "    DeleteLocks: fopen read failed, fn=%s.\n", log.c_str());
    return kFileOpenError;
  }

  uint8_t raw[kLockRecordSize];
  for (;;) {
    std::size_t got = std::fread(raw, 1, sizeof raw, f);
    if (got == 0 && std::feof(f)) break;
    if (got != sizeof raw) {
      KEL_TRACE(Logfile::ENG, 1, "    DeleteLocks: fread failed, fn=%s.\n", log.c_str());
      break;
    }
    LockRecord r;
    if (!LoadLockRecord(raw, &r)) continue;
    // Only lock files: a damaged log must not name anything else.
    std::size_t slash = r.path.rfind('/');
    std::string base = slash == std::string::npos ? r.path : r.path.substr(slash + 1);
    if (base != kUserLock && base != kSessionLock) continue;

    // A lock this engine left behind carries the recorded time and inode;
    // one made since by another engine differs in one of them.
    RemovalResult gone = RemoveLockFile(r.path, false, [&r](const struct stat& st) {
      return S_ISREG(st.st_mode) && static_cast<int32_t>(st.st_mtim.tv_sec) == r.time &&
             RecordedInode(st.st_ino) == r.inode;
    });
    if (gone.removal != Removal::kFailed) continue;
    if (gone.failed == RemovalResult::Failed::kStat)
      KEL_TRACE(Logfile::ENG, 1, "    DeleteLocks: stat failed, fn=%s, rc=%d, errno=%d.\n",
                r.path.c_str(), -1, gone.err);
    else
      KEL_TRACE(Logfile::ENG, 1, "    DeleteLocks: unlink failed, fn=%s, rc=%d, errno=%d.\n",
                r.path.c_str(), -1, gone.err);
    break;
  }
  std::fclose(f);
  if (unlink(log.c_str()) != 0) {
    KEL_TRACE(Logfile::ENG, 1, "    DeleteLocks: unlink failed, fn=%s, rc=%d, errno=%d.\n",
              log.c_str(), -1, errno);
    return -1;
  }
  return 0;
}

bool SessionLockHeld(const char* directory) {
  if (directory == nullptr) return false;
  const int fd = OpenLockFile(LockPath(directory, kSessionLock));
  if (fd < 0) return errno != ENOENT;
  const bool held = HolderOf(fd, false) != Holder::kNone;
  close(fd);
  return held;
}

bool RemoveStaleSessionLock(const char* directory) {
  if (directory == nullptr) return false;
  const std::string path = LockPath(directory, kSessionLock);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  return ClearStaleLockFile(path);
}

bool RemoveOrphanUserLock(const char* directory) {
  if (directory == nullptr) return false;
  const std::string path = LockPath(directory, kUserLock);
  // A link or anything but a lock file under the name is not ours to judge.
  const RemovalResult r =
      RemoveLockFile(path, true, [](const struct stat& st) { return S_ISREG(st.st_mode); });
  if (r.removal != Removal::kRemoved) return false;
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", "Orphaned user lock removed:", path.c_str());
  return true;
}

LockStepHook SetLockStepHook(LockStepHook hook) {
  LockStepHook old = g_step_hook;
  g_step_hook = hook;
  return old;
}
