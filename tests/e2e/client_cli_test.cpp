#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine_test_base.h"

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

}  // namespace
