/*
 * Runs the Userid calls against a temporary users root and checks three things: the return code,
 * the exact bytes left on disk and the messages logged. Each test plants users through the
 * fixture's tree or through Create, calls Userid, then reads the files back directly or through
 * Stanza. Return codes are pinned as numbers, since callers tell a refused id (90) from a missing
 * user (61) or a removal that could not finish (65). Hooks and environment changes reach beyond
 * one Userid object, so tests that set them put them back before they end.
 */
#include "userdata/userid.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/user_tree.h"
#include "foundation/message_ids.h"
#include "foundation/stanza.h"
#include "foundation/str_list.h"
#include "foundation/sysvars.h"
#include "userdata_test_util.h"

namespace {

using userdata_test::Exists;

using fixtures::ReadFile;
using fixtures::StanzaLines;
using fixtures::WriteFile;
using userdata_test::Items;
using userdata_test::Messages;
using userdata_test::Sorted;
using userdata_test::Traced;

// Uses stat, which follows links, whereas the imported Exists uses lstat and so also counts a
// dangling link as present.
bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// GoogleTest builds a new fixture object for each test, so the tree, the captured log and the
// three lists start fresh and message counts can be exact.
class UseridTest : public ::testing::Test {
 protected:
  // A StrLst has to be initialised before it can grow; the test of a List that cannot grow relies
  // on leaving this step out.
  void SetUp() override {
    ASSERT_EQ(users_.Initialize(4, 16), 0);
    ASSERT_EQ(names_.Initialize(4, 16), 0);
    ASSERT_EQ(descs_.Initialize(4, 16), 0);
  }

