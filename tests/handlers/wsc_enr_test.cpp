#include "handlers/wsc_enr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "enr_test_util.h"
#include "foundation/stanza.h"
#include "handlers/wsc_reco.h"
#include "protocol/enroll_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "server/clients.h"
#include "server/connection.h"
#include "server/server_records.h"
#include "server/server_utils.h"
#include "server/session_pool.h"
#include "userdata/script.h"

// The enrollment start: first initialisation and joining a recognizer,
// its refusals, the stored status it repairs and its space estimates.
namespace wsc_enr_test {

using enr_test::EnrollWorld;
using enr_test::InitFields;
using enr_test::ScriptSpec;
using handler_test::Request;

constexpr int kFirst = 0x61;
constexpr int kSecond = 0x62;
constexpr char kFirstId[] = "3~61~21";

std::string ReadText(int (*reader)(const _SPCH_MSG*, const char**), const _SPCH_MSG* m) {
  const char* text = nullptr;
  if (reader(m, &text) != 0) return "<refused>";
  return text ? text : "<null>";
}

// A value of the enrollment file, "" when absent.
std::string EnrollmentValue(const EnrollWorld& world, const char* stanza, const char* tag) {
  Stanza file("test");
  if (file.open(world.r.w.tree.enrollment_file("alice", "ea").c_str(), kStanzaReadOnly) != 0)
    return "<unreadable>";
  const char* v = file.Get(stanza, tag);
  std::string value = v ? v : "";
  file.close();
  return value;
}

bool ObjectsGone(const Session* s) {
  return s->getTopicClass() == nullptr && s->getExcludePhrases() == nullptr &&
         s->getlabelBuf() == nullptr && s->getKnob() == nullptr && s->getScript() == nullptr;
}

TEST(InitEnrollment, FirstClientOpensTheEnrollmentAndReplies) {
  EnrollWorld world;
  const int n = world.Attach(kFirst);
  ASSERT_EQ(world.Init(n, {}), 0) << fixtures::Dump(world.r.w.log);

  SpchMsgPtr reply = world.r.w.OneReply(n);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_INIT_ENROLLMENT_REPLY));
  EXPECT_EQ(reply->rc(), 0);
  EXPECT_EQ(reply->synch(), enr_test::kInitSynch);
  EXPECT_EQ(ReadText(TqGetSessionId, reply.get()), "./alice/3");
  EXPECT_EQ(ReadText(TqGetEnrollPath, reply.get()), "client dir") << "the request's directory";
  int languages = 0;
  const char* const* language = nullptr;
  ASSERT_EQ(TqGetLanguages(reply.get(), &languages, &language), 0);
  ASSERT_EQ(languages, 1);
  EXPECT_STREQ(language[0], "en_US");
  int sentences = 0;
  EXPECT_EQ(TqGetNumberUtterances(reply.get(), &sentences), 0);
  EXPECT_EQ(sentences, 4);
  uint32_t recording = 0, training = 0, free_space = 0, codepage = 0;
  EXPECT_EQ(TqGetExpectedRecordingSpace(reply.get(), &recording), 0);
  EXPECT_EQ(TqGetExpectedTrainingSpace(reply.get(), &training), 0);
  EXPECT_EQ(TqGetFreeSpace(reply.get(), &free_space), 0);
  EXPECT_EQ(TqGetCodepage(reply.get(), &codepage), 0);
  EXPECT_EQ(recording, 2621440u) << "2.5 MB, nothing recorded yet";
  EXPECT_EQ(training, 10u * 1048576u);
  EXPECT_GT(free_space, 0u);
  EXPECT_EQ(codepage, 1252u);
  EXPECT_EQ(wsi_parms.min_free_space, 1048576u) << "the microphone-on estimate";

  // The decoder opens with the enrollment type, then the audio session.
  EXPECT_EQ(world.r.back.calls,
            (std::vector<std::string>{std::string("decoder init ") + kFirstId + " 0 1",
                                      std::string("audio open ") + kFirstId}));
  Session* s = world.Bound(n);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sessionState(), s);
  EXPECT_STREQ(s->getUserId(), "alice");
  EXPECT_STREQ(s->getEnrollId(), "ea");
  EXPECT_STREQ(s->getTaskId(), "dict") << "the user's default task for \"default_task\"";
  EXPECT_STREQ(s->getScriptId(), "demo");
  EXPECT_EQ(s->getScriptLength(), 4);
  EXPECT_STREQ(s->getClientLanguage(), "fr_FR");
  EXPECT_EQ(s->getinit_dec(), 0);
  EXPECT_EQ(s->getinit_pap(), 0);
  EXPECT_EQ(s->isEnrollment(), 1);
  const std::string trn = world.ScriptTrn("alice", "demo");
  EXPECT_EQ(std::string(s->getCepDirectory()), trn + "/cep");
  EXPECT_TRUE(enr_test::Exists(trn + "/bsf"));
  EXPECT_TRUE(enr_test::Exists(trn + "/tag"));
  EXPECT_FALSE(ObjectsGone(s));
  ASSERT_NE(s->getScript(), nullptr);
  int count = 0;
  const char* const* words = nullptr;
  const char* comment = nullptr;
  const int32_t* tags = nullptr;
  const int32_t* bounces = nullptr;
  EXPECT_EQ(s->getScript()->Query_Utterance(2, &count, &words, &comment, &tags, &bounces), 0)
      << "the script is open for the sentence requests";
  EXPECT_EQ(count, 3);

  const WsiClientRecord& r = world.r.w.Record(n);
  EXPECT_EQ(r.session_kind, kStateEnrollment);
  EXPECT_EQ(r.open_session, kSessionEnrollment);
  EXPECT_STREQ(r.session_path, "./alice/3");
  EXPECT_EQ(wsi_status.init_state, kInitEnrollment);
  EXPECT_EQ(wsi_status.recognizer_initialised, 1);
  EXPECT_TRUE(Concurrent_Recognition_Allowed());
  EXPECT_EQ(wsi_current.recording_closed, 0);

  // The enrollment file learns the script, and the script's status starts.
  EXPECT_EQ(EnrollmentValue(world, "Enroll", "Script"), "demo");
  EXPECT_EQ(EnrollmentValue(world, "Enroll", "Description"), "Alice reads");
  EXPECT_EQ(EnrollmentValue(world, "Enroll", "Alphabet"), "ph");
  EXPECT_EQ(EnrollmentValue(world, "script.demo", "Enrollment"), "Recording");
  EXPECT_EQ(EnrollmentValue(world, "Status", "Enrollment"), "Recording");

  // A second start while this one runs changes nothing.
  const int second = world.Attach(kSecond);
  world.r.back.calls.clear();
  world.r.w.log.clear();
  EXPECT_EQ(world.Init(second, {}), TQ_RC_NOT_VALID_REQUEST);
  EXPECT_EQ(fixtures::Count(world.r.w.log, KDZAE0285W), 1);
  EXPECT_TRUE(world.r.back.calls.empty());
  EXPECT_EQ(world.r.w.Record(second).session_kind, kStateAttached);
  EXPECT_EQ(world.Bound(second), nullptr);
}

