#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_base.h"
#include "protocol/client_fake_engine.h"
#include "protocol/correction_msgs.h"
#include "protocol/db_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/lang_msgs.h"
#include "protocol/playback_msgs.h"
#include "protocol/session_msgs.h"
#include "protocol/topic_msgs.h"
#include "protocol/user_msgs.h"
#include "protocol/vocab_msgs.h"
#include "protocol/word_msgs.h"
#include "tqcli_run.h"

namespace client_cli_test {

using tqcli_run::CliRun;
using tqcli_run::Has;
using tqcli_run::RunCli;

class ClientCli : public EngineTest {
 protected:
  void SetUp() override { StartEngine(); }
  std::vector<std::string> On(std::vector<std::string> request) {
    request.insert(request.begin(), {"--run", engine_.run_dir()});
    return request;
  }
};

// The run tree holds the user "demo" and the language EnUS.
TEST_F(ClientCli, ListsTheUsersAndLanguagesOfTheRunDirectory) {
  CliRun users = RunCli(On({"users"}));
  EXPECT_TRUE(Has(users.out, "reply: TQ_QUERY_USERS_REPLY rc: 0 ")) << users.out;
  EXPECT_EQ(users.status, 0);
  EXPECT_TRUE(Has(users.out, "user: demo\tDemo User\ttest user\n")) << users.out;

  CliRun languages = RunCli(On({"languages"}));
  EXPECT_TRUE(Has(languages.out, "reply: TQ_QUERY_LANGUAGES_REPLY rc: 0 ")) << languages.out;
  EXPECT_EQ(languages.status, 0);
  EXPECT_TRUE(Has(languages.out, "language: EnUS\tEnglish\n")) << languages.out;
}

// The engine publishes its absolute run directory; a person types a
// relative one.
TEST_F(ClientCli, FindsTheEngineThroughARelativeRunDirectory) {
  std::string base = engine_.base() + "/";
  ASSERT_EQ(engine_.run_dir().rfind(base, 0), 0u) << engine_.run_dir();
  std::string relative = engine_.run_dir().substr(base.size());
  for (const std::string& run : {relative, "./" + relative, relative + "/../" + relative}) {
    CliRun users = RunCli({"--run", run, "users"}, engine_.base());
    EXPECT_EQ(users.status, 0) << run << ": " << users.out;
    EXPECT_TRUE(Has(users.out, "user: demo\tDemo User\ttest user\n")) << run << ": " << users.out;
  }
}

// An engine started with a relative run directory publishes and compares
// its absolute name: clients naming it absolutely or through a link attach.
TEST(ClientCliRelativeEngine, AttachesToAnEngineStartedWithARelativeRunDirectory) {
  fixtures::EngineRunner engine{KELMOND_PATH};
  fixtures::EngineSetup setup;
  setup.run_directory = "run";
  setup.working_directory = engine.base();
  std::string why;
  ASSERT_TRUE(engine.Start(setup, &why)) << why;
  std::string link = engine.base() + "/link";
  ASSERT_EQ(symlink(engine.run_dir().c_str(), link.c_str()), 0);
  for (const std::string& run : {engine.run_dir(), link}) {
    CliRun users = RunCli({"--run", run, "users"});
    EXPECT_EQ(users.status, 0) << run << ": " << users.out;
    EXPECT_TRUE(Has(users.out, "user: demo\tDemo User\ttest user\n")) << run << ": " << users.out;
  }
}

TEST_F(ClientCli, QueriesAnEngineItemByNameOrNumber) {
  for (const char* item : {"TQ_SAVE_AUDIO", "save_audio", "1"}) {
    CliRun run = RunCli(On({"query", item}));
    EXPECT_TRUE(Has(run.out, "reply: TQ_QUERY_REPLY rc: ")) << item << ": " << run.out;
    EXPECT_TRUE(run.status == 0 || run.status == 1) << item << ": " << run.status;
  }
  // The README's example item answers.
  CliRun engine_state = RunCli(On({"query", "TQ_NOTIFY_ENGINE_STATE"}));
  EXPECT_EQ(engine_state.status, 0) << engine_state.out;
  EXPECT_TRUE(Has(engine_state.out, "reply: TQ_QUERY_REPLY rc: 0 ")) << engine_state.out;
  EXPECT_TRUE(Has(engine_state.out, "item: 16 (TQ_NOTIFY_ENGINE_STATE) value: 0")) << engine_state.out;
  CliRun unknown = RunCli(On({"query", "no_such_item"}));
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(Has(unknown.out, "unknown item 'no_such_item'")) << unknown.out;
}

TEST_F(ClientCli, UsageAndMissingEngineHaveTheirOwnStatus) {
  EXPECT_EQ(RunCli({}).status, 2);
  EXPECT_EQ(RunCli(On({"frobnicate"})).status, 2);
  CliRun elsewhere = RunCli({"--run", engine_.base() + "/nowhere", "users"});
  EXPECT_EQ(elsewhere.status, 3);
  EXPECT_TRUE(Has(elsewhere.out, "no engine runs in")) << elsewhere.out;
  CliRun direct = RunCli({"--address", std::to_string(engine_.port()) + "@localhost", "users"});
  EXPECT_TRUE(Has(direct.out, "reply: TQ_QUERY_USERS_REPLY")) << direct.out;
}

// A mask with a service the engine does not offer: the refusal names the
// services asked for and those the engine offers, and a mask of those
// attaches.
TEST_F(ClientCli, AServiceNotOfferedIsNamedWithWhatTheEngineOffers) {
  const CliRun refused = RunCli(On({"--services", "0x400", "users"}));
  EXPECT_EQ(refused.status, 3);
  EXPECT_TRUE(Has(refused.out, "TQ_RC_ENOSERVER")) << refused.out;
  EXPECT_TRUE(Has(refused.out,
                  "tqcli: --services 0x400 asked for 0x400, no service; the engine "
                  "offers 0x203 now (recognize, enroll, database)"))
      << refused.out;
  const CliRun mixed = RunCli(On({"--services", "0x601", "users"}));
  EXPECT_TRUE(Has(mixed.out, "asked for recognize, database, 0x400, no service;")) << mixed.out;
  EXPECT_EQ(RunCli(On({"--services", "0x203", "users"})).status, 0);
}

// The database commands against a scripted engine: each sends its request
// with the fields where the engine's readers look, and the command's
// arguments in them.
struct RequestCase {
  std::vector<std::string> args;
  int32_t type;
  int32_t reply_type;
  std::function<void(const _SPCH_MSG&)> check;
};

std::string TextBy(int (*reader)(const _SPCH_MSG*, const char**), const _SPCH_MSG& m) {
  const char* text = nullptr;
  if (reader(&m, &text) != 0) return "<refused>";
  return text ? text : "<null>";
}
std::vector<std::string> TextsBy(int (*reader)(const _SPCH_MSG*, int*, const char* const**),
                                 const _SPCH_MSG& m) {
  int count = 0;
  const char* const* texts = nullptr;
  if (reader(&m, &count, &texts) != 0) return {"<refused>"};
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.emplace_back(texts[i] ? texts[i] : "<null>");
  return out;
}
using Texts = std::vector<std::string>;

// Runs tqcli against a scripted engine that answers the request with
// reply; the request as it came, or null.
SpchMsgPtr RunAgainstScript(const std::vector<std::string>& args, const layouttest::HandMsg& reply,
                            CliRun* run) {
  clienttest::FakeEngine engine;
  SpchMsgPtr request;
  engine.Run([&](clienttest::Peer& peer) {
    if (!peer.Attach()) return;
    request = peer.Receive();
    if (request) peer.Send(reply);
    peer.FinishOnDetach();
  });
  std::vector<std::string> full{"--address", engine.address()};
  full.insert(full.end(), args.begin(), args.end());
  *run = RunCli(full);
  engine.Join();
  return request;
}

layouttest::HandMsg Reply(int32_t type) {
  layouttest::HandMsg m(static_cast<uint32_t>(type));
  m.I16(msg_hdr::kSynch, kSynchInternal);
  return m;
}

// Runs a case's command against a scripted engine that answers with the
// case's reply type.
void ExpectRequest(const RequestCase& c) {
  SCOPED_TRACE(c.args[0] + " with " + std::to_string(c.args.size() - 1) + " arguments");
  CliRun run;
  SpchMsgPtr request = RunAgainstScript(c.args, Reply(c.reply_type), &run);
  ASSERT_TRUE(request) << run.out;
  EXPECT_EQ(static_cast<int32_t>(request->type()), c.type);
  c.check(*request);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(Has(run.out, std::string("reply: ") + spch_message_name(c.reply_type) + " rc: 0 "))
      << run.out;
}

TEST(ClientCliRequests, DatabaseCommandsPutTheirArgumentsWhereTheEngineReadsThem) {
  const RequestCase cases[] = {
      {{"init-database", "alice"}, TQ_INIT_DATABASE, TQ_INIT_DATABASE_REPLY,
       [](const _SPCH_MSG& m) {
         EXPECT_EQ(TextBy(TqGetUserId, m), "alice");
         EXPECT_EQ(TextBy(TqGetDefaultUserid, m), "");
       }},
      {{"init-database"}, TQ_INIT_DATABASE, TQ_INIT_DATABASE_REPLY,
       [](const _SPCH_MSG& m) { EXPECT_EQ(TextBy(TqGetUserId, m), ""); }},
      {{"enrollids", "alice"}, TQ_QUERY_ENROLLIDS, TQ_QUERY_ENROLLIDS_REPLY,
       [](const _SPCH_MSG& m) {
         EXPECT_EQ(TextBy(TqGetUserId, m), "alice");
         EXPECT_EQ(TextBy(TqGetEnrollId, m), "");
         EXPECT_EQ(TextsBy(TqGetLanguages, m), Texts{""});
       }},
      {{"tasks", "EnUS"}, TQ_QUERY_TASKS, TQ_QUERY_TASKS_REPLY,
       [](const _SPCH_MSG& m) { EXPECT_EQ(TextsBy(TqGetLanguages, m), Texts{"EnUS"}); }},
      {{"tasks"}, TQ_QUERY_TASKS, TQ_QUERY_TASKS_REPLY,
       [](const _SPCH_MSG& m) { EXPECT_EQ(TextsBy(TqGetLanguages, m), Texts{""}); }},
      {{"topics", "dictation"}, TQ_QUERY_TOPICS, TQ_QUERY_TOPICS_REPLY,
       [](const _SPCH_MSG& m) {
         uint32_t flags = 99;
         EXPECT_EQ(TqGetFlags(&m, &flags), 0);
         EXPECT_EQ(flags, 0u);
         EXPECT_EQ(TextBy(TqGetTask, m), "dictation");
         EXPECT_EQ(TextsBy(TqGetTopics, m), Texts{""});
       }},
      {{"user-info", "alice", "e1", "Voice"}, TQ_QUERY_USER_INFO, TQ_QUERY_USER_INFO_REPLY,
       [](const _SPCH_MSG& m) {
         EXPECT_EQ(TextBy(TqGetUserId, m), "alice");
         EXPECT_EQ(TextBy(TqGetEnrollId, m), "e1");
         const char* name = nullptr;
         const char* value = nullptr;
         EXPECT_EQ(TqGetNameValue(&m, &name, &value), 0);
         EXPECT_STREQ(name, "Voice");
         EXPECT_EQ(value, nullptr);
       }},
      {{"set-user-info", "alice", "(null)", "team", "blue"}, TQ_SET_USER_INFO,
       TQ_SET_USER_INFO_REPLY,
       [](const _SPCH_MSG& m) {
         EXPECT_EQ(TextBy(TqGetEnrollId, m), "(null)");
         const char* name = nullptr;
         const char* value = nullptr;
         EXPECT_EQ(TqGetNameValue(&m, &name, &value), 0);
         EXPECT_STREQ(name, "team");
         EXPECT_STREQ(value, "blue");
       }},
      {{"sessions"}, TQ_QUERY_SESSIONS, TQ_QUERY_SESSIONS_REPLY, [](const _SPCH_MSG&) {}},
      {{"add-user", "alice", "Alice Example", "second speaker"}, TQ_ADD_USER, TQ_ADD_USER_REPLY,
       [](const _SPCH_MSG& m) {
         EXPECT_EQ(TextBy(TqGetUserId, m), "alice");
         EXPECT_EQ(TextsBy(TqGetUsers, m), Texts{"Alice Example"});
         EXPECT_EQ(TextsBy(TqGetDescriptions, m), Texts{"second speaker"});
         EXPECT_EQ(TextBy(TqGetPassword, m), "");
       }},
      {{"add-user", "bob"}, TQ_ADD_USER, TQ_ADD_USER_REPLY,
       [](const _SPCH_MSG& m) {
         EXPECT_EQ(TextsBy(TqGetUsers, m), Texts{""});
         EXPECT_EQ(TextsBy(TqGetDescriptions, m), Texts{""});
       }},
      {{"remove-user", "alice"}, TQ_REMOVE_USER, TQ_REMOVE_USER_REPLY,
       [](const _SPCH_MSG& m) { EXPECT_EQ(TextBy(TqGetUserId, m), "alice"); }},
      {{"add-enrollid", "alice", "e1", "EnUS", "Alice voice", "22"}, TQ_ADD_ENROLLID,
       TQ_ADD_ENROLLID_REPLY,
       [](const _SPCH_MSG& m) {
         EXPECT_EQ(TextBy(TqGetUserId, m), "alice");
         EXPECT_EQ(TextBy(TqGetEnrollId, m), "e1");
         EXPECT_EQ(TextsBy(TqGetLanguages, m), Texts{"EnUS"});
         EXPECT_EQ(TextsBy(TqGetDescriptions, m), Texts{"Alice voice"});
         int count = 0;
         const int32_t* rates = nullptr;
         ASSERT_EQ(TqGetSampleRates(&m, &count, &rates), 0);
         ASSERT_EQ(count, 1);
         EXPECT_EQ(rates[0], 22);
       }},
      {{"add-enrollid", "alice", "e1", "EnUS"}, TQ_ADD_ENROLLID, TQ_ADD_ENROLLID_REPLY,
       [](const _SPCH_MSG& m) {
         EXPECT_EQ(TextsBy(TqGetDescriptions, m), Texts{""});
         int count = 0;
         const int32_t* rates = nullptr;
         ASSERT_EQ(TqGetSampleRates(&m, &count, &rates), 0);
         ASSERT_EQ(count, 1);
         EXPECT_EQ(rates[0], 11);
       }},
      {{"copy-enrollid", "alice", "e1", "e2"}, TQ_COPY_ENROLLID, TQ_COPY_ENROLLID_REPLY,
       [](const _SPCH_MSG& m) {
         uint32_t flags = 99;
         EXPECT_EQ(TqGetFlags(&m, &flags), 0);
         EXPECT_EQ(flags, 0u);
         EXPECT_EQ(TextBy(TqGetUserId, m), "alice");
         EXPECT_EQ(TextBy(TqGetOldEnrollid, m), "e1");
         EXPECT_EQ(TextBy(TqGetNewEnrollid, m), "e2");
       }},
      {{"remove-enrollid", "alice", "e1"}, TQ_REMOVE_ENROLLID, TQ_REMOVE_ENROLLID_REPLY,
       [](const _SPCH_MSG& m) {
         EXPECT_EQ(TextBy(TqGetUserId, m), "alice");
         EXPECT_EQ(TextBy(TqGetEnrollId, m), "e1");
       }},
      {{"set-default", "alice", "topics", "legal 'medical'"}, TQ_SET_USER_DEFAULT,
       TQ_SET_USER_DEFAULT_REPLY,
       [](const _SPCH_MSG& m) {
         EXPECT_EQ(TextBy(TqGetUserId, m), "alice");
         int item = -1;
         const char* value = nullptr;
         EXPECT_EQ(TqGetItemString(&m, &item, &value), 0);
         EXPECT_EQ(item, kUserDefaultTopics);
         EXPECT_STREQ(value, "legal 'medical'");
         int rc = -1;
         EXPECT_EQ(TqGetRc(&m, &rc), 0);
         EXPECT_EQ(rc, 0);
       }},
      {{"query-default", "alice", "1"}, TQ_QUERY_USER_DEFAULT, TQ_QUERY_USER_DEFAULT_REPLY,
       [](const _SPCH_MSG& m) {
         EXPECT_EQ(TextBy(TqGetUserId, m), "alice");
         int item = -1;
         EXPECT_EQ(TqGetItem(&m, &item), 0);
         EXPECT_EQ(item, kUserDefaultEnrollId);
         int rc = -1;
         EXPECT_EQ(TqGetRc(&m, &rc), 0);
         EXPECT_EQ(rc, 0);
       }},
      {{"save-user", "alice", "alice.arc"}, TQ_SAVE_SPEECH_USER, TQ_SAVE_SPEECH_USER_REPLY,
       [](const _SPCH_MSG& m) {
         EXPECT_EQ(TextBy(TqGetSpeechDataArchive, m), "alice.arc");
         EXPECT_EQ(TextBy(TqGetUserId, m), "alice");
         uint32_t flags = 99;
         EXPECT_EQ(TqGetFlags(&m, &flags), 0);
         EXPECT_EQ(flags, 0u);
       }},
      {{"restore-user", "alice", "/tmp/alice.arc"}, TQ_RESTORE_SPEECH_USER,
       TQ_RESTORE_SPEECH_USER_REPLY,
       [](const _SPCH_MSG& m) {
         EXPECT_EQ(TextBy(TqGetSpeechDataArchive, m), "/tmp/alice.arc");
         EXPECT_EQ(TextBy(TqGetUserId, m), "alice");
       }},
      {{"user-size", "alice"}, TQ_QUERY_SPEECH_USER_SIZE, TQ_QUERY_SPEECH_USER_SIZE_REPLY,
       [](const _SPCH_MSG& m) { EXPECT_EQ(TextBy(TqGetUserId, m), "alice"); }},
  };
  for (const RequestCase& c : cases) ExpectRequest(c);
}

TEST(ClientCliRequests, PrintsTheFieldsOfTheReply) {
  CliRun run;
  namespace qt = tq_query_topics_reply_msg;
  layouttest::HandMsg topics = Reply(TQ_QUERY_TOPICS_REPLY);
  topics.I16(qt::kCount, 2)
      .I16(qt::kPreferred, 1)
      .Texts(qt::kTopics, {"legal", "medical"})
      .Texts(qt::kDescriptions, {"Legal terms", "Medical terms"});
  ASSERT_TRUE(RunAgainstScript({"topics", "dictation"}, topics, &run));
  EXPECT_TRUE(Has(run.out, "preferred: 1\ntopic: legal\tLegal terms\ntopic: medical\tMedical terms\n"))
      << run.out;

  namespace info = tq_user_info_msg;
  layouttest::HandMsg user_info = Reply(TQ_QUERY_USER_INFO_REPLY);
  user_info.Text(info::kUserId, "alice")
      .Text(info::kEnrollId, "e1")
      .Text(info::kItemName, "voice")
      .Text(info::kItemValue, "warm");
  ASSERT_TRUE(RunAgainstScript({"user-info", "alice", "e1", "voice"}, user_info, &run));
  EXPECT_TRUE(Has(run.out, "user: alice enrollid: e1\nitem: voice value: warm\n")) << run.out;

  namespace def = tq_user_default_msg;
  layouttest::HandMsg task = Reply(TQ_QUERY_USER_DEFAULT_REPLY);
  task.Text(def::kUserId, "alice").I32(def::kItem, kUserDefaultTask).Text(def::kItemValue, "dictation");
  ASSERT_TRUE(RunAgainstScript({"query-default", "alice", "task"}, task, &run));
  EXPECT_TRUE(Has(run.out, "item: 2 (task) value: dictation\n")) << run.out;

  layouttest::HandMsg failed = Reply(TQ_REMOVE_USER_REPLY);
  failed.I16(msg_hdr::kRc, TQ_RC_BAD_USERID);
  ASSERT_TRUE(RunAgainstScript({"remove-user", "nobody"}, failed, &run));
  EXPECT_EQ(run.status, 1) << run.out;
}

TEST(ClientCliRequests, ArgumentsThatDoNotFitAreUsageErrors) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"add-enrollid", "alice", "e1", "EnUS", "voice", "fast"},
        {"add-enrollid", "alice", "e1"},
        {"set-default", "alice", "colour", "red"},
        {"user-info", "alice", "e1"},
        {"sessions", "extra"}}) {
    args.insert(args.begin(), {"--address", "1@localhost"});
    EXPECT_EQ(RunCli(args).status, 2) << args[2];
  }
}

