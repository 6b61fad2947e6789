#pragma once

// Turning a request id ("<session dir>~<appid hex>~<synch>", request_id.h)
// back into its client when work it started answers later: during an
// internal message, an audio pass, or another client's request alike. The
// answer goes to the client found; nothing current (reply handle,
// application id, session) changes, so there is nothing to put back.

// The client an id names, as a value.
struct ReplyTarget {
  int record = -1;  // client table index; -1 when none may be answered
  int handle = -1;  // its connection handle
  int reply_check = 0;
  int session_kind = 0;
  bool found() const { return record >= 0; }
};

// The focus owner when focus is not 0; else the client of the id when the
// id's session number is that client's own (or -1). Not found for text
// that is no request id, an unattached client, an id from an earlier
// attach of the same application or made for another session.
ReplyTarget ReplyTargetOf(const char* text, int focus);
// The connection handle of ReplyTargetOf(text, 0), or -1.
int ReplyHandleOf(const char* text);
