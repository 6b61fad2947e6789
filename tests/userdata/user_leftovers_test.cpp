// Users that a kill or damage left half there, and the start-up sweep of
// what killed writers left in the users root.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures/held_lock.h"
#include "fixtures/log_capture.h"
#include "fixtures/user_tree.h"
#include "foundation/held_entries.h"
#include "foundation/stanza.h"
#include "userdata/hidden_user_dirs.h"
#include "userdata/userid.h"
#include "userdata/users_root_sweep.h"

namespace user_leftovers_test {

using fixtures::ReadFile;
using fixtures::TreeContents;

// Writes the file, making its directory first.
bool WriteFile(const std::string& path, const std::string& bytes) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  return fixtures::WriteFile(path, bytes);
}

class UserLeftoversTest : public ::testing::Test {
 protected:
  // The names directly in the users root.
  std::vector<std::string> RootNames() const { return fixtures::Entries(tree_.users_root()); }

  Morvind holder_;
  fixtures::UserTree tree_;
  fixtures::LogCapture cap_;
};

TEST_F(UserLeftoversTest, ADirectoryWithoutItsUserFileIsALeftoverNoUser) {
  ASSERT_TRUE(tree_.AddUser("ann", "Ann", ""));
  ASSERT_TRUE(tree_.AddUserDirectory("eve"));
  ASSERT_TRUE(tree_.AddUserData("eve", "e1.eid", "x"));
  ASSERT_TRUE(tree_.AddUserLink("lnk", tree_.outside_dir()));
  Userid u;
  const struct {
    const char* user;
    int leftover;
  } rows[] = {{"ann", 0}, {"eve", 1}, {"nobody", 0}, {"lnk", 0}, {".uarc-abcdef", 0}, {"", 0}};
  for (const auto& r : rows) EXPECT_EQ(u.Is_Leftover(r.user), r.leftover) << r.user;
  EXPECT_EQ(u.Exists("eve"), 0);
}

// The removal takes a leftover as it takes a user, and leaves no hidden
// directory behind.
TEST_F(UserLeftoversTest, RemoveTakesALeftoverWholeAndLeavesNothingAside) {
  ASSERT_TRUE(tree_.AddUserDirectory("eve"));
  ASSERT_TRUE(tree_.AddUserData("eve", "e1.eid", "x"));
  ASSERT_TRUE(tree_.AddUserData("eve", "en_US.adp", "pron"));
  ASSERT_TRUE(tree_.AddUser("ann", "Ann", ""));
  Userid u;
  EXPECT_EQ(u.Remove("eve"), 0);
  EXPECT_EQ(RootNames(), std::vector<std::string>{"ann"});
  EXPECT_EQ(u.Remove("ann"), 0);
  EXPECT_TRUE(RootNames().empty());
}

// Another engine removing or restoring the user holds its directory; this
// one changes nothing then.
TEST_F(UserLeftoversTest, RemoveOfAUserAnotherEngineHoldsChangesNothing) {
  ASSERT_TRUE(tree_.AddUser("ann", "Ann", ""));
  ASSERT_TRUE(tree_.AddUserData("ann", "e1.eid", "x"));
  const auto before = TreeContents(tree_.users_root());
  {
    fixtures::ForeignFlock hold(tree_.user_dir("ann"));
    ASSERT_TRUE(hold.held());
    Userid u;
    EXPECT_EQ(u.Remove("ann"), 65);
    EXPECT_EQ(TreeContents(tree_.users_root()), before);
  }
  Userid u;
  EXPECT_EQ(u.Remove("ann"), 0);
}

