#pragma once

// Turning a request id ("<session dir>~<appid hex>~<synch>", request_id.h)
// back into its client when work it started answers later: during an
// internal message, an audio pass, or another client's request alike.

// Parses text and makes its client current (reply handle, application id,
// and the session directory number of the client's own session when that
// session is current): the focus owner when focus is not 0, else the
// client of the id. 1 when the answer may be sent, 0 when not (no such
// client, or the id names another session number than the client's own,
// other than -1). With focus, 1 as soon as the focus owner was found. mode
// (optional) receives the client's reply check value. What was current
// before is saved for RestoreReplyId, which every caller runs once it has
// answered, so the request being handled keeps its own client.
int CheckReplyId(const char* text, int focus, int* mode);
// Makes the client saved by the last CheckReplyId current again. 0.
int RestoreReplyId();
// The connection handle of the attached client a request id names when
// the id's session number is that client's own (or -1); else -1. Changes
// nothing current.
int ReplyHandleOf(const char* text);
