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

// Runs the command-line client with args and collects what it prints.
CliRun RunCli(const std::vector<std::string>& args) {
  CliRun run;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    dup2(pipe_fds[1], 2);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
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

TEST_F(ClientCli, QueriesAnEngineItemByNameOrNumber) {
  for (const char* item : {"TQ_SAVE_AUDIO", "save_audio", "1"}) {
    CliRun run = RunCli(On({"query", item}));
    EXPECT_TRUE(Has(run.out, "reply: TQ_QUERY_REPLY rc: ")) << item << ": " << run.out;
    EXPECT_TRUE(run.status == 0 || run.status == 1) << item << ": " << run.status;
  }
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
