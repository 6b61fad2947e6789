#include "userdata/locks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "fixtures/held_lock.h"
#include "fixtures/user_tree.h"
#include "foundation/morvind.h"
#include "userdata/lock_log.h"
#include "userdata/userdata_test_util.h"

namespace {

using userdata_test::Exists;

using fixtures::ReadFile;
using fixtures::WriteFile;

// The lock log record as it must lie on disk: the low 32 bits of the lock
// file's inode, its time, its path.
std::string Record(const std::string& path, int32_t time, uint64_t inode) {
  std::string r(264, '\0');
  uint32_t u = static_cast<uint32_t>(time);
  uint32_t i32 = static_cast<uint32_t>(inode);
  for (int i = 0; i < 4; ++i) {
    r[i] = static_cast<char>((i32 >> (8 * i)) & 0xff);
    r[4 + i] = static_cast<char>((u >> (8 * i)) & 0xff);
  }
  r.replace(8, path.size(), path);
  return r;
}

mode_t CurrentUmask() {
  mode_t m = umask(0);
  umask(m);
  return m;
}

struct stat Stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

void SetMtime(const std::string& path, time_t sec, long nsec) {
  struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Puts a new file (a new inode) in place of path.
void Recreate(const std::string& path) {
  ASSERT_TRUE(WriteFile(path + ".new", ""));
  ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
}

class LocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tree_.AddUser("ann", "Ann", ""));
    dir_ = tree_.user_dir("ann");
    user_lock_ = dir_ + "/lockuser";
    session_lock_ = dir_ + "/locksess";
    log_ = tree_.run_dir() + "/locklog";
  }

  Morvind holder_;
  fixtures::UserTree tree_;
  std::string dir_, user_lock_, session_lock_, log_;
};

TEST_F(LocksTest, LockLogRecordsFollowTheLocksByteForByte) {
  LockTime t;
  ASSERT_EQ(LockUserid(dir_.c_str(), &t, 0), 0);
  const int32_t user_time = static_cast<int32_t>(Stat(user_lock_).st_mtim.tv_sec);
  EXPECT_EQ(t.seconds, user_time);
  EXPECT_EQ(t.inode, Stat(user_lock_).st_ino);
  EXPECT_EQ(Stat(user_lock_).st_size, 0);
  EXPECT_EQ(Stat(user_lock_).st_mode & 0777, 0644u & ~CurrentUmask());
  const uint64_t user_inode = Stat(user_lock_).st_ino;
  EXPECT_EQ(ReadFile(log_), Record(user_lock_, user_time, user_inode));
  EXPECT_EQ(QueryUseridLock(dir_.c_str(), t), 0);

  ASSERT_EQ(LockSession(dir_.c_str(), 1, &t, 0), 0);
  const int32_t session_time = static_cast<int32_t>(Stat(session_lock_).st_mtim.tv_sec);
  EXPECT_EQ(ReadFile(log_), Record(user_lock_, user_time, user_inode) +
                                Record(session_lock_, session_time, Stat(session_lock_).st_ino));

  ASSERT_EQ(UnlockSession(dir_.c_str(), t), 0);
  EXPECT_FALSE(Exists(session_lock_));
  EXPECT_EQ(ReadFile(log_), Record(user_lock_, user_time, user_inode));

  ASSERT_EQ(UnlockUserid(dir_.c_str(), t), 0);
  EXPECT_FALSE(Exists(user_lock_));
  EXPECT_TRUE(Exists(log_));
  EXPECT_EQ(ReadFile(log_), "");
  EXPECT_EQ(QueryUseridLock(dir_.c_str(), t), -1);
}

