#pragma once

#include <cstdint>

// What the client table asks of the request handlers and of the session
// initialisation code; the handlers install it at start-up.
class HandlerSide {
 public:
  virtual ~HandlerSide() = default;
  // Ends the recognition of the client in that client-table slot.
  virtual void Terminate_Recognizer(int record) = 0;
  // A client that is not the last of its session left (or ended its
  // enrollment): the sessions it opened or used that no other live client
  // takes part in end.
  virtual void End_Client_Sessions(int record) = 0;
  // Every pooled session that no live client takes part in and that
  // nothing records, decodes or plays in ends: what it held goes and the
  // pool forgets it. Run between requests, when no request holds one.
  virtual void End_Unused_Sessions() = 0;
  // Leaves reduced-CPU mode for the client.
  virtual void Exit_Reduced_CPU_Mode(int appid, int16_t item, int synch) = 0;
};

// The installed handlers (a seam: start-up must fill it).
HandlerSide& Handler_Side();
// Installs side (null empties the seam); returns the previous one.
HandlerSide* InstallHandlerSide(HandlerSide* side);
