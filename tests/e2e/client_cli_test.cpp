#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engine_test_base.h"
#include "protocol/client_fake_engine.h"
#include "protocol/db_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/topic_msgs.h"
#include "protocol/user_msgs.h"

namespace {

constexpr int kCliMs = 30000;

struct CliRun {
  int status = -1;  // exit status, or -1 when it did not end in time
  std::string out;  // standard output and error
};

// Runs the command-line client with args (in directory cwd when given) and
// collects what it prints.
CliRun RunCli(const std::vector<std::string>& args, const std::string& cwd = "") {
  CliRun run;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    dup2(pipe_fds[1], 2);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(TQCLI_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TQCLI_PATH, argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCliMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  // Its end may trail the end of its output: wait for it on a process
  // descriptor, within what is left of the time.
  int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (process >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{process, POLLIN, 0};
    poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    close(process);
  }
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == pid && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  } else {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  return run;
}

bool Has(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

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
  for (const RequestCase& c : cases) {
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
  EXPECT_TRUE(Has(run.out, "item: 2 value: dictation\n")) << run.out;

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

}  // namespace
