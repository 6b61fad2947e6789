// The end of an enrollment through the running engine, over the demo tree:
// a client records the four sentences of "demo" (the tests put each
// recording's cepstra file where a recording leaves it) and completes the
// enrollment; the engine starts the training program of SPCH_BIN, refuses
// the user's enrollment to others while it runs and settles the
// enrollment's status once it ended. SPCH_BIN holds the built "train"; the
// last sentence's recording is a FIFO, so that the program, reading it,
// waits until the test has seen the training run.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_requests.h"
#include "engine_test_base.h"
#include "foundation/stanza.h"
#include "protocol/connection_msgs.h"
#include "protocol/db_msgs.h"
#include "protocol/enroll_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/param_items.h"
#include "protocol/return_codes.h"
#include "protocol/script_msgs.h"
#include "protocol/session_msgs.h"
#include "protocol/user_msgs.h"

namespace enrollment_training_test {

constexpr int kEnrollAppid = 0x6001;
constexpr int kDatabaseAppid = 0x6002;
constexpr int kOtherAppid = 0x6003;
constexpr int kLaterAppid = 0x6004;
constexpr char kAudio[] = "pcm;audlinux.so;;null";
constexpr char kEnrollid[] = "Dem1";
constexpr int kTrainingSeconds = 20;
constexpr int kCliSeconds = 30;
constexpr int kListRecording = 106;
constexpr int kListTraining = 107;
constexpr int kListComplete = 109;

using engine_requests::AddDemoEnrollment;
using engine_requests::Ask;
using engine_requests::Exists;
using engine_requests::I16;
using engine_requests::I32;
using engine_requests::Text;

tq_request_field U32(uint32_t at, uint32_t value) {
  return {at, kTqFieldI32, static_cast<int32_t>(value), nullptr};
}

bool Touch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return fd >= 0 && ::close(fd) == 0;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A value of a stanza file, "" when absent or unreadable.
std::string StanzaValue(const std::string& path, const char* stanza, const char* tag) {
  Stanza file("test");
  if (file.open(path.c_str(), kStanzaReadOnly) != 0) return "";
  const char* v = file.Get(stanza, tag);
  std::string value = v ? v : "";
  file.close();
  return value;
}

bool Has(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

// Status and percent of one enrollment in a Query_Enrollids reply.
struct Listed {
  int status = -1;
  int percent = -1;
};

class EnrollmentTraining : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeDemoTree(engine_.base()));
    ASSERT_TRUE(Exists(engine_.base() + "/bin/train")) << "the runner copies the built program";
    StartEngine();
    database_ = Attached(kDatabaseAppid);
    ASSERT_TRUE(database_);
    ASSERT_TRUE(AddDemoEnrollment(database_.get(), kEnrollid)) << engine_.LogText();
  }
  // A program still waiting for the last sentence must not outlive the
  // test: the FIFO moves away (a later open fails) and a waiting reader is
  // let through.
  void TearDown() override {
    if (!Exists(Cepstra(4))) return;
    const std::string moved = Cepstra(4) + ".gone";
    if (std::rename(Cepstra(4).c_str(), moved.c_str()) != 0) return;
    ReleaseFifo(moved, 1000);
  }

  // Opens and closes the FIFO's writing end once a reader waits; false
  // when none came within ms.
  static bool ReleaseFifo(const std::string& path, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) return ::close(fd) == 0;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  int InitEnrollment(LibraryClient* client, const char* script = "demo",
                     const char* audio = kAudio) {
    namespace init = tq_init_enrollment_msg;
    const _SPCH_MSG* r = Ask(
        client, TQ_INIT_ENROLLMENT, TQ_INIT_ENROLLMENT_REPLY,
        {Text(init::kUserId, "demo"), Text(init::kDefaultUserid, ""), Text(init::kEnrollId, kEnrollid),
         Text(init::kScriptName, script), Text(init::kDescription, "Demo reads"),
         Text(init::kDirectory, "mine"), Text(init::kAudioSource, audio), Text(init::kPassword, ""),
         Text(init::kLanguage, "")});
    return r != nullptr ? TqReturnRc(r) : -1;
  }

  struct TermReply {
    int rc = -1;
    uint32_t required = 0;
    uint32_t free_space = 0;
  };
  TermReply Terminate(LibraryClient* client, uint32_t options) {
    TermReply out;
    const _SPCH_MSG* r = Ask(client, TQ_TERMINATE_ENROLLMENT, TQ_TERMINATE_ENROLLMENT_REPLY,
                             {U32(tq_terminate_msg::kOptions, options)});
    if (r == nullptr) return out;
    out.rc = TqReturnRc(r);
    TqGetRequiredTrainingSpace(r, &out.required);
    TqGetFreeSpace(r, &out.free_space);
    return out;
  }

  // The demo user's enrollment kEnrollid as the database client lists it.
  Listed Enrollment() {
    namespace qe = tq_query_enrollids_msg;
    const _SPCH_MSG* r =
        Ask(database_.get(), TQ_QUERY_ENROLLIDS, TQ_QUERY_ENROLLIDS_REPLY,
            {Text(qe::kUserId, "demo"), Text(qe::kEnrollId, ""), Text(qe::kLanguage, "")});
    Listed out;
    int count = 0, k = 0;
    const char* const* ids = nullptr;
    const int32_t* states = nullptr;
    const int32_t* percents = nullptr;
    if (r == nullptr || TqGetEnrollIds(r, &count, &ids) != 0 || TqGetStates(r, &k, &states) != 0 ||
        TqGetPercentages(r, &k, &percents) != 0)
      return out;
    for (int i = 0; i < count; ++i)
      if (ids[i] != nullptr && std::string(ids[i]) == kEnrollid) out = {states[i], percents[i]};
    return out;
  }

  // The state of script "demo" in the enrollment, as listed.
  int ScriptState() {
    namespace q = tq_query_scripts_msg;
    const _SPCH_MSG* r =
        Ask(database_.get(), TQ_QUERY_SCRIPTS, TQ_QUERY_SCRIPTS_REPLY,
            {Text(q::kUserId, "demo"), Text(q::kEnrollId, kEnrollid), Text(q::kTask, "")});
    int count = 0, k = 0;
    const char* const* names = nullptr;
    const int32_t* states = nullptr;
    if (r == nullptr || TqGetScripts(r, &count, &names) != 0 || TqGetStates(r, &k, &states) != 0)
      return -1;
    for (int i = 0; i < count; ++i)
      if (names[i] != nullptr && std::string(names[i]) == "demo") return states[i];
    return -1;
  }

  std::string Cepstra(int sentence) const {
    char name[32];
    std::snprintf(name, sizeof name, "%s.%03d", kEnrollid, sentence);
    return engine_.base() + "/trn/demo/demo/cep/" + name;
  }
  // Sentences 1 to 3 as files, 4 as a FIFO when asked.
  void RecordAll(bool fifo) {
    for (int n = 1; n <= 3; ++n) ASSERT_TRUE(Touch(Cepstra(n)));
    if (fifo) {
      ASSERT_EQ(::mkfifo(Cepstra(4).c_str(), 0644), 0);
    } else {
      ASSERT_TRUE(Touch(Cepstra(4)));
    }
  }
  std::string StatusFile() const { return engine_.base() + "/users/demo/Dem1.sta"; }

  std::string TrainLog() const { return ReadAll(engine_.run_dir() + "/train.log"); }

  std::unique_ptr<LibraryClient> database_;
};

