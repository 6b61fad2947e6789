#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/temp_dir.h"
#include "tqcli_run.h"

namespace tqcli_run {

// tqcli run in the background with its output in a file; killed when it
// is still running at the end.
class BackgroundCli {
 public:
  BackgroundCli(const std::vector<std::string>& args, const std::string& output) : output_(output) {
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(126);
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
      std::vector<char*> argv{const_cast<char*>(TQCLI_PATH)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(TQCLI_PATH, argv.data());
      _exit(127);
    }
  }
  ~BackgroundCli() { Kill(); }
  BackgroundCli(const BackgroundCli&) = delete;
  BackgroundCli& operator=(const BackgroundCli&) = delete;

  // True once its output holds text (within wait_ms).
  bool Said(const std::string& text, int wait_ms) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (std::chrono::steady_clock::now() < until) {
      if (tqcli_run::Has(fixtures::ReadFile(output_), text)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // kill -9, as a person ends a client that hangs.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // True once it ended by itself (within wait_ms).
  bool Ended(int wait_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
      if (pid_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pid_ <= 0;
  }
  std::string output() const { return fixtures::ReadFile(output_); }

 private:
  std::string output_;
  pid_t pid_ = -1;
};

}  // namespace tqcli_run