TEST(InitEnrollment, RefusalsReturnTheirCodeAndOpenNothing) {
  struct Case {
    const char* what;
    InitFields fields;
    int expected;
    const MessageId* message;
    int32_t state = kStateAttached;
    uint32_t services = 0x203;
    bool training = false;
    bool no_default_user = false;
  };
  const Case cases[] = {
      {"a client already in a session", {}, 1, nullptr, kStateRecognition},
      {"enroll service off", {}, 1, nullptr, kStateAttached, 0x201},
      {"no script", {.script = ""}, 99, &KDZAE0286W},
      {"training running", {}, 97, &KDZAE0287W, kStateAttached, 0x203, true},
      {"no user anywhere",
       {.user = "", .default_user = ""},
       90,
       &KDZAE0273W,
       kStateAttached,
       0x203,
       false,
       true},
      {"unknown user", {.user = "nobody"}, 90, &KDZAE0087W},
      {"a user id that is no name", {.user = "../alice"}, 90, &KDZAE0087W},
      {"no enrollment id", {.user = "bob", .enrollid = ""}, 91, &KDZAE0288W},
      {"an enrollment id that is no name", {.enrollid = "e.a"}, 91, &KDZAE0254W},
      {"an enrollment without a file", {.enrollid = "zz"}, 1, &KDZAE0086W},
      {"a script id that is no name", {.script = "../demo"}, 99, &KDZAE0289W},
      {"no such script", {.script = "other"}, 99, &KDZAE0289W},
      {"a script without sentences", {.script = "empty"}, 99, &KDZAE0290W},
      {"a script without a task", {.script = "untasked"}, 60, &KDZAE0293W},
      {"a monitor task that is no name", {.script = "badtask"}, 93, &KDZAE0258W},
      {"a monitor task that does not exist", {.script = "notask"}, 60, &KDZAE0258W},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EnrollWorld world;
    world.AddScript("empty", {.sentences = 0});
    world.AddScript("untasked", {.monitor = ""});
    world.AddScript("badtask", {.monitor = ".x"});
    world.AddScript("notask", {.monitor = "nosuch"});
    if (c.no_default_user) {
      ASSERT_TRUE(world.r.w.tree.AddUser("alice", "Alice", ""));
    }
    const int n = world.Attach(kFirst, c.state);
    wsi_parms.services_mask = c.services;
    std::optional<enr_test::RunningTraining> training_child;
    if (c.training) training_child.emplace();
    const int32_t pooled = sessionPile.count();
    const auto before = fixtures::TreeContents(world.r.w.tree.users_root());
    world.r.w.log.clear();
    EXPECT_EQ(world.Init(n, c.fields), c.expected);
    EXPECT_TRUE(world.r.w.Replies(n).empty()) << "the server's frame replies";
    EXPECT_TRUE(world.r.back.calls.empty());
    EXPECT_EQ(sessionPile.count(), pooled) << "no session is kept for a refused request";
    EXPECT_EQ(world.Bound(n), nullptr);
    EXPECT_EQ(world.r.w.Record(n).session_kind, c.state);
    EXPECT_NE(wsi_status.init_state, kInitEnrollment);
    EXPECT_TRUE(Concurrent_Recognition_Allowed());
    if (c.expected != 60 && c.expected != 93) {
      EXPECT_EQ(fixtures::TreeContents(world.r.w.tree.users_root()), before)
          << "refused before the enrollment file is written";
    }
    if (c.message) {
      EXPECT_EQ(fixtures::Count(world.r.w.log, *c.message), 1) << fixtures::Dump(world.r.w.log);
    } else {
      EXPECT_EQ(fixtures::Identified(world.r.w.log), 0u) << fixtures::Dump(world.r.w.log);
    }
  }
  // An unknown client, and an enrollment already running.
  EnrollWorld world;
  Request q = enr_test::InitRequest(0x77, {});
  EXPECT_EQ(Init_Enrollment(q.get()), TQ_RC_NOT_VALID_REQUEST);
  const int n = world.Attach(kFirst);
  wsi_status.init_state = kInitEnrollment;
  world.r.w.log.clear();
  EXPECT_EQ(world.Init(n, {}), TQ_RC_NOT_VALID_REQUEST);
  EXPECT_EQ(fixtures::Count(world.r.w.log, KDZAE0285W), 1);
}

