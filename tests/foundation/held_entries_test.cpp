/*
 * Checks files and directories that are marked as in use by a flock on an open descriptor. The
 * maker gets the descriptor back and holds the entry for as long as it stays open; closing it, as
 * the kernel also does when a process dies, gives the entry up. The removal functions refuse an
 * entry that is still held and otherwise delete it by name relative to a directory descriptor.
 * They must neither follow links nor delete what lies behind them.
 */
#include "foundation/held_entries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fixtures/temp_dir.h"

namespace held_entries_test {

// Another process's view of a lock: a second open file description of the
// same file conflicts with the holder's flock as another process would.
bool HeldBySomeone(const std::string& path) {
  // Read access is enough for an exclusive flock. A path that cannot be opened counts as not held.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // LOCK_NB makes a conflict fail at once instead of blocking the test. If the lock is granted,
  // the close below gives it up again, so the probe leaves nothing held.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

// Owns a directory descriptor for the length of a test. Copying is deleted because two owners
// would close the same descriptor twice.
class DirFd {
 public:
  explicit DirFd(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~DirFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

TEST(HeldEntries, AFileIsHeldWhileItsMakerKeepsItAndSweptOnlyAfter) {
  fixtures::TempDir dir;
  std::string name = dir.file("w.XXXXXX");
  const int fd = MakeHeldFile(&name);
  ASSERT_GE(fd, 0);
  EXPECT_NE(name, dir.file("w.XXXXXX"));
  EXPECT_TRUE(HeldBySomeone(name));
  DirFd d(dir.path());
  // The removal takes a name relative to the directory, so the directory path and the slash after
  // it are cut off.
  const std::string base = name.substr(dir.path().size() + 1);
  EXPECT_FALSE(RemoveUnheldFile(d.get(), base.c_str()));
  EXPECT_EQ(::access(name.c_str(), F_OK), 0);
  ::close(fd);  // as a kill would
  EXPECT_TRUE(RemoveUnheldFile(d.get(), base.c_str()));
  EXPECT_NE(::access(name.c_str(), F_OK), 0);
}

TEST(HeldEntries, RemoveUnheldFileTakesNoLinkAndNoDirectory) {
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::WriteFile(dir.file("target"), "keep"));
  ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
  DirFd d(dir.path());
  for (const char* name : {"link", "sub", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(RemoveUnheldFile(d.get(), name));
  }
  EXPECT_EQ(fixtures::ReadFile(dir.file("target")), "keep");
  // The refused entries must still be there, and the missing name must not have been created.
  EXPECT_EQ(fixtures::Entries(dir.path()), (std::vector<std::string>{"link", "sub", "target"}));
}

TEST(HeldEntries, ADirectoryIsHeldUntilClosedThenRemovedWithItsFiles) {
  fixtures::TempDir dir;
  DirFd d(dir.path());
  std::string name;
  const int fd = MakeHeldDirectory(d.get(), ".stage-", &name);
  ASSERT_GE(fd, 0);
  // The name is the seven characters of the prefix followed by six generated ones.
  ASSERT_EQ(name.size(), 7u + 6u);
  EXPECT_EQ(name.compare(0, 7, ".stage-"), 0);
  ASSERT_TRUE(fixtures::WriteFile(dir.file(name + "/a.uid"), "x"));
  ASSERT_EQ(::mkdir(dir.file(name + "/empty").c_str(), 0755), 0);
  EXPECT_TRUE(HeldBySomeone(dir.file(name)));
  // The lock conflicts even within one process, because HoldDirectory works through its own open
  // of the directory.
  EXPECT_EQ(HoldDirectory(d.get(), name.c_str()), -1);
  EXPECT_FALSE(RemoveUnheldDirectory(d.get(), name.c_str(), true));
  EXPECT_EQ(fixtures::ReadFile(dir.file(name + "/a.uid")), "x");
  ::close(fd);
  EXPECT_TRUE(RemoveUnheldDirectory(d.get(), name.c_str(), true));
  EXPECT_TRUE(fixtures::Entries(dir.path()).empty());
}

// Without empty_subdirectories a subdirectory keeps the directory; what
// lies beside it goes, and nothing through a link.
TEST(HeldEntries, RemovingADirectoryLeavesSubdirectoriesWhenAskedAndFollowsNoLink) {
  fixtures::TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("u").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("u/sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("outside").c_str(), 0755), 0);
  ASSERT_TRUE(fixtures::WriteFile(dir.file("outside/keep"), "keep"));
  ASSERT_TRUE(fixtures::WriteFile(dir.file("u/f"), "x"));
  ASSERT_EQ(::symlink(dir.file("outside").c_str(), dir.file("u/out").c_str()), 0);
  DirFd d(dir.path());
  // False only says that the directory itself remains: the file f and the link out are gone, while
  // sub keeps u in place.
  EXPECT_FALSE(RemoveUnheldDirectory(d.get(), "u", false));
  EXPECT_EQ(fixtures::Entries(dir.file("u")), std::vector<std::string>{"sub"});
  EXPECT_EQ(fixtures::ReadFile(dir.file("outside/keep")), "keep");
  // A link in place of the directory is not held, not removed.
  ASSERT_EQ(::symlink(dir.file("outside").c_str(), dir.file("l").c_str()), 0);
  EXPECT_EQ(HoldDirectory(d.get(), "l"), -1);
  EXPECT_FALSE(RemoveUnheldDirectory(d.get(), "l", true));
  // With empty subdirectories allowed, sub goes first and u can then be removed.
  EXPECT_TRUE(RemoveUnheldDirectory(d.get(), "u", true));
  EXPECT_EQ(fixtures::ReadFile(dir.file("outside/keep")), "keep");
}

}  // namespace held_entries_test
