#include "handlers/ws_defaults.h"

#include "protocol/return_codes.h"
#include "server/absent_handlers.h"

// Placeholder until the handlers are built.
int Set_User_Default(_SPCH_MSG* msg) { return Absent_Request(msg); }
int Query_User_Default(_SPCH_MSG* msg) { return Absent_Request(msg); }