  // Members are constructed in this order and destroyed in reverse, so holder_ exists before the
  // tree and the log capture and outlives both.
  Morvind holder_;
  fixtures::UserTree tree_;
  fixtures::LogCapture cap_;
  StrLst users_, names_, descs_;
};

// Keys in the User stanza are padded to the 11 characters of "Description", so "Name" gets seven
// spaces and "Password" three. The expected text is compared byte for byte, so a change of
// padding, key order or blank lines shows up here.
TEST_F(UseridTest, CreateWritesPaddedKeysInOrderAndNeverThePassword) {
  Userid u;
  ASSERT_EQ(u.Create("ann", "Ann Smith", "Night shift", "secret"), 0);
  // A new stanza starts after a blank line.
  EXPECT_EQ(ReadFile(tree_.user_file("ann")),
            "\nUser:\n"
            "\tName       \t= Ann Smith\n"
            "\tDescription\t= Night shift\n"
            "\tPassword   \t= *\n"
            "\nInfo:\n"
            "\tVersion\t= 10.0\n");
  // The padded keys are found under their bare names.
  const char* text = nullptr;
  EXPECT_EQ(u.Query_Name("ann", &text), 0);
  EXPECT_STREQ(text, "Ann Smith");
  EXPECT_EQ(u.Query_Description("ann", &text), 0);
  EXPECT_STREQ(text, "Night shift");
  Stanza s;
  ASSERT_EQ(s.open(tree_.user_file("ann").c_str(), kStanzaReadOnly), 0);
  EXPECT_STREQ(s.Get("User", "Password"), "*");
  EXPECT_EQ(u.Exists("ann"), 1);
}

// An empty name and a null description both leave their key out. Password keeps its padding to 11
// characters although Description is absent, so the width does not depend on which keys are
// written.
TEST_F(UseridTest, CreateWithoutNameOrDescriptionWritesPasswordAndVersionOnly) {
  Userid u;
  ASSERT_EQ(u.Create("bob", "", nullptr, ""), 0);
  EXPECT_EQ(ReadFile(tree_.user_file("bob")),
            "\nUser:\n\tPassword   \t= *\n\nInfo:\n\tVersion\t= 10.0\n");
  const char* text = nullptr;
  // The two queries differ on an absent key: the name gives 0, the description -1. Both still set
  // the text to an empty string, so a caller can read it whatever the code.
  EXPECT_EQ(u.Query_Name("bob", &text), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(u.Query_Description("bob", &text), -1);
  EXPECT_STREQ(text, "");
}

// The old user file is replaced, not merged: the Defaults stanza, the color key and the old
// description are all gone afterwards. Other files in the directory, such as e1.eid, stay.
TEST_F(UseridTest, CreateOverAnExistingUserReplacesOnlyTheUserFile) {
  ASSERT_TRUE(
      tree_.AddUser("ann", "Old", "Old desc",
                    {{"Defaults", "Default_Taskid", "dictation"}, {"Info", "color", "blue"}}));
  ASSERT_TRUE(WriteFile(tree_.user_dir("ann") + "/e1.eid", "keep"));
  Userid u;
  ASSERT_EQ(u.Create("ann", "New", "", "pw"), 0);
  EXPECT_EQ(ReadFile(tree_.user_file("ann")),
            "\nUser:\n\tName       \t= New\n\tPassword   \t= *\n\nInfo:\n\tVersion\t= 10.0\n");
  EXPECT_EQ(ReadFile(tree_.user_dir("ann") + "/e1.eid"), "keep");
}

TEST_F(UseridTest, CreateReportsAFailedDirectoryAndAFailedWrite) {
  {
    // The root points below directories that do not exist, so making the user's directory fails.
    // sysvend() comes between the change of SPCH_USERS and the use of Userid, and again after this
    // block, before the tree's own root is used.
    fixtures::ScopedEnv env;
    env.Set("SPCH_USERS", tree_.base() + "/no/such/root");
    sysvend();
    Userid u;
    EXPECT_EQ(u.Create("ann", "Ann", "", ""), -1);
    EXPECT_EQ(Messages(cap_, KDZAE0143W).size(), 1u);
    EXPECT_TRUE(cap_.Contains("Userid::Create: Failed to create directory '" + tree_.base() +
                              "/no/such/root/ann'."));
  }
  sysvend();
  cap_.clear();
  // The write of the new user file fails (a full disk): the failure is
  // reported as such and nothing is left, not even a hidden directory.
  const auto before = fixtures::TreeContents(tree_.users_root());
  // The hook is asked at each named step of a stanza write; a nonzero errno makes that step fail
  // and 0 lets it go on. Only "write" fails here, so the directory work before it still runs and
  // has to be undone.
  StanzaWriteFault old = SetStanzaWriteFault(
      [](const char* step) { return std::strcmp(step, "write") == 0 ? ENOSPC : 0; });
  Userid u;
  EXPECT_EQ(u.Create("ann", "Ann", "", ""), 130);
  // Put back before the checks, because the hook is not tied to this test and would make later
  // writes fail too.
  SetStanzaWriteFault(old);
  EXPECT_FALSE(Exists(tree_.user_dir("ann")));
  EXPECT_EQ(fixtures::TreeContents(tree_.users_root()), before);
}

// A line break in a text would start a new line in the user file, so the first description would
// add an Administrator key. Both calls give -1, not the 90 of a bad id, and no directory is made.
TEST_F(UseridTest, CreateRefusesTextsThatWouldAddKeys) {
  Userid u;
  EXPECT_EQ(u.Create("eve", "Eve", "x\n\tAdministrator = true", ""), -1);
  EXPECT_EQ(u.Create("eve", "Eve\nUser:", "", ""), -1);
  EXPECT_FALSE(Exists(tree_.user_dir("eve")));
}

// The Display value is compared whole and with case: "false" and "False " with a trailing space
// both leave the user listed. List and Displayable must agree on each row.
TEST_F(UseridTest, OnlyExactlyFalseHidesAUser) {
  struct Case {
    const char* user;
    const char* display;  // null: no key
    bool listed;
  } cases[] = {
      {"nokey", nullptr, true},  {"exact", "False", false}, {"lower", "false", true},
      {"trail", "False ", true}, {"other", "True", true},   {"empty", "", true},
  };
  for (const Case& c : cases) {
    StanzaLines extra;
    // A null display writes no key, while "" writes a key with an empty value; both count as
    // listed.
    if (c.display) extra.push_back({"User", "Display", c.display});
    ASSERT_TRUE(tree_.AddUser(c.user, std::string("N ") + c.user, "", extra));
  }
  Userid u;
  ASSERT_EQ(u.List(&users_, &names_, &descs_), 0);
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    EXPECT_EQ(u.Displayable(c.user), c.listed ? 1 : 0) << c.user;
    if (c.listed) expected.push_back(c.user);
  }
  // Both sides are sorted, so the test does not depend on the order in which List finds the
  // directories.
  EXPECT_EQ(Sorted(Items(users_)), Sorted(expected));
}

// Index i must mean the same user in all three lists, so a missing name or description is added as
// an empty string and not skipped.
TEST_F(UseridTest, ListKeepsUsersNamesAndDescriptionsInStep) {
  ASSERT_TRUE(tree_.AddUser("ann", "Ann", "first"));
  ASSERT_TRUE(tree_.AddUser("bob", "", "second"));  // no name
  ASSERT_TRUE(tree_.AddUser("cy", "Cy", ""));       // no description
  Userid u;
  ASSERT_EQ(u.List(&users_, &names_, &descs_), 0);
  ASSERT_EQ(users_.Size(), 3);
  ASSERT_EQ(names_.Size(), 3);
  ASSERT_EQ(descs_.Size(), 3);
  std::vector<std::string> rows;
  for (int i = 0; i < 3; ++i)
    rows.push_back(std::string(users_.Member(i)) + "|" + names_.Member(i) + "|" + descs_.Member(i));
  // Whole rows are sorted, not the single lists, which keeps each user's three texts together; bob
  // without a name becomes "bob||second".
  EXPECT_EQ(Sorted(rows), (std::vector<std::string>{"ann|Ann|first", "bob||second", "cy|Cy|"}));
}

// The single warning carries Query_Name's prefix, so List meets the missing user file while asking
// for the name. The count is taken after Exists has run too, which shows that Exists adds no
// warning of its own.
TEST_F(UseridTest, DirectoryWithoutUserFileIsNotListedAndWarns) {
  ASSERT_TRUE(tree_.AddUser("ann", "Ann", ""));
  ASSERT_TRUE(tree_.AddUserDirectory("ghost"));
  Userid u;
  ASSERT_EQ(u.List(&users_, &names_, &descs_), 0);
  EXPECT_EQ(Items(users_), std::vector<std::string>{"ann"});
  EXPECT_EQ(u.Exists("ghost"), 0);
  auto warnings = Messages(cap_, KDZAE0004W);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Userid::Query_Name: Failed to open file '" +
                             tree_.user_file("ghost") + "'."),
            std::string::npos)
      << warnings[0];
}

