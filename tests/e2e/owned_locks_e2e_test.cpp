// Locks and trainings through the running engine, each held only while its
// owner lives: a user whose session ended is free again; a session lock
// that nobody holds refuses nothing, one a live engine holds does; a
// training program a killed engine left is still a training after the
// restart; an unknown user is told so whatever the lock override; and of
// two engines started together on one run directory exactly one runs.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine_requests.h"
#include "engine_test_base.h"
#include "fixtures/held_lock.h"
#include "fixtures/standin_trainer.h"
#include "protocol/db_msgs.h"
#include "protocol/enroll_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "protocol/user_msgs.h"

namespace owned_locks_e2e_test {

using engine_requests::Ask;
using engine_requests::Exists;
using engine_requests::Text;

constexpr char kLockAudio[] = "pcm;audlinux.so;;null";
constexpr int kLockDatabaseAppid = 0x7301;
constexpr int kLockRecognizerAppid = 0x7302;
constexpr int kLockEnrollAppid = 0x7303;
constexpr int kLockOtherAppid = 0x7304;
constexpr uint32_t kPronFromSoundsLike = 0x2;
constexpr uint32_t kPronLockAlways = 0x8;
constexpr int kLockExitMs = 5000;
constexpr int kStandInSeconds = 120;
constexpr int kListTrainingCode = 107;
constexpr int kListFailedCode = 108;
constexpr char kTrainedEnrollid[] = "Orph";

// An empty file at path (a lock left behind, a recording); false when not
// made.
bool MakeEmptyFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  return f != nullptr && std::fclose(f) == 0;
}

class OwnedLocks : public EngineTest {
 protected:
  void SetUp() override { ASSERT_TRUE(MakeDemoTree(engine_.base())); }

  std::string UserDir() { return engine_.tree().user_dir("demo"); }
  std::string SessionLock() { return UserDir() + "/locksess"; }

  int SpeechUser(LibraryClient* db, int32_t type, int32_t reply) {
    return TqReturnRc(engine_requests::SpeechUserRequest(db, type, reply, "demo", "demo.arc"));
  }
  int RemoveUser(LibraryClient* db) {
    return TqReturnRc(Ask(db, TQ_REMOVE_USER, TQ_REMOVE_USER_REPLY,
                          {Text(tq_remove_user_msg::kUserId, "demo")}));
  }
  // The recognition and enrollment clients the engine lists.
  int Sessions(LibraryClient* db) {
    const _SPCH_MSG* r = Ask(db, TQ_QUERY_SESSIONS, TQ_QUERY_SESSIONS_REPLY);
    int count = -1;
    const char* const* apps = nullptr;
    if (r == nullptr || TqGetApplications(r, &count, &apps) != TQ_RC_OK) return -1;
    return count;
  }
  int AddPron(LibraryClient& c, const char* spelling) {
    return engine_requests::AddPronunciation(c, spelling, 0, 0,
                                             kPronFromSoundsLike | kPronLockAlways, "b a c");
  }
};

// A user whose recognizer session ended is no longer in use, though that
// session was the last the engine served: restoring and removing it work.
TEST_F(OwnedLocks, TheUserIsFreeOnceItsSessionEnded) {
  std::filesystem::create_directories(engine_.base() + "/archives");
  StartEngine();
  auto db = Attached(kLockDatabaseAppid);
  ASSERT_TRUE(db);
  ASSERT_EQ(SpeechUser(db.get(), TQ_SAVE_SPEECH_USER, TQ_SAVE_SPEECH_USER_REPLY), TQ_RC_OK)
      << engine_.LogText();
  {
    auto reco = DemoRecognizer(kLockRecognizerAppid, kLockAudio);
    ASSERT_TRUE(reco);
    EXPECT_EQ(Sessions(db.get()), 1);
    // While it runs the user is its session's.
    EXPECT_EQ(SpeechUser(db.get(), TQ_RESTORE_SPEECH_USER, TQ_RESTORE_SPEECH_USER_REPLY),
              TQ_RC_USERID_BUSY);
    EXPECT_EQ(RemoveUser(db.get()), TQ_RC_NOT_VALID_REQUEST);
    ASSERT_TRUE(reco->Detach());
  }
  EXPECT_EQ(Sessions(db.get()), 0);
  EXPECT_FALSE(Exists(UserDir() + "/lockuser"));
  EXPECT_EQ(SpeechUser(db.get(), TQ_RESTORE_SPEECH_USER, TQ_RESTORE_SPEECH_USER_REPLY), TQ_RC_OK)
      << engine_.LogText();
  EXPECT_EQ(RemoveUser(db.get()), TQ_RC_OK) << engine_.LogText();
  EXPECT_FALSE(Exists(UserDir()));
}

