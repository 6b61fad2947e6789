#include "handlers/wsc_adm.h"

#include "protocol/return_codes.h"
#include "server/absent_handlers.h"

// Placeholder until the handlers are built.
int Add_User(_SPCH_MSG* msg) { return Absent_Request(msg); }
int Remove_User(_SPCH_MSG* msg) { return Absent_Request(msg); }
int Add_EnrollId(_SPCH_MSG* msg) { return Absent_Request(msg); }
int Copy_EnrollId(_SPCH_MSG* msg) { return Absent_Request(msg); }
int Remove_EnrollId(_SPCH_MSG* msg) { return Absent_Request(msg); }
