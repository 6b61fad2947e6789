#pragma once

#include <cstdint>

#include "foundation/morvind.h"

// The dispatch loop. Each turn waits for one event, serves exactly one
// socket (or the signal wake-up), and returns; WSI::DispatchMessages then
// runs the per-turn hooks (audio pass, child check, stalled writers).
//
// Served in this order when several are ready: a caught signal, the audio
// descriptor, the listening socket, connecting sockets, attached clients in
// table order, the mailbox. Every socket's message is assembled across
// turns without waiting. Deadlines: a connecting socket must send its
// attach request within the attach time-out, a message that has begun must
// keep arriving within the transport's piece time-out, and a client that
// leaves its socket unwritable for the write time-out is dropped.
class Mailman : public Morvind {
 public:
  Mailman() = default;
  ~Mailman() override = default;
  Mailman(const Mailman&) = delete;
  Mailman& operator=(const Mailman&) = delete;

  void Log(int) override {}
  void Display(int) {}

  // One turn. -1 when the mailbox cannot be found or read (the loop must
  // end), else 0; *timed_out (when given) becomes 1 when the idle timer
  // expired.
  int Dispatch(int* timed_out);
};

// The idle timer: started only while autokill seconds are 0 or more and
// the training child does not run.
void Start_Idle_Timer();
void Stop_Idle_Timer();

// Notices a training child that ended: restores the services, unlocks the
// user and, with may_arm_idle and no session open, starts the idle timer.
// Reaps any other child that ended. Always 0.
int Check_On_Children(int may_arm_idle);

// Stops recording and decoding while the microphone is on and tells the
// microphone-state group that it is off.
void Force_Mic_Off(int keep_enrollment_data);

// Drops every client that has left data unread for the write time-out:
// for TCP, no byte of what waits was acknowledged in that time; for other
// sockets, the socket stayed unwritable. Run after each turn.
void Check_Client_Writers();

// Forgets the loop's per-socket state (connecting sockets are closed).
void Reset_Mailman_State();

// Monotonic milliseconds. Tests replace the clock; null restores it.
using MailmanClock = int64_t (*)();
void Set_Mailman_Clock(MailmanClock clock);
