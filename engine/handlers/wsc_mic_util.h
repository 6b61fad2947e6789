#pragma once

#include <cstdint>
#include <initializer_list>

#include "handlers/handler_frame.h"
#include "server/clients.h"
#include "server/connection.h"

// Small pieces the microphone and playback handlers share.
namespace mic_util {

inline constexpr std::initializer_list<int32_t> kMicClients = {kStateRecognition, kStateEnrollment};

// Enrollment type flag: its utterances keep their cepstra.
inline constexpr int kEnrollSavesCepstra = 8;

inline int16_t Rc(int rc) { return static_cast<int16_t>(rc); }

// The request id the audio side and the decoder know the client by.
inline const char* RequestIdOf(const WsiClientRecord* client) {
  return client && client->connection ? client->connection->getRequestId() : "";
}

// The checks every playback shares: focus, client state, microphone off.
int PlaybackChecks(const RequestFrame& frame, WsiClientRecord** client);

}  // namespace mic_util
