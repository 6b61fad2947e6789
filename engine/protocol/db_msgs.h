#pragma once

#include <cstdint>

// Database and administration sessions, the engine's session list and the
// directory request: layouts (positions from the message start) and the
// engine's builders. Every builder returns 0 once the message was handed to
// the socket, -11 for an invalid connection, -12 when it cannot be
// allocated. Texts of these messages are names, copied unchanged.

// TQ_INIT_DATABASE (44), client to engine.
namespace tq_init_database_msg {
inline constexpr uint32_t kUserId = 40;
inline constexpr uint32_t kDefaultUserid = 44;
inline constexpr uint32_t kConnectionId = 48;   // i32
inline constexpr uint32_t kWinSysEnable = 52;   // i32
inline constexpr uint32_t kNavigatorFlag = 56;  // i32
inline constexpr uint32_t kLogLevel = 60;       // u32 mask; 0 keeps the current one
}  // namespace tq_init_database_msg

// TQ_INIT_DATABASE_REPLY (96).
namespace tq_init_database_reply_msg {
inline constexpr uint32_t kUserId = 40;
}  // namespace tq_init_database_reply_msg

// The termination requests TQ_TERMINATE_DATABASE (45) and
// TQ_TERMINATE_ENROLLMENT (43).
namespace tq_terminate_msg {
inline constexpr uint32_t kOptions = 40;  // u32
}  // namespace tq_terminate_msg

// TQ_INIT_ADMIN (161), client to engine; never answered.
namespace tq_init_admin_msg {
inline constexpr uint32_t kUserId = 40;
inline constexpr uint32_t kPassword = 44;
inline constexpr uint32_t kConnectionId = 48;
inline constexpr uint32_t kWinSysEnable = 52;
inline constexpr uint32_t kNavigatorFlag = 56;
}  // namespace tq_init_admin_msg

// TQ_SET_DIRECTORY (144), client to engine.
namespace tq_set_directory_msg {
inline constexpr uint32_t kFileClass = 40;  // i16
inline constexpr uint32_t kDirectory = 44;
}  // namespace tq_set_directory_msg

// TQ_QUERY_SESSIONS_REPLY (101): seven parallel text lists.
namespace tq_query_sessions_reply_msg {
inline constexpr uint32_t kCount = 40;  // i16
inline constexpr uint32_t kApplications = 44;
inline constexpr uint32_t kApplicationTypes = 48;  // "recognize" or "enrollment"
inline constexpr uint32_t kUserIds = 52;
inline constexpr uint32_t kEnrollIds = 56;
inline constexpr uint32_t kTasks = 60;
inline constexpr uint32_t kLanguages = 64;
inline constexpr uint32_t kDirectories = 68;
}  // namespace tq_query_sessions_reply_msg

// A null user id arrives as an empty text.
int spch_init_database_reply(int connection, int16_t rc, const char* user_id, int16_t synch);
int spch_terminate_database_reply(int connection, int16_t rc, int16_t synch);
// Exists for completeness; the engine never answers TQ_INIT_ADMIN.
int spch_init_admin_reply(int connection, int16_t rc, int16_t synch);
int spch_terminate_admin_reply(int connection, int16_t rc, int16_t synch);
int spch_set_directory_reply(int connection, int16_t rc, int16_t synch);
int spch_detach_sessions_reply(int connection, int16_t rc, int16_t synch);
// Each array holds count texts (may be null only when count is 0). The
// data area reserves 28 * count + 21 bytes for the lists' offsets and
// alignment, plus the texts.
int spch_query_sessions_reply(int connection, int16_t rc, int16_t count,
                              const char* const* applications, const char* const* application_types,
                              const char* const* user_ids, const char* const* enroll_ids,
                              const char* const* tasks, const char* const* languages,
                              const char* const* directories, int16_t synch);
