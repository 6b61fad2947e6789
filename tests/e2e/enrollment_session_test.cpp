// Enrollment sessions through the running engine, over the demo tree (the
// script "demo" of four toy sentences monitored by the user's default task,
// the unsupervised "dictation", the toy task on the acoustic fixture's
// model, the audio device library with its "null" backend): a client
// proposes an enrollment id, a database client adds it, the first client
// opens an enrollment on "demo", lists the scripts, selects one, reads each
// sentence, moves the turn to it and switches the input to its WAVE file
// (binary item 1), and sees recorded sentences come and go; the sentences of
// a script that keeps cepstra are recorded with the microphone; an
// enrollment started beside a running recognizer joins it; tqcli walks the
// same requests on one connection.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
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
#include "tqcli_run.h"

namespace enrollment_session_test {

constexpr int kEnrollAppid = 0x5701;
constexpr int kDatabaseAppid = 0x5702;
constexpr int kRecognizerAppid = 0x5703;
constexpr char kAudio[] = "pcm;audlinux.so;;null";
// The audio library reads its input from a file of the audio directory.
constexpr char kFirstSentenceAudio[] = "pcm;audlinux.so;;file:demo_1.wav";

using engine_requests::Ask;
using engine_requests::Exists;
using engine_requests::I16;
using engine_requests::I32;
using engine_requests::ReadText;
using engine_requests::Text;
using tqcli_run::Has;

bool Touch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return fd >= 0 && ::close(fd) == 0;
}

// tqcli with args, run in dir: its exit status (-1 when it did not end in
// time) and everything it printed.
struct CliOutput {
  int status = -1;
  std::string text;
};

CliOutput RunTqcli(const std::vector<std::string>& args, const std::string& dir) {
  const tqcli_run::CliRun run = tqcli_run::RunCli(args, dir);
  return {run.status, run.out};
}

