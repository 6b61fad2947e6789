// A recognizer start refused while another user's recognizer is in the
// middle of an utterance, through the running engine: the running client
// hears the rest of its words and the utterance's end, and its user lock
// goes with it, so that its user can start again at once.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "engine_requests.h"
#include "engine_test_base.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/vocab_msgs.h"
#include "tqcli_run.h"

namespace refused_start_e2e_test {

constexpr int kRunningAppid = 0x7101;
constexpr int kRefusedAppid = 0x7102;
constexpr int kLaterAppid = 0x7103;
constexpr char kOtherUser[] = "zed";
constexpr char kNullAudio[] = "pcm;audlinux.so;;null";
// Played at its own pace, the sentence outlasts the refused start.
constexpr char kSentenceAudio[] = "pcm;audlinux.so;;file:demo_3.wav,realtime";
constexpr int kWaitMs = 15000;

using engine_requests::Exists;
using engine_requests::Text;

struct Case {
  const char* what;
  // Another application holds the other user before the start.
  bool other_user_held;
  int expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class RefusedStart : public EngineTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeDemoTree(engine_.base()));
    // A second speaker: the demo user's files under another name.
    namespace fs = std::filesystem;
    const fs::path demo = engine_.tree().user_dir("demo");
    const fs::path other = engine_.tree().user_dir(kOtherUser);
    std::error_code ec;
    fs::copy(demo, other, fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
    fs::rename(other / "demo.uid", other / (std::string(kOtherUser) + ".uid"), ec);
    ASSERT_FALSE(ec) << ec.message();
    StartEngine();
  }

  std::string LockFile(const std::string& user) {
    return engine_.tree().user_dir(user) + "/lockuser";
  }
};

TEST_P(RefusedStart, TheRunningClientHearsItsUtteranceAndItsUserStartsAgainAfterIt) {
  const Case& c = GetParam();
  SCOPED_TRACE(c.what);
  if (c.other_user_held) {
    ASSERT_TRUE(engine_.tree().AddUserData(kOtherUser, "lockuser", ""));
  }

  auto running = DemoRecognizer(kRunningAppid, kSentenceAudio);
  ASSERT_TRUE(running);
  ASSERT_TRUE(Exists(LockFile("demo")));
  ASSERT_EQ(Rc(engine_requests::Request(running.get(), TQ_ENABLE_VOCAB,
                                        {Text(tq_vocab_name_msg::kVocab, "text")})),
            0);
  auto refused = Attached(kRefusedAppid);
  ASSERT_TRUE(refused);

  int refused_rc = -1;
  const engine_requests::HeardUtterance heard =
      engine_requests::Hear(*running, TQ_RECOGNIZED_TEXT, kWaitMs, [&] {
        refused_rc = Rc(engine_requests::InitRecognizer(refused.get(), kOtherUser, "demo01", "toy",
                                                        kNullAudio, 0));
      });
  EXPECT_EQ(refused_rc, c.expected) << engine_.LogText();
  EXPECT_EQ(heard.words, (std::vector<std::string>{"cab", "a", "bad"})) << engine_.LogText();
  EXPECT_TRUE(heard.completed) << engine_.LogText();
  EXPECT_TRUE(Exists(LockFile("demo"))) << "the running session keeps its user";
  EXPECT_EQ(Exists(LockFile(kOtherUser)), c.other_user_held)
      << "a refused start holds no lock; another's stays";
  EXPECT_FALSE(std::filesystem::exists(engine_.run_dir() + "/" + kOtherUser))
      << "a refused start leaves no session directory";

  ASSERT_TRUE(running->Detach());
  EXPECT_TRUE(engine_requests::WaitGone(LockFile("demo"))) << engine_.LogText();
  auto later = Attached(kLaterAppid);
  ASSERT_TRUE(later);
  EXPECT_EQ(
      Rc(engine_requests::InitRecognizer(later.get(), "demo", "demo01", "toy", kNullAudio, 0)),
      TQ_RC_OK)
      << engine_.LogText();
}

// The reply's code alone cannot say whose recognizer stands in the way:
// the trace stream names it once, and tqcli points at that file.
TEST_F(RefusedStart, TheTraceStreamNamesTheRunningUserAndTqcliPointsAtIt) {
  auto running = DemoRecognizer(kRunningAppid, kNullAudio);
  ASSERT_TRUE(running);
  const std::string log = engine_.run_dir() + "/engine.log";
  const tqcli_run::CliRun cli =
      tqcli_run::RunCli({"--run", engine_.run_dir(), "--services", "0x203", "init-recognizer",
                         kOtherUser, "demo01", "toy", kNullAudio});
  EXPECT_EQ(cli.status, 1) << cli.out;
  EXPECT_TRUE(tqcli_run::Has(cli.out, "rc: 30 (TQ_RC_BAD_DECO)")) << cli.out;
  EXPECT_TRUE(tqcli_run::Has(cli.out, "tqcli: the engine says why in its trace stream: " + log))
      << cli.out;
  const std::string said = fixtures::ReadFile(log);
  const std::string line =
      "Init_Recognizer: refused the recognizer of user 'zed': the running "
      "session is user 'demo''s (enrollment 'demo01', task 'toy'); one "
      "user's recognizer runs at a time";
  const std::size_t at = said.find(line);
  EXPECT_NE(at, std::string::npos) << said;
  EXPECT_EQ(said.find(line, at + 1), std::string::npos) << "one line only\n" << said;
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedStart,
                         ::testing::Values(
                             // The other user's session is not the running one: the decoder
                             // cannot add the client to it.
                             Case{"the decoder refuses the joining client", false, TQ_RC_BAD_DECO},
                             Case{"another application holds the user", true, TQ_RC_USERID_BUSY}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.other_user_held ? std::string("UserHeldElsewhere")
                                                             : std::string("DecoderRefusesTheJoin");
                         });

}  // namespace refused_start_e2e_test