// A session lock that nobody holds (made before the start, or left by an
// engine killed while it changed the user, which shares the users root)
// refuses no change; one that a live engine holds does, and stays.
TEST_F(OwnedLocks, ASessionLockNobodyHoldsDoesNotRefuse) {
  ASSERT_TRUE(MakeEmptyFile(SessionLock()));
  StartEngine();
  EXPECT_FALSE(Exists(SessionLock())) << "swept at the start";
  auto reco = DemoRecognizer(kLockRecognizerAppid, kLockAudio);
  ASSERT_TRUE(reco);
  EXPECT_EQ(AddPron(*reco, "bac"), TQ_RC_OK) << engine_.LogText();

  // Left after the start, by an engine of another run directory.
  ASSERT_TRUE(MakeEmptyFile(SessionLock()));
  EXPECT_EQ(AddPron(*reco, "cab"), TQ_RC_OK) << engine_.LogText();
  EXPECT_FALSE(Exists(SessionLock())) << "taken and given back";

  {
    fixtures::HeldLockFile live(SessionLock());
    ASSERT_TRUE(live.held());
    EXPECT_EQ(AddPron(*reco, "abc"), TQ_RC_USERID_BUSY);
    EXPECT_TRUE(Exists(SessionLock()));
  }
  EXPECT_EQ(AddPron(*reco, "abc"), TQ_RC_OK) << "its holder gone";
}

