// The start-up sweeps of session locks that nobody holds and of the user
// locks an engine holding the users root finds.
#include "userdata/lock_sweep.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fixtures/held_lock.h"
#include "fixtures/user_tree.h"
#include "foundation/morvind.h"

namespace {

bool SweptPathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(LockSweep, RemovesOnlyTheSessionLocksNobodyHolds) {
  Morvind holder;
  fixtures::UserTree tree;
  for (const char* user : {"ann", "bob", "cat", "dan"}) ASSERT_TRUE(tree.AddUser(user, user, ""));
  ASSERT_TRUE(tree.AddUserData("ann", "locksess", ""));   // a killed engine's
  ASSERT_TRUE(tree.AddUserData("ann", "lockuser", ""));   // not a session lock
  fixtures::HeldLockFile live(tree.user_dir("bob") + "/locksess");
  ASSERT_TRUE(live.held());
  ASSERT_TRUE(tree.AddUserData("dan", "locksess", ""));
  // A link in the users root is no user directory of its own.
  const std::string elsewhere = tree.base() + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(close(creat((elsewhere + "/locksess").c_str(), 0644)), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), (tree.users_root() + "/linked").c_str()), 0);

  EXPECT_EQ(SweepStaleSessionLocks(tree.users_root().c_str()), 2);
  const struct Case {
    std::string path;
    bool stays;
  } cases[] = {
      {tree.user_dir("ann") + "/locksess", false},
      {tree.user_dir("ann") + "/lockuser", true},
      {tree.user_dir("bob") + "/locksess", true},
      {tree.user_dir("cat") + "/cat.uid", true},
      {tree.user_dir("dan") + "/locksess", false},
      {elsewhere + "/locksess", true},
  };
  for (const Case& c : cases) EXPECT_EQ(SweptPathExists(c.path), c.stays) << c.path;

  EXPECT_EQ(SweepStaleSessionLocks(tree.users_root().c_str()), 0) << "nothing left to sweep";
  EXPECT_EQ(SweepStaleSessionLocks((tree.base() + "/none").c_str()), 0);
  EXPECT_EQ(SweepStaleSessionLocks(""), 0);
  EXPECT_EQ(SweepStaleSessionLocks(nullptr), 0);
}

// Every user lock goes, read-only ones too; a user directory reached
// through a link, a link under the lock's name and other files stay.
TEST(LockSweep, RemovesEveryUserLockButNothingThroughALink) {
  Morvind holder;
  fixtures::UserTree tree;
  for (const char* user : {"ann", "bob", "cat", "dan"}) ASSERT_TRUE(tree.AddUser(user, user, ""));
  ASSERT_TRUE(tree.AddUserData("ann", "lockuser", ""));
  ASSERT_TRUE(tree.AddUserData("bob", "lockuser", ""));
  ASSERT_EQ(chmod((tree.user_dir("bob") + "/lockuser").c_str(), 0444), 0);
  ASSERT_TRUE(tree.AddUserData("cat", "locksess", ""));
  const std::string elsewhere = tree.base() + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(close(creat((elsewhere + "/lockuser").c_str(), 0644)), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), (tree.users_root() + "/linked").c_str()), 0);
  ASSERT_EQ(symlink((elsewhere + "/lockuser").c_str(), (tree.user_dir("dan") + "/lockuser").c_str()),
            0);

  EXPECT_EQ(SweepOrphanUserLocks(tree.users_root().c_str()), 2);
  const struct Case {
    std::string path;
    bool stays;
  } cases[] = {
      {tree.user_dir("ann") + "/lockuser", false},
      {tree.user_dir("bob") + "/lockuser", false},
      {tree.user_dir("cat") + "/locksess", true},
      {tree.user_dir("dan") + "/lockuser", true},
      {elsewhere + "/lockuser", true},
  };
  for (const Case& c : cases) EXPECT_EQ(SweptPathExists(c.path), c.stays) << c.path;
  EXPECT_EQ(SweepOrphanUserLocks(nullptr), 0);
}

}  // namespace