// What kills leave in the users root: hidden directories (a restore's
// staging, a removed user put aside) and writers' temporaries of this and
// earlier builds. The sweep takes those no one holds, and nothing else.
TEST_F(UserLeftoversTest, SweepRemovesWhatNoLiveEngineHolds) {
  const std::string root = tree_.users_root();
  ASSERT_TRUE(tree_.AddUser("eve", "Eve", ""));
  ASSERT_TRUE(tree_.AddUserData("eve", "en_US.adp", "pron"));
  const std::string eve_file = ReadFile(tree_.user_file("eve"));
  // Left by kills.
  ASSERT_TRUE(WriteFile(root + "/.uarc-Stage1/eve.uid", "staged"));
  ASSERT_TRUE(WriteFile(root + "/.uarc-Aside1/e1.eid", "old user"));
  ASSERT_EQ(::mkdir((root + "/.uarc-Empty1").c_str(), 0775), 0);
  ASSERT_TRUE(tree_.AddUserData("eve", ".eve.uid.new-Ab12Cd", "half"));
  ASSERT_TRUE(tree_.AddUserData("eve", "eve.uid.f8CGpe", "half, earlier build"));
  // Held by a live engine.
  ASSERT_TRUE(WriteFile(root + "/.uarc-Held01/eve.uid", "being staged"));
  ASSERT_TRUE(tree_.AddUserData("eve", ".en_US.adp.new-Held01", "being written"));
  // Not the writers': no file beside it, another form, a link.
  ASSERT_TRUE(tree_.AddUserData("eve", "notes.abcdef", "a file"));
  ASSERT_TRUE(tree_.AddUserData("eve", ".hidden", "a file"));
  ASSERT_TRUE(WriteFile(root + "/.uarcXabcdef/x", "not the form"));
  ASSERT_TRUE(WriteFile(tree_.outside_dir() + "/.x.new-Zz99Yy", "outside"));
  ASSERT_TRUE(tree_.PlantLink(root + "/eve/.y.new-Qq11Ww", tree_.outside_dir() + "/.x.new-Zz99Yy"));
  ASSERT_TRUE(tree_.PlantLink(root + "/.uarc-Link01", tree_.outside_dir()));
  ASSERT_TRUE(tree_.AddUserLink("lnk", tree_.outside_dir()));

  userdata::UsersRootSweep swept;
  {
    fixtures::ForeignFlock stage(root + "/.uarc-Held01");
    fixtures::ForeignFlock temp(root + "/eve/.en_US.adp.new-Held01");
    ASSERT_TRUE(stage.held());
    ASSERT_TRUE(temp.held());
    swept = userdata::Sweep_Users_Root(root.c_str());
  }
  EXPECT_EQ(swept.hidden_directories, 3);
  EXPECT_EQ(swept.temporaries, 2);
  const std::map<std::string, std::string> want = {
      {".uarc-Held01", "<dir>"},
      {".uarc-Held01/eve.uid", "being staged"},
      {".uarc-Link01", "-> " + tree_.outside_dir()},
      {".uarcXabcdef", "<dir>"},
      {".uarcXabcdef/x", "not the form"},
      {"eve", "<dir>"},
      {"eve/.en_US.adp.new-Held01", "being written"},
      {"eve/.hidden", "a file"},
      {"eve/.y.new-Qq11Ww", "-> " + tree_.outside_dir() + "/.x.new-Zz99Yy"},
      {"eve/en_US.adp", "pron"},
      {"eve/eve.uid", eve_file},
      {"eve/notes.abcdef", "a file"},
      {"lnk", "-> " + tree_.outside_dir()},
  };
  EXPECT_EQ(TreeContents(root), want);
  EXPECT_EQ(ReadFile(tree_.outside_dir() + "/.x.new-Zz99Yy"), "outside");

  // Once their holders are gone, the next sweep takes them.
  swept = userdata::Sweep_Users_Root(root.c_str());
  EXPECT_EQ(swept.hidden_directories, 1);
  EXPECT_EQ(swept.temporaries, 1);
  EXPECT_EQ(userdata::Sweep_Users_Root((tree_.base() + "/missing").c_str()).temporaries, 0);
}

// The user file's writer leaves nothing a listing, an archive or a later
// sweep would meet, and the stanza files it writes carry no temporary.
TEST_F(UserLeftoversTest, UserFileWritesLeaveOnlyTheUserFile) {
  Userid u;
  ASSERT_EQ(u.Create("eve", "Eve", "first", "pw"), 0);
  ASSERT_EQ(u.Set_Info("eve", "color", "red"), 0);
  EXPECT_EQ(fixtures::Entries(tree_.user_dir("eve")), std::vector<std::string>{"eve.uid"});
}

TEST_F(UserLeftoversTest, HiddenDirectoryNamesAreOnlyThoseMadeForUsers) {
  const int root_fd = ::open(tree_.users_root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root_fd, 0);
  std::string name;
  const int fd = userdata::MakeHiddenUserDir(root_fd, &name);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(userdata::IsHiddenUserDirName(name.c_str())) << name;
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0775u);
  ::close(fd);
  ::close(root_fd);
  for (const char* other : {".uarc-abcde", ".uarc-abcdefg", ".uarc-abc-ef", "uarc-abcdef", ""})
    EXPECT_FALSE(userdata::IsHiddenUserDirName(other)) << other;
}

}  // namespace user_leftovers_test
