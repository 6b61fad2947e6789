#pragma once

#include <cstdint>

class _SPCH_MSG;

// The request table: one handler per message type 0..220. A handler takes
// the received message (valid until the loop reads the next one) and
// returns a result that the router ignores; it sends its own reply.

using RequestHandler = int (*)(_SPCH_MSG* msg);

inline constexpr int kRequestTableSize = 221;

extern RequestHandler WS_Request[kRequestTableSize];

// Empties the table, then fills the server's own entries (attach, detach,
// the session frame, focus, the notification items of TQ_SET and TQ_QUERY
// and the internal messages of the event bridge) and a production stub for
// every type that a later subsystem serves (absent_handlers.h): 96 entries
// in all.
void Load_Request_Handlers();
// Installs the handler of an internal message (a type of
// Absent_Internal_Types) for its subsystem; Load_Request_Handlers keeps it
// in place of the stand-in until it is uninstalled with null. 0, or -1 for
// any other type.
int Install_Internal_Handler(int32_t type, RequestHandler handler);
// Replaces one entry (the later subsystems register their handlers at
// start-up). 0, or -1 for a type outside 0..220.
int Register_Request_Handler(int32_t type, RequestHandler handler);
// The entry of a type; null when it has none or lies outside 0..220.
RequestHandler Find_Request_Handler(int32_t type);
// Number of filled entries.
int Count_Request_Handlers();
