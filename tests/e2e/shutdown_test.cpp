/*
 * Drives a running engine to its end by the idle timer, by a client that vanishes, and by SIGTERM
 * or SIGINT, and checks the exit status: 0 for the idle timer, 255 for the signals. The simpler
 * tests also look at the log, the messages clients get and the shared memory segment with its key
 * file. The later tests first open and leave sessions, so that the engine ends after real decoder
 * work. Order matters throughout: a segment key is computed while the engine still runs, and the
 * idle timer starts only when the last client has gone.
 */
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "engine_requests.h"
#include "engine_test_base.h"
#include "protocol/enroll_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"

namespace shutdown_test {

// Computes the segment's key from the key file, which must still exist because ftok fails on a
// missing path; that failure is passed on as -1. The low 24 bits of ftok's result are kept and the
// top byte is forced to 0x21, which is 33, the project id: 0x21ab1234 stays 0x21ab1234.
key_t SegmentKeyOf(const std::string& run_dir) {
  key_t k = ftok((run_dir + "/.autostart_seg").c_str(), 33);
  return k == -1 ? -1 : ((k & 0x00FFFFFF) | 0x21000000);
}

class Shutdown : public EngineTest {
 protected:
  // An upper bound for the wait, well above the idle intervals of 1 and 2 seconds used here.
  static constexpr int kExitMs = 8000;