std::vector<std::string> VocWordsBy(const _SPCH_MSG& m) {
  int count = 0;
  const _TQ_VOCWORD* words = nullptr;
  if (TqGetVocWords(&m, &count, &words) != 0) return {"<refused>"};
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i)
    out.emplace_back(words[i].spelling ? words[i].spelling : "<null>");
  return out;
}

TEST(ClientCliRequests, RecognizerAndVocabularyCommandsPutTheirArgumentsWhereTheEngineReadsThem) {
  const RequestCase cases[] = {
      {{"init-recognizer", "alice", "e1", "dict", "pcm;audlinux.so;;null", "-1"},
       TQ_INIT_RECOGNIZER,
       TQ_INIT_RECOGNIZER_REPLY,
       [](const _SPCH_MSG& m) {
         EXPECT_EQ(TextBy(TqGetUserId, m), "alice");
         EXPECT_EQ(TextBy(TqGetDefaultUserid, m), "");
         EXPECT_EQ(TextBy(TqGetEnrollId, m), "e1");
         EXPECT_EQ(TextBy(TqGetTask, m), "dict");
         EXPECT_EQ(TextBy(TqGetAudioSource, m), "pcm;audlinux.so;;null");
         int lock = 0;
         EXPECT_EQ(TqGetLockOverride(&m, &lock), 0);
         EXPECT_EQ(lock, -1);
       }},
      {{"init-recognizer"},
       TQ_INIT_RECOGNIZER,
       TQ_INIT_RECOGNIZER_REPLY,
       [](const _SPCH_MSG& m) {
         EXPECT_EQ(TextBy(TqGetUserId, m), "");
         EXPECT_EQ(TextBy(TqGetTask, m), "");
       }},
      {{"terminate", "3"},
       TQ_TERMINATE_RECOGNIZER,
       TQ_TERMINATE_RECOGNIZER_REPLY,
       [](const _SPCH_MSG& m) {
         uint32_t options = 0;
         EXPECT_EQ(TqGetOptions(&m, &options), 0);
         EXPECT_EQ(options, 3u);
       }},
      {{"load-language", "alice", "e2", "diktat", "de_CH"},
       TQ_LOAD_LANGUAGE,
       TQ_LOAD_LANGUAGE_REPLY,
       [](const _SPCH_MSG& m) {
         EXPECT_EQ(TextBy(TqGetUserId, m), "alice");
         EXPECT_EQ(TextBy(TqGetEnrollId, m), "e2");
         EXPECT_EQ(TextBy(TqGetTask, m), "diktat");
         EXPECT_EQ(TextBy(TqGetClientLanguage, m), "de_CH");
       }},
      {{"define-vocabulary", "cmds", "0x800000", "cmds.vid", "vec39", "toy"},
       TQ_DEFINE_VOCABULARY,
       TQ_DEFINE_VOCABULARY_REPLY,
       [](const _SPCH_MSG& m) {
         EXPECT_EQ(TextBy(TqGetVocabName, m), "cmds");
         uint32_t options = 0;
         EXPECT_EQ(TqGetOptions(&m, &options), 0);
         EXPECT_EQ(options, 0x80800000u) << "the file bit is added";
         const void* data = nullptr;
         EXPECT_EQ(TqGetData(&m, &data), 0);
         EXPECT_STREQ(static_cast<const char*>(data), "cmds.vid");
         EXPECT_EQ(TextBy(TqGetAcousticId, m), "vec39");
         EXPECT_EQ(TextBy(TqGetPoolName, m), "toy");
       }},
      {{"define-vocab", "cmds", "bad", "cab", "dab"},
       TQ_DEFINE_VOCAB,
       TQ_DEFINE_VOCAB_REPLY,
       [](const _SPCH_MSG& m) {
         EXPECT_EQ(TextBy(TqGetVocabName, m), "cmds");
         EXPECT_EQ(VocWordsBy(m), (Texts{"bad", "cab", "dab"}));
       }},
      {{"define-grammar", "order", "order.fsg", "16"},
       TQ_DEFINE_GRAMMAR,
       TQ_DEFINE_GRAMMAR_REPLY,
       [](const _SPCH_MSG& m) {
         EXPECT_EQ(TextBy(TqGetVocabName, m), "order");
         EXPECT_EQ(TextBy(TqGetGrammarPath, m), "order.fsg");
         uint32_t options = 0;
         EXPECT_EQ(TqGetOptions(&m, &options), 0);
         EXPECT_EQ(options, 16u);
       }},
      {{"add-words", "cmds", "bac"},
       TQ_ADD_TO_VOCAB,
       TQ_ADD_TO_VOCAB_REPLY,
       [](const _SPCH_MSG& m) { EXPECT_EQ(VocWordsBy(m), Texts{"bac"}); }},
      {{"remove-words", "cmds", "bad", "dab"},
       TQ_REMOVE_FROM_VOCAB,
       TQ_REMOVE_FROM_VOCAB_REPLY,
       [](const _SPCH_MSG& m) {
         EXPECT_EQ(VocWordsBy(m), (Texts{"bad", "dab"}));
       }},
      {{"enable", "cmds"},
       TQ_ENABLE_VOCAB,
       TQ_ENABLE_VOCAB_REPLY,
       [](const _SPCH_MSG& m) { EXPECT_EQ(TextBy(TqGetVocabName, m), "cmds"); }},
      {{"disable", "cmds"},
       TQ_DISABLE_VOCAB,
       TQ_DISABLE_VOCAB_REPLY,
       [](const _SPCH_MSG& m) { EXPECT_EQ(TextBy(TqGetVocabName, m), "cmds"); }},
      {{"undefine", "cmds"},
       TQ_UNDEFINE_VOCAB,
       TQ_UNDEFINE_VOCAB_REPLY,
       [](const _SPCH_MSG& m) { EXPECT_EQ(TextBy(TqGetVocabName, m), "cmds"); }},
      {{"set-vocabs", "text=40", "cmds"},
       TQ_SET_VOCABS,
       TQ_SET_VOCABS_REPLY,
       [](const _SPCH_MSG& m) {
         EXPECT_EQ(TextsBy(TqGetVocabList, m), (Texts{"text", "cmds"}));
         int count = 0;
         const int32_t* percentages = nullptr;
         ASSERT_EQ(TqGetPercentages(&m, &count, &percentages), 0);
         ASSERT_EQ(count, 2);
         EXPECT_EQ(percentages[0], 40);
         EXPECT_EQ(percentages[1], 100);
       }},
      {{"bind-vocab", "names", "<person>", "dict"},
       TQ_BIND_VOCAB,
       TQ_BIND_VOCAB_REPLY,
       [](const _SPCH_MSG& m) {
         EXPECT_EQ(TextBy(TqGetVocabName, m), "names");
         EXPECT_EQ(TextBy(TqGetNamedEntity, m), "<person>");
         EXPECT_EQ(TextBy(TqGetSLM, m), "dict");
       }},
      {{"set-vocab-params", "cmds", "Parm=context+w1+w2"},
       TQ_SET_VOCAB_PARAMS,
       TQ_SET_VOCAB_PARAMS_REPLY,
       [](const _SPCH_MSG& m) {
         EXPECT_EQ(TextBy(TqGetVocabName, m), "cmds");
         EXPECT_EQ(TextBy(TqGetParamString, m), "Parm=context+w1+w2");
       }},
      {{"query-word", "cab", "xyz"},
       TQ_QUERY_WORD,
       TQ_QUERY_WORD_REPLY,
       [](const _SPCH_MSG& m) {
         int count = 0;
         const _TQ_WORD* words = nullptr;
         ASSERT_EQ(TqGetWords(&m, &count, &words), 0);
         ASSERT_EQ(count, 2);
         EXPECT_STREQ(words[0].spelling, "cab");
         EXPECT_STREQ(words[1].spelling, "xyz");
       }},
      {{"query-added-words", "cmds", "5"},
       TQ_QUERY_ADDED_WORDS,
       TQ_QUERY_ADDED_WORDS_REPLY,
       [](const _SPCH_MSG& m) {
         EXPECT_EQ(TextBy(TqGetVocabName, m), "cmds");
         uint32_t start = 0;
         EXPECT_EQ(TqGetStartOffset(&m, &start), 0);
         EXPECT_EQ(start, 5u);
       }},
      {{"query-vocabs"}, TQ_QUERY_VOCABS, TQ_QUERY_VOCABS_REPLY, [](const _SPCH_MSG&) {}},
      {{"query-enabled"},
       TQ_QUERY_ENABLED_VOCABS,
       TQ_QUERY_ENABLED_VOCABS_REPLY,
       [](const _SPCH_MSG&) {}},
      {{"query-vocab-words"},
       TQ_QUERY_VOCAB_WORDS,
       TQ_QUERY_VOCAB_WORDS_REPLY,
       [](const _SPCH_MSG&) {}},
      {{"query-spelling", "cab"},
       TQ_QUERY_SPELLING,
       TQ_QUERY_SPELLING_REPLY,
       [](const _SPCH_MSG& m) { EXPECT_EQ(TextBy(TqGetSpelling, m), "cab"); }},
  };
  for (const RequestCase& c : cases) ExpectRequest(c);
}

