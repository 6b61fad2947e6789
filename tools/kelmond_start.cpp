// A starter for the engine: starts kelmond with a run directory and a
// configuration, learns its dynamic port from the autostart record, prints
// how to reach it and waits for it, passing Ctrl-C and SIGTERM on. A
// hang-up (its terminal closed) stops the engine too: the engine itself
// ignores hang-ups, so it gets SIGTERM, and is never left running with
// nothing attached. With --pid-file the engine's pid is kept in FILE while
// the starter waits for it, for a second start to name.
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

namespace {

constexpr int kRecordSize = 28;
constexpr int kStartWaitMs = 30000;

volatile sig_atomic_t g_child = 0;

void Forward(int signal) {
  if (g_child > 0) kill(g_child, signal == SIGHUP ? SIGTERM : signal);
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

// The engine's listening port from its autostart record, or -1.
int ReadRecord(int listener) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, kStartWaitMs) <= 0) return -1;
  int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn < 0) return -1;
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
  if (got != kRecordSize) return -1;
  return static_cast<int>(uint32_t{record[0]} | uint32_t{record[1]} << 8 |
                          uint32_t{record[2]} << 16 | uint32_t{record[3]} << 24);
}

int Status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// The pid into path: a temporary file renamed into place, so that a reader
// never sees half of it.
bool WritePid(const std::string& path, pid_t pid) {
  const std::string temporary = path + ".new";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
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
  if (argc > 2 && std::strcmp(argv[1], "--pid-file") == 0) {
    pid_file = argv[2];
    argv[2] = argv[0];
    argc -= 2;
    argv += 2;
  }
  if (argc != 4 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: %s [--pid-file FILE] <kelmond> <run directory> <configuration>\n",
                 argv[0]);
    return 2;
  }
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

  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);  // Ctrl-C reaches the engine once, through Forward
    char* args[] = {argv[1], argv[2], argv[3], autostart.data(), nullptr};
    execv(argv[1], args);
    std::perror("kelmond_start: exec");
    _exit(127);
  }
  if (child < 0) {
    std::perror("kelmond_start: fork");
    return 1;
  }
  g_child = child;
  if (!pid_file.empty() && !WritePid(pid_file, child))
    std::fprintf(stderr, "kelmond_start: cannot write %s: %s\n", pid_file.c_str(),
                 std::strerror(errno));
  int port = ReadRecord(listener);
  close(listener);
  if (port < 0) {
    std::fprintf(stderr, "kelmond_start: the engine did not report its port\n");
  } else {
    std::printf("kelmond (pid %d) listens on 127.0.0.1:%d\n", static_cast<int>(child), port);
    std::printf("  run directory: %s\n  configuration: %s\n", argv[2], argv[3]);
    std::printf("  clients attach with TQ_CLIENT to port %d; stop it with Ctrl-C\n", port);
    std::fflush(stdout);
  }
  int raw = 0;
  while (waitpid(child, &raw, 0) < 0 && errno == EINTR) {
  }
  if (!pid_file.empty()) std::remove(pid_file.c_str());
  int status = Status(raw);
  std::printf("kelmond ended with status %d\n", status);
  return status;
}
