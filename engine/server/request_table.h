#pragma once

#include <cstdint>

class _SPCH_MSG;

// The request table: one handler per message type 0..220. A handler takes
// the received message (valid until the loop reads the next one) and
// returns a result that the router ignores; it sends its own reply.

using RequestHandler = int (*)(_SPCH_MSG* msg);

inline constexpr int kRequestTableSize = 221;

extern RequestHandler WS_Request[kRequestTableSize];

// Empties the table, then fills the server's own entries: attach, detach,
// the session frame, focus, the internal messages of the event bridge and
// the internal messages installed by their subsystems. The request
// handlers register the rest at start-up; a type nobody serves stays empty
// (the loop logs it and sends no reply).
void Load_Request_Handlers();
// Installs the handler of an internal message of the audio side or the
// decoder (TQ_ALERT_MSG, TQ_PACE_PLAYBACK_MSG, TQ_START_ITERATION_MSG);
// Load_Request_Handlers keeps it until it is uninstalled with null. 0, or
// -1 for any other type.
int Install_Internal_Handler(int32_t type, RequestHandler handler);
// Replaces one entry (the later subsystems register their handlers at
// start-up). 0, or -1 for a type outside 0..220.
int Register_Request_Handler(int32_t type, RequestHandler handler);
// The entry of a type; null when it has none or lies outside 0..220.
RequestHandler Find_Request_Handler(int32_t type);
// Number of filled entries.
int Count_Request_Handlers();
