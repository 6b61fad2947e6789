// A starter for the engine: starts kelmond with a run directory and a
// configuration, learns its dynamic port from the autostart record, prints
// how to reach it and waits for it, passing Ctrl-C and SIGTERM on. A
// hang-up (its terminal closed) stops the engine too: the engine itself
// ignores hang-ups, so it gets SIGTERM, and is never left running with
// nothing attached. With --pid-file the engine's pid is kept in FILE while
// the starter waits for it, for a second start to name. An engine that ends
// before it reports its port is noticed at once and its status explained.
// Usage: kelmond_start [--pid-file FILE] <kelmond> <run directory> <configuration>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kRecordSize = 28;
constexpr int kStartWaitMs = 30000;
// How often the wait for the record looks whether the engine still runs.
constexpr int kWatchMs = 50;
constexpr int kUsageError = 2;
// The engine did not start: it could not be run, or ended before its port.
constexpr int kNotStarted = 1;
// The engine's own statuses of a start that went no further.
constexpr int kEngineStartupFailed = 255;
constexpr int kEngineUsageError = 2;
constexpr int kExecFailed = 127;

constexpr char kUsage[] =
    "usage: kelmond_start [--pid-file FILE] KELMOND RUN_DIRECTORY CONFIGURATION\n"
    "  Starts the engine program KELMOND on RUN_DIRECTORY with CONFIGURATION (the demo's\n"
    "  is build/demo-run/engine.cfg), prints the loopback port clients attach to and waits\n"
    "  for the engine, passing Ctrl-C and SIGTERM on; closing the terminal stops it too.\n"
    "  --pid-file FILE: the engine's pid is kept in FILE while it runs.\n"
    "  Exit status: the engine's own once it reported its port (255 after Ctrl-C), 1 when\n"
    "  it could not be run or ended before that, 2 for a wrong command line.\n"
    "  --help: this text.\n";

volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_forwarded = 0;

void Forward(int signal) {
  g_forwarded = 1;
  if (g_child > 0) kill(g_child, signal == SIGHUP ? SIGTERM : signal);
}

int UsageError(const std::string& why) {
  std::fprintf(stderr, "kelmond_start: %s\n%s", why.c_str(), kUsage);
  return kUsageError;
}

int Listener(int* port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(s);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return s;
}

enum class Wait { kPort, kEnded, kTimedOut };

// The engine's listening port from its autostart record (kPort), or the
// engine's end before it (kEnded, its raw status in *raw; it is reaped), or
// neither within the start wait.
Wait ReadRecord(int listener, pid_t child, int* port, int* raw) {
  for (int waited = 0;; waited += kWatchMs) {
    pollfd p{listener, POLLIN, 0};
    const int ready = poll(&p, 1, kWatchMs);
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) return Wait::kTimedOut;
    if (waitpid(child, raw, WNOHANG) == child) {
      g_child = 0;
      return Wait::kEnded;
    }
    if (waited >= kStartWaitMs) return Wait::kTimedOut;
  }
  int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn < 0) return Wait::kTimedOut;
  unsigned char record[kRecordSize];
  int got = 0;
  while (got < kRecordSize) {
    pollfd q{conn, POLLIN, 0};
    if (poll(&q, 1, kStartWaitMs) <= 0) break;
    ssize_t n = recv(conn, record + got, sizeof record - got, 0);
    if (n <= 0) break;
    got += static_cast<int>(n);
  }
  close(conn);
  if (got != kRecordSize) return Wait::kTimedOut;
  *port = static_cast<int>(uint32_t{record[0]} | uint32_t{record[1]} << 8 |
                           uint32_t{record[2]} << 16 | uint32_t{record[3]} << 24);
  return Wait::kPort;
}

int Status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// What an engine's end before its port says, for a person at the terminal.
std::string Meaning(int raw, const char* program) {
  if (WIFSIGNALED(raw))
    return "It was killed by signal " + std::to_string(WTERMSIG(raw)) + " (" +
           strsignal(WTERMSIG(raw)) + ").";
  switch (WEXITSTATUS(raw)) {
    case kEngineStartupFailed:
      return "The engine refused to start; its reason is printed above.";
    case kEngineUsageError:
      return "The engine refused its command line; its usage is printed above.";
    default:
      return "The engine ends with 255 when it cannot start (2 for its command line); status " +
             std::to_string(WEXITSTATUS(raw)) + " comes from another program: is " + program +
             " the engine (kelmond)?";
  }
}

