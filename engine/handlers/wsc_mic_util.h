#pragma once

#include <cstdint>
#include <initializer_list>

#include "handlers/handler_frame.h"
#include "handlers/handler_util.h"
#include "server/clients.h"
#include "server/connection.h"

// Small pieces the microphone and playback handlers share.
namespace mic_util {

inline constexpr std::initializer_list<int32_t> kMicClients = {kStateRecognition, kStateEnrollment};

// Enrollment type flag: its utterances keep their cepstra.
inline constexpr int kEnrollSavesCepstra = 8;

using handler_util::Rc;
using handler_util::RequestIdOf;

// The checks every playback shares: focus, client state, microphone off.
int PlaybackChecks(const RequestFrame& frame, WsiClientRecord** client);

}  // namespace mic_util
