// Links planted in the users root: no operation of the store reads through
// them into the tree, or writes or deletes anything where they point.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/user_tree.h"
#include "foundation/message_ids.h"
#include "foundation/short_list.h"
#include "foundation/str_list.h"
#include "userdata/defaults.h"
#include "userdata/enrollid.h"
#include "userdata/enrollid_hooks.h"
#include "userdata/userid.h"
#include "userdata_test_util.h"

namespace linked_user_dir_test {

using fixtures::ReadFile;
using fixtures::WriteFile;
using userdata_test::Messages;

// Takes the place of the pause between retries, so that a call which tries again does not slow the
// tests down.
void NoPause(unsigned) {}

// users/eve is a link to outside/eve, which looks like a user directory
// with an enrollment whose training has just completed.
class LinkedUserDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the first assertion because TearDown runs even when SetUp stops early, and
    // would otherwise install a null pause.
    old_pause_ = userdata::SetRetryPause(&NoPause);
    ASSERT_TRUE(tree_.AddLanguage("en", "English"));
    ASSERT_TRUE(tree_.AddTemplate("en", "enrollid.eid", {{"Enroll", "Language", "en"}}));
    ASSERT_TRUE(tree_.AddTemplateFile("en", "enrollid.dat", "template"));
    ASSERT_TRUE(tree_.AddAcousticId("en", "abc", {{"Prototypes", "PCMrate", "22"}}));

    const std::string eve = tree_.outside_dir() + "/eve";
    ASSERT_TRUE(fixtures::WriteStanzaFile(eve + "/eve.uid", {{"User", "Name", "Eve"}}));
    // The enrollment as a whole still says Training while abc22 says Complete, and abc22 joins the
    // acoustic id "abc" with its PCMrate "22" from the language tree. A call that followed the
    // link would thus find plausible data to work on.
    ASSERT_TRUE(
        fixtures::WriteStanzaFile(eve + "/e1.eid", {{"Enroll", "Language", "en"},
                                                    {"Enroll", "Version", "01"},
                                                    {"Enroll", "Sample_Rate", "22"},
                                                    {"Status", "Enrollment", "Training"},
                                                    {"script.main", "Enrollment", "Training"},
                                                    {"abc22", "Processed", "3"},
                                                    {"abc22", "Enrollment", "Complete"}}));
    ASSERT_TRUE(fixtures::WriteStanzaFile(
        eve + "/e1.sta", {{"Status", "Enrollment", "Complete"}, {"script.main", "Percent", "50"}}));
    ASSERT_TRUE(WriteFile(eve + "/e1.mnr", "means"));
    ASSERT_TRUE(WriteFile(eve + "/abc22.a01", "prototypes"));
    ASSERT_TRUE(tree_.AddUserLink("eve", eve));
    // Taken last, once all outside files are in place, since TearDown compares the tree with this
    // copy.
    before_ = fixtures::TreeContents(tree_.outside_dir());
  }
  void TearDown() override {
    // Return codes alone do not show that a call refused before it wrote. This comparison catches
    // a file changed, added or deleted behind the link in any test of the fixture.
    EXPECT_EQ(fixtures::TreeContents(tree_.outside_dir()), before_);
    userdata::SetRetryPause(old_pause_);
  }

  Morvind holder_;
  fixtures::UserTree tree_;
  fixtures::LogCapture cap_;
  std::map<std::string, std::string> before_;
  userdata::RetryPauseFn old_pause_ = nullptr;
};

TEST_F(LinkedUserDirTest, UserOperationsDoNotGoThroughTheLink) {
  Userid u;
  const char* text = nullptr;
  // Exists can only say no, while the calls below give 90, the code of a bad user id.
  EXPECT_EQ(u.Exists("eve"), 0);
  EXPECT_EQ(u.Map_To_Directory("eve", &text), 90);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(u.Query_Name("eve", &text), 90);
  EXPECT_EQ(u.Set_Info("eve", "color", "red"), 90);
  // Although Exists answers 0, the name is taken in the users root, so Create must fail and not
  // build upon the link.
  EXPECT_EQ(u.Create("eve", "Eve", "again", "pw"), -1);
  EXPECT_EQ(Messages(cap_, KDZAE0143W).size(), 1u);
  EXPECT_EQ(u.Remove("eve"), 65);

  Defaults d;
  EXPECT_EQ(d.Set_Enrollid("eve", "e1"), 90);
  EXPECT_EQ(d.Set_Taskid("eve", "dictation"), 90);
  EXPECT_EQ(d.Set_Topics("eve", "news"), 90);
  EXPECT_EQ(d.Query_Enrollid("eve", &text), 90);
}

