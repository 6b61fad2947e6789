#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "engine_test_base.h"
#include "protocol/msg_types.h"

// Peers that stop reading, and connectors that never speak, against the
// clients that behave. The write and attach time-outs are long here, so
// only the output queues and the pending table can keep the others going.
namespace {

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Replies the engine sends to a peer that does not read: several times
// what the kernel buffers of one loopback connection hold.
constexpr int kFloodRequests = 60000;

class StuckPeers : public EngineTest {
 protected:
  static constexpr int kExitMs = 8000;

  void Start(fixtures::StanzaLines extra = {}) {
    fixtures::EngineSetup setup;
    setup.config = {{"services", "write_timeout", "600"}, {"services", "attach_timeout", "600"}};
    for (auto& line : extra) setup.config.push_back(line);
    StartEngine(setup);
  }

  // An attached raw client that does not read.
  std::unique_ptr<fixtures::TqTestClient> Stuck(int appid) {
    auto c = std::make_unique<fixtures::TqTestClient>();
    EXPECT_TRUE(c->Connect(engine_.port()));
    fixtures::RouterAnswer answer;
    EXPECT_TRUE(c->Attach(Fields(appid), &answer, kReplyMs));
    EXPECT_EQ(answer.code, 'Y');
    return c;
  }

  // Sends count requests (synch 1, 2, ... wrapping below 32768) without
  // reading, for at most limit_ms; stops early when the engine lets go of
  // the socket (then *let_go is set). The number of requests sent whole.
  static int Flood(fixtures::TqTestClient* c, int count, int64_t limit_ms = 30000,
                   bool* let_go = nullptr) {
    SpchMsgPtr msg = fixtures::MakeHeaderOnly(TQ_MIC_OFF, c->appid(), c->handle(), 1);
    int sent = 0;
    std::size_t at = 0;
    int64_t deadline = NowMs() + limit_ms;
    while (sent < count && NowMs() < deadline) {
      if (at == 0) msg->SetI16(msg_hdr::kSynch, static_cast<int16_t>(sent % 32000 + 1));
      ssize_t n = send(c->socket(), msg->bytes() + at, msg->length() - at, MSG_NOSIGNAL);
      if (n > 0) {
        at += static_cast<std::size_t>(n);
        if (at == msg->length()) {
          at = 0;
          ++sent;
        }
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{c->socket(), POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
      if (let_go) *let_go = true;  // reset or broken pipe
      break;
    }
    return sent;
  }

  // True once the engine has let go of the connection (waits up to
  // limit_ms).
  static bool LetGo(fixtures::TqTestClient* c, int limit_ms) {
    bool let_go = false;
    Flood(c, 1 << 30, limit_ms, &let_go);
    return let_go;
  }
};

TEST_F(StuckPeers, ClientThatStopsReadingDoesNotDelayOthersAndLosesNoReply) {
  Start();
  auto stuck = Stuck(0x600);
  auto other = Attached(0x601);
  ASSERT_TRUE(stuck && other);
  ASSERT_EQ(Flood(stuck.get(), kFloodRequests), kFloodRequests)
      << "the engine kept reading the stuck client's requests";
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(other->AskType(TQ_QUERY_USERS), TQ_QUERY_USERS_REPLY) << "ask " << i;

  // The stuck client reads at last: every reply is there, in order.
  for (int i = 0; i < kFloodRequests; ++i) {
    SpchMsgPtr reply = stuck->Receive(kReplyMs);
    ASSERT_TRUE(reply) << "reply " << i;
    ASSERT_EQ(static_cast<int32_t>(reply->type()), TQ_MIC_OFF_REPLY);
    ASSERT_EQ(reply->synch(), i % 32000 + 1);
  }
  EXPECT_EQ(engine_.CountInLog("dropping it."), 0);
}

TEST_F(StuckPeers, ClientWhoseQueuePassesTheBoundIsDropped) {
  Start({{"services", "max_output_queue_bytes", "65536"}});
  auto stuck = Stuck(0x610);
  auto other = Attached(0x611);
  ASSERT_TRUE(stuck && other);
  EXPECT_TRUE(LetGo(stuck.get(), 60000)) << "the engine let go of the stuck client";
  EXPECT_EQ(engine_.CountInLog("while its output queue passed the bound; dropping it."), 1);
  EXPECT_EQ(other->AskType(TQ_QUERY_USERS), TQ_QUERY_USERS_REPLY);
}

TEST_F(StuckPeers, ShutdownWithStuckClientsIsQuickAndTellsTheOthers) {
  Start();
  std::vector<std::unique_ptr<fixtures::TqTestClient>> stuck;
  for (int i = 0; i < 3; ++i) {
    stuck.push_back(Stuck(0x620 + i));
    ASSERT_EQ(Flood(stuck.back().get(), kFloodRequests), kFloodRequests);
  }
  auto other = Attached(0x630);
  ASSERT_TRUE(other);
  ASSERT_EQ(other->AskType(TQ_QUERY_USERS), TQ_QUERY_USERS_REPLY);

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
    while (engine_.CountInLog("Accepted connection from client") < i + 1 && NowMs() < deadline) {
      pollfd none{-1, 0, 0};
      poll(&none, 0, 10);
    }
    ASSERT_EQ(engine_.CountInLog("Accepted connection from client"), i + 1);
  }
  auto late = RawAttached(0x640);
  ASSERT_TRUE(late && late->handle() != 0u);
  EXPECT_TRUE(silent[0]->WaitClosed(kReplyMs)) << "the oldest silent connector made room";
  for (std::size_t i = 1; i < silent.size(); ++i) EXPECT_FALSE(silent[i]->WaitClosed(0)) << i;
  ASSERT_TRUE(late->SendRequest(TQ_QUERY_USERS, 3));
  EXPECT_TRUE(late->ReceiveType(TQ_QUERY_USERS_REPLY, kReplyMs));
}

}  // namespace
