#pragma once

#include "foundation/morvind.h"

// Catches the signals that would end the engine. Handlers only note the
// signal and wake the dispatch loop through a pipe; the loop then calls
// Dispatch, which reports the signal and runs the on-signal routine outside
// signal context. Faults (SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV) cannot
// wait: they write a preformatted report straight to the trace and stderr
// and end the process with the signal's default action.
//
// One object per process, constructed before main; handlers stay installed.
class Catcher : public Morvind {
 public:
  Catcher();
  ~Catcher() override;
  Catcher(const Catcher&) = delete;
  Catcher& operator=(const Catcher&) = delete;

  // The server's clean-up, run with the signal number before the log closes.
  static void Set_On_Signal(void (*routine)(int));
  // Tells attached clients the engine is going; run before the process dies
  // of SIGQUIT (exit() runs it through atexit for the other signals).
  static void Set_Exit_Routine(void (*routine)());

  // Readable while a caught signal waits for Dispatch; -1 before the first
  // Catcher exists.
  static int WakeFd();
  static bool Pending();
  // Reports and acts on every waiting signal. Returns after SIGPIPE; does
  // not return after a terminating signal (exit status 255, or the default
  // action for SIGQUIT).
  static void Dispatch();

  // "SIGTERM" etc.; "<Unknown>" for signals outside the table.
  static const char* SignalName(int signal);
};