TEST_F(LocksTest, RecordCodecRoundTripsAndRefusesLongPaths) {
  uint8_t raw[userdata::kLockRecordSize];
  userdata::LockRecord in{-2, 0x89abcdefu, "/u/ann/lockuser"};
  ASSERT_TRUE(userdata::StoreLockRecord(in, raw));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), sizeof raw),
            Record(in.path, -2, 0x89abcdefu));
  userdata::LockRecord out;
  ASSERT_TRUE(userdata::LoadLockRecord(raw, &out));
  EXPECT_EQ(out.time, -2);
  EXPECT_EQ(out.inode, 0x89abcdefu);
  EXPECT_EQ(out.path, in.path);
  EXPECT_EQ(userdata::RecordedInode(0x123456789abcdef0ull), 0x9abcdef0u);
  EXPECT_TRUE(userdata::StoreLockRecord({1, 0, std::string(255, 'p')}, raw));
  EXPECT_FALSE(userdata::StoreLockRecord({1, 0, std::string(256, 'p')}, raw));
  std::memset(raw, 'x', sizeof raw);
  EXPECT_FALSE(userdata::LoadLockRecord(raw, &out));
}

TEST_F(LocksTest, LockedUserWithoutOverrideGives1AndChangesNothing) {
  LockTime mine;
  ASSERT_EQ(LockUserid(dir_.c_str(), &mine, 0), 0);
  const std::string log = ReadFile(log_);
  LockTime other;
  other.seconds = 12345;
  const LockTime before = other;
  EXPECT_EQ(LockUserid(dir_.c_str(), &other, 0), 1);
  EXPECT_EQ(other, before);
  EXPECT_EQ(QueryUseridLock(dir_.c_str(), mine), 0);
  EXPECT_EQ(ReadFile(log_), log);
}

TEST_F(LocksTest, OverrideTakesTheLockAwayFromItsOwner) {
  LockTime first;
  ASSERT_EQ(LockUserid(dir_.c_str(), &first, 0), 0);
  LockTime second;
  ASSERT_EQ(LockUserid(dir_.c_str(), &second, 1), 0);
  EXPECT_FALSE(second == first);
  EXPECT_FALSE(Exists(session_lock_));  // the override's session lock is released

  EXPECT_EQ(QueryUseridLock(dir_.c_str(), first), 1);
  EXPECT_EQ(UnlockUserid(dir_.c_str(), first), 0);
  ASSERT_TRUE(Exists(user_lock_));
  EXPECT_EQ(QueryUseridLock(dir_.c_str(), second), 0);
  EXPECT_EQ(LockSession(dir_.c_str(), 1, &first, 0), -1);
  EXPECT_FALSE(Exists(session_lock_));

  // Both user locks are in the log; the session lock's record is gone.
  const std::string log = ReadFile(log_);
  ASSERT_EQ(log.size(), 2 * userdata::kLockRecordSize);
  EXPECT_EQ(log.substr(0, 264), Record(user_lock_, first.seconds, first.inode));
  EXPECT_EQ(log.substr(264), Record(user_lock_, second.seconds, second.inode));
}

TEST_F(LocksTest, UnlockWithAnotherTimeOrWithoutLockChangesNothing) {
  LockTime none;
  EXPECT_EQ(UnlockUserid(dir_.c_str(), none), 0);
  LockTime mine;
  ASSERT_EQ(LockUserid(dir_.c_str(), &mine, 0), 0);
  LockTime wrong = mine;
  wrong.seconds -= 1;
  EXPECT_EQ(UnlockUserid(dir_.c_str(), wrong), 0);
  EXPECT_TRUE(Exists(user_lock_));
  EXPECT_EQ(ReadFile(log_), Record(user_lock_, mine.seconds, mine.inode));
}

