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

// The largest message is 4 MiB here, so unfinished messages may reserve
// 12 MiB in all: one of the largest size fits beside two stalled ones.
constexpr uint32_t kLargest = 4u << 20;
constexpr char kWaits[] = "bytes; not read until others finish.";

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

// Two peers stall with most of a message of the largest size each: a
// client's request past the first 16 KiB, and one of the largest size, are
// answered meanwhile, and the stalled ones are answered when they finish.
TEST_F(UnfinishedMessages, TwoStalledLargestMessagesDoNotCostAThirdClientItsLargeRequest) {
  const uint32_t most = kLargest / 4 * 3;
  auto first = RawAttached(0x700);
  auto second = RawAttached(0x701);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(SendUnfinished(*first, most));
  ASSERT_TRUE(SendUnfinished(*second, most));

  auto client = Attached(0x702);
  ASSERT_TRUE(client);
  for (uint32_t size : {40u << 10, 1u << 20}) {
    SCOPED_TRACE(size);
    // The user list takes no field: the first field's place carries the
    // bytes that make the request this large.
    std::vector<uint8_t> padding(size - kMsgHeaderSize, 0);
    const tq_request_field pad[] = {
        {msg_hdr::kTypeFields, kTqFieldBytes, static_cast<int32_t>(padding.size()), nullptr,
         padding.data()}};
    _SPCH_MSG* reply = nullptr;
    ASSERT_EQ(spch_request(client->record(), TQ_QUERY_USERS, pad, 1, kReplyMs / 1000, &reply), 0)
        << engine_.LogText();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_QUERY_USERS_REPLY));
    EXPECT_EQ(TqReturnRc(reply), 0);
  }
  auto whole = RawAttached(0x703);
  ASSERT_TRUE(whole);
  std::vector<uint8_t> request = Largest(*whole, 7);
  ASSERT_TRUE(whole->SendBytes(request.data(), request.size()));
  SpchMsgPtr reply = whole->ReceiveType(TQ_QUERY_USERS_REPLY, kReplyMs);
  ASSERT_TRUE(reply) << engine_.LogText();
  EXPECT_EQ(reply->synch(), 7);

  // The stalled ones finish and are answered.
  for (auto* holder : {first.get(), second.get()}) {
    std::vector<uint8_t> rest = Largest(*holder, 1);
    ASSERT_TRUE(holder->SendBytes(rest.data() + most, kLargest - most));
    EXPECT_TRUE(holder->ReceiveType(TQ_QUERY_USERS_REPLY, kReplyMs)) << engine_.LogText();
  }
  EXPECT_EQ(engine_.CountInLog(kWaits), 0);
}

// With three peers stalled at the largest size, the next one that needs
// room is not read, and not dropped, until one of them finishes; then it is
// read on and answered. Everybody else is served all along.
TEST_F(UnfinishedMessages, APeerPastTheSharedBoundWaitsForRoomAndIsThenServed) {
  const uint32_t most = kLargest / 4 * 3;
  std::vector<std::unique_ptr<fixtures::TqTestClient>> holders;
  for (int k = 0; k < 3; ++k) {
    holders.push_back(RawAttached(0x710 + k));
    ASSERT_TRUE(holders.back());
    ASSERT_TRUE(SendUnfinished(*holders.back(), most));
  }
  auto waiter = RawAttached(0x718);
  ASSERT_TRUE(waiter);
  std::vector<uint8_t> request = Largest(*waiter, 3);
  const uint32_t first_piece = 32u << 10;  // past the first buffer
  ASSERT_TRUE(waiter->SendBytes(request.data(), first_piece));
  ASSERT_TRUE(engine_.WaitForLog(kWaits)) << engine_.LogText();
  EXPECT_EQ(engine_.CountInLog("Client 0x718 on socket"), 1);
  EXPECT_FALSE(waiter->WaitClosed(kSilenceMs));

  auto other = Attached(0x719);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->AskType(TQ_QUERY_USERS), TQ_QUERY_USERS_REPLY);

  // One holder finishes: the waiter is let in, reads on and is answered.
  std::vector<uint8_t> rest = Largest(*holders[0], 1);
  ASSERT_TRUE(holders[0]->SendBytes(rest.data() + most, kLargest - most));
  EXPECT_TRUE(holders[0]->ReceiveType(TQ_QUERY_USERS_REPLY, kReplyMs));
  ASSERT_TRUE(waiter->SendBytes(request.data() + first_piece, kLargest - first_piece));
  SpchMsgPtr reply = waiter->ReceiveType(TQ_QUERY_USERS_REPLY, kReplyMs);
  ASSERT_TRUE(reply) << engine_.LogText();
  EXPECT_EQ(reply->synch(), 3);
  for (std::size_t k = 1; k < holders.size(); ++k) {
    EXPECT_FALSE(holders[k]->WaitClosed(0)) << k;
    rest = Largest(*holders[k], 1);
    ASSERT_TRUE(holders[k]->SendBytes(rest.data() + most, kLargest - most));
    EXPECT_TRUE(holders[k]->ReceiveType(TQ_QUERY_USERS_REPLY, kReplyMs)) << k;
  }
  EXPECT_EQ(engine_.CountInLog(kWaits), 1);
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
