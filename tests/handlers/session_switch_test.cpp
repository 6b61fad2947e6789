#include "handlers/session_switch.h"

#include <gtest/gtest.h>

#include "server/clients.h"
#include "server/connection.h"
#include "server/session.h"
#include "server/session_pool.h"

namespace {

// A client whose connection is bound to a session of its own, that session
// current, as a start request finds them.
class SwitchScope : public ::testing::Test {
 protected:
  SwitchScope() {
    connection_ = connectionPile.getConnection();
    connection_->setSessionState(&bound_);
    client_.connection = connection_;
    setSessionState(&current_);
  }
  ~SwitchScope() override {
    connection_->setSessionState(nullptr);
    setSessionState(nullptr);
    connectionPile.deleteConnection(connection_);
  }

  Connection* connection_ = nullptr;
  WsiClientRecord client_;
  Session bound_;
  Session current_;
};

// Every way out of a start request that did not commit puts back what it
// found, and a session it made leaves the pool when it stayed undefined or
// when the request asked for it to go.
TEST_F(SwitchScope, LeavingUncommittedRollsBackByItself) {
  struct Case {
    const char* label;
    bool define;   // the request gave the new session a task
    bool discard;  // DiscardOnRollBack
    bool pooled;   // the session is still in the pool afterwards
  };
  const Case cases[] = {
      {"undefined, given up", false, false, false},
      {"defined, given up: another request may use it", true, false, true},
      {"defined, discarded", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const int32_t pooled = sessionPile.count();
    Session* made = nullptr;
    {
      SessionSwitch moved(&client_, "rollbacktask", "rollbackuser", "rollbackenr");
      made = moved.session();
      ASSERT_NE(made, nullptr);
      EXPECT_TRUE(moved.made());
      EXPECT_EQ(sessionState(), made);
      EXPECT_EQ(connection_->getSessionState(), made);
      if (c.define) made->setTaskId("rollbacktask");
      if (c.discard) moved.DiscardOnRollBack();
    }
    EXPECT_EQ(sessionState(), &current_);
    EXPECT_EQ(connection_->getSessionState(), &bound_);
    EXPECT_EQ(sessionPile.count(), c.pooled ? pooled + 1 : pooled);
    if (c.pooled) sessionPile.forgetSession(made);
  }
}

TEST_F(SwitchScope, ACommittedSwitchStays) {
  const int32_t pooled = sessionPile.count();
  Session* made = nullptr;
  {
    SessionSwitch moved(&client_, "committask", "commituser", "commitenr");
    made = moved.session();
    moved.DiscardOnRollBack();
    moved.Commit();
    EXPECT_TRUE(moved.committed());
  }
  EXPECT_EQ(sessionState(), made);
  EXPECT_EQ(connection_->getSessionState(), made);
  EXPECT_EQ(sessionPile.count(), pooled + 1);
  connection_->setSessionState(&bound_);
  setSessionState(&current_);
  sessionPile.forgetSession(made);
}

// Without a connection only the current session moves, and comes back.
TEST_F(SwitchScope, AClientWithoutAConnectionGetsTheCurrentSessionBack) {
  WsiClientRecord bare;
  {
    SessionSwitch moved(&bare, "baretask", "bareuser", "bareenr");
    EXPECT_EQ(sessionState(), moved.session());
  }
  EXPECT_EQ(sessionState(), &current_);
  EXPECT_EQ(connection_->getSessionState(), &bound_);
}

}  // namespace
