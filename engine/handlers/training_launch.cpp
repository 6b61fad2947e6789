#include "handlers/training_launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

namespace {

constexpr int kNiceIncrement = 10;
constexpr int kChildFailed = 127;

// Only async-signal-safe calls from here to the exec: the engine may hold
// locks of other threads' libraries.
[[noreturn]] void ChildFails(int report, int error) {
  (void)!write(report, &error, sizeof error);
  _exit(kChildFailed);
}

[[noreturn]] void RunChild(char* const* argv, const char* output, int report) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGCHLD, &dfl, nullptr);
  sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  errno = 0;
  (void)!nice(kNiceIncrement);
  // Sockets and files of the engine must not outlive it in the program.
  if (report > 3) close_range(3, static_cast<unsigned>(report) - 1, 0);
  close_range(static_cast<unsigned>(report) + 1, UINT_MAX, 0);
  // raw open: in the forked child, where only async-signal-safe calls may run
  // (the door traces); a FIFO here would hold the trainer, not the engine.
  const int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) ChildFails(report, errno);
  if (dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0) ChildFails(report, errno);
  if (fd > STDERR_FILENO) close(fd);
  execv(argv[0], argv);
  ChildFails(report, errno);
}

}  // namespace

TrainingStart Start_Training_Program(const std::vector<std::string>& argv, const char* output,
                                     int wait_ms) {
  TrainingStart result;
  if (argv.empty() || output == nullptr) {
    result.error = EINVAL;
    return result;
  }
  // Everything the child needs exists before the fork.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    result.error = errno;
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    RunChild(args.data(), output, fds[1]);
  }
  close(fds[1]);
  if (pid < 0) {
    result.error = errno;
    close(fds[0]);
    return result;
  }

  // The pipe closes at the exec; an error number arrives instead when the
  // program could not be run.
  int error = 0;
  std::size_t got = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = read(fds[0], reinterpret_cast<char*>(&error) + got, sizeof error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (got == sizeof error) break;
  }
  close(fds[0]);
  if (got == sizeof error) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.error = error != 0 ? error : ENOEXEC;
    return result;
  }
  result.started = true;
  result.pid = pid;
  return result;
}
