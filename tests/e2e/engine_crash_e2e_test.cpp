// An engine killed during a session, started again: what the killed one
// held is released at the next start, also when the engine was started
// with a run directory relative to where it started, or when the next
// engine on its users root runs in another run directory.

#include <csignal>
#include <string>

#include "engine_requests.h"
#include "engine_test_base.h"
#include "protocol/return_codes.h"

namespace engine_crash_e2e_test {

constexpr char kAudio[] = "pcm;audlinux.so;;null";
constexpr int kExitWaitMs = 5000;

class EngineCrash : public EngineTest {
 protected:
  void SetUp() override { ASSERT_TRUE(MakeDemoTree(engine_.base())); }

  // The engine in its tree, named "run" from the tree's base.
  fixtures::EngineSetup RelativeRun() const {
    fixtures::EngineSetup setup;
    setup.run_directory = "run";
    setup.working_directory = engine_.base();
    return setup;
  }
  std::string UserLock() { return engine_.tree().user_dir("demo") + "/lockuser"; }
};

TEST_F(EngineCrash, TheUserLockOfAKilledEngineIsReleasedAtTheNextStart) {
  StartEngine(RelativeRun());
  {
    auto client = DemoRecognizer(0x7101, kAudio);
    ASSERT_TRUE(client);
    ASSERT_TRUE(engine_requests::Exists(UserLock()));
    ASSERT_TRUE(engine_.Signal(SIGKILL));
    int status = 0;
    ASSERT_TRUE(engine_.WaitExit(kExitWaitMs, &status));
    EXPECT_EQ(status, 128 + SIGKILL);
  }
  ASSERT_TRUE(engine_requests::Exists(UserLock())) << "the killed engine left its lock";
  EXPECT_EQ(engine_.CountInLog("AddLock: fopen failed"), 0) << engine_.LogText();

  StartEngine(RelativeRun());
  auto client = DemoRecognizer(0x7102, kAudio);
  ASSERT_TRUE(client) << "the user is free again";
  EXPECT_EQ(engine_.CountIdentified("KDZAE0279W"), 0);
}

// The killed engine's lock log lies in its own run directory, which the
// next engine does not read: holding the users root is what frees the user.
TEST_F(EngineCrash, AKilledEnginesUserLockIsSweptByAnEngineOfAnotherRunDirectory) {
  StartEngine();
  {
    auto client = DemoRecognizer(0x7103, kAudio);
    ASSERT_TRUE(client);
    ASSERT_TRUE(engine_requests::Exists(UserLock()));
    ASSERT_TRUE(engine_.Signal(SIGKILL));
    int status = 0;
    ASSERT_TRUE(engine_.WaitExit(kExitWaitMs, &status));
  }
  ASSERT_TRUE(engine_requests::Exists(UserLock()));

  fixtures::EngineSetup elsewhere;
  elsewhere.run_directory = engine_.base() + "/run2";
  StartEngine(elsewhere);
  EXPECT_TRUE(engine_.WaitForLog("Orphaned user lock removed:")) << engine_.LogText();
  auto client = DemoRecognizer(0x7104, kAudio);
  ASSERT_TRUE(client) << "the user is free again";
  EXPECT_TRUE(engine_requests::Exists(UserLock())) << "taken again by the new client";
}

}  // namespace engine_crash_e2e_test