// A scripted engine serving a list of requests on one connection: each
// request's type is noted and answered with its reply type; a message of
// its own goes out after the first reply.
struct ListScript {
  std::vector<int32_t> received;
};
CliRun RunList(const std::vector<std::string>& args, const std::string* input,
               const std::vector<std::pair<int32_t, int16_t>>& replies, ListScript* seen) {
  clienttest::FakeEngine engine;
  engine.Run([&](clienttest::Peer& peer) {
    if (!peer.Attach()) return;
    for (const auto& [reply_type, rc] : replies) {
      SpchMsgPtr request = peer.Receive();
      if (!request) return;
      seen->received.push_back(static_cast<int32_t>(request->type()));
      layouttest::HandMsg m = Reply(reply_type);
      m.I16(msg_hdr::kRc, rc);
      peer.Send(m);
      if (seen->received.size() == 1) peer.Notify(TQ_ENGINE_STATE, 0);
    }
    peer.FinishOnDetach();
  });
  std::vector<std::string> full{"--address", engine.address()};
  full.insert(full.end(), args.begin(), args.end());
  CliRun run = RunCli(full, "", input);
  engine.Join();
  return run;
}

TEST(ClientCliRequests, AListOfRequestsGoesOnOneConnectionAndEveryMessageIsPrinted) {
  ListScript seen;
  CliRun run = RunList({"enable", "cmds", ";", "query-vocabs", ";", "disable", "cmds"}, nullptr,
                       {{TQ_ENABLE_VOCAB_REPLY, 0},
                        {TQ_QUERY_VOCABS_REPLY, 0},
                        {TQ_DISABLE_VOCAB_REPLY, TQ_RC_BAD_VOCAB}},
                       &seen);
  EXPECT_EQ(seen.received,
            (std::vector<int32_t>{TQ_ENABLE_VOCAB, TQ_QUERY_VOCABS, TQ_DISABLE_VOCAB}));
  EXPECT_EQ(run.status, 1) << "one reply's rc was not 0: " << run.out;
  const std::size_t first = run.out.find("reply: TQ_ENABLE_VOCAB_REPLY rc: 0 ");
  const std::size_t message = run.out.find("message: TQ_ENGINE_STATE rc: 0 ");
  const std::size_t last = run.out.find("reply: TQ_DISABLE_VOCAB_REPLY rc: 83 ");
  EXPECT_NE(first, std::string::npos) << run.out;
  EXPECT_NE(message, std::string::npos) << run.out;
  EXPECT_NE(last, std::string::npos) << run.out;
  EXPECT_LT(first, last);

  // The same from standard input, one request a line; comments, blank
  // lines and quoted words.
  ListScript from_input;
  const std::string input =
      "# vocabulary work\n"
      "define-vocab \"two words\" bad\n"
      "\n"
      "query-word \"\" cab\n";
  run = RunList({"-"}, &input, {{TQ_DEFINE_VOCAB_REPLY, 0}, {TQ_QUERY_WORD_REPLY, 0}}, &from_input);
  EXPECT_EQ(from_input.received, (std::vector<int32_t>{TQ_DEFINE_VOCAB, TQ_QUERY_WORD}));
  EXPECT_EQ(run.status, 0) << run.out;
}

