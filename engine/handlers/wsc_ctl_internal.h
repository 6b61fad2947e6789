#pragma once

#include <cstdint>

#include "server/clients.h"
#include "server/connection.h"

// Small helpers the recognition-control and correction handlers share.
namespace ctl {

inline int16_t Rc(int rc) { return static_cast<int16_t>(rc); }

// Reply counts are 16-bit; a longer list than that is cut.
inline int16_t Count16(int n) {
  if (n < 0) return 0;
  return static_cast<int16_t>(n > INT16_MAX ? INT16_MAX : n);
}

// The request id that travels with the client's decoder work.
inline const char* RequestIdOf(const WsiClientRecord* client) {
  return client && client->connection ? client->connection->getRequestId() : "";
}

}  // namespace ctl