class EnrollmentSession : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeDemoTree(engine_.base()));
    StartEngine();
  }

  const _SPCH_MSG* InitEnrollment(LibraryClient* client, const char* user, const char* enrollid,
                                  const char* script, const char* audio = kAudio) {
    namespace init = tq_init_enrollment_msg;
    return Ask(
        client, TQ_INIT_ENROLLMENT, TQ_INIT_ENROLLMENT_REPLY,
        {Text(init::kUserId, user), Text(init::kDefaultUserid, ""), Text(init::kEnrollId, enrollid),
         Text(init::kScriptName, script), Text(init::kDescription, "Demo reads"),
         Text(init::kDirectory, "mine"), Text(init::kAudioSource, audio), Text(init::kPassword, ""),
         Text(init::kLanguage, "")});
  }

  // A client attached as appid that started the demo user's enrollment;
  // null (with a failure) otherwise.
  std::unique_ptr<LibraryClient> DemoEnrolling(int appid) {
    auto c = Attached(appid);
    if (!c) return nullptr;
    const _SPCH_MSG* r = InitEnrollment(c.get(), "demo", "demo01", "demo");
    const int rc = r != nullptr ? TqReturnRc(r) : -1;
    EXPECT_EQ(rc, TQ_RC_OK) << engine_.LogText();
    return rc == TQ_RC_OK ? std::move(c) : nullptr;
  }

  // A recognizer start; empty ids join the running session.
  const _SPCH_MSG* InitRecognizer(LibraryClient* client, const char* user = "",
                                  const char* enrollid = "", const char* task = "",
                                  int32_t override_lock = -1) {
    namespace init = tq_init_recognizer_msg;
    return Ask(client, TQ_INIT_RECOGNIZER, TQ_INIT_RECOGNIZER_REPLY,
               {Text(init::kUserId, user), Text(init::kDefaultUserid, ""),
                Text(init::kEnrollId, enrollid), Text(init::kTask, task),
                Text(init::kAudioSource, kAudio), Text(init::kPassword, ""),
                Text(init::kLanguage, ""), I32(init::kOverrideLock, override_lock),
                I32(init::kResultMode, 0)});
  }

  std::vector<int32_t> Recorded(LibraryClient* client) {
    return engine_requests::RecordedUtterances(client);
  }

  // Binary item 1: the audio library's input switches to a file of the
  // audio directory. The reply's code, and the source the driver reports.
  int SwitchInput(LibraryClient* client, const std::string& file, std::string* source) {
    namespace b = tq_binary_msg;
    const std::string setting = "SD:Input_File=" + file + '\0';
    const _SPCH_MSG* r = Ask(client, TQ_SET_BINARY, TQ_SET_BINARY_REPLY,
                             {I16(b::kItem, TQ_AUDIO_SOURCE),
                              I16(b::kLength, static_cast<int32_t>(setting.size())),
                              {b::kValue, kTqFieldBytes, static_cast<int32_t>(setting.size()),
                               nullptr, setting.data()}});
    if (r == nullptr) return -1;
    const int rc = TqReturnRc(r);
    r = Ask(client, TQ_QUERY_BINARY, TQ_QUERY_BINARY_REPLY, {I16(b::kItem, TQ_AUDIO_SOURCE)});
    int item = 0;
    int length = 0;
    const void* bytes = nullptr;
    if (r != nullptr && TqGetBinaryItemValue(r, &item, &length, &bytes) == 0 && bytes && length > 0)
      source->assign(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
    return rc;
  }

  // Records the current sentence from the input: true once its cepstra
  // file is there. A file source switches the microphone off at its end
  // unless the client was first; either way the cepstra are kept.
  bool Record(LibraryClient* client, const std::string& cepstra) {
    const _SPCH_MSG* on = Ask(client, TQ_MIC_ON, TQ_MIC_ON_REPLY);
    if (on == nullptr || TqReturnRc(on) != TQ_RC_OK) {
      ADD_FAILURE() << "mic on " << (on ? TqReturnRc(on) : -1) << "\n" << engine_.LogText();
      return false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Exists(cepstra) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const _SPCH_MSG* off = Ask(client, TQ_MIC_OFF, TQ_MIC_OFF_REPLY);
    const int rc = off ? TqReturnRc(off) : -1;
    EXPECT_TRUE(rc == TQ_RC_OK || rc == TQ_RC_MIC_ALREADY_OFF) << rc;
    return Exists(cepstra);
  }

  int Discard(LibraryClient* client, int32_t utterance) {
    const _SPCH_MSG* r = Ask(client, TQ_DISCARD_UTTERANCE, TQ_DISCARD_UTTERANCE_REPLY,
                             {I32(tq_uttno_msg::kUttno, utterance)});
    return r != nullptr ? TqReturnRc(r) : -1;
  }

  // Stores script's status in the demo user's enrollment as Failed, as a
  // training that went wrong leaves it.
  bool MarkScriptFailed(const std::string& enrollid, const std::string& script) {
    const std::string path = engine_.tree().user_dir("demo") + "/" + enrollid + ".eid";
    Stanza file("test");
    if (file.open(path.c_str(), kStanzaReadWrite) != 0) return false;
    const std::string stanza = "script." + script;
    bool ok = true;
    for (const auto& [tag, value] : {std::pair{"Enrollment", "Failed"}, std::pair{"Processed", "0"},
                                     std::pair{"Percent", "0"}})
      ok = file.Set(stanza.c_str(), tag, value) == 0 && ok;
    return file.close() == 0 && ok;
  }

  // An enrollment on a failed script, ended by its client (terminate) or
  // by its going; then a recognizer in the session discards an utterance.
  void ClosedRecordingEnds(bool terminate) {
    ASSERT_TRUE(MarkScriptFailed("demo01", "demo"));
    auto enrolling = DemoEnrolling(kEnrollAppid);
    ASSERT_TRUE(enrolling);
    ASSERT_EQ(Discard(enrolling.get(), 1), TQ_RC_ENROLLMENT_NOT_COMPLETE) << "recording closed";
    if (terminate) {
      const _SPCH_MSG* r = Ask(enrolling.get(), TQ_TERMINATE_ENROLLMENT,
                               TQ_TERMINATE_ENROLLMENT_REPLY, {I32(tq_terminate_msg::kOptions, 1)});
      ASSERT_NE(r, nullptr);
      ASSERT_EQ(TqReturnRc(r), TQ_RC_OK);
    }
    // A recognizer joins the enrollment's session.
    auto recognizer = Attached(kRecognizerAppid);
    ASSERT_TRUE(recognizer);
    const _SPCH_MSG* r = InitRecognizer(recognizer.get());
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(TqReturnRc(r), TQ_RC_OK) << engine_.LogText();
    if (!terminate) {
      ASSERT_TRUE(enrolling->Detach());
      r = Ask(recognizer.get(), TQ_REQUEST_FOCUS, TQ_REQUEST_FOCUS_REPLY);
      ASSERT_NE(r, nullptr);
      ASSERT_EQ(TqReturnRc(r), TQ_RC_OK);
    }
    EXPECT_EQ(Discard(recognizer.get(), 1), TQ_RC_OK);
  }

  // Where a recorded sentence's cepstra lie, as a recording leaves them.
  std::string Cepstra(const std::string& enrollid, int sentence) {
    char name[32];
    std::snprintf(name, sizeof name, "%s.%03d", enrollid.c_str(), sentence);
    return engine_.base() + "/trn/demo/demo/cep/" + name;
  }
};

TEST_F(EnrollmentSession, ProposeAddOpenAndWalkTheScript) {
  auto client = Attached(kEnrollAppid);
  ASSERT_TRUE(client);
  std::string enrollid;
  {
    namespace m = tq_request_new_enrollid_msg;
    const _SPCH_MSG* r = Ask(client.get(), TQ_REQUEST_NEW_ENROLLID, TQ_REQUEST_NEW_ENROLLID_REPLY,
                             {Text(m::kUserId, "demo"), Text(m::kUserName, "Demo User")});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
    enrollid = ReadText(TqGetEnrollId, r);
    EXPECT_EQ(enrollid, "Dem1");
  }
  {
    auto database = Attached(kDatabaseAppid);
    ASSERT_TRUE(database);
    ASSERT_TRUE(engine_requests::AddDemoEnrollment(database.get(), enrollid.c_str()))
        << engine_.LogText();
  }

  {
    const _SPCH_MSG* r =
        InitEnrollment(client.get(), "demo", enrollid.c_str(), "demo", kFirstSentenceAudio);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(TqReturnRc(r), TQ_RC_OK) << engine_.LogText();
    EXPECT_EQ(ReadText(TqGetSessionId, r).rfind("./demo/", 0), 0u) << ReadText(TqGetSessionId, r);
    EXPECT_EQ(ReadText(TqGetEnrollPath, r), "mine");
    int n = 0;
    const char* const* languages = nullptr;
    ASSERT_EQ(TqGetLanguages(r, &n, &languages), 0);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(languages[0], "en_US");
    int sentences = 0;
    EXPECT_EQ(TqGetNumberUtterances(r, &sentences), 0);
    EXPECT_EQ(sentences, 4);
    uint32_t recording = 0, training = 0, free_space = 0, codepage = 0;
    EXPECT_EQ(TqGetExpectedRecordingSpace(r, &recording), 0);
    EXPECT_EQ(TqGetExpectedTrainingSpace(r, &training), 0);
    EXPECT_EQ(TqGetFreeSpace(r, &free_space), 0);
    EXPECT_EQ(TqGetCodepage(r, &codepage), 0);
    EXPECT_EQ(recording, 2621440u) << "2.5 MB, nothing recorded";
    EXPECT_EQ(training, 10485760u);
    EXPECT_GT(free_space, 0u);
    EXPECT_EQ(codepage, 1252u);
  }
  EXPECT_TRUE(engine_.WaitForLog("DC: New Session"));
  EXPECT_TRUE(Exists(engine_.base() + "/trn/demo/demo/cep"));

  {
    namespace q = tq_query_scripts_msg;
    const _SPCH_MSG* r =
        Ask(client.get(), TQ_QUERY_SCRIPTS, TQ_QUERY_SCRIPTS_REPLY,
            {Text(q::kUserId, "demo"), Text(q::kEnrollId, enrollid.c_str()), Text(q::kTask, "")});
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(TqReturnRc(r), TQ_RC_OK);
    int count = 0, k = 0;
    const char* const* names = nullptr;
    const int32_t* states = nullptr;
    const int32_t* flags = nullptr;
    const int32_t* sizes = nullptr;
    ASSERT_EQ(TqGetScripts(r, &count, &names), 0);
    ASSERT_EQ(TqGetStates(r, &k, &states), 0);
    ASSERT_EQ(TqGetScriptFlags(r, &k, &flags), 0);
    ASSERT_EQ(TqGetSizes(r, &k, &sizes), 0);
    ASSERT_EQ(count, 3);
    for (int i = 0; i < count; ++i) {
      const std::string name = names[i];
      SCOPED_TRACE(name);
      if (name == "demo") {
        EXPECT_EQ(states[i], 106) << "being recorded";
        EXPECT_EQ(sizes[i], 4);
      } else if (name == "recorded") {
        EXPECT_NE(states[i], 106) << "not the script being recorded";
        EXPECT_EQ(sizes[i], 4) << "the demo's sentences, kept";
      } else {
        EXPECT_EQ(name, "dictation");
        EXPECT_EQ(flags[i] & 0x400, 0x400) << "unsupervised";
        EXPECT_EQ(sizes[i], 200);
      }
    }
  }
  {
    const _SPCH_MSG* r = Ask(client.get(), TQ_SELECT_SCRIPT, TQ_SELECT_SCRIPT_REPLY,
                             {Text(tq_select_script_msg::kScriptName, "demo"),
                              Text(tq_select_script_msg::kLanguage, "")});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
    int sentences = 0;
    EXPECT_EQ(TqGetNumberUtterances(r, &sentences), 0);
    EXPECT_EQ(sentences, 4);
  }

  const std::vector<std::vector<std::string>> texts = {
      {"bad", "cab"}, {"a", "dab"}, {"cab", "a", "bad"}, {"dab", "bad", "cab"}};
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    const _SPCH_MSG* r = Ask(client.get(), TQ_REQUEST_SCRIPT_TEXT, TQ_REQUEST_SCRIPT_TEXT_REPLY,
                             {I32(tq_uttno_msg::kUttno, n)});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
    EXPECT_EQ(ReadText(TqGetComment, r), "Sentence " + std::to_string(n));
    int count = 0;
    const _TQ_WORD* words = nullptr;
    ASSERT_EQ(TqGetWords(r, &count, &words), 0);
    ASSERT_EQ(static_cast<std::size_t>(count), texts[n - 1].size());
    for (int w = 0; w < count; ++w) {
      EXPECT_EQ(std::string(words[w].spelling), texts[n - 1][w]);
      EXPECT_EQ(words[w].tag, static_cast<uint32_t>(10 * n + w + 1));
    }
    r = Ask(client.get(), TQ_SET_UTTERANCE_NUMBER, TQ_SET_UTTERANCE_NUMBER_REPLY,
            {I32(tq_uttno_msg::kUttno, n)});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
    EXPECT_EQ(r->I32(tq_uttno_msg::kUttno), n) << "the turn";
    // The input switches to the sentence's WAVE file.
    const std::string wav = "demo_" + std::to_string(n) + ".wav";
    EXPECT_TRUE(Exists(engine_.base() + "/run/audio/" + wav));
    std::string source;
    EXPECT_EQ(SwitchInput(client.get(), wav, &source), TQ_RC_OK);
    EXPECT_NE(source.find(wav), std::string::npos) << source;
    // A "c" script's recordings adapt the speaker online and keep no
    // cepstra (an "m" script's do, see below); the listing reads the
    // cepstra directory, so the file is put where a recording would.
    ASSERT_TRUE(Touch(Cepstra(enrollid, n)));
  }
  {
    const _SPCH_MSG* r = Ask(client.get(), TQ_REQUEST_SCRIPT_TEXT, TQ_REQUEST_SCRIPT_TEXT_REPLY,
                             {I32(tq_uttno_msg::kUttno, 5)});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(TqReturnRc(r), TQ_RC_BAD_UTTNO);
    r = Ask(client.get(), TQ_SET_UTTERANCE_NUMBER, TQ_SET_UTTERANCE_NUMBER_REPLY,
            {I32(tq_uttno_msg::kUttno, 5)});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(TqReturnRc(r), TQ_RC_BAD_UTTNO);
    EXPECT_EQ(r->I32(tq_uttno_msg::kUttno), 4);
  }

  EXPECT_EQ(Recorded(client.get()), (std::vector<int32_t>{1, 2, 3, 4}));
  {
    const _SPCH_MSG* r = Ask(client.get(), TQ_DISCARD_UTTERANCE, TQ_DISCARD_UTTERANCE_REPLY,
                             {I32(tq_uttno_msg::kUttno, 2)});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
  }
  EXPECT_FALSE(Exists(Cepstra(enrollid, 2)));
  EXPECT_EQ(Recorded(client.get()), (std::vector<int32_t>{1, 3, 4}));
  ASSERT_TRUE(Touch(Cepstra(enrollid, 2)));
  EXPECT_EQ(Recorded(client.get()), (std::vector<int32_t>{1, 2, 3, 4}));

  // A second enrollment while this one runs.
  auto second = Attached(kRecognizerAppid);
  ASSERT_TRUE(second);
  const _SPCH_MSG* r = InitEnrollment(second.get(), "demo", enrollid.c_str(), "demo");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(TqReturnRc(r), TQ_RC_NOT_VALID_REQUEST);
  EXPECT_EQ(engine_.CountIdentified("KDZAE0285W"), 1);
}