// The child's exec failure, sent back through a close-on-exec pipe: 0 when
// the exec went through (the pipe closed empty), else its errno.
int ExecError(int pipe_read) {
  int error = 0;
  ssize_t n = 0;
  while ((n = read(pipe_read, &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(pipe_read);
  return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}

// The pid into path: a temporary file renamed into place, so that a reader
// never sees half of it.
bool WritePid(const std::string& path, pid_t pid) {
  const std::string temporary = path + ".new";
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  FILE* f = fdopen(fd, "w");
  if (f == nullptr) {
    close(fd);
    return false;
  }
  const bool written = std::fprintf(f, "%d\n", static_cast<int>(pid)) > 0;
  if (std::fclose(f) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pid_file;
  std::vector<char*> names;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--pid-file") {
      if (i + 1 >= argc) return UsageError("--pid-file needs the FILE to keep the pid in");
      pid_file = argv[++i];
    } else if (arg[0] == '-') {
      return UsageError("unknown option '" + arg +
                        "' (a name that begins with \"-\" is written ./" + arg + ")");
    } else {
      names.push_back(argv[i]);
    }
  }
  static constexpr const char* kNames[] = {
      "KELMOND (the engine program)", "RUN_DIRECTORY",
      "CONFIGURATION (the demo's is build/demo-run/engine.cfg)"};
  if (names.size() < 3) {
    std::string missing;
    for (std::size_t i = names.size(); i < 3; ++i)
      missing += std::string(missing.empty() ? "" : i == 2 ? " and " : ", ") + kNames[i];
    return UsageError("missing " + missing);
  }
  if (names.size() > 3)
    return UsageError(std::string("too many arguments from '") + names[3] + "' on");
  const char* program = names[0];
  const char* run_directory = names[1];
  const char* configuration = names[2];
  int starter_port = 0;
  int listener = Listener(&starter_port);
  if (listener < 0) {
    std::perror("kelmond_start: starter socket");
    return 1;
  }
  std::string autostart = "SPCH_AUTOSTART_PORT=" + std::to_string(starter_port);
  struct sigaction sa {};
  sa.sa_handler = Forward;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);

  int exec_pipe[2];
  if (pipe2(exec_pipe, O_CLOEXEC) != 0) {
    std::perror("kelmond_start: pipe");
    return kNotStarted;
  }
  char* args[] = {const_cast<char*>(program), const_cast<char*>(run_directory),
                  const_cast<char*>(configuration), autostart.data(), nullptr};
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);  // Ctrl-C reaches the engine once, through Forward
    close(exec_pipe[0]);
    execv(program, args);
    const int error = errno;
    (void)!write(exec_pipe[1], &error, sizeof error);
    _exit(kExecFailed);
  }
  close(exec_pipe[1]);
  if (child < 0) {
    std::perror("kelmond_start: fork");
    close(exec_pipe[0]);
    return kNotStarted;
  }
  g_child = child;
  if (const int error = ExecError(exec_pipe[0]); error != 0) {
    int raw = 0;
    while (waitpid(child, &raw, 0) < 0 && errno == EINTR) {
    }
    std::fprintf(stderr, "kelmond_start: cannot run the engine %s: %s\n", program,
                 std::strerror(error));
    return kNotStarted;
  }
  if (!pid_file.empty() && !WritePid(pid_file, child))
    std::fprintf(stderr, "kelmond_start: cannot write %s: %s\n", pid_file.c_str(),
                 std::strerror(errno));
  int port = -1;
  int raw = 0;
  const Wait wait = ReadRecord(listener, child, &port, &raw);
  close(listener);
  if (wait == Wait::kEnded) {
    if (!pid_file.empty()) std::remove(pid_file.c_str());
    const int status = Status(raw);
    if (g_forwarded) {
      std::printf("kelmond ended with status %d\n", status);
      return status;
    }
    std::fprintf(stderr,
                 "kelmond_start: the engine %s (pid %d) ended with status %d before it reported "
                 "its port.\n  %s\n",
                 program, static_cast<int>(child), status, Meaning(raw, program).c_str());
    return kNotStarted;
  }
  if (wait == Wait::kTimedOut) {
    std::fprintf(stderr,
                 "kelmond_start: the engine (pid %d) did not report its port within %d s; "
                 "waiting for it to end (Ctrl-C stops it; its trace is engine.log in %s)\n",
                 static_cast<int>(child), kStartWaitMs / 1000, run_directory);
  } else {
    std::printf("kelmond (pid %d) listens on 127.0.0.1:%d\n", static_cast<int>(child), port);
    std::printf("  run directory: %s\n  configuration: %s\n", run_directory, configuration);
    std::printf("  clients attach with TQ_CLIENT to port %d; stop it with Ctrl-C\n", port);
    std::fflush(stdout);
  }
  while (waitpid(child, &raw, 0) < 0 && errno == EINTR) {
  }
  g_child = 0;
  if (!pid_file.empty()) std::remove(pid_file.c_str());
  int status = Status(raw);
  std::printf("kelmond ended with status %d\n", status);
  return status;
}
