// Whether a speech user may be removed or replaced.
#include "handlers/user_in_use.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fixtures/held_lock.h"
#include "fixtures/user_tree.h"
#include "handlers/handler_frame.h"
#include "server/clients.h"
#include "server/server_test_util.h"
#include "server/session.h"

namespace {

constexpr int kInUseSlot = 5;

TEST(UserInUse, LiveSessionUserLockOrHeldSessionLock) {
  fixtures::UserTree tree;
  Session session;
  server_test::BoundClient client(kInUseSlot, &session);
  for (const char* user : {"ann", "bob", "cat", "dan", "eve"})
    ASSERT_TRUE(tree.AddUser(user, user, ""));
  ASSERT_EQ(session.setUserId("ann"), 0);
  ASSERT_TRUE(tree.AddUserData("bob", "lockuser", ""));
  fixtures::HeldLockFile dans(tree.user_dir("dan") + "/locksess");
  ASSERT_TRUE(dans.held());
  ASSERT_TRUE(tree.AddUserData("eve", "locksess", ""));

  const struct Case {
    const char* user;
    bool in_use;
  } cases[] = {
      {"ann", true},   // a client's session is the user's
      {"bob", true},   // another engine holds its user lock
      {"cat", false},  // nothing
      {"dan", true},   // a live engine changes its data
      {"eve", false},  // a session lock that nobody holds
      {"", false},    {"nobody", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    EXPECT_EQ(User_In_Use(c.user), c.in_use);
  }
}

// A session whose clients have all gone holds its user no more, though it
// may still be the engine's current one; nor does a client that is
// attached only. A database client's session holds it as a recognizer's
// does.
TEST(UserInUse, AnEndedSessionHoldsNothing) {
  fixtures::UserTree tree;
  ASSERT_TRUE(tree.AddUser("ann", "Ann", ""));
  Session session;
  ASSERT_EQ(session.setUserId("ann"), 0);
  server_test::CurrentSession current(&session);
  EXPECT_FALSE(User_In_Use("ann"));
  {
    server_test::BoundClient attached(kInUseSlot, &session, kOpenNone);
    EXPECT_FALSE(User_In_Use("ann"));
  }
  for (const int32_t open : {kSessionDatabase, kSessionRecognizer, kSessionEnrollment}) {
    SCOPED_TRACE(open);
    server_test::BoundClient holding(kInUseSlot, &session, open);
    EXPECT_TRUE(User_In_Use("ann"));
    holding.record().in_use = 0;  // freed, with what it was bound to
    EXPECT_FALSE(User_In_Use("ann"));
  }
  EXPECT_FALSE(User_In_Use("ann"));
  ASSERT_TRUE(tree.AddUserData("ann", "lockuser", ""));
  EXPECT_TRUE(User_In_Use("ann"));
}

// A database client holds the user it opened its session for, whether or
// not that user has a default enrollment to put in the shared session.
TEST(UserInUse, ADatabaseClientHoldsTheUserItOpened) {
  fixtures::UserTree tree;
  ASSERT_TRUE(tree.AddUser("ann", "Ann", ""));
  ASSERT_TRUE(tree.AddUser("bob", "Bob", ""));
  Session shared;
  server_test::BoundClient database(kInUseSlot, &shared, kSessionDatabase);
  std::snprintf(database.record().database_user, sizeof database.record().database_user, "ann");
  EXPECT_TRUE(User_In_Use("ann"));
  EXPECT_FALSE(User_In_Use("bob"));
  database.record().in_use = 0;
  EXPECT_FALSE(User_In_Use("ann"));
}

}  // namespace