// A script of type "m" keeps each recording's cepstra for the training
// program: recorded with the microphone, the sentences are listed.
TEST_F(EnrollmentSession, RecordingsOfAnMScriptKeepTheirCepstra) {
  ASSERT_TRUE(WriteMicrophoneScript(engine_.base()));
  auto client = Attached(kEnrollAppid);
  ASSERT_TRUE(client);
  const _SPCH_MSG* r = InitEnrollment(client.get(), "demo", "demo01", "demom", kFirstSentenceAudio);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(TqReturnRc(r), TQ_RC_OK) << engine_.LogText();
  const std::string cep_dir = engine_.base() + "/trn/demo/demom/cep/";
  auto cepstra = [&](int n) {
    char name[32];
    std::snprintf(name, sizeof name, "demo01.%03d", n);
    return cep_dir + name;
  };
  auto record = [&](int n) {
    SCOPED_TRACE(n);
    const _SPCH_MSG* set = Ask(client.get(), TQ_SET_UTTERANCE_NUMBER,
                               TQ_SET_UTTERANCE_NUMBER_REPLY, {I32(tq_uttno_msg::kUttno, n)});
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(TqReturnRc(set), TQ_RC_OK);
    std::string source;
    ASSERT_EQ(SwitchInput(client.get(), "demo_" + std::to_string(n) + ".wav", &source), TQ_RC_OK);
    EXPECT_TRUE(Record(client.get(), cepstra(n))) << engine_.LogText();
    EXPECT_FALSE(Exists(cep_dir + "demo01.tmp")) << "the recording file became the cepstra";
  };
  for (int n = 1; n <= 4; ++n) record(n);
  EXPECT_EQ(Recorded(client.get()), (std::vector<int32_t>{1, 2, 3, 4}));
  r = Ask(client.get(), TQ_DISCARD_UTTERANCE, TQ_DISCARD_UTTERANCE_REPLY,
          {I32(tq_uttno_msg::kUttno, 2)});
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
  EXPECT_FALSE(Exists(cepstra(2)));
  EXPECT_EQ(Recorded(client.get()), (std::vector<int32_t>{1, 3, 4}));
  record(2);
  EXPECT_EQ(Recorded(client.get()), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(EnrollmentSession, AnEnrollmentBesideARecognizerJoinsIt) {
  auto recognizer = Attached(kRecognizerAppid);
  ASSERT_TRUE(recognizer);
  {
    const _SPCH_MSG* r = InitRecognizer(recognizer.get(), "demo", "demo01", "toy", 0);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(TqReturnRc(r), TQ_RC_OK) << engine_.LogText();
  }
  auto client = Attached(kEnrollAppid);
  ASSERT_TRUE(client);
  const _SPCH_MSG* r = InitEnrollment(client.get(), "", "", "demo");
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(TqReturnRc(r), TQ_RC_OK) << engine_.LogText();
  ASSERT_TRUE(engine_.WaitForLog("DC: Shared Session"));
  EXPECT_EQ(engine_.CountInLog("DC: New Session"), 1) << "the recognizer's decoder only";
  EXPECT_TRUE(Exists(engine_.base() + "/trn/demo/demo/cep"));
}

// A script whose training failed opens its enrollment with the recording
// closed. That lasts as long as the enrollment: whether its client ends it
// or goes, a recognizer in the session discards its utterances again.
TEST_F(EnrollmentSession, AClosedRecordingEndsWhenItsEnrollmentIsTerminated) {
  ClosedRecordingEnds(true);
}
TEST_F(EnrollmentSession, AClosedRecordingEndsWhenItsEnrollmentClientGoes) {
  ClosedRecordingEnds(false);
}

// Each first enrollment start defines a session of its own: a recognizer
// joining the second enrollment of the same ids joins that one, not the
// ended session of the first.
TEST_F(EnrollmentSession, ARecognizerJoinsTheRunningEnrollmentNotAnEndedOneOfTheSameIds) {
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    auto enrolling = DemoEnrolling(kEnrollAppid + 0x10 * round);
    ASSERT_TRUE(enrolling);
    auto recognizer = Attached(kRecognizerAppid + 0x10 * round);
    ASSERT_TRUE(recognizer);
    const _SPCH_MSG* r = InitRecognizer(recognizer.get());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK) << engine_.LogText();
  }
  EXPECT_EQ(engine_.CountIdentified("KDZAE0280W"), 0);
}