TEST(InitEnrollment, ADescriptionWithALineFeedIsRefusedBeforeAnyFileIsTouched) {
  EnrollWorld world;
  const int n = world.Attach(kFirst);
  const auto before = fixtures::TreeContents(world.r.w.tree.base());
  world.r.w.log.clear();
  EXPECT_EQ(world.Init(n, {.description = "two\nlines"}), TQ_RC_BAD_DESCRIPTION);
  EXPECT_EQ(fixtures::TreeContents(world.r.w.tree.base()), before);
  EXPECT_EQ(fixtures::Identified(world.r.w.log), 0u);
  EXPECT_TRUE(world.r.back.calls.empty());
}

TEST(InitEnrollment, IdsComeFromTheRequestItsDefaultUserOrTheStore) {
  struct Case {
    const char* what;
    InitFields fields;
  };
  const Case cases[] = {
      {"as given", {}},
      {"the request's default user and that user's enrollment",
       {.user = "", .default_user = "alice", .enrollid = ""}},
      {"the store's default user", {.user = "", .default_user = "", .enrollid = ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EnrollWorld world;
    const int n = world.Attach(kFirst);
    ASSERT_EQ(world.Init(n, c.fields), 0) << fixtures::Dump(world.r.w.log);
    EXPECT_STREQ(world.Bound(n)->getUserId(), "alice");
    EXPECT_STREQ(world.Bound(n)->getEnrollId(), "ea");
  }
}

TEST(InitEnrollment, TheScriptTypeGivesTheEnrollmentType) {
  struct Case {
    const char* type;
    std::string monitor;
    int expected;
    int32_t concurrent;
  };
  const Case cases[] = {
      {"", "default_task", 1, 1},  {"c", "default_task", 1, 1}, {"mb", "default_task", 10, 1},
      {"m", "default_task", 8, 1}, {"b", "default_task", 2, 1}, {"x", "default_task", 0, 1},
      {"c", "dict", 0x1001, 0},    {"x", "dict", 0x1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("type '") + c.type + "' monitor " + c.monitor);
    EnrollWorld world;
    world.AddScript("typed", {.type = c.type, .monitor = c.monitor});
    const int n = world.Attach(kFirst);
    ASSERT_EQ(world.Init(n, {.script = "typed"}), 0) << fixtures::Dump(world.r.w.log);
    EXPECT_EQ(world.r.back.calls.front(),
              std::string("decoder init ") + kFirstId + " 0 " + std::to_string(c.expected));
    EXPECT_EQ(world.Bound(n)->isEnrollment(), c.expected);
    EXPECT_EQ(Concurrent_Recognition_Allowed() ? 1 : 0, c.concurrent);
    EXPECT_STREQ(world.Bound(n)->getTaskId(), "dict") << "the user's default or the monitor";
  }
}

TEST(InitEnrollment, AStoredTrainingWithoutATrainingProgramBecomesFailed) {
  EnrollWorld world;
  ASSERT_TRUE(world.r.w.tree.AddEnrollment("alice", "ea",
                                           {{"Enroll", "Language", "en_US"},
                                            {"Status", "Enrollment", "Training"},
                                            {"script.demo", "Enrollment", "Training"},
                                            {"script.demo", "Processed", "3"},
                                            {"script.demo", "Percent", "40"}}));
  // The training program left its status file; it is gone now.
  ASSERT_TRUE(world.r.w.tree.AddStatusFile("alice", "ea",
                                           {{"script.demo", "Enrollment", "Training"},
                                            {"script.demo", "Processed", "3"},
                                            {"script.demo", "Percent", "40"}}));
  wsi_parms.training_pid = 0;
  const int n = world.Attach(kFirst);
  ASSERT_EQ(world.Init(n, {}), 0) << fixtures::Dump(world.r.w.log);
  EXPECT_EQ(EnrollmentValue(world, "script.demo", "Enrollment"), "Failed");
  EXPECT_EQ(EnrollmentValue(world, "script.demo", "Processed"), "3");
  EXPECT_EQ(EnrollmentValue(world, "script.demo", "Percent"), "40");
  EXPECT_EQ(EnrollmentValue(world, "Status", "Enrollment"), "Failed");
  EXPECT_EQ(wsi_current.recording_closed, 1) << "recording is closed";
  SpchMsgPtr reply = world.r.w.OneReply(n);
  ASSERT_NE(reply, nullptr);
  uint32_t recording = 1;
  EXPECT_EQ(TqGetExpectedRecordingSpace(reply.get(), &recording), 0);
  EXPECT_EQ(recording, 0u) << "nothing more is recorded";
}

// A start that finds the script's recording closed and then fails opened
// no enrollment: the closed recording is no one's.
TEST(InitEnrollment, AFailedStartLeavesNoClosedRecording) {
  EnrollWorld world;
  ASSERT_TRUE(world.r.w.tree.AddEnrollment("alice", "ea",
                                           {{"Enroll", "Language", "en_US"},
                                            {"script.demo", "Enrollment", "Failed"},
                                            {"script.demo", "Processed", "0"},
                                            {"script.demo", "Percent", "0"}}));
  world.r.back.open_rc = 7;
  const int n = world.Attach(kFirst);
  EXPECT_EQ(world.Init(n, {}), TQ_RC_BAD_DECO);
  EXPECT_EQ(wsi_current.recording_closed, 0);
}

TEST(InitEnrollment, TheRecordingEstimateIsProratedByWhatIsRecorded) {
  EnrollWorld world;
  world.AddScript("long", {.sentences = 100});
  const std::string cep = world.ScriptTrn("alice", "long") + "/cep";
  ASSERT_TRUE(std::filesystem::create_directories(cep));
  for (int i = 1; i <= 25; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "ea.%03d", i);
    ASSERT_TRUE(enr_test::Touch(cep + "/" + name));
  }
  // Files of other enrollments and beyond the script do not count.
  ASSERT_TRUE(enr_test::Touch(cep + "/eb.026"));
  ASSERT_TRUE(enr_test::Touch(cep + "/ea.101"));
  const int n = world.Attach(kFirst);
  ASSERT_EQ(world.Init(n, {.script = "long"}), 0) << fixtures::Dump(world.r.w.log);
  SpchMsgPtr reply = world.r.w.OneReply(n);
  ASSERT_NE(reply, nullptr);
  uint32_t recording = 0;
  EXPECT_EQ(TqGetExpectedRecordingSpace(reply.get(), &recording), 0);
  EXPECT_EQ(recording, 1966080u);
  EXPECT_TRUE(fixtures::Traced(world.r.w.log, "Utterances Recorded"));
}

TEST(InitEnrollment, SpaceFiguresInBytes) {
  struct Case {
    long double megabytes;
    int length;
    int recorded;
    uint32_t bytes;
  };
  const Case cases[] = {
      {2.5L, 100, 25, 1966080u},
      {2.5L, 4, 0, 2621440u},
      {1.0L, 3, 1, 699050u},  // two thirds of a megabyte, truncated
      {2.5L, 0, 0, 0u},
      {-1.0L, 4, 0, 0u},
      {5000.0L, 4, 0, 0xFFFFFFFFu},
      {std::numeric_limits<long double>::quiet_NaN(), 4, 0, 0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<double>(c.megabytes)) + " MB, " +
                 std::to_string(c.recorded) + " of " + std::to_string(c.length));
    EXPECT_EQ(Megabytes_To_Bytes(Prorated_Recording(c.megabytes, c.length, c.recorded)), c.bytes);
  }
}