TEST(ClientCliRequests, AFailedInitialisationEndsTheList) {
  ListScript seen;
  CliRun run = RunList({"init-recognizer", "alice", ";", "enable", "cmds"}, nullptr,
                       {{TQ_INIT_RECOGNIZER_REPLY, TQ_RC_BAD_USERID}}, &seen);
  EXPECT_EQ(seen.received, std::vector<int32_t>{TQ_INIT_RECOGNIZER});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_TRUE(Has(run.out, "reply: TQ_INIT_RECOGNIZER_REPLY rc: 90 ")) << run.out;
}

TEST(ClientCliRequests, ListsThatDoNotFitAreUsageErrorsBeforeAnythingIsSent) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"enable", "cmds", ";", "frobnicate"},
        {"enable", "cmds", ";"},
        {";", "enable", "cmds"},
        {"enable", "cmds", ";", "init-recognizer", "a", "e", "t", "pcm", "lock"},
        {"set-vocabs", "text=loud"},
        {"define-vocab"}}) {
    args.insert(args.begin(), {"--address", "1@localhost"});
    EXPECT_EQ(RunCli(args).status, 2) << args[2];
  }
}

// The demo tree over the runner's: recognizer and vocabulary requests in
// one list against the real engine.
class ClientCliDemo : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeDemoTree(engine_.base()));
    StartEngine();
  }
};

