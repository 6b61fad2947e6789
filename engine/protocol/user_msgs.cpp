/*
 * Builds the engine's replies about users, their enrollment information and their defaults. Each
 * public function pairs a message type with positions from a layout namespace and hands both to a
 * shared frame helper, whose result it returns unchanged. Replies with single values go through
 * spch_fields_reply, and the user list goes through spch_lists_reply. The functions keep no state
 * between calls, so they may be called in any order.
 */
#include "protocol/user_msgs.h"

#include "protocol/msg_types.h"
#include "protocol/reply_frame.h"

namespace {

// Bytes the user list reserves for its three offset arrays and alignment.
std::size_t UserListReserve(int n) { return 12 * static_cast<std::size_t>(n) + 9; }

// Common body of the set and query default replies, which differ only in the type passed in. It
// fills the user, item and value positions; kRc in the same layout belongs to the request and is
// not written here.
int DefaultReply(int connection, int16_t rc, int32_t type, const char* user_id, int32_t item,
                 const char* item_value, int16_t synch) {
  namespace m = tq_user_default_msg;
  return spch_fields_reply(connection, rc, type, synch,
                           {ReplyField::Name(m::kUserId, user_id), ReplyField::I32(m::kItem, item),
                            ReplyField::Name(m::kItemValue, item_value)});
}

}  // namespace

int spch_query_users_reply(int connection, int16_t rc, int16_t count, const char* const* user_ids,
                           const char* const* user_names, const char* const* descriptions,
                           int16_t synch) {
  namespace m = tq_query_users_reply_msg;
  // A negative count is sent as an empty list. Without this, UserListReserve would convert it to a
  // huge unsigned size: -1 would wrap instead of giving a small reserve.
  int n = count > 0 ? count : 0;
  // The same n goes into the count field, the three lists and the reserve, so they cannot
  // disagree. Two users reserve 12 * 2 + 9 = 33 bytes: three 4-byte offsets per user, plus 9.
  return spch_lists_reply(
      connection, rc, TQ_QUERY_USERS_REPLY, synch, n,
      {ReplyField::I16(m::kCount, static_cast<int16_t>(n))},
      {ReplyList::Names(m::kUserIds, user_ids), ReplyList::Names(m::kUserNames, user_names),
       ReplyList::Names(m::kDescriptions, descriptions)},
      UserListReserve(n));
}

int spch_add_user_reply(int connection, int16_t rc, int16_t synch) {
  // No fields are listed, so the outcome travels in rc alone.
  return spch_fields_reply(connection, rc, TQ_ADD_USER_REPLY, synch, {});
}

int spch_remove_user_reply(int connection, int16_t rc, int16_t synch) {
  return spch_fields_reply(connection, rc, TQ_REMOVE_USER_REPLY, synch, {});
}

// Returns only the user and enrollment ids, although the shared layout also has positions for an
// item name and value.
int spch_set_user_info_reply(int connection, int16_t rc, const char* user_id, const char* enroll_id,
                             int16_t synch) {
  namespace m = tq_user_info_msg;
  return spch_fields_reply(
      connection, rc, TQ_SET_USER_INFO_REPLY, synch,
      {ReplyField::Name(m::kUserId, user_id), ReplyField::Name(m::kEnrollId, enroll_id)});
}

// Fills all four positions of the layout, unlike the set reply, which stops after the enrollment
// id.
int spch_query_user_info_reply(int connection, int16_t rc, const char* user_id,
                               const char* enroll_id, const char* item_name, const char* item_value,
                               int16_t synch) {
  namespace m = tq_user_info_msg;
  return spch_fields_reply(
      connection, rc, TQ_QUERY_USER_INFO_REPLY, synch,
      {ReplyField::Name(m::kUserId, user_id), ReplyField::Name(m::kEnrollId, enroll_id),
       ReplyField::Name(m::kItemName, item_name), ReplyField::Name(m::kItemValue, item_value)});
}

int spch_set_user_default_reply(int connection, int16_t rc, const char* user_id, int32_t item,
                                const char* item_value, int16_t synch) {
  return DefaultReply(connection, rc, TQ_SET_USER_DEFAULT_REPLY, user_id, item, item_value, synch);
}

int spch_query_user_default_reply(int connection, int16_t rc, const char* user_id, int32_t item,
                                  const char* item_value, int16_t synch) {
  return DefaultReply(connection, rc, TQ_QUERY_USER_DEFAULT_REPLY, user_id, item, item_value,
                      synch);
}