TEST_F(LocksTest, LockIdentityIsMoreThanWholeSeconds) {
  LockTime mine;
  ASSERT_EQ(LockUserid(dir_.c_str(), &mine, 0), 0);

  // Same file, same second, other nanoseconds.
  SetMtime(user_lock_, mine.seconds, (mine.nanoseconds + 1) % 1000000000);
  EXPECT_EQ(QueryUseridLock(dir_.c_str(), mine), 1);
  SetMtime(user_lock_, mine.seconds, mine.nanoseconds);
  EXPECT_EQ(QueryUseridLock(dir_.c_str(), mine), 0);

  // Another engine's file with exactly our time: a new inode.
  Recreate(user_lock_);
  SetMtime(user_lock_, mine.seconds, mine.nanoseconds);
  EXPECT_EQ(QueryUseridLock(dir_.c_str(), mine), 1);
  EXPECT_EQ(UnlockUserid(dir_.c_str(), mine), 0);
  EXPECT_TRUE(Exists(user_lock_));
}

TEST_F(LocksTest, SecondSessionLockFails) {
  LockTime t;
  ASSERT_EQ(LockUserid(dir_.c_str(), &t, 0), 0);
  ASSERT_EQ(LockSession(dir_.c_str(), 1, &t, 0), 0);
  EXPECT_EQ(LockSession(dir_.c_str(), 1, &t, 0), -1);
  EXPECT_EQ(LockSession(dir_.c_str(), 0, &t, 0), -1);
  EXPECT_TRUE(Exists(session_lock_));
  EXPECT_EQ(UnlockSession(dir_.c_str(), t), 0);
  EXPECT_FALSE(Exists(session_lock_));
  EXPECT_TRUE(Exists(user_lock_));  // no temporary lock was taken
  EXPECT_EQ(UnlockSession(dir_.c_str(), t), -1);
}

TEST_F(LocksTest, UnlockSessionRemovesOnlyOurOwnLock) {
  LockTime t;
  ASSERT_EQ(LockUserid(dir_.c_str(), &t, 0), 0);
  // Made by another engine.
  ASSERT_TRUE(WriteFile(session_lock_, ""));
  EXPECT_EQ(UnlockSession(dir_.c_str(), t), -1);
  EXPECT_TRUE(Exists(session_lock_));
  ASSERT_EQ(unlink(session_lock_.c_str()), 0);

  // Ours, then replaced by another engine's with the same time.
  ASSERT_EQ(LockSession(dir_.c_str(), 1, &t, 0), 0);
  const struct stat ours = Stat(session_lock_);
  Recreate(session_lock_);
  SetMtime(session_lock_, ours.st_mtim.tv_sec, ours.st_mtim.tv_nsec);
  EXPECT_EQ(UnlockSession(dir_.c_str(), t), -1);
  EXPECT_TRUE(Exists(session_lock_));
}

TEST_F(LocksTest, SessionLockCanTakeATemporaryUserLock) {
  LockTime t;
  ASSERT_EQ(LockSession(dir_.c_str(), 1, &t, 1), 0);
  ASSERT_TRUE(Exists(user_lock_));
  ASSERT_TRUE(Exists(session_lock_));
  EXPECT_EQ(QueryUseridLock(dir_.c_str(), t), 0);
  EXPECT_EQ(UnlockSession(dir_.c_str(), t), 0);
  EXPECT_FALSE(Exists(user_lock_));
  EXPECT_FALSE(Exists(session_lock_));
  EXPECT_EQ(ReadFile(log_), "");

  // Another engine holds the user: the temporary lock's result comes back.
  LockTime theirs;
  ASSERT_EQ(LockUserid(dir_.c_str(), &theirs, 0), 0);
  LockTime stale;
  EXPECT_EQ(LockSession(dir_.c_str(), 1, &stale, 1), 1);
  EXPECT_EQ(LockSession(dir_.c_str(), 1, &stale, 0), -1);
  EXPECT_FALSE(Exists(session_lock_));
}