TEST_F(ClientCliDemo, RecognizesOnTheDemoTreeFromArgumentsOrStandardInput) {
  CliRun run = RunCli({"--run",
                       engine_.run_dir(),
                       "--services",
                       "3",
                       "init-recognizer",
                       "demo",
                       "demo01",
                       "toy",
                       "pcm;audlinux.so;;null",
                       ";",
                       "define-vocab",
                       "cmds",
                       "bad",
                       "cab",
                       "dab",
                       ";",
                       "enable",
                       "cmds",
                       ";",
                       "query-word",
                       "cab",
                       ";",
                       "query-enabled"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(Has(run.out, "reply: TQ_INIT_RECOGNIZER_REPLY rc: 0 ")) << run.out;
  EXPECT_TRUE(Has(run.out, "language: en_US codepage: 1252")) << run.out;
  EXPECT_TRUE(Has(run.out, "user: demo enrollid: demo01\ntask: toy\n")) << run.out;
  EXPECT_TRUE(Has(run.out, "word: cab\tvocabs: text cmds\n")) << run.out;
  EXPECT_TRUE(Has(run.out, "reply: TQ_QUERY_ENABLED_VOCABS_REPLY rc: 0 ")) << run.out;
  EXPECT_TRUE(Has(run.out, "message: TQ_FOCUS_GRANTED")) << run.out;

  // Its session ended with it: a second run opens again, from standard
  // input this time.
  const std::string input =
      "init-recognizer demo demo01 toy \"pcm;audlinux.so;;null\"\n"
      "query-vocabs\n"
      "terminate\n";
  run = RunCli({"--run", engine_.run_dir(), "--services", "3", "-"}, "", &input);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(Has(run.out, "vocab: text\n")) << run.out;
  EXPECT_FALSE(Has(run.out, "vocab: cmds\n")) << run.out;
  EXPECT_TRUE(Has(run.out, "reply: TQ_TERMINATE_RECOGNIZER_REPLY rc: 0 ")) << run.out;
}

}  // namespace client_cli_test

namespace client_cli_test {

TEST_F(ClientCliDemo, SteersRecognitionAndCorrectsThroughTheControlRequests) {
  CliRun run = RunCli({"--run", engine_.run_dir(), "--services", "3", "init-recognizer", "demo",
                       "demo01", "toy", "pcm;audlinux.so;;null", ";", "complete", "cab", "1", ";",
                       "next-word", ";", "halt", ";", "alternates", "0x10001,0x10002", ";",
                       "correct", "0x10001", "dab", ";", "wait", "1"});
  EXPECT_TRUE(Has(run.out, "reply: TQ_AUTO_COMPLETE_REPLY rc: 0 ")) << run.out;
  EXPECT_TRUE(Has(run.out, "completion: cab\n")) << run.out;
  EXPECT_TRUE(Has(run.out, "reply: TQ_RECOGNIZE_NEXT_WORD_REPLY rc: 0 ")) << run.out;
  EXPECT_TRUE(Has(run.out, "reply: TQ_HALT_RECOGNIZER_REPLY rc: 0 ")) << run.out;
  EXPECT_TRUE(Has(run.out, "words: 0\n")) << run.out;
  EXPECT_TRUE(Has(run.out, "reply: TQ_QUERY_ALTERNATES_REPLY rc: ")) << run.out;
  EXPECT_TRUE(Has(run.out, "reply: TQ_WORD_CORRECTION_REPLY rc: ")) << run.out;
  EXPECT_TRUE(Has(run.out, "word added: ")) << run.out;
  EXPECT_TRUE(Has(run.out, "wait: nothing came in 1 s\n")) << run.out;
  // Arguments that do not fit are refused before anything is sent.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"alternates", "x"}, {"correct", "1,,2", "dab"}, {"complete", "ca", "many"},
           {"wait", "-1"}}) {
    args.insert(args.begin(), {"--address", "1@localhost"});
    EXPECT_EQ(RunCli(args).status, 2) << args[2];
  }
}

}  // namespace client_cli_test

