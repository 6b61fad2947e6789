#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine_test_base.h"
#include "protocol/msg_types.h"
#include "protocol/wire.h"

// One client's request never costs the others: what clients may make the
// engine hold for unfinished messages is bounded, and a second engine
// started on a run directory does not take the running one's place.
namespace resource_bounds_e2e_test {

int64_t ClockMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The largest message is 4 MiB here, so unfinished messages may hold 8 MiB
// in all: two peers may each hold one of the largest size.
constexpr uint32_t kLargest = 4u << 20;
constexpr char kOverBound[] = "unfinished messages would hold more than";

class UnfinishedMessages : public EngineTest {
 protected:
  void SetUp() override {
    fixtures::EngineSetup setup;
    setup.config = {{"services", "max_message_bytes", std::to_string(kLargest)}};
    StartEngine(setup);
  }

  // A TQ_QUERY_USERS request of client c, padded to the largest length.
  static std::vector<uint8_t> Largest(const fixtures::TqTestClient& c, int16_t synch) {
    SpchMsgPtr head = fixtures::MakeHeaderOnly(TQ_QUERY_USERS, c.appid(), c.handle(), synch);
    std::vector<uint8_t> bytes(kLargest, 0);
    std::memcpy(bytes.data(), head->bytes(), kMsgHeaderSize);
    wire::StoreU32(bytes.data() + msg_hdr::kLength, kLargest);
    return bytes;
  }

  // Sends the first count bytes of a largest request and waits until the
  // engine has taken them (the kernel holds none of them unacknowledged).
  static bool SendUnfinished(fixtures::TqTestClient& c, uint32_t count) {
    std::vector<uint8_t> bytes = Largest(c, 1);
    if (!c.SendBytes(bytes.data(), count)) return false;
    for (int64_t deadline = ClockMs() + kReplyMs; ClockMs() < deadline;) {
      int queued = -1;
      if (ioctl(c.socket(), SIOCOUTQ, &queued) == 0 && queued == 0) return true;
      poll(nullptr, 0, 10);
    }
    return false;
  }
};

TEST_F(UnfinishedMessages, APeerPastTheSharedBoundIsDroppedAndTheOthersAreServed) {
  // Three quarters of a largest message: the engine holds its whole size.
  const uint32_t most = kLargest / 4 * 3;
  auto first = RawAttached(0x700);
  ASSERT_TRUE(first);
  ASSERT_TRUE(SendUnfinished(*first, most));

  // One message of the largest size still gets through beside it.
  auto whole = RawAttached(0x701);
  ASSERT_TRUE(whole);
  std::vector<uint8_t> request = Largest(*whole, 7);
  ASSERT_TRUE(whole->SendBytes(request.data(), request.size()));
  SpchMsgPtr reply = whole->ReceiveType(TQ_QUERY_USERS_REPLY, kReplyMs);
  ASSERT_TRUE(reply) << engine_.LogText();
  EXPECT_EQ(reply->synch(), 7);

  auto second = RawAttached(0x702);
  ASSERT_TRUE(second);
  ASSERT_TRUE(SendUnfinished(*second, most));
  // The bound is full: a third peer whose message needs more than the
  // first buffer is dropped, with a line that says why.
  auto third = RawAttached(0x703);
  ASSERT_TRUE(third);
  std::vector<uint8_t> start = Largest(*third, 1);
  ASSERT_TRUE(third->SendBytes(start.data(), 64u << 10));
  EXPECT_TRUE(third->WaitClosed(kReplyMs)) << engine_.LogText();
  EXPECT_TRUE(engine_.WaitForLog(kOverBound));
  EXPECT_EQ(engine_.CountInLog(kOverBound), 1);
  EXPECT_EQ(engine_.CountInLog("Client 0x703 on socket"), 1);

  // Everybody else is served; the two holders are still there.
  auto other = Attached(0x704);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->AskType(TQ_QUERY_USERS), TQ_QUERY_USERS_REPLY);
  ASSERT_TRUE(whole->SendRequest(TQ_QUERY_USERS, 8));
  EXPECT_TRUE(whole->ReceiveType(TQ_QUERY_USERS_REPLY, kReplyMs));
  EXPECT_FALSE(first->WaitClosed(0));
  EXPECT_FALSE(second->WaitClosed(0));

