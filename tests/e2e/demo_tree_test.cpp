#include <gtest/gtest.h>

#include <string>

#include "engine_test_base.h"
#include "fixtures/temp_dir.h"
#include "foundation/stanza.h"

// make_demo_tree over a tree it wrote before (the demo's restart): the demo
// user's files keep what was set on them and get back only what they lack;
// a file that is missing or holds nothing of its kind is written afresh.
namespace demo_tree_test {

// A value of a stanza file, or "<none>".
std::string Value(const std::string& path, const char* stanza, const char* tag) {
  Stanza file;
  if (file.open(path.c_str(), kStanzaReadOnly) != 0) return "<unreadable>";
  const char* value = file.Get(stanza, tag);
  return value != nullptr ? value : "<none>";
}

::testing::AssertionResult Change(const std::string& path, const char* stanza, const char* tag,
                                  const char* value) {
  Stanza file;
  if (file.open(path.c_str(), kStanzaReadWrite) != 0) return ::testing::AssertionFailure() << path;
  const int set = value != nullptr ? file.Set(stanza, tag, value) : file.Delete_Tag(stanza, tag);
  if (set != 0 || file.close() != 0) return ::testing::AssertionFailure() << path << " " << tag;
  return ::testing::AssertionSuccess();
}

TEST(DemoTree, TheDemoUsersFilesKeepWhatWasSetOnThem) {
  fixtures::TempDir dir;
  ASSERT_TRUE(MakeDemoTree(dir.path()));
  const std::string uid = dir.path() + "/users/demo/demo.uid";
  const std::string eid = dir.path() + "/users/demo/demo01.eid";
  // What a person sets: items, a default, a training's state; and a line
  // lost from each file.
  ASSERT_TRUE(Change(uid, "Items", "team", "red"));
  ASSERT_TRUE(Change(uid, "Defaults", "Default_Taskid", "other"));
  ASSERT_TRUE(Change(uid, "User", "Description", nullptr));
  ASSERT_TRUE(Change(eid, "Items", "note", "mine"));
  ASSERT_TRUE(Change(eid, "Status", "Enrollment", "Recording"));
  ASSERT_TRUE(Change(eid, "Enroll", "Sample_Rate", nullptr));
  ASSERT_TRUE(MakeDemoTree(dir.path()));
  EXPECT_EQ(Value(uid, "Items", "team"), "red");
  EXPECT_EQ(Value(uid, "Defaults", "Default_Taskid"), "other");
  EXPECT_EQ(Value(uid, "User", "Description"), "demo speaker") << "what was missing is written";
  EXPECT_EQ(Value(uid, "User", "Name"), "Demo User");
  EXPECT_EQ(Value(eid, "Items", "note"), "mine");
  EXPECT_EQ(Value(eid, "Status", "Enrollment"), "Recording");
  EXPECT_EQ(Value(eid, "Enroll", "Sample_Rate"), "22");
}

// A file that holds nothing of its kind (overwritten, emptied) is written
// whole, as a missing one is; the other file of the user is kept as it is.
TEST(DemoTree, AFileOfAnotherKindIsWrittenWhole) {
  fixtures::TempDir dir;
  ASSERT_TRUE(MakeDemoTree(dir.path()));
  const std::string uid = dir.path() + "/users/demo/demo.uid";
  const std::string eid = dir.path() + "/users/demo/demo01.eid";
  struct Case {
    const char* what;
    const std::string* damaged;
    const char* content;
    const std::string* kept;
  } cases[] = {
      {"user file of another kind", &uid, "[Enroll]\nLanguage = xx\n", &eid},
      {"enrollment file of text", &eid, "not a stanza file\n", &uid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Change(*c.kept, "Items", "kept", c.what));
    ASSERT_TRUE(fixtures::WriteFile(*c.damaged, c.content));
    ASSERT_TRUE(MakeDemoTree(dir.path()));
    EXPECT_EQ(Value(*c.kept, "Items", "kept"), c.what);
    EXPECT_EQ(Value(uid, "User", "Name"), "Demo User");
    EXPECT_EQ(Value(uid, "Defaults", "Default_Enrollid"), "demo01");
    EXPECT_EQ(Value(eid, "Enroll", "Language"), "en_US");
    EXPECT_EQ(Value(eid, "Status", "Enrollment"), "Complete");
  }
}

}  // namespace demo_tree_test
