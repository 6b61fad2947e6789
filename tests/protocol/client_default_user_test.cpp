/*
 * Checks how the default user name is read from and written to a file, first the one named by
 * SPCH_DUF and then one in HOME. Query folds the result code and the name into one string, such as
 * "0:alice", so that a table row can state both. Paths are cached, so a test that moves SPCH_DUF
 * calls sysvend before it asks again.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixtures/scoped_env.h"
#include "fixtures/temp_dir.h"
#include "foundation/sysvars.h"
#include "tqapi_client.h"

namespace {

// SPCH_DUF and HOME point into a fresh directory; the path variables are
// read again with them.
class DefaultUser : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("SPCH_DUF", duf());
    env_.Set("HOME", dir_.path());
    sysvend();
  }
  void TearDown() override { sysvend(); }
  std::string duf() const { return dir_.file("client.dfl"); }
  std::string home_file() const { return dir_.file(".parlantorc"); }
  // The result and the name read.
  std::string Query() {
    // One byte more than the longest name, for the NUL. The buffer is not initialised, so the
    // failing cases, such as "62:", also show that an empty text is stored on failure.
    char buffer[kTqDefaultUserMax + 1];
    int rc = spch_query_default_user(buffer);
    return std::to_string(rc) + ":" + buffer;
  }

  // Members are destroyed in reverse order: env_ goes first, while the directory its variables
  // point into still exists.
  fixtures::TempDir dir_;
  fixtures::ScopedEnv env_;
};

TEST_F(DefaultUser, ReadingRules) {
  const std::string long_name(200, 'n');
  struct Case {
    const char* name;
    const char* duf;   // null: no file
    const char* home;  // null: no file
    std::string expected;
  } cases[] = {
      {"name and newline", "alice\n", nullptr, "0:alice"},
      {"only one newline dropped", "alice\n\n", nullptr, "0:alice\n"},
      {"no newline", "bob", nullptr, "0:bob"},
      {"the variable's file first", "alice", "bob", "0:alice"},
      {"else the home file", nullptr, "bob\n", "0:bob"},
      {"empty file", "", nullptr, "64:"},
      {"just a newline", "\n", nullptr, "64:"},
      {"an empty variable file hides the home file", "", "bob", "64:"},
      {"no file at all", nullptr, nullptr, "62:"},
      {"at most 128 bytes", long_name.c_str(), nullptr, "0:" + long_name.substr(0, 128)},
  };
  for (const Case& k : cases) {
    // Both files go before each case, so that a null entry really means no file and nothing is
    // left from the case before.
    std::remove(duf().c_str());
    std::remove(home_file().c_str());
    if (k.duf) {
      ASSERT_TRUE(fixtures::WriteFile(duf(), k.duf));
    }
    if (k.home) {
      ASSERT_TRUE(fixtures::WriteFile(home_file(), k.home));
    }
    EXPECT_EQ(Query(), k.expected) << k.name;
  }
}

TEST_F(DefaultUser, WritingRules) {
  ASSERT_TRUE(fixtures::WriteFile(duf(), "old\n"));
  EXPECT_EQ(spch_set_default_user(""), kTqDefaultUserOk);
  EXPECT_EQ(spch_set_default_user(nullptr), kTqDefaultUserOk);
  EXPECT_EQ(fixtures::ReadFile(duf()), "old\n") << "an empty name writes nothing";

  // 129 is one above the 128 bytes a read returns. The name is refused whole, not cut, and the old
  // file stays as it was.
  EXPECT_EQ(spch_set_default_user(std::string(129, 'x').c_str()), kTqDefaultUserNotWritten);
  EXPECT_EQ(fixtures::ReadFile(duf()), "old\n") << "a name too long to read back";

  EXPECT_EQ(spch_set_default_user("carol"), kTqDefaultUserOk);
  EXPECT_EQ(fixtures::ReadFile(duf()), "carol\n");
  EXPECT_EQ(Query(), "0:carol");

  // The variable's file cannot be made: the home file takes the name.
  env_.Set("SPCH_DUF", dir_.file("missing/client.dfl"));
  sysvend();
  EXPECT_EQ(spch_set_default_user("dave"), kTqDefaultUserOk);
  EXPECT_EQ(fixtures::ReadFile(home_file()), "dave\n");
  EXPECT_EQ(Query(), "0:dave");

  // SPCH_DUF still points into the missing directory, so now neither file can be created.
  env_.Set("HOME", dir_.file("missing"));
  EXPECT_EQ(spch_set_default_user("erin"), kTqDefaultUserNoFile);
}

}  // namespace
