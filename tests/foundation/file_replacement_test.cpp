/*
 * Checks that a file is replaced as a whole: new bytes go to a temporary beside it, and only
 * Commit renames that over the old file. The calls run Open, Write, Commit, and a failure in any
 * of them must leave the old contents and no stray temporary. Failures are forced through a
 * process-wide hook that is asked for an error number at each named step. The last tests cover
 * names: how a temporary is recognised, and when a leftover one may be removed.
 */
#include "foundation/file_replacement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"

namespace file_replacement_test {

// Name of the step that should fail. It must be set before FailAt is installed, since strcmp
// cannot take null.
const char* g_step = nullptr;
// Returning 0 lets a step go ahead; EIO makes the chosen one fail with that error.
int FailAt(const char* step) { return std::strcmp(step, g_step) == 0 ? EIO : 0; }

// Installs the fault for one scope and then restores the earlier hook, so a test that returns
// early cannot leave it behind for the next.
class FaultAt {
 public:
  explicit FaultAt(const char* step) {
    g_step = step;
    old_ = SetFileWriteFault(FailAt);
  }
  ~FaultAt() { SetFileWriteFault(old_); }

 private:
  FileWriteFault old_;
};

TEST(FileReplacement, ReplacesTheFileAndKeepsItsMode) {
  fixtures::TempDir dir;
  const std::string path = dir.file("data");
  ASSERT_TRUE(fixtures::WriteFile(path, "old"));
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  FileReplacement out;
  ASSERT_TRUE(out.Open(path));
  ASSERT_TRUE(out.Write("new bytes", 9));
  ASSERT_TRUE(out.Commit());
  EXPECT_EQ(fixtures::ReadFile(path), "new bytes");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file-type bits, leaving the permission and set-id bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(fixtures::Entries(dir.path()).size(), 1u);  // no temporary left
}

// Whatever step fails, the old file stays whole and no temporary is left.
TEST(FileReplacement, AFailedStepLeavesTheOldFile) {
  const struct {
    const char* step;
    FileReplacement::Step reported;
  } rows[] = {{"open", FileReplacement::Step::kOpen},
              {"write", FileReplacement::Step::kWrite},
              {"sync", FileReplacement::Step::kSync},
              {"rename", FileReplacement::Step::kRename}};
  for (const auto& r : rows) {
    // A new directory for each row keeps the entry count below down to what that row left.
    fixtures::TempDir dir;
    const std::string path = dir.file("data");
    ASSERT_TRUE(fixtures::WriteFile(path, "old"));
    // Declared before out, so it is destroyed after it: the hook is still in place while out
    // cleans up.
    FaultAt fault(r.step);
    FileReplacement out;
    // Stops at the first call that fails. The test does not depend on which call that is, only on
    // the step reported afterwards.
    const bool ok = out.Open(path, dir.file("data.tmp")) && out.Write("new", 3) && out.Commit();
    EXPECT_FALSE(ok) << r.step;
    EXPECT_EQ(out.failed_step(), r.reported) << r.step;
    EXPECT_EQ(out.error(), EIO) << r.step;
    EXPECT_EQ(fixtures::ReadFile(path), "old") << r.step;
    EXPECT_EQ(fixtures::Entries(dir.path()).size(), 1u) << r.step;
  }
}

// A link planted at the temporary's name is replaced, never written through.
TEST(FileReplacement, NamedTemporaryDoesNotFollowALink) {
  fixtures::TempDir dir;
  const std::string victim = dir.file("victim");
  ASSERT_TRUE(fixtures::WriteFile(victim, "keep"));
  // The link has the very name passed to Open as the temporary. Opening through it would put "x"
  // into victim.
  ASSERT_EQ(::symlink(victim.c_str(), dir.file("data$").c_str()), 0);
  FileReplacement out;
  ASSERT_TRUE(out.Open(dir.file("data"), dir.file("data$")));
  ASSERT_TRUE(out.Write("x", 1));
  ASSERT_TRUE(out.Commit());
  EXPECT_EQ(fixtures::ReadFile(victim), "keep");
  EXPECT_EQ(fixtures::ReadFile(dir.file("data")), "x");
}

// A temporary the writer names is hidden (no listing or user archive takes
// it), held until its rename, and a sweep takes it only once no writer
// holds it, as after a kill.
TEST(FileReplacement, OwnTemporaryIsHiddenAndHeldUntilRenamed) {
  fixtures::TempDir dir;
  const std::string path = dir.file("eve.uid");
  ASSERT_TRUE(fixtures::WriteFile(path, "old"));
  // Remove_Stale_Replacement takes a name relative to this open directory.
  const int dir_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir_fd, 0);
  {
    FileReplacement out;
    ASSERT_TRUE(out.Open(path));
    const std::string temp = out.temp_path();
    // Cuts off the directory and the slash after it.
    const std::string base = temp.substr(dir.path().size() + 1);
    // 13 is the length of ".eve.uid.new-"; the characters after it differ from run to run.
    EXPECT_EQ(base.compare(0, 13, ".eve.uid.new-"), 0) << base;
    EXPECT_TRUE(IsReplacementTempName(base.c_str())) << base;
    // out still holds the temporary, so the sweep has to refuse it although the name fits.
    EXPECT_FALSE(Remove_Stale_Replacement(dir_fd, base.c_str()));
    ASSERT_TRUE(out.Write("new", 3));
    ASSERT_TRUE(out.Commit());
    EXPECT_EQ(fixtures::ReadFile(path), "new");
    // After the rename the temporary's name is gone and only the target remains.
    EXPECT_EQ(fixtures::Entries(dir.path()), std::vector<std::string>{"eve.uid"});
  }
  // What a killed writer leaves: the same form, held by no one.
  ASSERT_TRUE(fixtures::WriteFile(dir.file(".eve.uid.new-Ab12Cd"), "half"));
  EXPECT_TRUE(Remove_Stale_Replacement(dir_fd, ".eve.uid.new-Ab12Cd"));
  // Other names are never taken for a temporary.
  ASSERT_TRUE(fixtures::WriteFile(dir.file("eve.uid.new-Ab12Cd"), "a file"));
  // Has the same ending but no leading dot, so it counts as a user's file and stays.
  EXPECT_FALSE(Remove_Stale_Replacement(dir_fd, "eve.uid.new-Ab12Cd"));
  ::close(dir_fd);
}

TEST(FileReplacement, TemporaryNamesAreOnlyThoseTheWriterMakes) {
  const struct {
    const char* name;
    bool temporary;
  } rows[] = {
      {".eve.uid.new-f8CGpe", true},  {".x.new-000000", true},
      {"eve.uid.f8CGpe", false},      {".eve.uid.new-f8CGp", false},
      {".eve.uid.new-f8CG-e", false}, {"..new-abcdef", false},
      {".eve.uid.old-f8CGpe", false}, {".uarc-abcdef", false},
      {"", false},
  };
  for (const auto& r : rows) EXPECT_EQ(IsReplacementTempName(r.name), r.temporary) << r.name;
  // Null is answered with false, like any other name that does not fit.
  EXPECT_FALSE(IsReplacementTempName(nullptr));
}

}  // namespace file_replacement_test
