// Whether a speech user may be removed or replaced.
#include "handlers/user_in_use.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/user_tree.h"
#include "server/server_test_util.h"
#include "server/session.h"

namespace {

TEST(UserInUse, SessionUserOrUserLock) {
  fixtures::UserTree tree;
  Session session;
  server_test::CurrentSession current(&session);
  ASSERT_TRUE(tree.AddUser("ann", "Ann", ""));
  ASSERT_TRUE(tree.AddUser("bob", "Bob", ""));
  ASSERT_TRUE(tree.AddUser("cat", "Cat", ""));
  ASSERT_EQ(session.setUserId("ann"), 0);
  ASSERT_TRUE(tree.AddUserData("bob", "lockuser", ""));

  const struct Case {
    const char* user;
    bool in_use;
  } cases[] = {
      {"ann", true},   // the current session's user
      {"bob", true},   // another engine holds its user lock
      {"cat", false},  // neither
      {"", false},    {"nobody", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    EXPECT_EQ(User_In_Use(c.user), c.in_use);
  }
}

TEST(UserInUse, NoCurrentSession) {
  fixtures::UserTree tree;
  server_test::CurrentSession none(nullptr);
  ASSERT_TRUE(tree.AddUser("ann", "Ann", ""));
  EXPECT_FALSE(User_In_Use("ann"));
  ASSERT_TRUE(tree.AddUserData("ann", "lockuser", ""));
  EXPECT_TRUE(User_In_Use("ann"));
}

}  // namespace