TEST_F(LocksTest, DeleteLocksRemovesOnlyUnchangedLockFiles) {
  const time_t when = 1600000000;
  ASSERT_TRUE(tree_.AddUser("bob", "Bob", ""));
  const std::string stale = user_lock_;                             // ours, unchanged
  const std::string retaken = tree_.user_dir("bob") + "/lockuser";  // taken since
  const std::string gone = tree_.user_dir("bob") + "/locksess";     // already removed
  const std::string other = dir_ + "/ann.uid";                      // not a lock file
  ASSERT_TRUE(WriteFile(stale, ""));
  SetMtime(stale, when, 0);
  ASSERT_TRUE(WriteFile(retaken, ""));
  SetMtime(retaken, when + 7, 0);
  SetMtime(other, when, 0);
  std::string garbage(264, 'x');

  ASSERT_TRUE(WriteFile(log_, Record(gone, when, 1) + garbage +
                                  Record(other, when, Stat(other).st_ino) +
                                  Record(retaken, when, Stat(retaken).st_ino) +
                                  Record(stale, when, Stat(stale).st_ino) + "partial"));
  EXPECT_EQ(DeleteLocks(), 0);
  EXPECT_FALSE(Exists(stale));
  EXPECT_TRUE(Exists(retaken));
  EXPECT_TRUE(Exists(other));
  EXPECT_FALSE(Exists(log_));

  EXPECT_EQ(DeleteLocks(), 0);  // no log at all
}

TEST_F(LocksTest, LocksTakenAndLeftBehindAreRemovedAtTheNextStart) {
  LockTime t;
  ASSERT_EQ(LockUserid(dir_.c_str(), &t, 0), 0);
  ASSERT_EQ(LockSession(dir_.c_str(), 1, &t, 0), 0);
  // The engine dies here; its next start cleans up.
  EXPECT_EQ(DeleteLocks(), 0);
  EXPECT_FALSE(Exists(user_lock_));
  EXPECT_FALSE(Exists(session_lock_));
  EXPECT_FALSE(Exists(log_));
}

TEST_F(LocksTest, TwoProcessesRaceForAUserLockAndExactlyOneWins) {
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  pid_t children[2];
  for (pid_t& child : children) {
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(start[1]);
      char c;
      (void)read(start[0], &c, 1);  // returns when the parent closes its end
      LockTime t;
      int rc = LockUserid(dir_.c_str(), &t, 0);
      _exit(rc == 0 ? 0 : rc == 1 ? 1 : 2);
    }
  }
  close(start[0]);
  close(start[1]);  // both start now
  int results[3] = {0, 0, 0};
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ++results[WEXITSTATUS(status)];
  }
  EXPECT_EQ(results[0], 1);
  EXPECT_EQ(results[1], 1);
  EXPECT_EQ(results[2], 0);
  EXPECT_TRUE(Exists(user_lock_));
  EXPECT_EQ(ReadFile(log_),
            Record(user_lock_, static_cast<int32_t>(Stat(user_lock_).st_mtim.tv_sec),
                   Stat(user_lock_).st_ino));
}

TEST_F(LocksTest, DeleteLocksLeavesALockAnotherEngineMadeInTheSameSecond) {
  LockTime mine;
  ASSERT_EQ(LockUserid(dir_.c_str(), &mine, 0), 0);
  ASSERT_EQ(UnlockUserid(dir_.c_str(), mine), 0);
  ASSERT_EQ(LockUserid(dir_.c_str(), &mine, 0), 0);
  // This engine dies; another one frees the user and locks it again within
  // the same second, down to the nanosecond.
  Recreate(user_lock_);
  SetMtime(user_lock_, mine.seconds, mine.nanoseconds);
  const struct stat theirs = Stat(user_lock_);
  ASSERT_NE(theirs.st_ino, mine.inode);

  EXPECT_EQ(DeleteLocks(), 0);
  ASSERT_TRUE(Exists(user_lock_));
  EXPECT_EQ(Stat(user_lock_).st_ino, theirs.st_ino);
  EXPECT_FALSE(Exists(log_));
}

