#include "handlers/wsc_sess.h"

#include "protocol/return_codes.h"
#include "server/absent_handlers.h"

// Placeholder until the handlers are built.
int Query_Sessions(_SPCH_MSG* msg) { return Absent_Request(msg); }
int Detach_Sessions(_SPCH_MSG* msg) { return Absent_Request(msg); }