TEST_F(UseridTest, ListOfAMissingRootIsEmpty) {
  fixtures::ScopedEnv env;
  env.Set("SPCH_USERS", tree_.base() + "/absent");
  sysvend();
  // The stale entry shows that List empties the lists it is given even when there is no root to
  // read; a missing root is an empty result, not an error.
  ASSERT_EQ(users_.Add("stale"), 0);
  Userid u;
  EXPECT_EQ(u.List(&users_, &names_, &descs_), 0);
  EXPECT_EQ(users_.Size(), 0);
  sysvend();
}

// One user is enough to force an addition to the uninitialised name list, which fails with 61. The
// user list may already hold that user by then, so it must be emptied as well, or the lists would
// be out of step.
TEST_F(UseridTest, ListThatCannotGrowEmptiesAllThreeLists) {
  ASSERT_TRUE(tree_.AddUser("ann", "Ann", "d"));
  StrLst never_initialised;
  Userid u;
  EXPECT_EQ(u.List(&users_, &never_initialised, &descs_), 61);
  EXPECT_EQ(users_.Size(), 0);
  EXPECT_EQ(descs_.Size(), 0);
  auto warnings = Messages(cap_, KDZAE0001W);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Userid::List: Failed to allocate storage for 'name_list'."),
            std::string::npos);
  EXPECT_TRUE(Traced(cap_, "Userid::List: Error!     Unable to grow name list"));
}

