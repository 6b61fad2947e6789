#pragma once

class _SPCH_MSG;

// Handlers of TQ_SET and TQ_QUERY for the notification items 12 to 18
// alone, for the server's own tests (the request handlers serve both
// requests in the engine): register, deregister or query the sending
// client and reply with the result code on the current reply handle. Other
// items get the reply-1000 stub (request_stubs.h). A request whose item or
// value does not read gets rc 111 (TQ_RC_BAD_VALUE) with item and value 0.
// Return the builder's result.
int Set_Notify_Item(_SPCH_MSG* msg);
int Query_Notify_Item(_SPCH_MSG* msg);