  void StartWithAutokill(const char* seconds) {
    fixtures::EngineSetup setup;
    setup.config = {{"defaults", "autokill_engine", seconds}};
    StartEngine(setup);
  }
  // Looks only at the key file; the segment itself is checked separately with shmget.
  bool SegmentGone() { return access((engine_.run_dir() + "/.autostart_seg").c_str(), F_OK) != 0; }
};

TEST_F(Shutdown, LastDetachArmsTheIdleTimerAndTheEngineExitsZero) {
  StartWithAutokill("1");
  auto client = Attached(0x400);
  ASSERT_TRUE(client);
  // Taken before the detach, since the key file goes away with the engine.
  key_t key = SegmentKeyOf(engine_.run_dir());
  ASSERT_TRUE(client->Detach());
  int status = -1;
  ASSERT_TRUE(engine_.WaitExit(kExitMs, &status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(engine_.CountInLog("Exiting on Usage Timeout"), 1);
  EXPECT_EQ(engine_.CountIdentified("KDZAE0050I"), 1);
  EXPECT_TRUE(SegmentGone());
  // Size 0 and no IPC_CREAT make this a pure lookup, so it cannot create the segment it is looking
  // for.
  EXPECT_LT(shmget(key, 0, 0), 0);
}

TEST_F(Shutdown, AnAttachWithinTheIntervalCancelsTheIdleTimer) {
  StartWithAutokill("1");
  auto first = Attached(0x401);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->Detach());  // returns once the engine let go: timer armed
  auto second = Attached(0x402);
  ASSERT_TRUE(second);
  int status = -1;
  // 2500 ms is more than twice the 1 second interval, so a timer still running from the first
  // detach would have ended the engine within this wait.
  EXPECT_FALSE(engine_.WaitExit(2500, &status)) << "ended with " << status;
  ASSERT_TRUE(second->Detach());
  ASSERT_TRUE(engine_.WaitExit(kExitMs, &status));
  EXPECT_EQ(status, 0);
}

TEST_F(Shutdown, ClientThatVanishesWithoutDetachIsDroppedAndArmsTheTimer) {
  StartWithAutokill("1");
  auto client = RawAttached(0x403);  // the library always detaches
  ASSERT_TRUE(client);
  client->Close();
  int status = -1;
  ASSERT_TRUE(engine_.WaitExit(kExitMs, &status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(engine_.CountIdentified("KDZAE0107W"), 1);
}

TEST_F(Shutdown, SigtermTellsEveryClientAndExits255WhileSigpipeIsIgnored) {
  StartEngine();
  auto a = Attached(0x410);
  auto b = Attached(0x411);
  ASSERT_TRUE(a && b);
  key_t key = SegmentKeyOf(engine_.run_dir());
  // Finding the segment now proves the key is right, so the failed lookup after the exit means
  // removal and not a wrong key.
  ASSERT_GE(shmget(key, 0, 0), 0);

  ASSERT_TRUE(engine_.Signal(SIGPIPE));
  // An answered request shows that the engine still serves clients after SIGPIPE.
  EXPECT_EQ(a->AskType(TQ_QUERY_USERS), TQ_QUERY_USERS_REPLY);
  EXPECT_EQ(engine_.CountIdentified("KDZAE0031W"), 1);

  ASSERT_TRUE(engine_.Signal(SIGTERM));
  for (auto* c : {a.get(), b.get()}) {
    auto note = c->Next(kReplyMs);
    ASSERT_TRUE(note);
    EXPECT_EQ(static_cast<int32_t>(note->type()), TQ_REPORT_ENGINE_ERROR);
    EXPECT_EQ(note->rc(), 67);
    int mic = 0;
    int severity = 0;
    EXPECT_EQ(TqGetMicState(note.get(), &mic), 0);
    EXPECT_EQ(TqGetSeverity(note.get(), &severity), 0);
    EXPECT_EQ(mic, 1);
    EXPECT_EQ(severity, 3);
    EXPECT_EQ(note->synch(), 0);
  }
  int status = -1;
  ASSERT_TRUE(engine_.WaitExit(kExitMs, &status));
  EXPECT_EQ(status, 255);
  EXPECT_TRUE(SegmentGone());
  EXPECT_LT(shmget(key, 0, 0), 0);
  // ENOENT tells a removed segment from one that exists but cannot be opened.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(engine_.CountIdentified("KDZAE0032E"), 1);
  EXPECT_EQ(engine_.CountIdentified("KDZAE0308E"), 1);
}

// The sessions' acoustic data stay loaded after their decoder sessions end,
// for the next open of the same ids; however the engine ends, it frees
// them (the sanitizer build's leak check ends the engine otherwise).
class ShutdownAfterSessions : public Shutdown {
 protected:
  // Builds the tree only; each test starts the engine itself because the settings differ.
  void SetUp() override { ASSERT_TRUE(MakeDemoTree(engine_.base())); }

  // An enrollment of the demo user opened and left by its client.
  void EnrollmentThatWent() {
    namespace init = tq_init_enrollment_msg;
    using engine_requests::Text;
    auto client = Attached(0x420);
    ASSERT_TRUE(client);
    const _SPCH_MSG* r = engine_requests::Ask(
        client.get(), TQ_INIT_ENROLLMENT, TQ_INIT_ENROLLMENT_REPLY,
        {Text(init::kUserId, "demo"), Text(init::kDefaultUserid, ""), Text(init::kEnrollId, "demo01"),
         Text(init::kScriptName, "demo"), Text(init::kDescription, "Demo reads"),
         Text(init::kDirectory, "mine"), Text(init::kAudioSource, kAudio), Text(init::kPassword, ""),
         Text(init::kLanguage, "")});
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(TqReturnRc(r), TQ_RC_OK) << engine_.LogText();
    ASSERT_TRUE(client->Detach());
    // The user is free once the engine ended the enrollment's session.
    const std::string lock = engine_.tree().user_dir("demo") + "/lockuser";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The lock may outlast the detach, so it is polled every 20 ms for up to 5 seconds; the
    // recognizer opened next uses the same user.
    while (engine_requests::Exists(lock) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(engine_requests::Exists(lock));
  }

  // A recognizer of the same ids opened, terminated and left.
  void RecognizerThatWent() {
    auto recognizer = DemoRecognizer(0x421, kAudio);
    ASSERT_TRUE(recognizer);
    const _SPCH_MSG* r =
        engine_requests::Ask(recognizer.get(), TQ_TERMINATE_RECOGNIZER, TQ_TERMINATE_RECOGNIZER_REPLY);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
    ASSERT_TRUE(recognizer->Detach());
  }

  static constexpr char kAudio[] = "pcm;audlinux.so;;null";
};

// A database client comes last: the engine's own close at shutdown ends
// the decoder session of its session, not of the recognizer's.
TEST_F(ShutdownAfterSessions, TheIdleTimeOutEndsTheEngineZero) {
  // No client is attached between the helpers, so the interval has to outlast the gap until the
  // next attach.
  StartWithAutokill("2");
  EnrollmentThatWent();
  RecognizerThatWent();
  {
    // The client lives only in this block: its destruction at the closing brace detaches it and
    // lets the idle timer start.
    auto database = Attached(0x425);
    ASSERT_TRUE(database);
    const _SPCH_MSG* r = engine_requests::Ask(database.get(), TQ_INIT_DATABASE, TQ_INIT_DATABASE_REPLY,
                                              {engine_requests::Text(tq_init_database_msg::kUserId, "demo"),
                                               engine_requests::Text(tq_init_database_msg::kDefaultUserid, "")});
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(TqReturnRc(r), TQ_RC_OK) << engine_.LogText();
  }
  int status = -1;
  ASSERT_TRUE(engine_.WaitExit(kExitMs, &status));
  EXPECT_EQ(status, 0) << fixtures::ReadFile(engine_.stderr_file());
}

TEST_F(ShutdownAfterSessions, AnInterruptEndsTheEngine255) {
  StartEngine();
  EnrollmentThatWent();
  RecognizerThatWent();
  // Every client has left by now, so this exit does not depend on having anyone to notify.
  ASSERT_TRUE(engine_.Signal(SIGINT));
  int status = -1;
  ASSERT_TRUE(engine_.WaitExit(kExitMs, &status));
  EXPECT_EQ(status, 255) << fixtures::ReadFile(engine_.stderr_file());
}

}  // namespace shutdown_test
