#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "engine_test_base.h"
#include "protocol/msg_types.h"

namespace robustness_test {

class Robustness : public EngineTest {
 protected:
  void SetUp() override {
    fixtures::EngineSetup setup;
    setup.config = {{"services", "attach_timeout", "1"}, {"services", "write_timeout", "1"}};
    StartEngine(setup);
  }
};

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TEST_F(Robustness, SilentConnectorDoesNotHoldUpOthersAndMissesItsAttachDeadline) {
  fixtures::TqTestClient silent;
  ASSERT_TRUE(silent.Connect(engine_.port()));
  auto other = Attached(0x500);  // served while the silent one is pending
  ASSERT_TRUE(other);
  EXPECT_TRUE(silent.WaitClosed(4000));
  EXPECT_EQ(engine_.CountIdentified("KDZAE0105W"), 1);
  EXPECT_EQ(other->AskType(TQ_QUERY_USERS), TQ_QUERY_USERS_REPLY);
}

TEST_F(Robustness, MessageSentInPiecesIsAssembledWhileOthersAreServed) {
  auto slow = RawAttached(0x510);  // writes its request in pieces
  auto quick = Attached(0x511);
  ASSERT_TRUE(slow && quick);
  SpchMsgPtr msg = fixtures::MakeHeaderOnly(TQ_QUERY_TASKS, slow->appid(), slow->handle(), 12);
  ASSERT_TRUE(msg);
  ASSERT_TRUE(slow->SendBytes(msg->bytes(), 3));
  EXPECT_EQ(quick->AskType(TQ_QUERY_USERS), TQ_QUERY_USERS_REPLY);
  ASSERT_TRUE(slow->SendBytes(msg->bytes() + 3, 50));
  EXPECT_EQ(quick->AskType(TQ_QUERY_USERS), TQ_QUERY_USERS_REPLY);
  EXPECT_FALSE(slow->Receive(kSilenceMs));
  ASSERT_TRUE(slow->SendBytes(msg->bytes() + 53, msg->length() - 53));
  auto reply = slow->ReceiveType(TQ_QUERY_TASKS_REPLY, kReplyMs);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->synch(), 12);
}

TEST_F(Robustness, BadFirstMessageOrBrokenStreamClosesOnlyThatPeer) {
  auto good = Attached(0x520);
  ASSERT_TRUE(good);

  fixtures::TqTestClient not_attach;
  ASSERT_TRUE(not_attach.Connect(engine_.port()));
  ASSERT_TRUE(not_attach.SendRequestAs(TQ_QUERY_USERS, 1, 0x521, 0));
  EXPECT_TRUE(not_attach.WaitClosed(kReplyMs));
  EXPECT_EQ(engine_.CountIdentified("KDZAE0106W"), 1);

  auto garbage = RawAttached(0x522);
  ASSERT_TRUE(garbage);
  const char junk[] = "XXXXXXXXXXXXXXXX";
  ASSERT_TRUE(garbage->SendBytes(junk, sizeof junk));
  EXPECT_TRUE(garbage->WaitClosed(kReplyMs));
  EXPECT_EQ(engine_.CountIdentified("KDZAE0107W"), 1);

  EXPECT_EQ(good->AskType(TQ_QUERY_USERS), TQ_QUERY_USERS_REPLY);
  EXPECT_FALSE(good->Next(0)) << "nothing came unasked";
}

TEST_F(Robustness, ClientThatStopsReadingIsDroppedAndOthersStayServed) {
  // A small receive buffer makes the engine's writes back up quickly.
  auto stuck = std::make_unique<fixtures::TqTestClient>();
  ASSERT_TRUE(stuck->Connect(engine_.port()));
  int small = 4096;
  setsockopt(stuck->socket(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  fixtures::RouterAnswer answer;
  ASSERT_TRUE(stuck->Attach(Fields(0x530), &answer, kReplyMs));
  ASSERT_EQ(answer.code, 'Y');
  auto other = Attached(0x531);
  ASSERT_TRUE(other);

  // Requests without reading a reply, until the engine lets go of us.
  SpchMsgPtr msg = fixtures::MakeHeaderOnly(TQ_QUERY_USERS, 0x530, answer.handle, 1);
  bool dropped = false;
  std::size_t at = 0;  // position in the request being sent
  int64_t deadline = NowMs() + 30000;
  while (!dropped && NowMs() < deadline) {
    ssize_t n = send(stuck->socket(), msg->bytes() + at, msg->length() - at, MSG_NOSIGNAL);
    if (n > 0) {
      at = (at + static_cast<std::size_t>(n)) % msg->length();
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{stuck->socket(), POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    dropped = true;  // reset or broken pipe: the engine let go of us
  }
  std::string log = engine_.LogText();
  ASSERT_TRUE(dropped) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  EXPECT_GE(engine_.CountInLog("within the write time-out; dropping it."), 1);
  EXPECT_EQ(other->AskType(TQ_QUERY_TASKS), TQ_QUERY_TASKS_REPLY);
}

}  // namespace robustness_test