// The special names are matched with case: the lower-case forms are refused with -1 and leave the
// file as it was, while TQ_USER_DIRECTORY is an ordinary key that can be stored and read back.
TEST_F(UseridTest, InfoRoundTripsExceptTheSpecialNames) {
  ASSERT_TRUE(tree_.AddUser("ann", "Ann", "", {{"Defaults", "Default_Taskid", "t1"}}));
  Userid u;
  EXPECT_EQ(u.Set_Info("ann", "color", "blue"), 0);
  EXPECT_EQ(u.Set_Info("ann", "TQ_USER_DIRECTORY", "kept"), 0);
  const std::string before = ReadFile(tree_.user_file("ann"));
  EXPECT_EQ(u.Set_Info("ann", "tq_user_directory", "x"), -1);
  EXPECT_EQ(u.Set_Info("ann", "tq_user_trained", "x"), -1);
  EXPECT_EQ(ReadFile(tree_.user_file("ann")), before);

  const char* text = nullptr;
  EXPECT_EQ(u.Query_Info("ann", "color", &text), 0);
  EXPECT_STREQ(text, "blue");
  EXPECT_EQ(u.Query_Info("ann", "TQ_USER_DIRECTORY", &text), 0);
  EXPECT_STREQ(text, "kept");
  EXPECT_EQ(u.Query_Info("ann", "size", &text), -1);
  EXPECT_STREQ(text, "");
  // Set_Info rewrites the file, so the stanzas it was not asked about must come through unchanged.
  Stanza s;
  ASSERT_EQ(s.open(tree_.user_file("ann").c_str(), kStanzaReadOnly), 0);
  EXPECT_STREQ(s.Get("Defaults", "Default_Taskid"), "t1");
  EXPECT_STREQ(s.Get("User", "Name"), "Ann");
}

// The directory is worked out from the id alone. No user file is opened, so an id without a user
// still gets its path and nothing is logged.
TEST_F(UseridTest, DirectoryInfoNeedsNoUser) {
  Userid u;
  const char* text = nullptr;
  EXPECT_EQ(u.Query_Info("nobody", "tq_user_directory", &text), 0);
  EXPECT_EQ(std::string(text), tree_.user_dir("nobody"));
  EXPECT_EQ(userdata_test::Identified(cap_), 0u);
}

// Set_Info does not create a user as a side effect: without a user file it warns, gives -1 and
// leaves no file behind.
TEST_F(UseridTest, InfoOfAMissingUserFileWarns) {
  Userid u;
  const char* text = nullptr;
  EXPECT_EQ(u.Query_Info("nobody", "color", &text), -1);
  EXPECT_EQ(u.Set_Info("nobody", "color", "red"), -1);
  auto warnings = Messages(cap_, KDZAE0004W);
  ASSERT_GE(warnings.size(), 2u);
  EXPECT_TRUE(cap_.Contains("Userid::Query_Info: Failed to open file '" +
                            tree_.user_file("nobody") + "'."));
  EXPECT_TRUE(
      cap_.Contains("Userid::Set_Info: Failed to open file '" + tree_.user_file("nobody") + "'."));
  EXPECT_FALSE(Exists(tree_.user_file("nobody")));
}

// A name with "=" would be split at the wrong place when read back, and the value with line breaks
// would add a second User stanza with Display = False, hiding the user. Empty and null names are
// refused the same way.
TEST_F(UseridTest, SetInfoRefusesNamesAndValuesThatWouldBreakTheFile) {
  ASSERT_TRUE(tree_.AddUser("ann", "Ann", ""));
  const std::string before = ReadFile(tree_.user_file("ann"));
  Userid u;
  EXPECT_EQ(u.Set_Info("ann", "a=b", "v"), -1);
  EXPECT_EQ(u.Set_Info("ann", "k", "v\nUser:\n\tDisplay = False"), -1);
  EXPECT_EQ(u.Set_Info("ann", "", "v"), -1);
  EXPECT_EQ(u.Set_Info("ann", nullptr, "v"), -1);
  EXPECT_EQ(ReadFile(tree_.user_file("ann")), before);
}

