#include "server/request_table.h"

#include "foundation/morvind.h"
#include "protocol/msg_types.h"
#include "server/absent_handlers.h"
#include "server/attach.h"

RequestHandler WS_Request[kRequestTableSize] = {};

void Load_Request_Handlers() {
  Morvind::Sequence(Trace, 1, "WSI LoadHandlers");
  for (RequestHandler& h : WS_Request) h = nullptr;
  int count = 0;
  const AbsentRequest* absent = Absent_Requests(&count);
  for (int i = 0; i < count; ++i) WS_Request[absent[i].request] = Absent_Request;
  const int32_t* internal = Absent_Internal_Types(&count);
  for (int i = 0; i < count; ++i) WS_Request[internal[i]] = Absent_Internal;
  WS_Request[TQ_CLIENT] = Client_Attach;
  WS_Request[TQ_CLIENT_DETACH] = Client_Detach;
}

int Register_Request_Handler(int32_t type, RequestHandler handler) {
  if (type < 0 || type >= kRequestTableSize) return -1;
  WS_Request[type] = handler;
  return 0;
}

RequestHandler Find_Request_Handler(int32_t type) {
  if (type < 0 || type >= kRequestTableSize) return nullptr;
  return WS_Request[type];
}

int Count_Request_Handlers() {
  int n = 0;
  for (RequestHandler h : WS_Request)
    if (h) ++n;
  return n;
}