namespace client_cli_test {

// A mistake in the command line is named in one line, with the way to the
// list of requests or options (--help); the whole usage comes only without a
// request.
TEST(ClientCliRequests, AMistakeIsNamedInOneLine) {
  struct Case {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"--address", "1@localhost", "frobnicate"},
       "tqcli: unknown request 'frobnicate' (tqcli --help lists the requests)\n"},
      {{"--address", "1@localhost", "users", ";", "frobnicate", "x"},
       "tqcli: unknown request 'frobnicate' (tqcli --help lists the requests)\n"},
      {{"--services", "banana", "--address", "1@localhost", "users"},
       "tqcli: bad --services 'banana': a number, the sum of 0x1 recognize, 0x2 enroll and "
       "0x200 database\n"},
      {{"--colour", "red", "users"},
       "tqcli: unknown option '--colour' (tqcli --help lists the options)\n"},
      {{"--bogus"}, "tqcli: unknown option '--bogus' (tqcli --help lists the options)\n"},
      {{"--run", "x", "--bogus"},
       "tqcli: unknown option '--bogus' (tqcli --help lists the options)\n"},
      {{"--run"}, "tqcli: --run needs a value\n"},
      {{"--address", "1@localhost", "users", ";"},
       "tqcli: an empty request (\";\" at the start, the end or twice)\n"},
      // Arguments a request cannot take are named with what it takes, even
      // where its reader has no words of its own.
      {{"--address", "1@localhost", "alternates", "zz"},
       "tqcli: alternates takes TAG[,TAG...]; 'zz' does not fit\n"},
      {{"--address", "1@localhost", "correct", "0x10001,x", "dab"},
       "tqcli: correct takes TAG[,TAG...] SPELLING [PRONUNCIATION [ACTIONS]]; '0x10001,x' 'dab' "
       "does not fit\n"},
      {{"--address", "1@localhost", "complete", "da", "many"},
       "tqcli: complete takes PREFIX [DEPTH]; 'da' 'many' does not fit\n"},
      {{"--address", "1@localhost", "play", "x"}, "tqcli: bad utterance number 'x'\n"},
      {{"--address", "1@localhost", "alternates"}, "tqcli: alternates takes TAG[,TAG...]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const CliRun run = RunCli(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, c.said);
  }
  const CliRun bare = RunCli({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_TRUE(Has(bare.out, "usage: tqcli")) << bare.out;
  EXPECT_TRUE(Has(bare.out, "    correct TAG")) << bare.out;
}

// A command file written on another system: its lines end in CR LF.
TEST(ClientCliRequests, ACommandFileWithCrLfLineEndsReads) {
  ListScript seen;
  const std::string input =
      "# vocabulary work\r\n"
      "define-vocab cmds bad\r\n"
      "\r\n"
      "query-word \"\" cab\r\n";
  const CliRun run =
      RunList({"-"}, &input, {{TQ_DEFINE_VOCAB_REPLY, 0}, {TQ_QUERY_WORD_REPLY, 0}}, &seen);
  EXPECT_EQ(seen.received, (std::vector<int32_t>{TQ_DEFINE_VOCAB, TQ_QUERY_WORD}));
  EXPECT_EQ(run.status, 0) << run.out;
}

// A correction's outcome is a return code, printed with its name.
TEST(ClientCliRequests, ACorrectionsOutcomeIsNamed) {
  for (const int16_t added : {int16_t{0}, int16_t{82}}) {
    layouttest::HandMsg reply = Reply(TQ_WORD_CORRECTION_REPLY);
    reply.I16(tq_word_correction_reply_msg::kWordAdded, added);
    CliRun run;
    ASSERT_TRUE(RunAgainstScript({"correct", "0x10002", "dab"}, reply, &run));
    EXPECT_TRUE(Has(run.out, "word added: " + std::to_string(added) + " (" +
                                 TqReturnRcName(added) + ")\n"))
        << run.out;
  }
}

// The playback's status messages say which state each reports.
TEST(ClientCliRequests, PlaybackStatusesPrintTheirState) {
  clienttest::FakeEngine engine;
  engine.Run([&](clienttest::Peer& peer) {
    if (!peer.Attach()) return;
    if (!peer.Receive()) return;
    peer.Send(Reply(TQ_PLAY_UTTERANCE_REPLY));
    for (const int16_t state : {int16_t{100}, int16_t{101}}) {
      layouttest::HandMsg status(TQ_PLAY_UTTERANCE_STATUS);
      status.I16(msg_hdr::kSynch, 0)
          .I32(tq_play_status_msg::kSubject, 1)
          .I16(tq_play_status_msg::kStatus, state);
      peer.Send(status);
    }
    peer.FinishOnDetach();
  });
  const CliRun run = RunCli({"--address", engine.address(), "play", "1", ";", "wait", "5",
                             "TQ_PLAY_UTTERANCE_STATUS", ";", "wait", "5",
                             "TQ_PLAY_UTTERANCE_STATUS"});
  engine.Join();
  EXPECT_EQ(run.status, 0) << run.out;
  const std::size_t started = run.out.find("playback of utterance 1: state 100 (started)\n");
  const std::size_t ended = run.out.find("playback of utterance 1: state 101 (ended)\n");
  ASSERT_NE(started, std::string::npos) << run.out;
  ASSERT_NE(ended, std::string::npos) << run.out;
  EXPECT_LT(started, ended);
}

// What tqcli prints a person can read without the code: the enrollment
// listing's columns and status by name, a default's item by name, the
// user's size with its unit; --help says the same.
class ClientCliOnDemo : public DemoEngineTest {};

TEST_F(ClientCliOnDemo, RepliesNameTheirColumnsItemsAndUnits) {
  const std::string run = engine_.run_dir();
  struct Case {
    std::vector<std::string> args;
    std::string printed;
  } cases[] = {
      {{"enrollids", "demo"},
       "enrollid: demo01\tlanguage en_US\talphabet R\tdescription Demo enrollment\tscript *"
       "\tstatus 109 (complete: trained, or made ready by add-enrollid)\tpercent 100\trate 22 "
       "kHz\n"},
      {{"set-default", "demo", "task", "toy"}, "item: 2 (task) value: toy\n"},
      {{"query-default", "demo", "enrollid"}, "item: 1 (enrollid) value: demo01\n"},
      {{"user-size", "demo"}, " bytes\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--run", run};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliRun got = RunCli(args);
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(got.status, 0) << got.out;
    EXPECT_TRUE(Has(got.out, c.printed)) << got.out;
  }
  const CliRun help = RunCli({"--help"});
  for (const char* said :
       {"user (0), enrollid (1), task (2),\n  topics (3)", "(? for one not set, * for no script)",
        "its status (106 recording,\n  not trained yet; 107 training; 108 failed; 109 complete: "
        "trained, or made by\n  add-enrollid, ready for use",
        "110\n  unknown: the enrollment's file keeps no status", "sample rate in kHz",
        "user-size counts bytes", "SECONDS (10 when\n  not given) is how long nothing may come",
        "one user's recognizer runs at a time",
        "engine.log in its run directory; tqcli names the file"})
    EXPECT_TRUE(Has(help.out, said)) << said;
}

}  // namespace client_cli_test

namespace client_cli_test {

// An engine that stops (it says so with code 67 first) or is killed (the
// connection just goes) in the middle of a wait: tqcli names the code,
// ends at once rather than waiting the wait out, sends nothing more and
// ends with status 3.
TEST(ClientCliRequests, AnEngineGoneMidSessionEndsTheClientAtOnce) {
  struct Case {
    const char* what;
    bool says_it_stops;
    const char* said;
  } cases[] = {
      {"engine stops", true, "message: TQ_REPORT_ENGINE_ERROR rc: 67 (engine terminated)\n"},
      {"engine killed", false, "tqcli: the engine can no longer be reached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clienttest::FakeEngine engine;
    engine.Run([&](clienttest::Peer& peer) {
      if (!peer.Attach()) return;
      if (c.says_it_stops) peer.Notify(TQ_REPORT_ENGINE_ERROR, kTqRcEngineTerminated);
      peer.Close();
    });
    const auto start = std::chrono::steady_clock::now();
    const CliRun run =
        RunCli({"--address", engine.address(), "wait", "60", "TQ_RECOGNIZED_TEXT", ";", "users"});
    const auto took = std::chrono::steady_clock::now() - start;
    engine.Join();
    EXPECT_EQ(run.status, 3) << run.out;
    EXPECT_TRUE(Has(run.out, c.said)) << run.out;
    EXPECT_TRUE(Has(run.out, "the connection is gone")) << run.out;
    EXPECT_FALSE(Has(run.out, "TQ_QUERY_USERS")) << run.out;
    EXPECT_LT(took, std::chrono::seconds(20)) << "the 60 s wait was waited out";
  }
}

// wait's SECONDS is how long nothing may come: messages every 0.4 s keep
// a 2 s wait going for well over 2 s, until the one waited for.
TEST(ClientCliRequests, AWaitLastsWhileMessagesKeepComing) {
  clienttest::FakeEngine engine;
  engine.Run([&](clienttest::Peer& peer) {
    if (!peer.Attach()) return;
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      peer.Notify(TQ_ENGINE_STATE, 0);
    }
    peer.Notify(TQ_UTTERANCE_COMPLETED, 0);
    peer.FinishOnDetach();
  });
  const CliRun run = RunCli({"--address", engine.address(), "wait", "2", "TQ_UTTERANCE_COMPLETED"});
  engine.Join();
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(Has(run.out, "message: TQ_UTTERANCE_COMPLETED")) << run.out;
}

}  // namespace client_cli_test