TEST(InitEnrollment, DecoderFailureLeavesNoObjects) {
  EnrollWorld world;
  world.r.back.open_rc = 7;
  Session* s = nullptr;
  world.r.back.on_decoder_init = [&] { s = sessionState(); };
  const int n = world.Attach(kFirst);
  Session* before = sessionState();
  EXPECT_EQ(world.Init(n, {}), TQ_RC_BAD_DECO);
  EXPECT_EQ(fixtures::Count(world.r.w.log, KDZAE0280W), 1);
  EXPECT_EQ(world.Bound(n), nullptr) << "a refused start binds no session";
  EXPECT_EQ(sessionState(), before);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(ObjectsGone(s));
  EXPECT_EQ(s->getinit_dec(), 1);
  EXPECT_EQ(s->getinit_pap(), 1);
  EXPECT_FALSE(world.r.back.Called(std::string("audio open ") + kFirstId));
  EXPECT_TRUE(Concurrent_Recognition_Allowed());
  EXPECT_NE(wsi_status.init_state, kInitEnrollment);
  EXPECT_TRUE(world.r.w.Replies(n).empty());
}

TEST(InitEnrollment, AudioFailureClosesTheDecoderAndReturnsTheDriversCode) {
  EnrollWorld world;
  world.r.back.audio_rc = 17;
  world.AddScript("watched", {.monitor = "dict"});
  Session* s = nullptr;
  world.r.back.on_decoder_init = [&] { s = sessionState(); };
  const int n = world.Attach(kFirst);
  Session* before = sessionState();
  EXPECT_EQ(world.Init(n, {.script = "watched"}), 17);
  EXPECT_EQ(fixtures::Count(world.r.w.log, KDZAE0281W), 1);
  EXPECT_TRUE(world.r.back.Called("decoder close"));
  EXPECT_EQ(world.Bound(n), nullptr) << "a refused start binds no session";
  EXPECT_EQ(sessionState(), before);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->getinit_dec(), 1);
  EXPECT_EQ(s->getinit_pap(), 1);
  EXPECT_TRUE(Concurrent_Recognition_Allowed()) << "back to 1 after the monitored start failed";
  EXPECT_NE(wsi_status.init_state, kInitEnrollment);
}