// The engine killed at any moment while a client changes the user's
// pronunciations: whatever the kill interrupted, the engine started next
// lets the user be opened and changed, and holds no lock for it after.
TEST_F(OwnedLocks, AnEngineKilledAtAnyMomentOfAChangeLeavesTheUserFree) {
  std::mt19937 random(94);
  std::uniform_int_distribution<int> moment_ms(0, 300);
  for (int round = 0; round < 8; ++round) {
    const int after_ms = moment_ms(random);
    SCOPED_TRACE(testing::Message() << "round " << round << ", killed after " << after_ms << " ms");
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    auto reco = DemoRecognizer(kLockRecognizerAppid, kLockAudio);
    ASSERT_TRUE(reco) << engine_.LogText();
    std::atomic<bool> engine_gone{false};
    std::thread changer([&] {
      const char* const spellings[] = {"bac", "cab", "abc"};
      for (int n = 0; !engine_gone; ++n) {
        const char* spelling = spellings[n % 3];
        if (AddPron(*reco, spelling) < 0) break;
        engine_requests::RemovePronunciation(*reco, spelling);
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
    ASSERT_TRUE(engine_.Signal(SIGKILL));
    int status = 0;
    const bool ended = engine_.WaitExit(kLockExitMs, &status);
    engine_gone = true;
    changer.join();
    reco.reset();
    ASSERT_TRUE(ended);

    ASSERT_NO_FATAL_FAILURE(StartEngine());
    EXPECT_FALSE(Exists(SessionLock())) << "swept at the start";
    auto again = DemoRecognizer(kLockOtherAppid, kLockAudio);
    ASSERT_TRUE(again) << "the user opens again\n" << engine_.LogText();
    EXPECT_EQ(AddPron(*again, "bca"), TQ_RC_OK) << engine_.LogText();
    EXPECT_FALSE(Exists(SessionLock())) << "taken and given back";
    again.reset();
    ASSERT_TRUE(engine_.Signal(SIGKILL));
    ASSERT_TRUE(engine_.WaitExit(kLockExitMs, &status));
  }
}

// init-recognizer names a user that does not exist: 90, whatever the lock
// override, as a start without a lock answers.
TEST_F(OwnedLocks, AnUnknownUserIsRefusedAsSuchWhateverTheOverride) {
  StartEngine();
  for (int lock : {-1, 0, 1}) {
    SCOPED_TRACE(lock);
    auto client = Attached(kLockOtherAppid);
    ASSERT_TRUE(client);
    const _SPCH_MSG* r =
        engine_requests::InitRecognizer(client.get(), "nobody", "e1", "toy", kLockAudio, lock);
    EXPECT_EQ(Rc(r), TQ_RC_BAD_USERID) << engine_.LogText();
  }
  EXPECT_EQ(engine_.CountIdentified("KDZAE0194W"), 0) << engine_.LogText();
  EXPECT_FALSE(Exists(engine_.tree().user_dir("nobody")));
}

// A training program outlives its engine killed while it trains. The engine
// started next finds it still running: the enrollment stays in training
// and is refused to a new enrollment, until the program ends.
class OrphanTrainer : public OwnedLocks {
 protected:
  void SetUp() override {
    OwnedLocks::SetUp();
    ASSERT_TRUE(fixtures::WriteSleepingTrainer(engine_.base() + "/bin/train", PidFile(),
                                               kStandInSeconds));
  }
  void TearDown() override {
    if (trainer_ > 1 && fixtures::ProcessRuns(trainer_)) ::kill(trainer_, SIGKILL);
  }
  std::string PidFile() const { return engine_.base() + "/standin.pid"; }
  std::string Cepstra(int sentence) const {
    char name[32];
    std::snprintf(name, sizeof name, "%s.%03d", kTrainedEnrollid, sentence);
    return engine_.base() + "/trn/demo/demo/cep/" + name;
  }
  int InitEnrollment(LibraryClient* client) {
    namespace init = tq_init_enrollment_msg;
    const _SPCH_MSG* r = Ask(
        client, TQ_INIT_ENROLLMENT, TQ_INIT_ENROLLMENT_REPLY,
        {Text(init::kUserId, "demo"), Text(init::kDefaultUserid, ""),
         Text(init::kEnrollId, kTrainedEnrollid), Text(init::kScriptName, "demo"),
         Text(init::kDescription, "Orphan"), Text(init::kDirectory, "mine"),
         Text(init::kAudioSource, kLockAudio), Text(init::kPassword, ""), Text(init::kLanguage, "")});
    return r != nullptr ? TqReturnRc(r) : -1;
  }
  // The enrollment's status as listed, -1 when not listed.
  int Listed(LibraryClient* db) {
    namespace qe = tq_query_enrollids_msg;
    const _SPCH_MSG* r = Ask(db, TQ_QUERY_ENROLLIDS, TQ_QUERY_ENROLLIDS_REPLY,
                             {Text(qe::kUserId, "demo"), Text(qe::kEnrollId, ""),
                              Text(qe::kLanguage, "")});
    int count = 0, k = 0;
    const char* const* ids = nullptr;
    const int32_t* states = nullptr;
    if (r == nullptr || TqGetEnrollIds(r, &count, &ids) != 0 || TqGetStates(r, &k, &states) != 0)
      return -1;
    for (int i = 0; i < count && i < k; ++i)
      if (ids[i] != nullptr && std::string(ids[i]) == kTrainedEnrollid) return states[i];
    return -1;
  }
  std::string EnrollmentFile() { return UserDir() + "/" + kTrainedEnrollid + ".eid"; }

  pid_t trainer_ = -1;
};

TEST_F(OrphanTrainer, IsStillATrainingAfterTheRestart) {
  StartEngine();
  {
    auto db = Attached(kLockDatabaseAppid);
    ASSERT_TRUE(db);
    ASSERT_TRUE(engine_requests::AddDemoEnrollment(db.get(), kTrainedEnrollid));
    auto enrolling = Attached(kLockEnrollAppid);
    ASSERT_TRUE(enrolling);
    ASSERT_EQ(InitEnrollment(enrolling.get()), TQ_RC_OK) << engine_.LogText();
    for (int n = 1; n <= 4; ++n) ASSERT_TRUE(MakeEmptyFile(Cepstra(n))) << Cepstra(n);
    const _SPCH_MSG* done =
        Ask(enrolling.get(), TQ_TERMINATE_ENROLLMENT, TQ_TERMINATE_ENROLLMENT_REPLY,
            {engine_requests::I32(tq_terminate_msg::kOptions, 2)});
    ASSERT_EQ(Rc(done), TQ_RC_OK) << engine_.LogText();
    trainer_ = fixtures::WaitForTrainerPid(PidFile(), kLockExitMs);
    ASSERT_GT(trainer_, 1) << "the stand-in did not start";
    // Its progress, as a training program reports it.
    ASSERT_TRUE(fixtures::WriteStanzaFile(
        engine_.tree().status_file("demo", kTrainedEnrollid),
        {{"Status", "Enrollment", "Training"}, {"Status", "Percent", "10"}}));
    EXPECT_EQ(Listed(db.get()), kListTrainingCode);
    ASSERT_TRUE(Exists(engine_.run_dir() + "/trainer.rec")) << engine_.LogText();
  }
  ASSERT_TRUE(engine_.Signal(SIGKILL));
  int status = 0;
  ASSERT_TRUE(engine_.WaitExit(kLockExitMs, &status));
  ASSERT_TRUE(fixtures::ProcessRuns(trainer_)) << "the program outlives its engine";

  StartEngine();
  // A recognizer of this engine meanwhile: its user lock is its own, and
  // stays when the program ends.
  services_ = 0x201;
  auto reco = DemoRecognizer(kLockRecognizerAppid, kLockAudio);
  services_ = 0x203;
  ASSERT_TRUE(reco);
  ASSERT_TRUE(Exists(UserDir() + "/lockuser"));
  {
    // No enrollment service while it trains; the enrollment is in training
    // and refused to a new enrollment.
    LibraryClient refused;
    EXPECT_NE(refused.Attach(engine_.port(), Fields(kLockEnrollAppid)), kTqClientOk);
    services_ = 0x201;
    auto db = Attached(kLockDatabaseAppid);
    ASSERT_TRUE(db);
    EXPECT_EQ(Listed(db.get()), kListTrainingCode) << engine_.LogText();
    auto other = Attached(kLockOtherAppid);
    ASSERT_TRUE(other);
    EXPECT_EQ(InitEnrollment(other.get()), TQ_RC_USERID_BUSY);
    EXPECT_EQ(Listed(db.get()), kListTrainingCode);
    EXPECT_EQ(fixtures::ReadFile(EnrollmentFile()).find("Failed"), std::string::npos)
        << fixtures::ReadFile(EnrollmentFile());
    services_ = 0x203;
  }

  // The program ends without a result: the engine sees it, offers
  // enrollment again, and the training is a failed one.
  ASSERT_EQ(::kill(trainer_, SIGKILL), 0);
  bool offered = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockExitMs);
  while (!offered && std::chrono::steady_clock::now() < until) {
    LibraryClient probe;
    offered = probe.Attach(engine_.port(), Fields(kLockEnrollAppid)) == kTqClientOk;
    if (!offered) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(offered) << engine_.LogText();
  auto db = Attached(kLockDatabaseAppid);
  ASSERT_TRUE(db);
  EXPECT_EQ(Listed(db.get()), kListFailedCode);
  EXPECT_FALSE(Exists(engine_.run_dir() + "/trainer.rec"));
  EXPECT_TRUE(Exists(UserDir() + "/lockuser")) << "the recognizer's lock is not the program's";
  // It goes with its session.
  ASSERT_TRUE(reco->Detach());
  EXPECT_EQ(Sessions(db.get()), 0);
  EXPECT_FALSE(Exists(UserDir() + "/lockuser"));
}

// A record naming a program that no longer runs is no training: it goes
// at the start.
TEST_F(OrphanTrainer, ARecordOfAnEndedProgramIsDropped) {
  // The record of a process that ended: this test's own child, reaped.
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(gone, &status, 0), gone);
  std::vector<uint8_t> record(56, 0);
  record[0] = 1;
  for (int i = 0; i < 4; ++i) record[4 + i] = static_cast<uint8_t>((gone >> (8 * i)) & 0xff);
  const std::string boot = "00000000-0000-0000-0000-000000000000";
  std::copy(boot.begin(), boot.end(), record.begin() + 16);
  ASSERT_TRUE(fixtures::WriteFile(engine_.run_dir() + "/trainer.rec",
                                  std::string(record.begin(), record.end())));
  StartEngine();
  auto enrolling = Attached(kLockEnrollAppid);
  ASSERT_TRUE(enrolling) << "enrollment is offered";
  EXPECT_FALSE(Exists(engine_.run_dir() + "/trainer.rec"));
}

// Two engines started in the same instant on one run directory: exactly
// one of them runs, and the other says an engine runs there.
TEST(TwoEnginesTogether, ExactlyOneRunsOnARunDirectory) {
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    fixtures::EngineRunner first(KELMOND_PATH);
    fixtures::EngineRunner second(KELMOND_PATH);
    fixtures::EngineSetup shared;
    shared.run_directory = first.run_dir();
    std::atomic<int> ready{0};
    bool started[2] = {false, false};
    std::string why[2];
    auto start = [&](fixtures::EngineRunner* runner, int k) {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      started[k] = runner->Start(shared, &why[k]);
    };
    std::thread a(start, &first, 0);
    std::thread b(start, &second, 1);
    a.join();
    b.join();
    EXPECT_EQ(int{started[0]} + int{started[1]}, 1)
        << why[0] << "\n" << why[1] << "\n"
        << fixtures::ReadFile(first.stderr_file()) << fixtures::ReadFile(second.stderr_file());
    fixtures::EngineRunner& refused = started[0] ? second : first;
    EXPECT_EQ(refused.exit_status(), 255) << why[started[0] ? 1 : 0];
    EXPECT_NE(fixtures::ReadFile(refused.stderr_file()).find("an engine already runs in"),
              std::string::npos)
        << fixtures::ReadFile(refused.stderr_file());
  }
}

}  // namespace owned_locks_e2e_test
