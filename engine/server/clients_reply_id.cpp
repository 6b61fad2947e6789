/*
 * Resolves a request id to an attached client by parsing it and looking it up in the client table,
 * which is only read; a failure at any step returns the default target, with record and handle -1.
 */
#include "server/clients_reply_id.h"

#include "foundation/morvind.h"
#include "server/clients.h"
#include "server/request_id.h"

namespace {

ReplyTarget NamedTarget(const char* text, int focus) {
  ReplyTarget target;
  int session_dir = 0;
  int appid = 0;
  short synch = 0;
  // The text must parse even with focus set, although its fields then go unused.
  if (!ParseRequestId(text, &session_dir, &appid, &synch)) return target;
  const int owner = wsi_clients.header.focus_owner;
  // Without a focus owner the index is -1, which Client_Record turns into null.
  const int record = focus ? (owner != 0 ? Find_Client(owner) : -1) : Find_Client(appid);
  const WsiClientRecord* r = Client_Record(record);
  if (r == nullptr) return target;
  // An id from an earlier attach of the same application, or made for
  // another session, is not this client's.
  if (!focus && session_dir != -1 && session_dir != r->session_number) return target;
  target.record = record;
  target.handle = r->handle;
  target.reply_check = r->reply_check;
  target.session_kind = r->session_kind;
  return target;
}

}  // namespace

ReplyTarget ReplyTargetOf(const char* text, int focus) {
  Morvind::Sequence(Trace, 3, "CheckReplyId");
  return NamedTarget(text, focus);
}

int ReplyHandleOf(const char* text) { return NamedTarget(text, 0).handle; }
