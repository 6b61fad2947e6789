/*
 * Serves set and query requests for one notification item. Both handlers read the message into an
 * ItemRequest through ReadItem, send items outside the known range to Stub_Request, then call the
 * notification registry and put its result code in the reply. They take the reply handle from the
 * shared wsi_current, so it must already be set for the message being handled.
 */
#include "foundation/morvind.h"
#include "protocol/connection_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "standins/notify_item_handlers.h"
#include "standins/request_stubs.h"
#include "server/notify_groups.h"
#include "server/request_fields.h"
#include "server/server_records.h"

namespace {

bool IsKnownNotifyItem(int item) { return item >= kNotifyAudioLevel && item <= kNotifyPhonetics; }

struct ItemRequest {
  int item = 0;
  int32_t value = 0;
  int appid = 0;
  int16_t synch = 0;
};

// 0, or the result of the first field that did not read.
int ReadItem(const _SPCH_MSG* msg, ItemRequest* q) {
  int synch = 0;
  // All three readers run before FirstReadFailure looks at their results, so a bad item or value
  // does not keep the synch from being read for the error reply.
  int rc = FirstReadFailure({TqGetItemValue(msg, &q->item, &q->value),
                             TqGetMsgAppid(msg, &q->appid), TqGetMsgSynch(msg, &synch)});
  q->synch = static_cast<int16_t>(synch);
  return rc;
}

}  // namespace

int Set_Notify_Item(_SPCH_MSG* msg) {
  Morvind::Sequence(Trace, 2, "WSI Set_Notify_Item");
  if (!msg) return TQ_RC_REPLY_NULL;
  ItemRequest q;
  // One handle serves twice: it is registered with the notification and it carries the reply.
  int handle = wsi_current.reply_handle;
  if (int rc = ReadItem(msg, &q); rc != 0) {
    TraceBadField("Set_Notify_Item: Warning!", TQ_SET, rc);
    return spch_set_reply(handle, TQ_RC_BAD_VALUE, 0, 0, q.synch);
  }
  // The range is checked on the full int, before the casts to int16_t below; item 65548 would
  // otherwise wrap to 12.
  if (!IsKnownNotifyItem(q.item)) return Stub_Request(msg);
  int rc = Register_Notification(q.appid, handle, static_cast<int16_t>(q.item), q.value);
  return spch_set_reply(handle, static_cast<int16_t>(rc), static_cast<int16_t>(q.item), q.value,
                        q.synch);
}

int Query_Notify_Item(_SPCH_MSG* msg) {
  Morvind::Sequence(Trace, 2, "WSI Query_Notify_Item");
  if (!msg) return TQ_RC_REPLY_NULL;
  ItemRequest q;
  if (int rc = ReadItem(msg, &q); rc != 0) {
    TraceBadField("Query_Notify_Item: Warning!", TQ_QUERY, rc);
    return spch_query_reply(wsi_current.reply_handle, TQ_RC_BAD_VALUE, 0, 0, q.synch);
  }
  if (!IsKnownNotifyItem(q.item)) return Stub_Request(msg);
  // Goes out as the reply's value, and is 0 if the query does not fill it.
  int member = 0;
  int rc = Query_Notification(q.appid, static_cast<int16_t>(q.item), &member);
  return spch_query_reply(wsi_current.reply_handle, static_cast<int16_t>(rc),
                          static_cast<int16_t>(q.item), member, q.synch);
}
