#pragma once

#include <cstdint>

#include "foundation/morvind.h"

// The dispatch loop. Each turn serves exactly one event (a socket or a
// wake-up) and returns; WSI::DispatchMessages then runs the per-turn hooks
// (audio pass, child check).
//
// One poll finds what is ready; the following turns serve it one item each,
// in this order: a caught signal, an ended child, the audio descriptor, the
// listening socket, connecting sockets, attached clients, the mailbox. Then
// the next poll. Clients take turns: the order starts after the client
// served last, so every ready client is served within one sweep. Every
// socket's message is assembled across turns without waiting.
//
// Replies never wait for a peer: what a client's socket does not take
// waits in its output queue and goes out when the socket is writable
// (only such sockets are watched for writing). A client is dropped when
// its queue passes the transport's bound, when its socket fails, or when
// its output makes no progress for the write time-out: its queue, or what
// the kernel holds for it (looked at every half write time-out, not per
// turn). Other deadlines: a
// connecting socket must send its attach request within the attach
// time-out, and a message that has begun must keep arriving within the
// transport's piece time-out. Of eight connecting sockets at most, the
// oldest makes room for a new one. A recording on a live device must get
// audio within 10 s of its start or of its last audio, whatever else the
// loop serves; else it is forced off and its client told (error 15).
class Mailman : public Morvind {
 public:
  // Hears of clients whose sending stopped while it exists.
  Mailman();
  ~Mailman() override;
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
// Reaps any other child that ended. Looks only after a child ended (see
// mailman_children.h). Always 0.
int Check_On_Children(int may_arm_idle);

// Stops recording and decoding while the microphone is on and tells the
// microphone-state group that it is off.
void Force_Mic_Off(int keep_enrollment_data);

// Sends what waits in the clients' output queues, for at most budget_ms in
// all; used when the engine is about to end. Never waits longer, however
// many clients have stopped reading.
void Flush_Client_Output(int budget_ms);

// Forgets the loop's per-socket state (connecting sockets are closed).
void Reset_Mailman_State();

// Monotonic milliseconds. Tests replace the clock; null restores it.
using MailmanClock = int64_t (*)();
void Set_Mailman_Clock(MailmanClock clock);