TEST_F(UseridTest, BadIdsAreRefusedBeforeAnyPathIsFormed) {
  ASSERT_TRUE(tree_.AddUser("ann", "Ann", ""));
  // A user file where "../ann" would lead, to show nothing is read.
  ASSERT_TRUE(tree_.AddUser("x", "X", ""));
  // Besides path steps and separators the list holds a leading dot, the form hidden directories in
  // the users root have, and 300 letters, more than the 255 bytes common file systems allow for
  // one name.
  const std::string bad_ids[] = {
      "", ".", "..", "../x", "a/b", ".hidden", "a\\b", "a\nb", std::string(300, 'a')};
  Userid u;
  for (const std::string& bad : bad_ids) {
    const char* id = bad.c_str();
    // Starts as a non-null marker, so the check for nullptr proves that the call cleared it.
    const char* path = "unset";
    EXPECT_EQ(u.Map_To_Directory(id, &path), 90) << bad;
    EXPECT_EQ(path, nullptr);
    path = "unset";
    EXPECT_EQ(u.Map_To_Udes_File(id, &path), 90);
    EXPECT_EQ(path, nullptr);
    // The yes/no calls have no code for a bad id and answer 0, as for a user that is not there.
    EXPECT_EQ(u.Exists(id), 0);
    EXPECT_EQ(u.Displayable(id), 0);
    const char* text = nullptr;
    EXPECT_EQ(u.Query_Name(id, &text), 90);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(u.Query_Description(id, &text), 90);
    EXPECT_EQ(u.Query_Info(id, "tq_user_directory", &text), 90);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(u.Set_Info(id, "k", "v"), 90);
    EXPECT_EQ(u.Create(id, "n", "d", "p"), 90);
    EXPECT_EQ(u.Remove(id), 90);
    EXPECT_EQ(u.Is_Sys_Admin(id, "p"), 90);
  }
  // Refusing an id is silent: after all these calls not one identified message has been logged.
  EXPECT_EQ(userdata_test::Identified(cap_), 0u);
  ASSERT_EQ(u.List(&users_, &names_, &descs_), 0);
  EXPECT_EQ(Sorted(Items(users_)), (std::vector<std::string>{"ann", "x"}));
  EXPECT_FALSE(Exists(tree_.base() + "/x"));
}

TEST_F(UseridTest, RemoveDeletesFilesAndDirectoryAndDiscardsAdaptation) {
  ASSERT_TRUE(tree_.AddUser("ann", "Ann", ""));
  const std::string dir = tree_.user_dir("ann");
  for (const char* f : {"e1.eid", "e2.v2.eid", "e1.sta", "abc22.k01", "lockuser"})
    ASSERT_TRUE(WriteFile(dir + "/" + f, "x"));

  // Static because a lambda without captures, as a plain function pointer needs, can only reach
  // such a variable. It outlives the test body, hence the clear() for repeated runs.
  static std::vector<std::string> calls;
  calls.clear();
  DiscardAdaptationFn old = SetDiscardAdaptation([](const char* user, const char* enrollment, int a,
                                                    int b, unsigned int* list, unsigned int keep) {
    calls.push_back(std::string(user) + "/" + enrollment + "/" + std::to_string(a) + "/" +
                    std::to_string(b) + "/" + (list ? "list" : "null") + "/" +
                    std::to_string(keep));
    // A nonzero result from the hook does not stop the removal: Remove still gives 0 and the
    // directory is gone.
    return 60;
  });
  Userid u;
  EXPECT_EQ(u.Remove("ann"), 0);
  SetDiscardAdaptation(old);
  EXPECT_FALSE(Exists(dir));
  // Only the .eid files lead to a call, and the enrollment is the name up to its first dot, so
  // "e2.v2.eid" gives "e2". The .sta and .k01 files and lockuser are deleted without one.
  EXPECT_EQ(Sorted(calls), (std::vector<std::string>{"ann/e1/-1/0/null/1", "ann/e2/-1/0/null/1"}));
  EXPECT_EQ(u.Exists("ann"), 0);
}

