#pragma once

#include <cstdint>

// Users of the data store: listing, adding and removing users, the
// per-enrollment name/value information and the per-user defaults. Layouts
// (positions from the message start) and the engine's builders; every
// builder returns 0 once the message was handed to the socket, -11 for an
// invalid connection, -12 when it cannot be allocated. Texts are names,
// copied unchanged; a null text arrives as an empty one.

// TQ_QUERY_USERS_REPLY (56): three parallel text lists.
namespace tq_query_users_reply_msg {
inline constexpr uint32_t kCount = 40;  // i16
inline constexpr uint32_t kUserIds = 44;
inline constexpr uint32_t kUserNames = 48;
inline constexpr uint32_t kDescriptions = 52;
}  // namespace tq_query_users_reply_msg

// TQ_ADD_USER (127).
namespace tq_add_user_msg {
inline constexpr uint32_t kUserId = 40;
inline constexpr uint32_t kUserName = 44;
inline constexpr uint32_t kDescription = 48;
inline constexpr uint32_t kPassword = 52;
}  // namespace tq_add_user_msg

// TQ_REMOVE_USER (198).
namespace tq_remove_user_msg {
inline constexpr uint32_t kUserId = 40;
}  // namespace tq_remove_user_msg

// TQ_SET_USER_INFO (37) and TQ_QUERY_USER_INFO_REPLY (90) carry all four;
// TQ_QUERY_USER_INFO (38) the first three; TQ_SET_USER_INFO_REPLY (89) the
// first two.
namespace tq_user_info_msg {
inline constexpr uint32_t kUserId = 40;
inline constexpr uint32_t kEnrollId = 44;
inline constexpr uint32_t kItemName = 48;
inline constexpr uint32_t kItemValue = 52;
}  // namespace tq_user_info_msg

// TQ_SET_USER_DEFAULT (194) and the replies TQ_SET_USER_DEFAULT_REPLY (195)
// and TQ_QUERY_USER_DEFAULT_REPLY (197); the request adds a preset return
// code at 52.
namespace tq_user_default_msg {
inline constexpr uint32_t kUserId = 40;
inline constexpr uint32_t kItem = 44;  // i32 item code
inline constexpr uint32_t kItemValue = 48;
inline constexpr uint32_t kRc = 52;  // 194 only: i32 return code preset by the sender
}  // namespace tq_user_default_msg

// TQ_QUERY_USER_DEFAULT (196).
namespace tq_query_user_default_msg {
inline constexpr uint32_t kUserId = 40;
inline constexpr uint32_t kItem = 44;
inline constexpr uint32_t kRc = 48;  // i32 return code preset by the sender
}  // namespace tq_query_user_default_msg

// Item codes of the user-default messages.
inline constexpr int32_t kUserDefaultUserId = 0;
inline constexpr int32_t kUserDefaultEnrollId = 1;
inline constexpr int32_t kUserDefaultTask = 2;
inline constexpr int32_t kUserDefaultTopics = 3;

// Each array holds count texts (null only when count is 0). The data area
// reserves 12 * count + 9 bytes for the offset arrays and their alignment,
// plus the texts; an empty list is 125 bytes long.
int spch_query_users_reply(int connection, int16_t rc, int16_t count, const char* const* user_ids,
                           const char* const* user_names, const char* const* descriptions,
                           int16_t synch);
int spch_add_user_reply(int connection, int16_t rc, int16_t synch);
int spch_remove_user_reply(int connection, int16_t rc, int16_t synch);
int spch_set_user_info_reply(int connection, int16_t rc, const char* user_id, const char* enroll_id,
                             int16_t synch);
int spch_query_user_info_reply(int connection, int16_t rc, const char* user_id,
                               const char* enroll_id, const char* item_name, const char* item_value,
                               int16_t synch);
int spch_set_user_default_reply(int connection, int16_t rc, const char* user_id, int32_t item,
                                const char* item_value, int16_t synch);
int spch_query_user_default_reply(int connection, int16_t rc, const char* user_id, int32_t item,
                                  const char* item_value, int16_t synch);