TEST_F(LocksTest, AFailedLogRewriteKeepsTheOldLog) {
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_EQ(userdata::AddLock((dir_ + "/" + name).c_str(), 7, 9), 0);
  }
  const std::string before = ReadFile(log_);
  ASSERT_EQ(before.size(), 3 * userdata::kLockRecordSize);
  // A file size limit makes the rewrite of the two remaining records fail
  // part way; done in a child so that the limit stays there.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {300, 300};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(100);
    _exit(userdata::RemoveLock((dir_ + "/b").c_str(), 7, 9));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 63);
  EXPECT_EQ(ReadFile(log_), before);

  // Without the limit the record goes and nothing is left beside the log.
  ASSERT_EQ(userdata::RemoveLock((dir_ + "/b").c_str(), 7, 9), 0);
  EXPECT_EQ(ReadFile(log_), Record(dir_ + "/a", 7, 9) + Record(dir_ + "/c", 7, 9));
  EXPECT_EQ(userdata::RemoveLock((dir_ + "/c").c_str(), 7, 8), 0);  // another inode: kept
  EXPECT_EQ(ReadFile(log_).size(), 2 * userdata::kLockRecordSize);
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(tree_.run_dir())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

// Another engine at work between the check of a lock file and the change
// that relies on it: at the armed step it puts a new file in place of the
// target.
struct Race {
  std::string step;
  std::string target;
  bool done = false;
};
Race g_race;

void RaceHook(const char* step, const char*) {
  if (!g_race.done && g_race.step == step) {
    g_race.done = true;
    Recreate(g_race.target);
  }
}

class LockRaceTest : public LocksTest {
 protected:
  void Arm(const char* step, const std::string& target) {
    g_race = Race{step, target, false};
    SetLockStepHook(&RaceHook);
  }
  void TearDown() override { SetLockStepHook(nullptr); }
};

TEST_F(LockRaceTest, SessionLockIsBackedOutWhenTheUserLockIsOverriddenBeforeItIsMade) {
  LockTime t;
  ASSERT_EQ(LockUserid(dir_.c_str(), &t, 0), 0);
  const std::string log = ReadFile(log_);
  Arm("create", user_lock_);
  EXPECT_EQ(LockSession(dir_.c_str(), 1, &t, 0), -1);
  EXPECT_TRUE(g_race.done);
  EXPECT_FALSE(Exists(session_lock_));
  EXPECT_EQ(ReadFile(log_), log);
  EXPECT_EQ(QueryUseridLock(dir_.c_str(), t), 1);
}

TEST_F(LockRaceTest, TemporaryUserLockOverriddenBeforeTheSessionLockIsBackedOut) {
  LockTime t;
  Arm("create", user_lock_);
  EXPECT_EQ(LockSession(dir_.c_str(), 1, &t, 1), -1);
  EXPECT_FALSE(Exists(session_lock_));
  EXPECT_TRUE(Exists(user_lock_));  // the overriding engine's
  EXPECT_EQ(QueryUseridLock(dir_.c_str(), t), 1);
  // No temporary lock is left for UnlockSession to release.
  LockTime mine;
  ASSERT_EQ(unlink(user_lock_.c_str()), 0);
  ASSERT_EQ(LockUserid(dir_.c_str(), &mine, 0), 0);
  ASSERT_EQ(LockSession(dir_.c_str(), 1, &mine, 0), 0);
  ASSERT_EQ(UnlockSession(dir_.c_str(), mine), 0);
  EXPECT_TRUE(Exists(user_lock_));
}

