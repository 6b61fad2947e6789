/*
 * Checks how signals are caught, reported and acted on, by raising them in forked children so that
 * a fatal one cannot end the test process. RunChild sets up the reporting hooks in the child, runs
 * the test body there and returns the exit status with all the text written to a pipe. The tests
 * then look for messages in that text and compare their positions to prove order. For signals
 * other than the fault, raise only leaves work pending, and Catcher::Dispatch must be called to
 * carry it out.
 */
#include "foundation/catcher.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "logging/rmlog.h"

namespace {

// Write end of the report pipe. RunChild sets it after the fork, so it stays -1 in the parent.
int g_report_fd = -1;

// Uses write directly, with no buffer, so markers keep their order and none is lost when a signal
// kills the child.
void WriteText(const char* s) { (void)!write(g_report_fd, s, strlen(s)); }

void CaptureToPipe(char kind, int number, const char* text, void*) {
  std::string line = std::string(1, kind) + " " + std::to_string(number) + " " + text + "\n";
  WriteText(line.c_str());
}

void OnSignalMarker(int sig) {
  std::string line = "on-signal " + std::to_string(sig) + "\n";
  WriteText(line.c_str());
}

void ExitMarker() { WriteText("exit-routine\n"); }

struct ChildResult {
  int status = 0;
  std::string output;
};

// Runs body in a child whose log reports, on-signal and exit routines and
// stderr all go to a pipe the parent reads.
template <class Body>
ChildResult RunChild(Body body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    g_report_fd = fds[1];
    dup2(fds[1], STDERR_FILENO);
    RMgLogSetCapture(CaptureToPipe, nullptr);
    // Constructed after the fork, so its changes to signal handling stay in the child.
    Catcher catcher;
    Catcher::Set_On_Signal(OnSignalMarker);
    Catcher::Set_Exit_Routine(ExitMarker);
    body();
    // Reached only when body comes back, so the tests read the presence or absence of this marker
    // as "the process went on" or "it ended".
    WriteText("returned\n");
    // Skips the exit handlers and stream flushing that the child inherited from the test process.
    _exit(0);
  }
  // While the parent holds a write end open, read never reports end of file and the loop below
  // would hang.
  close(fds[1]);
  ChildResult r;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  // Waits only after draining the pipe: a child blocked on a full pipe would never exit.
  waitpid(pid, &r.status, 0);
  return r;
}

bool WakeFdReadable() {
  // A zero timeout makes this a test of the present state, not a wait.
  pollfd p{Catcher::WakeFd(), POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

TEST(Catcher, BrokenPipeIsReportedAndTheProcessGoesOn) {
  ChildResult r = RunChild([] {
    Morvind::CurrentProgram("kelmond");
    // The child inherits whatever routine earlier tests of the process left.
    Morvind::Sequence(Trace, 3, "Pipe Writer");
    raise(SIGPIPE);
    if (!WakeFdReadable() || !Catcher::Pending()) WriteText("not woken\n");
    Catcher::Dispatch();
    raise(SIGPIPE);
    Catcher::Dispatch();
  });
  ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
  EXPECT_EQ(r.output.find("not woken"), std::string::npos) << r.output;
  const std::string report =
      "W 31 KDZAE0031W:  Caught signal 'SIGPIPE' (13), program 'kelmond', routine 'Pipe Writer'.";
  size_t first = r.output.find(report);
  ASSERT_NE(first, std::string::npos) << r.output;
  // Starting one past the first match forces a second copy of the report, so the catcher must
  // still work after one Dispatch.
  EXPECT_NE(r.output.find(report, first + 1), std::string::npos) << "second SIGPIPE not caught";
  EXPECT_NE(r.output.find("Signal                   13 / SIGPIPE"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("on-signal"), std::string::npos);
  EXPECT_NE(r.output.find("returned"), std::string::npos);
}

TEST(Catcher, TerminateRunsOnSignalThenExits255) {
  ChildResult r = RunChild([] {
    Morvind::Sequence(Trace, 3, "Test Routine");
    raise(SIGTERM);
    Catcher::Dispatch();
  });
  ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
  EXPECT_EQ(WEXITSTATUS(r.status), 255);
  size_t caught = r.output.find("Caught signal 'SIGTERM' (15)");
  size_t on_signal = r.output.find("on-signal 15");
  size_t terminating =
      r.output.find("E 32 KDZAE0032E:  ASR Engine terminating on signal 'SIGTERM' (15).");
  ASSERT_NE(caught, std::string::npos) << r.output;
  ASSERT_NE(on_signal, std::string::npos) << r.output;
  ASSERT_NE(terminating, std::string::npos) << r.output;
  EXPECT_LT(caught, on_signal);
  EXPECT_LT(on_signal, terminating);
  EXPECT_NE(r.output.find("routine 'Test Routine'"), std::string::npos) << r.output;
  // Dispatch must not come back to the body for SIGTERM.
  EXPECT_EQ(r.output.find("returned"), std::string::npos);
}

TEST(Catcher, QuitTellsClientsAndDiesOfTheSignal) {
  ChildResult r = RunChild([] {
    raise(SIGQUIT);
    Catcher::Dispatch();
  });
  ASSERT_TRUE(WIFSIGNALED(r.status)) << r.output;
  EXPECT_EQ(WTERMSIG(r.status), SIGQUIT);
  EXPECT_NE(r.output.find("on-signal 3"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("exit-routine"), std::string::npos) << r.output;
}

TEST(Catcher, FaultIsReportedAndEndsTheProcessWithTheSignal) {
  // There is no Dispatch call here: a fault has to be reported and must end the process from
  // within raise itself.
  ChildResult r = RunChild([] { raise(SIGBUS); });
  ASSERT_TRUE(WIFSIGNALED(r.status)) << r.output;
  EXPECT_EQ(WTERMSIG(r.status), SIGBUS);
  EXPECT_NE(r.output.find("KDZAE0031W: Warning: Caught signal 'SIGBUS' (7), program '"),
            std::string::npos)
      << r.output;
}

TEST(Catcher, SignalNames) {
  struct Case {
    int sig;
    const char* name;
  } cases[] = {{2, "SIGINT"},     {3, "SIGQUIT"},   {7, "SIGBUS"},   {11, "SIGSEGV"},
               {13, "SIGPIPE"},   {15, "SIGTERM"},  {24, "SIGXCPU"}, {25, "SIGXFSZ"},
               {10, "<Unknown>"}, {99, "<Unknown>"}};
  for (const auto& c : cases) EXPECT_STREQ(Catcher::SignalName(c.sig), c.name) << c.sig;
}

}  // namespace