TEST_F(LinkedUserDirTest, EnrollmentOperationsDoNotGoThroughTheLink) {
  Enrollid e;
  StrLst ids, langs, descs, scripts, alphas;
  ShortLst status, percent, rates;
  // The lists are made ready so that a failure of List can only come from the link and not from a
  // list that cannot grow.
  for (StrLst* l : {&ids, &langs, &descs, &scripts, &alphas}) ASSERT_EQ(l->Initialize(4, 16), 0);
  for (ShortLst* l : {&status, &percent, &rates}) ASSERT_EQ(l->Initialize(4), 0);
  int a = 0, b = 0, c = 0;
  // Each call is wrapped so that one loop can demand the same result of them all and name the one
  // that differs. Create and Copy would leave an e2 file beside e1 if they went through, which the
  // comparison in TearDown would show.
  const std::vector<std::pair<const char*, std::function<int()>>> calls = {
      {"List",
       [&] {
         return e.List("eve", "", "", &ids, &langs, &descs, &scripts, &alphas, &status, &percent,
                       &rates);
       }},
      {"Create", [&] { return e.Create("eve", "e2", "en"); }},
      {"Copy", [&] { return e.Copy_Enrollid("eve", "e1", "e2"); }},
      {"Remove", [&] { return e.Remove("eve", "e1"); }},
      {"Open", [&] { return e.Open("eve", "e1", kStanzaReadWrite, 1); }},
      {"Set_Language", [&] { return e.Set_Language("eve", "e1", "de"); }},
      {"Set_Status", [&] { return e.Set_Status("eve", "e1", Enrollid::kFailedStatus, "Status"); }},
      {"Set_Cancel_Training", [&] { return e.Set_Cancel_Training("eve", "e1"); }},
      {"Query_Script_Status",
       [&] { return e.Query_Script_Status("eve", "e1", "main", &a, &b, &c, nullptr, nullptr); }},
      {"Convert_to_SIP", [&] { return e.Convert_to_SIP("eve", "e1", "abc22"); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), 90) << name;
  // Kept out of the table because it answers yes or no, not with a result code.
  EXPECT_EQ(e.Exists("eve", "e1"), 0);
  EXPECT_EQ(ids.Size(), 0);
  // The refused Open must not leave an enrollment held.
  EXPECT_EQ(e.Holding(), 0);
}

TEST_F(LinkedUserDirTest, UserCreateDoesNotEmptyALinkedUserFile) {
  ASSERT_TRUE(tree_.AddUserDirectory("ann"));
  const std::string precious = tree_.outside_dir() + "/eve/eve.uid";
  // Here the user directory is real and only the user file in it is a link. Opening that file for
  // writing with truncation would empty eve.uid outside the tree, which TearDown would notice.
  ASSERT_TRUE(tree_.PlantLink(tree_.user_file("ann"), precious));
  Userid u;
  EXPECT_EQ(u.Create("ann", "Ann", "", "pw"), -1);
  EXPECT_EQ(Messages(cap_, KDZAE0004W).size(), 1u);
}

// The counterpart of the refusals above: with nothing under the name, Create succeeds in the same
// tree, so it is the link that makes it fail.
TEST_F(LinkedUserDirTest, AUserMadeInPlaceOfNothingIsStillCreated) {
  Userid u;
  EXPECT_EQ(u.Create("ann", "Ann", "", "pw"), 0);
  struct stat st;
  // lstat does not follow links, so S_ISDIR proves a real directory; stat would also accept a link
  // to one.
  ASSERT_EQ(lstat(tree_.user_dir("ann").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(u.Exists("ann"), 1);
}

}  // namespace linked_user_dir_test
