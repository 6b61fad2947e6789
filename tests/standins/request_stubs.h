#pragma once

#include <cstdint>

class _SPCH_MSG;

// A reply-1000 handler for the server's own tests: it answers a request
// type that the request handlers serve in the engine with the paired reply
// type and TQ_RC_NOT_YET, so a test can route such a request without them.

struct StubRequest {
  int32_t request;
  int32_t reply;
};

// The request types the request handlers serve, with their reply types, in
// type order.
const StubRequest* Stub_Requests(int* count);
// The paired reply type of such a type, or -1.
int32_t Stub_Reply_Type(int32_t request);
// Handler: replies with the paired type and TQ_RC_NOT_YET on the current
// reply handle, repeating the request's synch. Returns the builder's result.
int Stub_Request(_SPCH_MSG* msg);
// Registers Stub_Request for every such type.
void Register_Stub_Requests();
