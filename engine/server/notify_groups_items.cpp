/*
 * Answers a client's requests to set or query its membership in a notification group. Both
 * handlers read the item first, pass numbers outside 12 to 18 to Absent_Request, and otherwise
 * send the result with the request's synch to the current reply handle.
 */
#include "foundation/morvind.h"
#include "protocol/connection_msgs.h"
#include "protocol/field_readers.h"
#include "server/absent_handlers.h"
#include "server/notify_groups.h"
#include "server/server_records.h"

namespace {

// Takes the full int because the check must come before the narrowing to int16_t: 65548 would
// otherwise turn into 12 and pass.
bool IsNotifyItem(int item) { return item >= kNotifyAudioLevel && item <= kNotifyPhonetics; }

}  // namespace

int Set_Notify_Item(_SPCH_MSG* msg) {
  Morvind::Sequence(Trace, 2, "WSI Set_Notify_Item");
  int item = 0;
  int32_t value = 0;
  TqGetItemValue(msg, &item, &value);
  if (!IsNotifyItem(item)) return Absent_Request(msg);
  int appid = 0;
  int synch = 0;
  TqGetMsgAppid(msg, &appid);
  TqGetMsgSynch(msg, &synch);
  // The handle that gets the reply is also the one registered, so later notifications go to the
  // connection that asked.
  int handle = wsi_current.reply_handle;
  int rc = Register_Notification(appid, handle, static_cast<int16_t>(item), value);
  return spch_set_reply(handle, static_cast<int16_t>(rc), static_cast<int16_t>(item), value,
                        static_cast<int16_t>(synch));
}

int Query_Notify_Item(_SPCH_MSG* msg) {
  Morvind::Sequence(Trace, 2, "WSI Query_Notify_Item");
  int item = 0;
  int32_t unused = 0;
  TqGetItemValue(msg, &item, &unused);
  if (!IsNotifyItem(item)) return Absent_Request(msg);
  int appid = 0;
  int synch = 0;
  TqGetMsgAppid(msg, &appid);
  TqGetMsgSynch(msg, &synch);
  int member = 0;
  int rc = Query_Notification(appid, static_cast<int16_t>(item), &member);
  return spch_query_reply(wsi_current.reply_handle, static_cast<int16_t>(rc),
                          static_cast<int16_t>(item), member, static_cast<int16_t>(synch));
}
