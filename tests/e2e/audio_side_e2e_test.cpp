// The audio driver inside the running engine: it starts with the engine
// without touching a device, reports its state on a fatal signal, survives
// a dropped client and closes its session when the engine ends.

#include <signal.h>
#include <unistd.h>

#include <string>

#include "engine_test_base.h"
#include "protocol/db_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"

namespace audio_side_e2e_test {

// Upper limit for the engine to end, passed to WaitExit by both tests that wait for its exit.
constexpr int kAudioExitMs = 8000;

class AudioSide : public EngineTest {
 protected:
  // Every trace category at its highest level, through a database
  // initialisation's level mask.
  void TraceEverything(LibraryClient* client) {
    namespace init = tq_init_database_msg;
    // The level -1 has every bit of the 32-bit mask set. The count of 3 passed to spch_request
    // must match the entries here.
    const tq_request_field fields[] = {
        {init::kUserId, kTqFieldText, 0, "demo"},
        {init::kDefaultUserid, kTqFieldText, 0, ""},
        {init::kLogLevel, kTqFieldI32, -1, nullptr},
    };
    _SPCH_MSG* reply = nullptr;
    // A failed ASSERT here returns from this helper only, not from the test that called it.
    ASSERT_EQ(spch_request(client->record(), TQ_INIT_DATABASE, fields, 3,
                           LibraryClient::kReplySeconds, &reply),
              kTqClientOk);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), TQ_RC_OK);
  }
};

TEST_F(AudioSide, StartsWithTheEngineWithoutOpeningADevice) {
  ASSERT_EQ(access((engine_.base() + "/bin/audlinux.so").c_str(), R_OK), 0)
      << "the device library is built beside the engine";
  StartEngine();
  // The log line may come after StartEngine returns, so the test waits for it before counting that
  // it was written once.
  ASSERT_TRUE(engine_.WaitForLog("PCM-AP - Starting"));
  EXPECT_EQ(engine_.CountInLog("PCM-AP - Starting"), 1);
  // No session opened audio: nothing was loaded or connected.
  for (const char* id : {"KDZAE0110E", "KDZAE0111E", "KDZAE0113E"})
    EXPECT_EQ(engine_.CountIdentified(id), 0) << id;
  // An attach and an answered query show that the engine serves clients with no audio session
  // open.
  auto client = Attached(0x2401);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->AskType(TQ_QUERY_USERS), TQ_QUERY_USERS_REPLY);
}

TEST_F(AudioSide, SigtermWritesTheAudioStateBeforeTheEngineGoes) {
  StartEngine();
  auto client = Attached(0x2402);
  ASSERT_TRUE(client);
  ASSERT_TRUE(engine_.Signal(SIGTERM));
  int status = -1;
  ASSERT_TRUE(engine_.WaitExit(kAudioExitMs, &status));
  // An end by signal is expected to give 255, unlike the 0 after an orderly detach in the next
  // test.
  EXPECT_EQ(status, 255);
  const std::string log = engine_.LogText();
  // Only text from this header on is searched, so a state line logged earlier cannot satisfy the
  // checks.
  const std::size_t header = log.find("PCM-AP - Exiting on Signal");
  ASSERT_NE(header, std::string::npos) << log;
  const std::string after = log.substr(header);
  for (const char* line : {"PCM State", "AP State", "Signal"})
    EXPECT_NE(after.find(line), std::string::npos) << line;
  EXPECT_NE(after.find(" 15"), std::string::npos) << "the signal's number";
}

TEST_F(AudioSide, DroppedClientLeavesTheEngineServingAndTheSessionClosesAtTheEnd) {
  fixtures::EngineSetup setup;
  // TraceEverything needs the database service for its request. With autokill_engine the engine
  // ends by itself once the last client is gone, so keeper must stay attached while the other
  // client drops.
  setup.config = {{"services", "database", "true"}, {"defaults", "autokill_engine", "1"}};
  StartEngine(setup);
  auto keeper = Attached(0x2403);
  ASSERT_TRUE(keeper);
  TraceEverything(keeper.get());

  auto dropped = RawAttached(0x2404);
  ASSERT_TRUE(dropped);
  dropped->Close();
  // Waiting for the warning first makes the next query prove service after the drop was handled,
  // not before it.
  ASSERT_TRUE(engine_.WaitForLog("KDZAE0107W")) << "the drop was noticed";
  EXPECT_EQ(keeper->AskType(TQ_QUERY_USERS), TQ_QUERY_USERS_REPLY);

  // This leaves no client attached, which is what lets WaitExit succeed without a signal.
  ASSERT_TRUE(keeper->Detach());
  int status = -1;
  ASSERT_TRUE(engine_.WaitExit(kAudioExitMs, &status));
  EXPECT_EQ(status, 0);
  const std::string log = engine_.LogText();
  const std::size_t closing = log.find("PAP: Close Session");
  ASSERT_NE(closing, std::string::npos) << log;
  const std::string after = log.substr(closing);
  EXPECT_NE(after.find("PCM_Idle"), std::string::npos);
  EXPECT_NE(after.find("AP_Idle"), std::string::npos);
  EXPECT_NE(after.find("Total Utterances"), std::string::npos);
}

}  // namespace audio_side_e2e_test
