#pragma once

class _SPCH_MSG;

// The API version the engine serves; an attach must name exactly this.
inline constexpr char kEngineApiVersion[] = "10.0";

// Handler of TQ_CLIENT. From a connecting socket (routing.h): checks the
// API version, run directory and services, takes a Connection, a table
// entry and a client record, and answers TQ_ROUTER 'Y' with the
// connection's handle; any refusal answers 'N' on the new socket and closes
// it (a full connection table closes it without an answer). From an
// attached client it is a second attach of the same application: 'N' on
// its own connection. Returns 0.
int Client_Attach(_SPCH_MSG* msg);

// Handler of TQ_CLIENT_DETACH: drops the sending client and gives its own
// Connection back to the pool. No reply. Returns 0.
int Client_Detach(_SPCH_MSG* msg);