// A recognizer of alice's "ea" and "dict" opened by client kFirst.
void OpenRecognizer(EnrollWorld& world, int n) {
  world.r.w.Send(n);
  Request open(TQ_INIT_RECOGNIZER, world.r.w.Record(n).appid, 12);
  namespace m = tq_init_recognizer_msg;
  open.Text(m::kUserId, "alice")
      .Text(m::kEnrollId, "ea")
      .Text(m::kTask, "dict")
      .Text(m::kAudioSource, "pcm");
  ASSERT_EQ(Init_Recognizer(open.get()), 0) << fixtures::Dump(world.r.w.log);
  world.r.w.Replies(n);
  world.r.back.calls.clear();
  world.r.w.log.clear();
}

TEST(InitEnrollment, JoiningARecognizerUsesItsSessionAndIds) {
  EnrollWorld world;
  const int reco = world.Attach(kFirst);
  OpenRecognizer(world, reco);
  Session* running = world.Bound(reco);
  ASSERT_EQ(running->getScript(), nullptr) << "a recognizer has no script accessor";
  // What an earlier enrollment of the session left, and the recognizer's count.
  running->turn() = {.utterance = 7, .keep = true, .sentence = 3, .last_completed = 2};

  const int n = world.Attach(kSecond);
  ASSERT_EQ(world.Init(n, {.user = "", .enrollid = ""}), 0) << fixtures::Dump(world.r.w.log);
  EXPECT_EQ(world.Bound(n), running);
  EXPECT_EQ(running->turn().sentence, 0);
  EXPECT_EQ(running->turn().last_completed, 0);
  EXPECT_EQ(running->turn().utterance, 7) << "the recognizer's own";
  EXPECT_TRUE(running->turn().keep);
  EXPECT_EQ(world.r.back.calls, (std::vector<std::string>{"decoder init 4~62~21 1 1"}))
      << "the client joins the decoder; nothing is reopened";
  ASSERT_NE(running->getScript(), nullptr) << "the joining start gets one";
  EXPECT_STREQ(running->getScriptId(), "demo");
  EXPECT_STREQ(running->getTaskId(), "dict");
  EXPECT_EQ(std::string(running->getCepDirectory()), world.ScriptTrn("alice", "demo") + "/cep");
  EXPECT_EQ(world.r.w.Record(n).session_kind, kStateEnrollment);
  EXPECT_EQ(wsi_status.init_state, kInitEnrollment);
  EXPECT_STREQ(world.r.w.Record(n).session_path, "") << "only a first start records it";
  SpchMsgPtr reply = world.r.w.OneReply(n);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), 0);
}