// The enrollment's decoder session counted a use of the acoustic data for
// each static vocabulary; once its client went, the next decoder session of
// the same ids loads the data afresh for its own pools, twice over.
TEST_F(EnrollmentSession, ARecognizerStartsInTheSessionOfAnEnrollmentThatWent) {
  const std::string lock = engine_.tree().user_dir("demo") + "/lockuser";
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    auto enrolling = DemoEnrolling(kEnrollAppid + 0x10 * round);
    ASSERT_TRUE(enrolling);
    ASSERT_TRUE(enrolling->Detach());
    // The engine let the user go once it ended the enrollment's session.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Exists(lock) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(Exists(lock));

    auto recognizer = Attached(kRecognizerAppid + 0x10 * round);
    ASSERT_TRUE(recognizer);
    const _SPCH_MSG* r = InitRecognizer(recognizer.get(), "demo", "demo01", "toy", 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK) << engine_.LogText();
    r = Ask(recognizer.get(), TQ_TERMINATE_RECOGNIZER, TQ_TERMINATE_RECOGNIZER_REPLY);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
  }
  EXPECT_EQ(engine_.CountInLog("Unable to find phones"), 0);
}

TEST_F(EnrollmentSession, TqcliWalksTheEnrollmentOnOneConnection) {
  const CliOutput out = RunTqcli({"--run",
                                  engine_.run_dir(),
                                  "--services",
                                  "0x203",
                                  "new-enrollid",
                                  "demo",
                                  "Demo User",
                                  ";",
                                  "add-enrollid",
                                  "demo",
                                  "Dem1",
                                  "en_US",
                                  "Demo voice",
                                  "22",
                                  ";",
                                  "init-enrollment",
                                  "demo",
                                  "Dem1",
                                  "demo",
                                  kAudio,
                                  ";",
                                  "query-scripts",
                                  "demo",
                                  "Dem1",
                                  ";",
                                  "select-script",
                                  "demo",
                                  ";",
                                  "script-text",
                                  "3",
                                  ";",
                                  "set-utterance",
                                  "3",
                                  ";",
                                  "query-utterances",
                                  ";",
                                  "discard-utterance",
                                  "3"},
                                 engine_.base());
  EXPECT_EQ(out.status, 0) << out.text;
  EXPECT_TRUE(Has(out.text, "user: demo enrollid: Dem1\n")) << out.text;
  EXPECT_TRUE(Has(out.text, "reply: TQ_INIT_ENROLLMENT_REPLY rc: 0 ")) << out.text;
  EXPECT_TRUE(Has(out.text, "sentences: 4 recording: 2621440 training: 10485760 ")) << out.text;
  EXPECT_TRUE(Has(out.text, "script: demo\tDemo sentences\tdefault_task\tflags 0x20\tstatus 106\t"))
      << out.text;
  EXPECT_TRUE(Has(out.text, "script: dictation\tDictation adaptation\t")) << out.text;
  EXPECT_TRUE(Has(out.text, "comment: Sentence 3\n")) << out.text;
  EXPECT_TRUE(Has(out.text, "word: bad\ttag 33\t")) << out.text;
  EXPECT_TRUE(Has(out.text, "turn: 3\n")) << out.text;
  EXPECT_TRUE(Has(out.text, "processed: 0 required: 4 recorded: 0\nutterances:\n")) << out.text;
  EXPECT_TRUE(Has(out.text, "reply: TQ_DISCARD_UTTERANCE_REPLY rc: 0 ")) << out.text;
}

}  // namespace enrollment_session_test