TEST_F(LockRaceTest, LockFilesReplacedJustBeforeTheirRemovalStay) {
  LockTime t;
  ASSERT_EQ(LockUserid(dir_.c_str(), &t, 0), 0);
  ASSERT_EQ(LockSession(dir_.c_str(), 1, &t, 0), 0);
  const std::string log = ReadFile(log_);

  Arm("remove", session_lock_);
  EXPECT_EQ(UnlockSession(dir_.c_str(), t), -1);
  EXPECT_TRUE(g_race.done);
  EXPECT_TRUE(Exists(session_lock_));
  ASSERT_EQ(unlink(session_lock_.c_str()), 0);

  Arm("remove", user_lock_);
  EXPECT_EQ(UnlockUserid(dir_.c_str(), t), 0);
  EXPECT_TRUE(g_race.done);
  ASSERT_TRUE(Exists(user_lock_));
  EXPECT_EQ(QueryUseridLock(dir_.c_str(), t), 1);
  EXPECT_EQ(ReadFile(log_), log);

  // At the next start, the same for a lock file named in the log.
  const ino_t theirs = Stat(user_lock_).st_ino;
  ASSERT_TRUE(WriteFile(
      log_, Record(user_lock_, static_cast<int32_t>(Stat(user_lock_).st_mtim.tv_sec), theirs)));
  Arm("remove", user_lock_);
  EXPECT_EQ(DeleteLocks(), 0);
  EXPECT_TRUE(g_race.done);
  ASSERT_TRUE(Exists(user_lock_));
  EXPECT_NE(Stat(user_lock_).st_ino, theirs);
  EXPECT_FALSE(Exists(log_));
}

// A caller tells a user in use from a directory where no lock can be made:
// only the first is worth waiting for.
TEST_F(LocksTest, AFailedUserLockSaysWhetherItWasHeldOrWhy) {
  LockTime theirs;
  ASSERT_TRUE(tree_.AddUser("bea", "Bea", ""));
  const std::string held_dir = tree_.user_dir("bea");
  ASSERT_EQ(LockUserid(held_dir.c_str(), &theirs, 0), 0);
  const std::string missing_dir = tree_.user_dir("nobody");
  const std::string file_dir = dir_ + "/ann.uid";  // a file, not a directory
  struct Case {
    const char* what;
    std::string directory;
    int override_lock;
    int rc;
    bool held;
    int error;
    std::string path;
  };
  const Case cases[] = {
      {"held by another", held_dir, 0, 1, true, EEXIST, held_dir + "/lockuser"},
      {"no such directory", missing_dir, 0, 1, false, ENOENT, missing_dir + "/lockuser"},
      {"no directory at all", file_dir, 0, 1, false, ENOTDIR, file_dir + "/lockuser"},
      {"no such directory, overriding", missing_dir, 1, -1, false, ENOENT,
       missing_dir + "/locksess"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LockTime t;
    LockFailure why;
    EXPECT_EQ(LockUserid(c.directory.c_str(), &t, c.override_lock, &why), c.rc);
    EXPECT_EQ(why.held, c.held);
    EXPECT_EQ(why.error, c.error);
    EXPECT_EQ(why.path, c.path);
  }
  // Another engine changing the user's data holds an override off.
  fixtures::HeldLockFile changing(held_dir + "/locksess");
  ASSERT_TRUE(changing.held());
  LockTime t;
  LockFailure why;
  EXPECT_EQ(LockUserid(held_dir.c_str(), &t, 1, &why), -1);
  EXPECT_TRUE(why.held);
  EXPECT_EQ(why.path, held_dir + "/locksess");
  EXPECT_EQ(QueryUseridLock(held_dir.c_str(), theirs), 0) << "their lock stays";
}

// A session lock is another engine's only while a live process holds it:
// one left by a killed engine, or made by hand, is taken over; a held one
// refuses, and stays.
TEST_F(LocksTest, ASessionLockNobodyHoldsIsTakenOver) {
  LockTime t;
  ASSERT_EQ(LockUserid(dir_.c_str(), &t, 0), 0);
  {
    fixtures::HeldLockFile live(session_lock_);
    ASSERT_TRUE(live.held());
    const ino_t theirs = Stat(session_lock_).st_ino;
    EXPECT_TRUE(SessionLockHeld(dir_.c_str()));
    EXPECT_EQ(LockSession(dir_.c_str(), 1, &t, 0), -1);
    EXPECT_FALSE(RemoveStaleSessionLock(dir_.c_str()));
    EXPECT_EQ(Stat(session_lock_).st_ino, theirs) << "a live engine's lock stays";
  }
  // Its holder died: the file is left, and nobody holds it.
  ASSERT_TRUE(Exists(session_lock_));
  EXPECT_FALSE(SessionLockHeld(dir_.c_str()));
  ASSERT_EQ(LockSession(dir_.c_str(), 1, &t, 0), 0);
  EXPECT_TRUE(SessionLockHeld(dir_.c_str())) << "ours now";
  EXPECT_FALSE(RemoveStaleSessionLock(dir_.c_str()));
  EXPECT_EQ(UnlockSession(dir_.c_str(), t), 0);
  EXPECT_FALSE(Exists(session_lock_));
  EXPECT_FALSE(SessionLockHeld(dir_.c_str()));
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(e.path().string().find('~'), std::string::npos) << e.path() << " left behind";
  ASSERT_EQ(UnlockUserid(dir_.c_str(), t), 0);
}

// A process that takes the session lock and is killed: its lock file stays
// and is taken by the next, who does not wait for any start-up.
TEST_F(LocksTest, TheSessionLockOfAKilledProcessStandsInNobodysWay) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    LockTime t;
    const char taken = LockSession(dir_.c_str(), 0, &t, 0) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &taken, 1);
    pause();  // killed holding it
    _exit(0);
  }
  close(ready[1]);
  char taken = 0;
  ASSERT_EQ(read(ready[0], &taken, 1), 1);
  close(ready[0]);
  ASSERT_EQ(taken, 'y');
  LockTime mine;
  EXPECT_TRUE(SessionLockHeld(dir_.c_str()));
  EXPECT_EQ(LockSession(dir_.c_str(), 0, &mine, 0), -1) << "held while its maker lives";
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(Exists(session_lock_));
  EXPECT_EQ(LockSession(dir_.c_str(), 0, &mine, 0), 0);
  EXPECT_EQ(UnlockSession(dir_.c_str(), mine), 0);
  EXPECT_FALSE(Exists(session_lock_));
}