  // A holder that finishes its message is answered, and what it held is
  // free again.
  std::vector<uint8_t> rest = Largest(*first, 1);
  ASSERT_TRUE(first->SendBytes(rest.data() + most, kLargest - most));
  EXPECT_TRUE(first->ReceiveType(TQ_QUERY_USERS_REPLY, kReplyMs));
  auto fourth = RawAttached(0x705);
  ASSERT_TRUE(fourth);
  std::vector<uint8_t> again = Largest(*fourth, 9);
  ASSERT_TRUE(fourth->SendBytes(again.data(), again.size()));
  EXPECT_TRUE(fourth->ReceiveType(TQ_QUERY_USERS_REPLY, kReplyMs)) << engine_.LogText();
  EXPECT_EQ(engine_.CountInLog(kOverBound), 1);
}

class SecondEngine : public EngineTest {
 protected:
  // A second engine on this test's run directory, with a tree of its own
  // for everything else.
  bool StartSecond(fixtures::EngineRunner* second, std::string* why) {
    fixtures::EngineSetup setup;
    setup.run_directory = engine_.run_dir();
    return second->Start(setup, why);
  }
  // The address a client finds through the run directory's segment.
  std::string Found() {
    LibraryClient client;
    if (spch_query_engine(client.record(), engine_.run_dir().c_str()) != kTqClientOk) return "";
    return client.record()->engine_address;
  }
};

TEST_F(SecondEngine, RefusesARunDirectoryWhoseEngineRunsAndNamesThatEngine) {
  StartEngine();
  const std::string log = engine_.run_dir() + "/engine.log";
  std::error_code ec;
  const auto log_size = std::filesystem::file_size(log, ec);
  ASSERT_FALSE(ec) << log;

  fixtures::EngineRunner second(KELMOND_PATH);
  std::string why;
  EXPECT_FALSE(StartSecond(&second, &why));
  EXPECT_EQ(second.exit_status(), 255) << why;
  const std::string said = fixtures::ReadFile(second.stderr_file());
  EXPECT_NE(said.find("pid " + std::to_string(engine_.pid())), std::string::npos) << said;
  EXPECT_NE(said.find("port " + std::to_string(engine_.port())), std::string::npos) << said;
  EXPECT_NE(said.find(engine_.run_dir()), std::string::npos) << said;
  EXPECT_GE(std::filesystem::file_size(log, ec), log_size) << "the running engine's log stays";

  // The running engine is still the one found, and it serves.
  EXPECT_EQ(Found(), std::to_string(engine_.port()) + "@localhost");
  auto client = Attached(0x710);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->AskType(TQ_QUERY_USERS), TQ_QUERY_USERS_REPLY);
}

TEST_F(SecondEngine, TakesOverTheSegmentAKilledEngineLeft) {
  StartEngine();
  ASSERT_TRUE(engine_.Signal(SIGKILL));
  int status = 0;
  ASSERT_TRUE(engine_.WaitExit(kReplyMs, &status));
  ASSERT_TRUE(std::filesystem::exists(engine_.run_dir() + "/.autostart_seg"));

  fixtures::EngineRunner second(KELMOND_PATH);
  std::string why;
  ASSERT_TRUE(StartSecond(&second, &why)) << why << "\n"
                                          << fixtures::ReadFile(second.stderr_file());
  EXPECT_EQ(Found(), std::to_string(second.port()) + "@localhost");
  // Its orderly end removes the segment it made.
  ASSERT_TRUE(second.Signal(SIGTERM));
  ASSERT_TRUE(second.WaitExit(kReplyMs, &status));
  EXPECT_EQ(Found(), "");
}

}  // namespace resource_bounds_e2e_test