TEST_F(EnrollmentTraining, ACompletedEnrollmentIsTrainedAndSettles) {
  auto client = Attached(kEnrollAppid);
  ASSERT_TRUE(client);
  ASSERT_EQ(InitEnrollment(client.get()), TQ_RC_OK) << engine_.LogText();
  RecordAll(true);

  const TermReply done = Terminate(client.get(), 2);
  ASSERT_EQ(done.rc, TQ_RC_OK) << engine_.LogText();
  EXPECT_GE(done.required, 2u * 1048576u) << "the demo script's fixed 2 MB at least";
  EXPECT_GT(done.free_space, 0u);
  EXPECT_EQ(Terminate(client.get(), 2).rc, TQ_RC_NOT_VALID_REQUEST) << "no longer enrolling";

  // While the program runs the engine offers no enrollment service, and
  // the user's enrollment is refused to a client that asks all the same.
  ASSERT_TRUE(client->Detach());
  {
    LibraryClient refused;
    EXPECT_NE(refused.Attach(engine_.port(), Fields(kOtherAppid)), kTqClientOk);
    services_ = 0x201;
    auto other = Attached(kOtherAppid);
    services_ = 0x203;
    ASSERT_TRUE(other);
    EXPECT_EQ(InitEnrollment(other.get()), TQ_RC_USERID_BUSY);
  }
  // The program has counted three sentences and waits for the fourth.
  bool counted = false;
  for (int i = 0; i < 200 && !counted; ++i) {
    counted = StanzaValue(StatusFile(), "script.demo", "Processed") == "3";
    if (!counted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(counted) << ReadAll(StatusFile()) << TrainLog();
  const Listed training = Enrollment();
  EXPECT_EQ(training.status, kListTraining);
  EXPECT_EQ(training.percent, 74);

  // The program runs to its end; the store settles the outcome.
  ASSERT_TRUE(ReleaseFifo(Cepstra(4), 5000));
  Listed settled;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kTrainingSeconds);
  while (std::chrono::steady_clock::now() < until) {
    settled = Enrollment();
    if (settled.status != kListTraining) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(settled.status, kListComplete)
      << TrainLog() << ReadAll(StatusFile()) << ReadAll(engine_.base() + "/users/demo/Dem1.eid");
  EXPECT_EQ(settled.percent, 100);
  EXPECT_EQ(ScriptState(), kListComplete);
  // The demo's trainer keeps enrolment counts: the program counts every
  // recorded sentence itself.
  EXPECT_TRUE(Has(TrainLog(), "demo Dem1 demo Dem1 0 0 en_US\n")) << TrainLog();
  EXPECT_TRUE(Has(TrainLog(), "4 sentences, complete")) << TrainLog();

  // Once it ended, a new enrollment may start.
  bool started = false;
  for (int attempt = 0; attempt < 50 && !started; ++attempt) {
    auto later = Attached(kLaterAppid);
    ASSERT_TRUE(later);
    started = InitEnrollment(later.get()) == TQ_RC_OK;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(started) << engine_.LogText();
}

// A script of type "m" keeps each recording's cepstra: the four sentences
// are recorded with the microphone from their WAVE files, and the program
// (given 0 0: the demo's trainer adapts) reads them all.
TEST_F(EnrollmentTraining, SentencesRecordedWithTheMicrophoneAreCounted) {
  ASSERT_TRUE(WriteMicrophoneScript(engine_.base()));
  auto client = Attached(kEnrollAppid);
  ASSERT_TRUE(client);
  ASSERT_EQ(InitEnrollment(client.get(), "demom", "pcm;audlinux.so;;file:demo_1.wav"), TQ_RC_OK)
      << engine_.LogText();
  const std::string cep_dir = engine_.base() + "/trn/demo/demom/cep/";
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    const _SPCH_MSG* r = Ask(client.get(), TQ_SET_UTTERANCE_NUMBER, TQ_SET_UTTERANCE_NUMBER_REPLY,
                             {I32(tq_uttno_msg::kUttno, n)});
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(TqReturnRc(r), TQ_RC_OK);
    namespace b = tq_binary_msg;
    const std::string setting = "SD:Input_File=demo_" + std::to_string(n) + ".wav" + '\0';
    r = Ask(client.get(), TQ_SET_BINARY, TQ_SET_BINARY_REPLY,
            {I16(b::kItem, TQ_AUDIO_SOURCE), I16(b::kLength, static_cast<int32_t>(setting.size())),
             {b::kValue, kTqFieldBytes, static_cast<int32_t>(setting.size()), nullptr,
              setting.data()}});
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(TqReturnRc(r), TQ_RC_OK);
    r = Ask(client.get(), TQ_MIC_ON, TQ_MIC_ON_REPLY);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(TqReturnRc(r), TQ_RC_OK) << engine_.LogText();
    char name[32];
    std::snprintf(name, sizeof name, "%s.%03d", kEnrollid, n);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Exists(cep_dir + name) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    r = Ask(client.get(), TQ_MIC_OFF, TQ_MIC_OFF_REPLY);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(Exists(cep_dir + name)) << engine_.LogText();
  }
  const TermReply done = Terminate(client.get(), 2);
  ASSERT_EQ(done.rc, TQ_RC_OK) << engine_.LogText();
  EXPECT_GT(done.required, 2u * 1048576u) << "the counts still to be written beside the fixed 2 MB";
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    ended = Has(TrainLog(), "complete") || Has(TrainLog(), "Failed");
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(Has(TrainLog(), "4 sentences, complete")) << TrainLog();
  EXPECT_FALSE(Has(TrainLog(), "counted, 0 bytes")) << TrainLog();
}

TEST_F(EnrollmentTraining, Option1EndsTheEnrollmentWithoutAProgram) {
  auto client = Attached(kEnrollAppid);
  ASSERT_TRUE(client);
  ASSERT_EQ(InitEnrollment(client.get()), TQ_RC_OK) << engine_.LogText();
  RecordAll(false);
  const TermReply r = Terminate(client.get(), 1);
  EXPECT_EQ(r.rc, TQ_RC_OK);
  EXPECT_EQ(r.required, 0u);
  EXPECT_EQ(Terminate(client.get(), 1).rc, TQ_RC_NOT_VALID_REQUEST);
  EXPECT_EQ(Enrollment().status, kListRecording);
  EXPECT_FALSE(Exists(engine_.run_dir() + "/train.log"));
}

TEST_F(EnrollmentTraining, TqcliTerminatesTheEnrollment) {
  database_.reset();
  const std::string out_file = engine_.base() + "/tqcli.out";
  const std::vector<std::string> args = {
      "--run", engine_.run_dir(), "--services", "0x203", "init-enrollment", "demo", kEnrollid,
      "demo", kAudio, ";", "terminate-enrollment", "0", ";", "terminate-enrollment", "1"};
  pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) _exit(126);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv{const_cast<char*>(TQCLI_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TQCLI_PATH, argv.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = -1;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kCliSeconds);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string text = ReadAll(out_file);
  EXPECT_TRUE(WIFEXITED(status)) << text;
  EXPECT_TRUE(Has(text, "reply: TQ_TERMINATE_ENROLLMENT_REPLY rc: 111 ")) << text;
  EXPECT_TRUE(Has(text, "required: 0 free: 0\n")) << text;
}

}  // namespace enrollment_training_test
