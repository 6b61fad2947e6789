#pragma once

// Turning a request id ("<session dir>~<appid hex>~<synch>", request_id.h)
// back into its client when work it started answers later.

// Parses text and, while an internal message is handled, makes the client
// current (reply handle, application id, session directory number): the
// focus owner when focus is not 0, else the client of the id. 1 when the
// answer may be sent, 0 when not (no such client, or the id names another
// session directory than the current one, other than -1). With focus, 1 as
// soon as the focus owner was found. mode (optional) receives the client's
// reply check value. What was current before is saved for RestoreReplyId.
int CheckReplyId(const char* text, int focus, int* mode);
// Makes the client saved by the last CheckReplyId current again. 0.
int RestoreReplyId();
