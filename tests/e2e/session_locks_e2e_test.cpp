// User locks and enrollments through the running engine, with several
// clients and sessions: a user lock is the client's that took it and goes
// with that client's sessions, whatever other clients join, load another
// user's language, enroll or train meanwhile; an enrollment runs only while
// a client of it lives, so its end on any path lets recognizers join and
// other users start again.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "background_cli.h"
#include "engine_requests.h"
#include "engine_test_base.h"
#include "fixtures/standin_trainer.h"
#include "protocol/enroll_msgs.h"
#include "protocol/lang_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "protocol/vocab_msgs.h"
#include "second_task.h"
#include "tqcli_run.h"

namespace session_locks_e2e_test {

using engine_requests::Ask;
using engine_requests::Exists;
using engine_requests::I32;
using engine_requests::InitRecognizer;
using engine_requests::Request;
using engine_requests::Text;
using engine_requests::WaitGone;
using tqcli_run::BackgroundCli;

constexpr char kNoAudio[] = "pcm;audlinux.so;;null";
constexpr char kLongAtItsPace[] = "pcm;audlinux.so;;file:long.wav,realtime";
constexpr uint32_t kPronFromText = 0xA;
constexpr int kTrainerSeconds = 2;
constexpr int kWaitMs = 10000;

class SessionLocks : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeDemoTree(engine_.base()));
    ASSERT_TRUE(second_task::WriteToy2(engine_.base()));
    ASSERT_TRUE(second_task::WriteMonitoredScript(engine_.base()));
    StartEngine();
    ASSERT_TRUE(second_task::AddUsers(engine_.run_dir()));
  }

  std::string LockOf(const char* user) { return engine_.tree().user_dir(user) + "/lockuser"; }

  // A client attached and started as a recognizer: its init reply's code
  // in *rc (-1 without a reply).
  std::unique_ptr<LibraryClient> Recognizer(int appid, const char* user, const char* enrollid,
                                            const char* task, const char* audio, int lock,
                                            int* rc) {
    auto c = Attached(appid);
    *rc = c ? Rc(InitRecognizer(c.get(), user, enrollid, task, audio, lock)) : -1;
    return c;
  }
  int Start(int appid, const char* user, const char* enrollid, const char* task, int lock) {
    int rc = -1;
    Recognizer(appid, user, enrollid, task, kNoAudio, lock, &rc);
    return rc;
  }
  static int LoadLanguage(LibraryClient* c, const char* user, const char* enrollid,
                          const char* task) {
    namespace l = tq_load_language_msg;
    return Rc(Ask(c, TQ_LOAD_LANGUAGE, TQ_LOAD_LANGUAGE_REPLY,
                  {Text(l::kUserId, user), Text(l::kEnrollId, enrollid), Text(l::kTask, task),
                   Text(l::kLanguage, "")}));
  }
  static int InitEnrollment(LibraryClient* c, const char* user, const char* enrollid,
                            const char* script, const char* audio) {
    namespace init = tq_init_enrollment_msg;
    return Rc(Ask(
        c, TQ_INIT_ENROLLMENT, TQ_INIT_ENROLLMENT_REPLY,
        {Text(init::kUserId, user), Text(init::kDefaultUserid, ""), Text(init::kEnrollId, enrollid),
         Text(init::kScriptName, script), Text(init::kDescription, ""), Text(init::kDirectory, ""),
         Text(init::kAudioSource, audio), Text(init::kPassword, ""), Text(init::kLanguage, "")}));
  }
  static int TerminateEnrollment(LibraryClient* c, int options) {
    return Rc(Ask(c, TQ_TERMINATE_ENROLLMENT, TQ_TERMINATE_ENROLLMENT_REPLY,
                  {I32(tq_terminate_msg::kOptions, options)}));
  }

  // Every user starts again with lock 0, alone, and leaves no lock.
  void EveryUserStartsAgain() {
    for (const char* user : {"demo", "bob"}) {
      SCOPED_TRACE(user);
      int rc = -1;
      auto c = Recognizer(0x7f01, user, user == std::string("demo") ? "demo01" : "bob02", "toy",
                          kNoAudio, 0, &rc);
      EXPECT_EQ(rc, TQ_RC_OK) << engine_.LogText();
      EXPECT_TRUE(Exists(LockOf(user)));
      if (c) c->Detach();
      EXPECT_TRUE(WaitGone(LockOf(user)));
    }
  }

  // True once the engine lists no recognition or enrollment client (a
  // killed client's end is seen in the engine's own time).
  bool NoSessionClients() {
    auto db = Attached(0x7f0e);
    return engine_requests::NoSessionClients(db.get(), kWaitMs);
  }

  // The stand-in training program, ending by itself after kTrainerSeconds.
  void InstallTrainer() {
    ASSERT_TRUE(
        fixtures::WriteSleepingTrainer(engine_.base() + "/bin/train", PidFile(), kTrainerSeconds));
  }
  std::string PidFile() const { return engine_.base() + "/standin.pid"; }
  // True once the engine saw the training program end: it offers the
  // enrollment service again.
  bool TrainingEnded() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < until) {
      LibraryClient probe;
      if (probe.Attach(engine_.port(), Fields(0x7f0f)) == kTqClientOk) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

// Every firm word of one recording of c, next-word after next-word, until
// the engine tells it complete (bounded by words and time).
std::vector<std::string> Dictated(LibraryClient* c) {
  std::vector<std::string> words;
  const _SPCH_MSG* on = Request(c, TQ_MIC_ON);
  if (on == nullptr || on->rc() != 0) return {"<mic-on failed>"};
  for (int asked = 0; asked < 200; ++asked) {
    const _SPCH_MSG* next = Request(c, TQ_RECOGNIZE_NEXT_WORD);
    if (next == nullptr || next->rc() != 0) return words;
    for (;;) {
      SpchMsgPtr m = c->Next(15000);
      if (m == nullptr) return words;
      if (m->type() == static_cast<uint32_t>(TQ_UTTERANCE_COMPLETED)) return words;
      if (m->type() != static_cast<uint32_t>(TQ_RECOGNIZED_TEXT)) continue;
      int count = 0;
      const _TQ_WORD* firm = nullptr;
      if (TqGetFirmWords(m.get(), &count, &firm) == 0) {
        const std::vector<std::string> more = engine_requests::Spellings(count, firm);
        words.insert(words.end(), more.begin(), more.end());
      }
      break;
    }
  }
  return words;
}

// A recognizer of demo loads bob's language; a second client joins that
// session naming bob, with lock 0 or breaking a lock: each holds its own
// user's lock, the other start of demo is refused meanwhile, and whichever
// leaves first takes only its own lock with it.
TEST_F(SessionLocks, AJoinNamingAnotherUserHoldsThatUsersLockAndEachGoesWithItsClient) {
  struct Case {
    int join_lock;
    bool first_leaves_first;
    const char* enrollid;  // each round loads a language not loaded before
  };
  for (const Case c : {Case{0, true, "bob02"}, Case{0, false, "bob03"}, Case{1, true, "bob04"},
                       Case{1, false, "bob05"}}) {
    SCOPED_TRACE(testing::Message()
                 << "join lock " << c.join_lock << ", "
                 << (c.first_leaves_first ? "first" : "joiner") << " leaves first");
    int rc = -1;
    auto first = Recognizer(0x7101, "demo", "demo01", "toy", kNoAudio, 0, &rc);
    ASSERT_EQ(rc, TQ_RC_OK) << engine_.LogText();
    ASSERT_EQ(LoadLanguage(first.get(), "bob", c.enrollid, "toy2"), TQ_RC_OK) << engine_.LogText();
    auto joiner = Recognizer(0x7102, "bob", c.enrollid, "toy2", kNoAudio, c.join_lock, &rc);
    ASSERT_EQ(rc, TQ_RC_OK) << engine_.LogText();
    EXPECT_TRUE(Exists(LockOf("demo")));
    EXPECT_TRUE(Exists(LockOf("bob")));
    EXPECT_EQ(Start(0x7103, "demo", "demo01", "toy", 0), TQ_RC_USERID_BUSY)
        << "demo's lock is the first client's";

    LibraryClient* leaving = c.first_leaves_first ? first.get() : joiner.get();
    ASSERT_TRUE(leaving->Detach());
    const char* gone = c.first_leaves_first ? "demo" : "bob";
    const char* kept = c.first_leaves_first ? "bob" : "demo";
    EXPECT_TRUE(WaitGone(LockOf(gone))) << gone;
    EXPECT_TRUE(Exists(LockOf(kept))) << "the other client's own: " << kept;
    ASSERT_TRUE((c.first_leaves_first ? joiner : first)->Detach());
    EXPECT_TRUE(WaitGone(LockOf(kept))) << kept;
    first.reset();
    joiner.reset();
    EveryUserStartsAgain();
  }
}

// A recognizer dictates at the speech's own pace while an enrollment joins
// its session and ends into training; the program ends meanwhile. The
// recognizer's lock is its own until it leaves: another start of the user
// is refused, the recognizer still changes its user's words, and it hears
// its whole sentence.
TEST_F(SessionLocks, ARecognizersLockOutlivesTheTrainingOfAnEnrollmentThatJoinedIt) {
  ASSERT_NO_FATAL_FAILURE(InstallTrainer());
  ASSERT_TRUE(second_task::SayLong(engine_.run_dir()));
  int rc = -1;
  auto recognizer = Recognizer(0x7201, "demo", "demo01", "toy", kLongAtItsPace, 0, &rc);
  ASSERT_EQ(rc, TQ_RC_OK) << engine_.LogText();
  ASSERT_EQ(
      Rc(Request(recognizer.get(), TQ_ENABLE_VOCAB, {Text(tq_vocab_name_msg::kVocab, "text")})),
      TQ_RC_OK);
  std::vector<std::string> heard;
  std::thread dictation([&] { heard = Dictated(recognizer.get()); });

  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto enrolling = Attached(0x7202);
  ASSERT_TRUE(enrolling);
  EXPECT_EQ(InitEnrollment(enrolling.get(), "demo", "demo01", "demo", kLongAtItsPace), TQ_RC_OK)
      << engine_.LogText();
  EXPECT_EQ(TerminateEnrollment(enrolling.get(), 2), TQ_RC_OK) << engine_.LogText();
  EXPECT_GT(fixtures::WaitForTrainerPid(PidFile(), kWaitMs), 1) << "the program started";
  EXPECT_TRUE(TrainingEnded()) << engine_.LogText();

  EXPECT_TRUE(Exists(LockOf("demo"))) << "the recognizer's, not the program's";
  EXPECT_EQ(Start(0x7203, "demo", "demo01", "toy", 0), TQ_RC_USERID_BUSY);
  dictation.join();
  EXPECT_EQ(heard, second_task::LongWords()) << engine_.LogText();
  EXPECT_EQ(engine_requests::AddPronunciation(*recognizer, "bac", 0, 0, kPronFromText, "b a c"),
            TQ_RC_OK)
      << engine_.LogText();

  ASSERT_TRUE(enrolling->Detach());
  EXPECT_TRUE(Exists(LockOf("demo")));
  ASSERT_TRUE(recognizer->Detach());
  EXPECT_TRUE(WaitGone(LockOf("demo")));
  EveryUserStartsAgain();
}

// A monitored enrollment records through tqcli, which then waits for what
// never comes and is killed, or detaches after its wait: once its client is
// gone, recognizers join
// again, both a recognizer's session and a later enrollment of another
// script.
TEST_F(SessionLocks, JoinsAreAcceptedAgainOnceAMonitoredEnrollmentsClientIsGone) {
  ASSERT_TRUE(second_task::SayLong(engine_.run_dir()));
  for (const bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed" : "detached");
    BackgroundCli enrolling({"--run",
                             engine_.run_dir(),
                             "--services",
                             "0x203",
                             "init-enrollment",
                             "bob",
                             "bob02",
                             "demot",
                             "pcm;audlinux.so;;file:long.wav",
                             ";",
                             "select-script",
                             "demot",
                             ";",
                             "set-utterance",
                             "1",
                             ";",
                             "mic-on",
                             ";",
                             "wait",
                             killed ? "30" : "3",
                             "TQ_RECOGNIZED_WORD"},
                            engine_.base() + (killed ? "/killed.out" : "/detached.out"));
    ASSERT_TRUE(enrolling.Said("TQ_MIC_ON_REPLY rc: 0", kWaitMs)) << enrolling.output();
    {
      // Meanwhile the enrollment is alone.
      int rc = -1;
      auto refused = Recognizer(0x7301, "", "", "", kNoAudio, -1, &rc);
      EXPECT_EQ(rc, TQ_RC_ENROLLID_RUNNING) << engine_.LogText();
    }
    if (killed)
      enrolling.Kill();
    else
      EXPECT_TRUE(enrolling.Ended(kWaitMs * 4)) << enrolling.output();
    ASSERT_TRUE(NoSessionClients()) << engine_.LogText();

    int rc = -1;
    auto first = Recognizer(0x7302, "demo", "demo01", "toy", kNoAudio, 0, &rc);
    ASSERT_EQ(rc, TQ_RC_OK) << engine_.LogText();
    auto joiner = Recognizer(0x7303, "", "", "", kNoAudio, -1, &rc);
    EXPECT_EQ(rc, TQ_RC_OK) << engine_.LogText();
    joiner.reset();
    first.reset();
    EXPECT_TRUE(WaitGone(LockOf("demo")));

    auto enrollment = Attached(0x7304);
    ASSERT_TRUE(enrollment);
    EXPECT_EQ(InitEnrollment(enrollment.get(), "bob", "bob03", "demo", kNoAudio), TQ_RC_OK)
        << engine_.LogText();
    joiner = Recognizer(0x7305, "", "", "", kNoAudio, -1, &rc);
    EXPECT_EQ(rc, TQ_RC_OK) << "joins the enrollment of an unmonitored script\n"
                            << engine_.LogText();
    joiner.reset();
    enrollment.reset();
  }
  EXPECT_FALSE(Exists(LockOf("bob")));
  EveryUserStartsAgain();
}

// A lone client ends its enrollment, with or without training, and stays
// attached: nothing counts the enrollment as running any more, so another
// user starts a recognizer of its own and another enrollment starts.
TEST_F(SessionLocks, OtherUsersStartOnceALoneEnrollmentIsTerminated) {
  ASSERT_NO_FATAL_FAILURE(InstallTrainer());
  for (const int options : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "terminate-enrollment " << options);
    auto enrolling = Attached(0x7401);
    ASSERT_TRUE(enrolling);
    ASSERT_EQ(InitEnrollment(enrolling.get(), "demo", "demo01", "demo", kNoAudio), TQ_RC_OK)
        << engine_.LogText();
    ASSERT_EQ(TerminateEnrollment(enrolling.get(), options), TQ_RC_OK) << engine_.LogText();
    // No new client attaches for enrollment while the program trains.
    if (options == 2) {
      EXPECT_TRUE(TrainingEnded()) << engine_.LogText();
    }

    int rc = -1;
    auto other = Recognizer(0x7402, "bob", "bob02", "toy2", kNoAudio, 0, &rc);
    EXPECT_EQ(rc, TQ_RC_OK) << engine_.LogText();
    EXPECT_TRUE(Exists(LockOf("bob")));
    other.reset();
    EXPECT_TRUE(WaitGone(LockOf("bob")));

    auto enrollment = Attached(0x7403);
    ASSERT_TRUE(enrollment);
    EXPECT_EQ(InitEnrollment(enrollment.get(), "bob", "bob03", "demo", kNoAudio), TQ_RC_OK)
        << engine_.LogText();
    enrollment.reset();
    ASSERT_TRUE(enrolling->Detach());
  }
  EXPECT_FALSE(Exists(LockOf("demo")));
  EveryUserStartsAgain();
}

}  // namespace session_locks_e2e_test
