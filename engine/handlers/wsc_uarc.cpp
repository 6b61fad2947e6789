#include "handlers/wsc_uarc.h"

#include "protocol/return_codes.h"
#include "server/absent_handlers.h"

// Placeholder until the handlers are built.
int Save_Speech_User(_SPCH_MSG* msg) { return Absent_Request(msg); }
int Restore_Speech_User(_SPCH_MSG* msg) { return Absent_Request(msg); }
int Query_Speech_User_Size(_SPCH_MSG* msg) { return Absent_Request(msg); }