// Two processes that find the same stale lock: exactly one of them takes
// the session lock.
TEST_F(LocksTest, TwoProcessesFindingAStaleSessionLockTakeItOnce) {
  ASSERT_TRUE(WriteFile(session_lock_, ""));
  // Separate pipes for the start and the release: a child that read both
  // start bytes would leave its sibling waiting for good.
  int start[2];
  int done[2];
  int release[2];
  ASSERT_EQ(pipe(start), 0);
  ASSERT_EQ(pipe(done), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t children[2];
  for (pid_t& child : children) {
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(start[1]);
      close(done[0]);
      close(release[1]);
      char c;
      (void)!read(start[0], &c, 1);
      LockTime t;
      const char took = LockSession(dir_.c_str(), 0, &t, 0) == 0 ? 'y' : 'n';
      (void)!write(done[1], &took, 1);
      (void)!read(release[0], &c, 1);  // holds it until the parent has counted
      _exit(0);
    }
  }
  close(start[0]);
  close(done[1]);
  close(release[0]);
  ASSERT_EQ(write(start[1], "gg", 2), 2);
  int took = 0;
  for (int i = 0; i < 2; ++i) {
    char c = 0;
    ASSERT_EQ(read(done[0], &c, 1), 1);
    took += c == 'y' ? 1 : 0;
  }
  close(release[1]);
  close(start[1]);
  close(done[0]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
  }
  EXPECT_EQ(took, 1);
}

TEST_F(LocksTest, NullDirectoriesAreRefused) {
  LockTime t;
  EXPECT_EQ(LockUserid(nullptr, &t, 0), -1);
  EXPECT_EQ(LockSession(nullptr, 0, &t, 0), -1);
  EXPECT_EQ(UnlockSession(nullptr, t), -1);
  EXPECT_EQ(UnlockUserid(nullptr, t), 0);
  EXPECT_EQ(QueryUseridLock(nullptr, t), -1);
}

}  // namespace
