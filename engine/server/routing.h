#pragma once

class _SPCH_MSG;

// Who sent the message being routed. The loop knows which socket it read,
// so that (not the header) names the client.
struct MessageSender {
  enum class Kind {
    kMailbox,     // the engine's own loop-back connection
    kConnecting,  // an accepted socket that has not attached yet
    kClient,      // an attached client
  };
  Kind kind = Kind::kMailbox;
  int socket = -1;  // the socket read
  int record = -1;  // client-table index (kClient only)
};

// Routes one received message to its request-table handler: internal
// messages (213 to 220, from the mailbox only) with the internal-dispatch
// flag set; client requests with the client's session current, its reply
// handle, session number and application id recorded and the request id
// of its Connection set. Before any of that, an attached client's message
// gets the client's own application id and connection handle written into
// its header (a disagreeing header is traced), so handlers and readers
// only ever see the sender; a header handle of 0 still means "no session
// switch". A message from a client socket whose record is gone is dropped.
// Refuses with rc 1 while a save or restore runs for the client, drops
// everything but the detach after a failed initialisation, and logs
// KDZAE0302W (no reply) for a type without a handler. Returns 0.
int Dispatch_Workstation_Messages(_SPCH_MSG* received, const MessageSender& sender);

// The sender of the message being routed; outside routing, a mailbox
// sender.
const MessageSender& Current_Sender();
