/*
 * Splits signal work between small handlers and a later pass in ordinary context. A deferred
 * signal sets its slot in g_pending and writes a byte to g_pipe; the loop that watches WakeFd then
 * calls Dispatch, which empties the pipe, clears the slots and lets Act report and act on the
 * signal. The slots hold the state, the pipe only wakes. Fault signals skip this path and are
 * reported inside OnFault.
 */
#include "foundation/catcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "foundation/log_report.h"

namespace {

void (*g_on_signal)(int) = nullptr;
void (*g_exit_routine)() = nullptr;
int g_pipe[2] = {-1, -1};
// Indexed by signal number and shared with the handlers, hence volatile sig_atomic_t. Repeats
// before Dispatch collapse into one.
volatile sig_atomic_t g_pending[NSIG] = {};

constexpr int kDeferred[] = {SIGINT, SIGQUIT, SIGTRAP, SIGPIPE, SIGTERM, SIGXCPU, SIGXFSZ};
constexpr int kFaults[] = {SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV};

void Restore(int sig) {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

// Async-signal-safe text assembly for the fault report.
struct SafeText {
  char buf[512];
  size_t n = 0;
  void Add(const char* s) {
    while (s && *s && n < sizeof buf - 1) buf[n++] = *s++;
  }
  void AddInt(int v) {
    char digits[12];
    int k = 0;
    // Negating as unsigned also covers INT_MIN. Digits come out lowest first: 15 is stored as '5',
    // '1' and copied from the end. The do-while gives 0 its digit.
    unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
    do {
      digits[k++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u && k < 11);
    if (v < 0) Add("-");
    while (k > 0 && n < sizeof buf - 1) buf[n++] = digits[--k];
  }
};

// A short write goes on with the rest; an error drops what is left.
void WriteAll(int fd, const char* p, size_t n) {
  while (fd >= 0 && n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void OnFault(int sig) {
  int saved = errno;
  // The raise below must meet the default action, else this handler would run again and again.
  Restore(sig);
  SafeText t;
  t.Add("KDZAE0031W: Warning: Caught signal '");
  t.Add(Catcher::SignalName(sig));
  t.Add("' (");
  t.AddInt(sig);
  t.Add("), program '");
  t.Add(Morvind::current_program);
  t.Add("', routine '");
  t.Add(Morvind::current_routine);
  t.Add("'.\n");
  FILE* trace = Logfile::stream();
  if (trace) WriteAll(fileno(trace), t.buf, t.n);
  WriteAll(STDERR_FILENO, t.buf, t.n);
  errno = saved;
  // Delivered with the default action once the handler returns.
  raise(sig);
}

void OnDeferred(int sig) {
  int saved = errno;
  // A second signal of the same kind ends the process even if the loop is stuck. SIGPIPE keeps its
  // handler because the engine lives on after it.
  if (sig != SIGPIPE) Restore(sig);
  // Flag before byte, so a woken loop finds it set. A full pipe loses only the byte, and the bytes
  // already in it still wake the loop.
  g_pending[sig] = 1;
  char b = static_cast<char>(sig);
  if (g_pipe[1] >= 0) (void)!write(g_pipe[1], &b, 1);
  errno = saved;
}

void Install(int sig, void (*fn)(int)) {
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, sig);
  sigaction(sig, &sa, nullptr);
}

void Report(int sig) {
  const char* name = Catcher::SignalName(sig);
  LogMessageNoRoutine(KDZAE0031W, "Caught signal '%s' (%d), program '%s', routine '%s'.", name, sig,
                      Morvind::current_program, Morvind::current_routine);
  if (LoggerP->Enabled(Logfile::ENG, 1)) {
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::ENG);
    LoggerP->Header("Catcher - Caught Signal");
    LoggerP->Log("    %-24s %d / %s\n", "Signal", sig, name);
    LoggerP->Log("    %-24s %s\n", "Program", Morvind::current_program);
    LoggerP->Log("    %-24s %s\n", "Routine", Morvind::current_routine);
    LoggerP->Log("\n");
    LoggerP->Unlock();
  }
  LoggerP->Flush();
}

void Act(int sig) {
  Report(sig);
  if (sig == SIGPIPE) return;
  if (g_on_signal) g_on_signal(sig);
  LoggerP->Close();
  if (sig == SIGQUIT) {
    if (g_exit_routine) g_exit_routine();
    Restore(sig);
    raise(sig);
    _exit(255);  // only if the default action did not end us
  }
  LogMessageNoRoutine(KDZAE0032E, "ASR Engine terminating on signal '%s' (%d).",
                      Catcher::SignalName(sig), sig);
  std::exit(255);
}

}  // namespace

Catcher::Catcher() {
  g_on_signal = nullptr;
  // A later object reuses the pipe. Non-blocking mode keeps a handler from waiting on a full pipe
  // and lets the drain in Dispatch end once it is empty.
  if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  signal(SIGHUP, SIG_IGN);
  for (int sig : kFaults) Install(sig, OnFault);
  for (int sig : kDeferred) Install(sig, OnDeferred);
}

Catcher::~Catcher() = default;

void Catcher::Set_On_Signal(void (*routine)(int)) { g_on_signal = routine; }
void Catcher::Set_Exit_Routine(void (*routine)()) { g_exit_routine = routine; }

int Catcher::WakeFd() { return g_pipe[0]; }

bool Catcher::Pending() {
  for (int sig : kDeferred)
    if (g_pending[sig]) return true;
  return false;
}

void Catcher::Dispatch() {
  char drain[64];
  // Drained before the flags are read: a signal arriving later leaves a fresh byte and wakes the
  // loop again.
  while (g_pipe[0] >= 0 && read(g_pipe[0], drain, sizeof drain) > 0) {
  }
  // The broken pipe first: it only reports, the others end the process.
  if (g_pending[SIGPIPE]) {
    g_pending[SIGPIPE] = 0;
    Act(SIGPIPE);
  }
  // The table sets the order: with SIGINT and SIGTERM both waiting, SIGINT ends the process first.
  for (int sig : kDeferred) {
    if (!g_pending[sig]) continue;
    g_pending[sig] = 0;
    Act(sig);
  }
}

const char* Catcher::SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGILL:
      return "SIGILL";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGSEGV:
      return "SIGSEGV";
    case SIGPIPE:
      return "SIGPIPE";
    case SIGTERM:
      return "SIGTERM";
    case SIGXCPU:
      return "SIGXCPU";
    case SIGXFSZ:
      return "SIGXFSZ";
    default:
      return "<Unknown>";
  }
}
