#pragma once

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

// The command-line client run as a person runs it, for the end-to-end
// tests.
namespace tqcli_run {

constexpr int kCliMs = 30000;

struct CliRun {
  int status = -1;  // exit status, or -1 when it did not end in time
  std::string out;  // standard output and error
};

// Runs program with args (in directory cwd when given, with input on its
// standard input when given) and collects what it prints.
inline CliRun RunProgram(const char* program, const std::vector<std::string>& args,
                         const std::string& cwd = "", const std::string* input = nullptr) {
  CliRun run;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return run;
  int input_fds[2] = {-1, -1};
  if (input != nullptr && pipe(input_fds) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    dup2(pipe_fds[1], 2);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (input != nullptr) {
      dup2(input_fds[0], 0);
      close(input_fds[0]);
      close(input_fds[1]);
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  if (input != nullptr) {
    // Small inputs: the pipe holds them whole.
    close(input_fds[0]);
    if (write(input_fds[1], input->data(), input->size()) != static_cast<ssize_t>(input->size()))
      run.out = "<input not written>";
    close(input_fds[1]);
  }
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

inline bool Has(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

// The command-line client, run as RunProgram runs a program.
inline CliRun RunCli(const std::vector<std::string>& args, const std::string& cwd = "",
                     const std::string* input = nullptr) {
  return RunProgram(TQCLI_PATH, args, cwd, input);
}

}  // namespace tqcli_run
