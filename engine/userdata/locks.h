#pragma once

#include <cstdint>
#include <string>

// Locks between engine processes on a users root (one engine runs on a root
// at a time, userdata/users_root_lock.h, but lock files outlive a killed
// one): empty files in a user directory, created exclusively so that the
// file system decides a race.
//   <directory>/lockuser  the user is in use by one recognizer session
//   <directory>/locksess  one engine is changing the user's data
// Every lock file made is recorded in this engine's lock log (see
// userdata/lock_log.h) so that DeleteLocks can remove it at the next start.
//
// A lock is identified by its file's modification time (nanoseconds
// included) and inode; the lock log keeps the whole seconds and the low 32
// bits of the inode. The callers keep the user lock's LockTime as
// process-wide state and pass it back in.
//
// A lock file is removed only when it is still the one its remover means:
// it is renamed aside (which takes exactly one file, whatever other engines
// do meanwhile), looked at, and put back when it turns out to be another's.
//
// Single-threaded: a flag for a temporary user lock taken by LockSession
// and the identities of the session locks this process holds are
// process-wide.

struct LockTime {
  int32_t seconds = 0;  // modification time in whole seconds
  int64_t nanoseconds = 0;
  uint64_t inode = 0;
  uint64_t device = 0;
  bool operator==(const LockTime&) const = default;
};

// Why a lock could not be taken. held: a lock file stood in the way (the
// user, or with an override its data, is in use). Otherwise error is the
// errno of the step that failed on path (a missing or unwritable user
// directory, say), which no waiting will mend.
struct LockFailure {
  bool held = false;
  int error = 0;
  std::string path;
};

// Takes the user lock of directory and sets *time to it. 0; 1 when
// override is 0 and the lock cannot be made (normally: already locked);
// with override, a held lock is replaced (under the session lock), and -1
// when that or the session lock fails. On failure *why (when given) says
// which.
int LockUserid(const char* directory, LockTime* time, int override_lock,
               LockFailure* why = nullptr);

// Releases the user lock when it still carries time: 0, or -1 when it
// cannot be deleted. A missing lock or one with another time is left: 0.
int UnlockUserid(const char* directory, const LockTime& time);

// 0 when the user lock carries time (it is still the caller's), 1 when it
// carries another (taken over), -1 when there is none.
int QueryUseridLock(const char* directory, const LockTime& time);

// A session lock is held by the engine that made it for as long as that
// engine has it open: the file is flocked before it appears under its name,
// and the flock goes when the process dies. A session lock file that nobody
// holds so (a killed engine's, or one made by hand) stands in nobody's way:
// LockSession removes it and takes the lock.
//
// Takes the session lock. With check, the caller must still hold the user
// lock of *time; otherwise -1, or with allow_temporary a temporary user
// lock is taken (*time set; LockUserid's result when that fails) for
// UnlockSession to release. The user lock is looked at again once the
// session lock is made (an override needs the session lock): when it has
// changed, the session lock is removed again and the result is -1. 0, or
// -1 when the session lock cannot be made.
int LockSession(const char* directory, int check, LockTime* time, int allow_temporary);

// Releases the session lock this process made (and a temporary user lock of
// time). 0; -1 when there is no session lock, it is not this process's or
// it cannot be deleted (nothing else is done then); UnlockUserid's result
// when the temporary user lock cannot be released.
int UnlockSession(const char* directory, const LockTime& time);

// At start-up: removes every lock file named in the lock log that still
// carries the recorded time and inode, then deletes the log. Only files
// named "lockuser" or "locksess" are ever removed. 0 (also without a log),
// 62 when the log cannot be opened, -1 when it cannot be deleted.
int DeleteLocks();

// True when the session lock of directory exists and a live process holds
// it (or that cannot be told).
bool SessionLockHeld(const char* directory);
// Removes the session lock of directory when no live process holds it;
// true when one was removed. A held lock, or none, is left alone.
bool RemoveStaleSessionLock(const char* directory);

// Removes the user lock of directory, whoever made it: only for an engine
// that holds the users root (userdata/users_root_lock.h), which proves that
// no other engine, and so no holder of a user lock, lives on it. true when
// one was removed; links and other kinds of file under the name stay.
bool RemoveOrphanUserLock(const char* directory);

// Test seam: when set, called with a step and the lock file's path between
// the check of a lock file and the change that relies on it: "create"
// before the session lock is made, "remove" before a lock file is removed.
using LockStepHook = void (*)(const char* step, const char* path);
// Installs hook (null: none); returns the previous one.
LockStepHook SetLockStepHook(LockStepHook hook);
