#pragma once

#include <cstdint>

#include "server/clients.h"
#include "server/connection.h"

// Pieces the request handlers share across their families.
namespace handler_util {

// Reply builders take the result code as 16 bits.
inline int16_t Rc(int rc) { return static_cast<int16_t>(rc); }

// The request id the audio side and the decoder know the client by.
inline const char* RequestIdOf(const WsiClientRecord* client) {
  return client && client->connection ? client->connection->getRequestId() : "";
}

}  // namespace handler_util