TEST(InitEnrollment, JoiningFailures) {
  struct Case {
    const char* what;
    InitFields fields;
    int join_rc;
    int expected;
    const MessageId* message;
  };
  const Case cases[] = {
      {"the decoder refuses", {.user = "", .enrollid = ""}, -1, 30, &KDZAE0280W},
      {"the decoder refuses another user's session",
       {.user = "bob", .enrollid = "eb"},
       -1,
       30,
       &KDZAE0280W},
      {"an unknown user", {.user = "nobody", .enrollid = ""}, 0, 1, &KDZAE0086W},
      {"another audio type", {.user = "", .enrollid = "", .audio = "fes"}, 0, 60, &KDZAE0263W},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EnrollWorld world;
    const int reco = world.Attach(kFirst);
    OpenRecognizer(world, reco);
    Session* running = world.Bound(reco);
    world.r.back.join_rc = c.join_rc;
    const int n = world.Attach(kSecond);
    EXPECT_EQ(world.Init(n, c.fields), c.expected);
    EXPECT_EQ(fixtures::Count(world.r.w.log, *c.message), 1) << fixtures::Dump(world.r.w.log);
    EXPECT_EQ(wsi_status.init_state, kInitRecognition);
    EXPECT_EQ(world.r.w.Record(n).session_kind, kStateAttached);
    EXPECT_TRUE(Concurrent_Recognition_Allowed());
    // The recognizer's work goes on in its own session.
    EXPECT_EQ(sessionState(), running);
    EXPECT_EQ(world.Bound(reco), running);
    EXPECT_EQ(world.Bound(n), nullptr);
  }
}

}  // namespace wsc_enr_test