// The removal is not all or nothing: the user file is already gone when the subdirectory stops it,
// so what stays is a directory that no longer counts as a user.
TEST_F(UseridTest, RemoveOfADirectoryWithASubdirectoryLeavesItAndGives65) {
  ASSERT_TRUE(tree_.AddUser("ann", "Ann", ""));
  const std::string dir = tree_.user_dir("ann");
  ASSERT_EQ(mkdir((dir + "/docs").c_str(), 0755), 0);
  Userid u;
  EXPECT_EQ(u.Remove("ann"), 65);
  EXPECT_TRUE(IsDir(dir + "/docs"));
  EXPECT_FALSE(Exists(tree_.user_file("ann")));
}

TEST_F(UseridTest, RemoveOfAMissingUserGives61) {
  Userid u;
  EXPECT_EQ(u.Remove("nobody"), 61);
}

TEST_F(UseridTest, RemoveNeverDeletesOutsideTheUsersRoot) {
  const std::string outside = tree_.base() + "/precious";
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  // The target holds a matching precious.uid, so seen through the link it looks like a complete
  // user; Remove must still refuse with 65 and touch nothing behind the link.
  ASSERT_TRUE(WriteFile(outside + "/precious.uid", "User:\n"));
  ASSERT_TRUE(WriteFile(outside + "/data", "keep"));
  ASSERT_EQ(symlink(outside.c_str(), tree_.user_dir("precious").c_str()), 0);
  Userid u;
  EXPECT_EQ(u.Remove("precious"), 65);
  EXPECT_EQ(ReadFile(outside + "/data"), "keep");
  EXPECT_TRUE(Exists(outside + "/precious.uid"));
}

// The rows fit a comparison without case over the shorter of the value and "true": "tru" compares
// three letters, "trueish" four and "" none, so all three match. An absent key differs from an
// empty one and gives -1.
TEST_F(UseridTest, AdministratorValueCountsAsTrueByItsFirstLetters) {
  struct Case {
    const char* value;  // null: no key
    int result;
  } cases[] = {
      {"true", 0},    {"TRUE", 0},   {"tRuE", 0}, {"t", 0},  {"tru", 0},    {"", 0},
      {"trueish", 0}, {"false", -1}, {"yes", -1}, {"1", -1}, {nullptr, -1},
  };
  Userid u;
  int n = 0;
  for (const Case& c : cases) {
    // Each row gets its own id, admin0, admin1 and so on, so no row reads a file written for
    // another.
    std::string id = "admin" + std::to_string(n++);
    StanzaLines extra;
    if (c.value) extra.push_back({"User", "Administrator", c.value});
    ASSERT_TRUE(tree_.AddUser(id, "A", "", extra));
    EXPECT_EQ(u.Is_Sys_Admin(id.c_str(), "anything"), c.result) << (c.value ? c.value : "none");
  }
  EXPECT_EQ(u.Is_Sys_Admin("nobody", "x"), -1);
}

TEST_F(UseridTest, EveryPasswordIsAcceptedAndNoneIsStored) {
  Userid u;
  EXPECT_EQ(u.Verify_Password("ann", ""), 1);
  EXPECT_EQ(u.Verify_Password("ann", "wrong"), 1);
  EXPECT_EQ(u.Verify_Password("nobody", nullptr), 1);
  ASSERT_TRUE(tree_.AddUser("ann", "Ann", ""));
  const std::string before = ReadFile(tree_.user_file("ann"));
  EXPECT_EQ(u.Change_Password("ann", "old", "new"), 0);
  EXPECT_EQ(ReadFile(tree_.user_file("ann")), before);
}

// A returned path is valid only until the next mapping call. Asking for bob's file also rewrites
// the directory buffer, so dir, obtained for ann, then reads as bob's directory; callers that need
// a path longer must copy it.
TEST_F(UseridTest, PathsShareOneBufferPerKind) {
  Userid u;
  const char* dir = nullptr;
  const char* file = nullptr;
  EXPECT_EQ(u.Map_To_Directory("ann", &dir), 0);
  EXPECT_EQ(std::string(dir), tree_.user_dir("ann"));
  EXPECT_EQ(u.Map_To_Udes_File("bob", &file), 0);
  EXPECT_EQ(std::string(file), tree_.user_file("bob"));
  // The directory buffer was rewritten as a side effect.
  EXPECT_EQ(std::string(dir), tree_.user_dir("bob"));
}

}  // namespace
