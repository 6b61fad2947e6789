/*
 * Tests the per-user defaults: what the setters store in the "Defaults" stanza of the user file,
 * what the queries give back, and which code answers each kind of failure. Results are checked
 * through Defaults and also in the file itself, so a right answer that damages the file still
 * fails. The audio defaults stand apart, as they take no user and cannot be changed.
 */
#include "userdata/defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fixtures/user_tree.h"
#include "foundation/stanza.h"

namespace {

using fixtures::ReadFile;

// Members are constructed in this order and destroyed in reverse, so holder_ exists before tree_
// and defaults_ and outlives them.
class DefaultsTest : public ::testing::Test {
 protected:
  Morvind holder_;
  fixtures::UserTree tree_;
  Defaults defaults_;
};

TEST_F(DefaultsTest, SetThenQueryEachDefaultLeavingTheRestOfTheFile) {
  ASSERT_TRUE(tree_.AddUser("ann", "Ann", "desc", {{"Info", "color", "blue"}}));
  EXPECT_EQ(defaults_.Set_Enrollid("ann", "e1"), 0);
  EXPECT_EQ(defaults_.Set_Taskid("ann", "dictation"), 0);
  EXPECT_EQ(defaults_.Set_Topics("ann", "news sports;weather"), 0);

  // Each text is compared before the next query reuses the pointer, so nothing here relies on an
  // earlier result staying valid.
  const char* text = nullptr;
  EXPECT_EQ(defaults_.Query_Enrollid("ann", &text), 0);
  EXPECT_STREQ(text, "e1");
  EXPECT_EQ(defaults_.Query_Taskid("ann", &text), 0);
  EXPECT_STREQ(text, "dictation");
  EXPECT_EQ(defaults_.Query_Topics("ann", &text), 0);
  EXPECT_STREQ(text, "news sports;weather");

  Stanza s;
  ASSERT_EQ(s.open(tree_.user_file("ann").c_str(), kStanzaReadOnly), 0);
  EXPECT_STREQ(s.Get("User", "Name"), "Ann");
  EXPECT_STREQ(s.Get("User", "Description"), "desc");
  EXPECT_STREQ(s.Get("Info", "color"), "blue");
  EXPECT_STREQ(s.Get("Defaults", "Default_Enrollid"), "e1");
  // Tags count from 0, so the third default set is tag 2: new tags go after the existing ones.
  EXPECT_STREQ(s.Tag_Name("Defaults", 2), "Default_Topics");
}

TEST_F(DefaultsTest, UnsetDefaultGives64AndAnEmptyText) {
  ASSERT_TRUE(tree_.AddUser("ann", "Ann", ""));  // no "Defaults" stanza
  // The starting text shows that a query without a result still sets the pointer, to an empty
  // string.
  const char* text = "unset";
  EXPECT_EQ(defaults_.Query_Taskid("ann", &text), 64);
  EXPECT_STREQ(text, "");
  ASSERT_EQ(defaults_.Set_Enrollid("ann", "e1"), 0);
  EXPECT_EQ(defaults_.Set_Enrollid("ann", nullptr), 0);  // deletes it
  EXPECT_EQ(defaults_.Query_Enrollid("ann", &text), 64);
  EXPECT_STREQ(text, "");
}

TEST_F(DefaultsTest, AnEmptyValueIsStoredToClearADefault) {
  ASSERT_TRUE(tree_.AddUser("ann", "Ann", ""));
  ASSERT_EQ(defaults_.Set_Enrollid("ann", "e1"), 0);
  ASSERT_EQ(defaults_.Set_Taskid("ann", "dictation"), 0);
  ASSERT_EQ(defaults_.Set_Topics("ann", "news"), 0);
  EXPECT_EQ(defaults_.Set_Enrollid("ann", ""), 0);
  EXPECT_EQ(defaults_.Set_Taskid("ann", ""), 0);
  EXPECT_EQ(defaults_.Set_Topics("ann", ""), 0);
  // A stored empty value answers 0, unlike a deleted or never set one, which answers 64; the text
  // is empty in both cases, so only the code tells them apart.
  for (auto query : {&Defaults::Query_Enrollid, &Defaults::Query_Taskid, &Defaults::Query_Topics}) {
    const char* text = "unset";
    EXPECT_EQ((defaults_.*query)("ann", &text), 0);
    EXPECT_STREQ(text, "");
  }
  Stanza s;
  ASSERT_EQ(s.open(tree_.user_file("ann").c_str(), kStanzaReadOnly), 0);
  EXPECT_EQ(s.Num_Tags("Defaults"), 3);
  EXPECT_STREQ(s.Get("Defaults", "Default_Enrollid"), "");
}

TEST_F(DefaultsTest, MissingUserFileGives62AndCreatesNothing) {
  // "ghost" has a directory but no user file, and "nobody" has neither. Both give 62, and a setter
  // must not create what is missing.
  ASSERT_TRUE(tree_.AddUserDirectory("ghost"));
  EXPECT_EQ(defaults_.Set_Enrollid("ghost", "e1"), 62);
  EXPECT_EQ(defaults_.Set_Topics("nobody", "t"), 62);
  struct stat st;
  EXPECT_NE(stat(tree_.user_file("ghost").c_str(), &st), 0);
  EXPECT_NE(stat(tree_.user_dir("nobody").c_str(), &st), 0);
  const char* text = "unset";
  EXPECT_EQ(defaults_.Query_Enrollid("ghost", &text), 62);
  EXPECT_STREQ(text, "");
}

TEST_F(DefaultsTest, AFailedWriteIsReported) {
  ASSERT_TRUE(tree_.AddUser("ann", "Ann", ""));
  const std::string before = ReadFile(tree_.user_file("ann"));
  // Makes only the "rename" step fail, with EIO; the steps before it run normally. The user file
  // must still hold its old bytes afterwards.
  StanzaWriteFault old = SetStanzaWriteFault(
      [](const char* step) { return std::strcmp(step, "rename") == 0 ? EIO : 0; });
  EXPECT_EQ(defaults_.Set_Taskid("ann", "dictation"), 63);
  // Put back before the last check, so that the fault does not reach later tests.
  SetStanzaWriteFault(old);
  EXPECT_EQ(ReadFile(tree_.user_file("ann")), before);
}

TEST_F(DefaultsTest, BadIdsAndValuesAreRefused) {
  ASSERT_TRUE(tree_.AddUser("ann", "Ann", ""));
  const std::string before = ReadFile(tree_.user_file("ann"));
  const char* text = "unset";
  // The code names the bad part: 90 the user id, 91 the enrollment id, 93 the task id, 111 the
  // topics. "e1.old" is refused for its dot alone, and the line break in the topics could
  // otherwise start a "User:" stanza of its own in the file.
  EXPECT_EQ(defaults_.Set_Enrollid("../ann", "e1"), 90);
  EXPECT_EQ(defaults_.Query_Topics("ann/..", &text), 90);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(defaults_.Set_Enrollid("ann", "../e1"), 91);
  EXPECT_EQ(defaults_.Set_Enrollid("ann", "e1.old"), 91);
  EXPECT_EQ(defaults_.Set_Taskid("ann", "a/b"), 93);
  EXPECT_EQ(defaults_.Set_Topics("ann", "t\nUser:"), 111);
  EXPECT_EQ(ReadFile(tree_.user_file("ann")), before);
}

TEST_F(DefaultsTest, AudioDefaultsAreFixed) {
  EXPECT_EQ(defaults_.Set_Audio_Input_Gain(80), 1);
  EXPECT_EQ(defaults_.Set_Audio_Device(3), 1);
  EXPECT_EQ(defaults_.Set_Audio_Input_Mode(3), 1);
  EXPECT_EQ(defaults_.Set_Audio_Output_Mode(3), 1);
  EXPECT_EQ(defaults_.Set_Audio_Output_Gain(3), 1);
  // These values hold after the setters above were refused with 1: the input gain is still 50, not
  // 80.
  struct Case {
    int (Defaults::*query)(int*);
    int value;
  } cases[] = {
      {&Defaults::Query_Audio_Device, 1},       {&Defaults::Query_Audio_Input_Mode, 1},
      {&Defaults::Query_Audio_Input_Gain, 50},  {&Defaults::Query_Audio_Output_Mode, 512},
      {&Defaults::Query_Audio_Output_Gain, 50},
  };
  for (const Case& c : cases) {
    // No expected value is -7, so a query that leaves the variable alone fails.
    int v = -7;
    EXPECT_EQ((defaults_.*c.query)(&v), 0);
    EXPECT_EQ(v, c.value);
  }
}

}  // namespace
