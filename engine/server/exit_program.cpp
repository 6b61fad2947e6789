#include "server/exit_program.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "foundation/log_report.h"
#include "foundation/morvind.h"
#include "server/clients.h"
#include "server/server_config.h"
#include "server/server_records.h"

namespace {

constexpr int kFirstInheritedFd = 3;
constexpr rlim_t kFdScanLimit = 65536;
constexpr int kExecFailed = 127;
constexpr int kForkFailed = 1;

// Upper bound of the descriptors to close when close_range is missing;
// taken before fork, where only async-signal-safe calls may follow.
int FdLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY || r.rlim_cur > kFdScanLimit)
    return static_cast<int>(kFdScanLimit);
  return static_cast<int>(r.rlim_cur);
}

// In the grandchild: nothing of the engine's survives exec but 0, 1 and 2
// and the default signal mask.
[[noreturn]] void ExecProgram(const char* program, char* const argv[], int fd_limit) {
  if (close_range(kFirstInheritedFd, ~0u, 0) != 0)
    for (int fd = kFirstInheritedFd; fd < fd_limit; ++fd) close(fd);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execv(program, argv);
  _exit(kExecFailed);
}

}  // namespace

int Run_Exit_Program(const char* program, const char* first, const char* second) {
  Morvind::Sequence(Trace, 1, "WSI Run_Exit_Program");
  if (!program || !*program) return -1;
  // Everything the children use is made before fork.
  std::string p = program;
  std::string a = first ? first : "";
  std::string b = second ? second : "";
  char* argv[] = {p.data(), a.data(), b.data(), nullptr};
  int fd_limit = FdLimit();

  pid_t child = fork();
  if (child < 0) {
    KEL_TRACE(Logfile::WSI, 1, "    %-24s %s, errno %d\n", "Connect exit",
              "could not create a process", errno);
    return -1;
  }
  if (child == 0) {
    pid_t grandchild = fork();
    if (grandchild == 0) ExecProgram(p.c_str(), argv, fd_limit);
    _exit(grandchild < 0 ? kForkFailed : 0);
  }
  // The intermediate child only forks and ends, so this wait is short.
  int status = 0;
  pid_t r = -1;
  do {
    r = waitpid(child, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return 0;
}

int Connect_Exit() {
  Morvind::Sequence(Trace, 1, "WSI Connect_Exit");
  const std::string& program = Server_Config().connect_command;
  if (program.empty()) return -1;
  int sessions = wsi_clients.header.open_sessions;
  if (wsi_status.init_state == kInitEnrollment) ++sessions;
  char clients_text[16];
  char sessions_text[16];
  std::snprintf(clients_text, sizeof clients_text, "%d", wsi_clients.header.client_count);
  std::snprintf(sessions_text, sizeof sessions_text, "%d", sessions);
  KEL_TRACE(Logfile::WSI, 1, "    %-24s %s %s %s\n", "Connect exit", program.c_str(), clients_text,
            sessions_text);
  return Run_Exit_Program(program.c_str(), clients_text, sessions_text);
}
