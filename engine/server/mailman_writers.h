#pragma once

#include <cstdint>

// How far a socket's peer has read what the engine sent, for telling a
// client that stopped reading from one that reads slowly.
struct WriteProgress {
  // Data waits for the peer (unsent, or sent and not acknowledged).
  bool waiting = false;
  // For TCP: the bytes the peer has acknowledged so far; progress shows as
  // a change. Other sockets have no such count (known false) and count as
  // waiting while they are not writable.
  bool known = false;
  uint64_t acked = 0;
};

WriteProgress Socket_Write_Progress(int socket);
