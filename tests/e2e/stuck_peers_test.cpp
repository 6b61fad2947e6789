#include <poll.h>
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine_test_base.h"
#include "protocol/msg_types.h"

// Peers that stop reading, and connectors that never speak, against the
// clients that behave. The write and attach time-outs are long here, so
// only the output queues and the pending table can keep the others going.
namespace stuck_peers_test {

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A short pause between two looks at the engine's log.
void Nap() { poll(nullptr, 0, 10); }

// A user list of more than 100 KB answers each TQ_QUERY_USERS; a hundred
// of them are more than twice what the kernel buffers of one loopback
// connection hold (4 MB sent, some 150 KB received), so most wait in the
// engine for a peer that does not read.
constexpr int kUsers = 200;
constexpr std::size_t kDescriptionBytes = 1000;
constexpr uint32_t kUserListBytes = 100000;
constexpr int kRequests = 100;

class StuckPeers : public EngineTest {
 protected:
  static constexpr int kExitMs = 8000;

  void Start(fixtures::StanzaLines extra = {}) {
    for (int i = 0; i < kUsers; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "U%03d", i);
      ASSERT_TRUE(engine_.tree().AddUser(id, id, std::string(kDescriptionBytes, 'd')));
    }
    fixtures::EngineSetup setup;
    setup.config = {{"services", "write_timeout", "600"}, {"services", "attach_timeout", "600"}};
    for (auto& line : extra) setup.config.push_back(line);
    StartEngine(setup);
  }

  // An attached raw client that asks for the user list kRequests times
  // (synch 1, 2, ...) and does not read.
  std::unique_ptr<fixtures::TqTestClient> Stuck(int appid) {
    auto c = RawAttached(appid);
    for (int16_t synch = 1; synch <= kRequests; ++synch)
      EXPECT_TRUE(c->SendRequest(TQ_QUERY_USERS, synch));
    return c;
  }
};

TEST_F(StuckPeers, ClientThatStopsReadingDoesNotDelayOthersAndLosesNoReply) {
  Start();
  auto stuck = Stuck(0x600);
  auto other = Attached(0x601);
  ASSERT_TRUE(stuck && other);
  for (int i = 0; i < 2 * kRequests; ++i)
    ASSERT_EQ(other->AskType(TQ_QUERY_LANGUAGES), TQ_QUERY_LANGUAGES_REPLY) << "ask " << i;

  // The stuck client reads at last: every reply is there, whole and in
  // order.
  for (int16_t synch = 1; synch <= kRequests; ++synch) {
    SpchMsgPtr reply = stuck->Receive(kReplyMs);
    ASSERT_TRUE(reply) << "reply " << synch;
    EXPECT_EQ(static_cast<int32_t>(reply->type()), TQ_QUERY_USERS_REPLY);
    EXPECT_EQ(reply->synch(), synch);
    EXPECT_GT(reply->length(), kUserListBytes);
  }
  EXPECT_EQ(engine_.CountInLog("dropping it."), 0);
}

TEST_F(StuckPeers, ClientWhoseQueuePassesTheBoundIsDropped) {
  Start({{"services", "max_output_queue_bytes", "1000000"}});
  auto stuck = Stuck(0x610);
  auto other = Attached(0x611);
  ASSERT_TRUE(stuck && other);
  EXPECT_EQ(other->AskType(TQ_QUERY_LANGUAGES), TQ_QUERY_LANGUAGES_REPLY);
  // Reading now would empty the queue: the log says when it is done.
  const char kDropped[] = "while its output queue passed the bound; dropping it.";
  int64_t deadline = NowMs() + 4 * kReplyMs;
  while (engine_.CountInLog(kDropped) == 0 && NowMs() < deadline) Nap();
  EXPECT_EQ(engine_.CountInLog(kDropped), 1);
  EXPECT_TRUE(stuck->WaitClosed(kReplyMs)) << "the engine let go of the stuck client";
  EXPECT_EQ(other->AskType(TQ_QUERY_LANGUAGES), TQ_QUERY_LANGUAGES_REPLY);
}

TEST_F(StuckPeers, ShutdownWithStuckClientsIsQuickAndTellsTheOthers) {
  Start();
  std::vector<std::unique_ptr<fixtures::TqTestClient>> stuck;
  for (int i = 0; i < 3; ++i) stuck.push_back(Stuck(0x620 + i));
  auto other = Attached(0x630);
  ASSERT_TRUE(other);
  for (int i = 0; i < kRequests; ++i)  // the stuck clients' queues fill meanwhile
    ASSERT_EQ(other->AskType(TQ_QUERY_LANGUAGES), TQ_QUERY_LANGUAGES_REPLY)
        << "ask " << i << ", client library code " << other->last_rc() << "\n" << engine_.LogText();

  ASSERT_TRUE(engine_.Signal(SIGTERM));
  auto note = other->Next(kReplyMs);
  ASSERT_TRUE(note);
  EXPECT_EQ(static_cast<int32_t>(note->type()), TQ_REPORT_ENGINE_ERROR);
  EXPECT_EQ(note->rc(), 67);
  int status = -1;
  ASSERT_TRUE(engine_.WaitExit(kExitMs, &status)) << "the stuck clients held up the exit";
  EXPECT_EQ(status, 255);
  EXPECT_EQ(engine_.CountIdentified("KDZAE0308E"), 1);
}

TEST_F(StuckPeers, EightSilentConnectorsDoNotLockOutAnAttach) {
  Start();
  std::vector<std::unique_ptr<fixtures::TqTestClient>> silent;
  for (int i = 0; i < 8; ++i) {
    silent.push_back(std::make_unique<fixtures::TqTestClient>());
    ASSERT_TRUE(silent.back()->Connect(engine_.port()));
    int64_t deadline = NowMs() + kReplyMs;  // accepted before the next one comes
    while (engine_.CountInLog("Accepted connection from client") < i + 1 && NowMs() < deadline)
      Nap();
    ASSERT_EQ(engine_.CountInLog("Accepted connection from client"), i + 1);
  }
  auto late = RawAttached(0x640);
  ASSERT_TRUE(late && late->handle() != 0u);
  EXPECT_TRUE(silent[0]->WaitClosed(kReplyMs)) << "the oldest silent connector made room";
  for (std::size_t i = 1; i < silent.size(); ++i) EXPECT_FALSE(silent[i]->WaitClosed(0)) << i;
  ASSERT_TRUE(late->SendRequest(TQ_QUERY_USERS, 3));
  EXPECT_TRUE(late->ReceiveType(TQ_QUERY_USERS_REPLY, kReplyMs));
}

}  // namespace stuck_peers_test
