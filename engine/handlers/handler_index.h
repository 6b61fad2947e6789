#pragma once

#include <cstdint>

class _SPCH_MSG;

// The one list of the request types the handlers serve and which function
// serves each.

enum class HandlerRoute : int32_t {
  kRequestTable,   // the request table calls handler
  kInitialisation, // reached through the server's initialisation or termination request
  kInternal,       // an internal message of the audio side
};

struct HandlerIndexEntry {
  int32_t type;
  const char* name;  // the handler's trace name
  int (*handler)(_SPCH_MSG* msg);
  HandlerRoute route;
};

// The index, in type order.
const HandlerIndexEntry* Handler_Index(int* count);

// After the server loaded its own table: puts every built handler of the
// index into the request table and installs the session-opening handlers
// and the handlers' side of the client table (recognizer termination, the
// reduced-CPU exit) and of the focus moves (Install_Settings_Side).
void Register_Handler_Index();
