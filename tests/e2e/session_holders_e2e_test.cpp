// A session some work still runs in outlives the client that left it: a
// client that plays back its recording and leaves at once (detached or
// killed) leaves its session to the playback, which ends it once it is
// done, while the client holding the engine's first session goes on and a
// client arriving later starts afresh.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "background_cli.h"
#include "engine_requests.h"
#include "engine_test_base.h"
#include "protocol/lang_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/vocab_msgs.h"
#include "second_task.h"

namespace session_holders_e2e_test {

using engine_requests::Request;
using engine_requests::Text;
using tqcli_run::BackgroundCli;

constexpr int kCliWaitMs = 20000;
constexpr int kEndWaitMs = 20000;
// The engine's trace at level 2: sessions ending are traced.
constexpr uint32_t kEngineTrace = 0x80000000u;

class SessionHoldersE2E : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeDemoTree(engine_.base()));
    ASSERT_TRUE(second_task::WriteToy2(engine_.base()));
    // Fifteen words: long enough that the playback is still paced when its
    // client has gone.
    std::vector<std::string> args = {"--say", engine_.run_dir() + "/audio/long.wav"};
    for (int i = 0; i < 15; ++i) args.push_back(second_task::LongWords()[i]);
    const tqcli_run::CliRun said = tqcli_run::RunProgram(ACOUSTIC_FIXTURE_PATH, args);
    ASSERT_EQ(said.status, 0) << said.out;
    StartEngine();
  }

  // The client that loads toy2 beside the running session, records the
  // long sentence in it, plays it back and then ends as asked.
  std::vector<std::string> LoaderArgs(bool stays) const {
    std::vector<std::string> args = {
        "--run", engine_.run_dir(), "--services", "0x203", "init-recognizer", "demo", "demo01",
        "toy", "", "-1", ";", "load-language", "demo", "demo01", "toy2", ";", "request-focus",
        ";", "set", "TQ_SAVE_AUDIO", "1", ";", "enable", "text2", ";", "set-binary",
        "TQ_AUDIO_SOURCE", "SD:Input_File=long.wav", ";", "next-word", ";", "mic-on", ";",
        "wait", "10", "TQ_UTTERANCE_COMPLETED", ";", "play", "1"};
    if (stays) args.insert(args.end(), {";", "wait", "60"});
    return args;
  }

  // True once the client's recording completed (other messages skipped).
  static bool Completed(LibraryClient& c) {
    for (SpchMsgPtr m = c.Next(kEndWaitMs); m != nullptr; m = c.Next(kEndWaitMs))
      if (m->type() == static_cast<uint32_t>(TQ_UTTERANCE_COMPLETED)) return true;
    return false;
  }

  // The pool's size the engine traced last after ending sessions; -1 when
  // it traced none.
  int LastPooled() const {
    std::istringstream log(engine_.LogText());
    int last = -1;
    for (std::string line; std::getline(log, line);) {
      const std::size_t at = line.find("Pooled sessions:");
      if (at != std::string::npos) last = std::atoi(line.c_str() + at + 16);
    }
    return last;
  }

  // Trace lines telling that the toy2 session ended.
  int Toy2Ended() const {
    std::istringstream log(engine_.LogText());
    int n = 0;
    for (std::string line; std::getline(log, line);)
      if (line.find("Session ended:") != std::string::npos &&
          line.find("demo demo01 toy2") != std::string::npos)
        ++n;
    return n;
  }

  bool Reported() const {
    return fixtures::ReadFile(engine_.stderr_file()).find("Sanitizer") != std::string::npos;
  }

  // The engine ends by its signal as it should; a sanitizer report or a
  // crash would show here.
  void EngineEndsClean() {
    ASSERT_TRUE(engine_.Signal(SIGTERM));
    int status = -1;
    ASSERT_TRUE(engine_.WaitExit(kEndWaitMs, &status));
    EXPECT_EQ(status, 255) << fixtures::ReadFile(engine_.stderr_file());
    EXPECT_FALSE(Reported()) << fixtures::ReadFile(engine_.stderr_file());
  }
};

// The loader leaves right after its play request: detached (tqcli ends) or
// killed. Its session goes once the playback let go of it, and nothing of
// it is read after that.
TEST_F(SessionHoldersE2E, ALoadedSessionLeftDuringItsPlaybackEndsWithThePlayback) {
  // The first session, its audio played to a file, held throughout.
  auto first = DemoRecognizer(0x7d01, "pcm;audlinux.so;;file:demo_1.wav,play=y_played.wav",
                              kEngineTrace);
  ASSERT_TRUE(first);
  ASSERT_EQ(Rc(Request(first.get(), TQ_ENABLE_VOCAB, {Text(tq_vocab_name_msg::kVocab, "text")})),
            0);
  // It records and is decoded first, as the loaders will be.
  ASSERT_EQ(Rc(Request(first.get(), TQ_RECOGNIZE_NEXT_WORD)), 0);
  ASSERT_EQ(Rc(engine_requests::Ask(first.get(), TQ_MIC_ON, TQ_MIC_ON_REPLY)), 0)
      << engine_.LogText();
  ASSERT_TRUE(Completed(*first)) << engine_.LogText();

  struct Case {
    const char* how;
    bool killed;
  };
  const Case cases[] = {{"detached", false}, {"killed", true}};
  int ended = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.how);
    BackgroundCli loader(LoaderArgs(k.killed),
                         engine_.base() + "/loader_" + std::string(k.how) + ".out");
    ASSERT_TRUE(loader.Said("TQ_PLAY_UTTERANCE_REPLY rc: 0", kCliWaitMs))
        << loader.output() << engine_.LogText();
    if (k.killed) loader.Kill();
    ASSERT_TRUE(loader.Ended(kCliWaitMs)) << loader.output();

    // The playback ends by itself and its session with it.
    ++ended;
    bool gone = false;
    // A sanitizer report ends the wait at once.
    for (int waited = 0; waited < kEndWaitMs && !gone && !Reported(); waited += 100) {
      gone = Toy2Ended() >= ended;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(gone) << fixtures::ReadFile(engine_.stderr_file());
    // The first session's client is still served.
    EXPECT_EQ(Rc(Request(first.get(), TQ_QUERY_ENABLED_VOCABS)), 0);
  }

  // A client arriving after the loaders left joins the first session and
  // loads toy2 afresh.
  auto later = Attached(0x7d02);
  ASSERT_TRUE(later);
  ASSERT_EQ(Rc(engine_requests::InitRecognizer(later.get(), "", "", "", "", -1)), 0)
      << engine_.LogText();
  namespace ll = tq_load_language_msg;
  ASSERT_EQ(Rc(Request(later.get(), TQ_LOAD_LANGUAGE,
                       {Text(ll::kUserId, "demo"), Text(ll::kEnrollId, "demo01"),
                        Text(ll::kTask, "toy2"), Text(ll::kLanguage, "")})),
            0)
      << engine_.LogText();
  EXPECT_EQ(Rc(Request(later.get(), TQ_ENABLE_VOCAB, {Text(tq_vocab_name_msg::kVocab, "text2")})),
            0);
  EXPECT_EQ(Rc(Request(first.get(), TQ_QUERY_ENABLED_VOCABS)), 0);
  later.reset();
  first.reset();
  // Nothing keeps any of the sessions once every client left.
  int pooled = -1;
  for (int waited = 0; waited < kEndWaitMs && pooled != 0; waited += 100) {
    pooled = LastPooled();
    if (pooled != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(pooled, 0) << engine_.LogText();
  EngineEndsClean();
}

}  // namespace session_holders_e2e_test
