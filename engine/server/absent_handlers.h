#pragma once

#include <cstdint>

class _SPCH_MSG;

// What the client table asks of the request handlers and of the session
// initialisation code. Until they exist a stand-in answers as handlers that
// never opened a session: there is nothing to end.
class HandlerSide {
 public:
  virtual ~HandlerSide() = default;
  // Ends the recognition of the client in that client-table slot.
  virtual void Terminate_Recognizer(int record) = 0;
  // Leaves reduced-CPU mode for the client.
  virtual void Exit_Reduced_CPU_Mode(int appid, int16_t item, int synch) = 0;
};

// The handlers in use: the installed ones, else the stand-in.
HandlerSide& Handler_Side();
// Installs side (null: back to the stand-in); returns the previous one.
HandlerSide* InstallHandlerSide(HandlerSide* side);

// Production stubs for the request types served by subsystems that are not
// built yet. Each answers a request with the paired reply type and return
// code 1000 (not yet implemented), so every client request gets an answer.

struct AbsentRequest {
  int32_t request;
  int32_t reply;
};

// The request types answered by Absent_Request, with their reply types, in
// type order.
const AbsentRequest* Absent_Requests(int* count);
// The paired reply type of a stubbed request type, or -1.
int32_t Absent_Reply_Type(int32_t request);
// Handler: replies with the paired type and TQ_RC_NOT_YET on the current
// reply handle, repeating the request's synch. Returns the builder's result.
int Absent_Request(_SPCH_MSG* msg);

// The internal message types (213 to 220) whose handlers belong to the audio
// side and the decoder; nobody posts them before those exist.
const int32_t* Absent_Internal_Types(int* count);
// Handler of an internal message without its subsystem: traced, no reply.
int Absent_Internal(_SPCH_MSG* msg);
