/*
 * Holds the server loop to a fixed number of system calls per turn. Requests go through real
 * sockets from the harness's clients; TurnAndHooks runs one dispatch and the child check that
 * follows it, while a SyscallCount in the surrounding scope counts. One test sets the budget for a
 * served request, the other shows that the end of a child process wakes the loop and is collected
 * in that same turn.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include "fixtures/tq_test_client.h"
#include "foundation/stanza.h"
#include "protocol/msg_types.h"
#include "protocol/reply_frame.h"
#include "server/mailman.h"
#include "server/mailman_children.h"
#include "server/request_table.h"
#include "server/server_config.h"
#include "server/server_records.h"
#include "syscall_count.h"
#include "wsi_test_util.h"

namespace {

// Sends back the request's synch, by which the test matches each reply to its round.
int Answer(_SPCH_MSG* msg) {
  return spch_all_reply(wsi_current.reply_handle, 0, TQ_QUERY_TASKS_REPLY, msg->synch());
}

// The loop as the engine runs it: the child watch installed, a replying
// handler, and the per-turn child check after each turn.
class LoopCost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Install_Child_Watch());
    Stanza empty;
    Process_Config_File(empty);
    Register_Request_Handler(TQ_QUERY_TASKS, Answer);
  }
  // The request table outlives the fixture, so it is loaded again to replace Answer.
  void TearDown() override { Load_Request_Handlers(); }
  int TurnAndHooks() {
    int timed_out = 0;
    int rc = mailman_.Dispatch(&timed_out);
    Check_On_Children(1);
    return rc;
  }

  wsi_test::FreshServer server_;
  wsi_test::Harness harness_;
  Mailman mailman_;
};

TEST_F(LoopCost, ServingARequestCostsOnePollOneReceiveAndOneSend) {
  constexpr int kIdle = 8;
  constexpr int kRounds = 20;
  int busy = -1;
  int idle[kIdle];
  harness_.AddClient(0xD0, &busy);
  // The idle clients are there to expose any cost per connection: with nine clients attached, a
  // turn must still make a single poll.
  for (int i = 0; i < kIdle; ++i) harness_.AddClient(0xD1 + i, &idle[i]);
  const std::map<std::string, int> budget = {{"poll", 1}, {"recv", 1}, {"send", 1}};
  for (int r = 1; r <= kRounds; ++r) {
    // The client's own write comes before the counter is created and its read after the counter is
    // gone, so only the server's calls are counted.
    SpchMsgPtr ask = fixtures::MakeHeaderOnly(TQ_QUERY_TASKS, 0xD0, 0, static_cast<int16_t>(r));
    ASSERT_EQ(spch_socket_write(busy, ask.get(), kSockFramed), 0);
    {
      SyscallCount count;
      ASSERT_EQ(TurnAndHooks(), 0);
      EXPECT_EQ(count.by_name(), budget) << "round " << r << ": " << count.Describe();
    }
    SpchMsgPtr reply = wsi_test::Harness::Read(busy, 0);
    ASSERT_TRUE(reply) << r;
    EXPECT_EQ(reply->synch(), r);
  }
}

TEST_F(LoopCost, EndedChildWakesTheLoopAndIsLookedForOnlyThen) {
  wsi_parms.autokill_seconds = 10;
  int peer = -1;
  harness_.AddClient(0xE0, &peer);
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  pid_t child = fork();
  if (child == 0) {
    // The child must close its copy of the write end; otherwise its own read would never see the
    // end of the pipe and it would not exit.
    close(hold[1]);
    char b;
    (void)!read(hold[0], &b, 1);  // ends when the test closes its end
    // _exit skips the exit handlers and buffered output copied from the test process.
    _exit(0);
  }
  ASSERT_GT(child, 0);
  close(hold[0]);
  wsi_parms.training = 1;
  wsi_parms.training_pid = child;
  // The bits 0x003 are in the mask but not active while training runs. When the child has ended
  // they are active again, giving 0x203.
  wsi_parms.services_mask = 0x203;
  wsi_parms.active_services = 0x200;
  {
    SyscallCount count;
    Check_On_Children(1);
    EXPECT_EQ(count.total(), 0) << "no child ended: nothing to look for; " << count.Describe();
  }
  EXPECT_EQ(wsi_parms.training, 1);

  close(hold[1]);  // the child ends; its end wakes the waiting turn
  ASSERT_EQ(TurnAndHooks(), 0);
  EXPECT_EQ(wsi_parms.training, 0);
  EXPECT_EQ(wsi_parms.training_pid, 0);
  EXPECT_EQ(wsi_parms.active_services, 0x203u);
  // A child still running would give 0 and one ended but not collected would give its pid; -1
  // means there is no such child any more.
  EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1) << "reaped";
}

}  // namespace
