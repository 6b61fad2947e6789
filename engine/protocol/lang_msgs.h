#pragma once

#include <cstdint>

// Languages and tasks: listing the installed languages and tasks and
// loading a language for a user's enrollment and task. Layouts (positions
// from the message start) and the engine's builders; every builder returns
// 0 once the message was handed to the socket, -11 for an invalid
// connection, -12 when it cannot be allocated. Texts are names copied
// unchanged; a null text arrives as an empty one.

// TQ_QUERY_LANGUAGES_REPLY (55).
namespace tq_query_languages_reply_msg {
inline constexpr uint32_t kCount = 40;  // i16
inline constexpr uint32_t kLanguages = 44;
inline constexpr uint32_t kDescriptions = 48;
}  // namespace tq_query_languages_reply_msg

// TQ_LOAD_LANGUAGE (155) and its reply (156); the request carries the
// client's language at 52, the reply the loaded language's code page.
namespace tq_load_language_msg {
inline constexpr uint32_t kUserId = 40;
inline constexpr uint32_t kEnrollId = 44;
inline constexpr uint32_t kTask = 48;
inline constexpr uint32_t kLanguage = 52;  // 155: text
inline constexpr uint32_t kCodepage = 52;  // 156: u32
}  // namespace tq_load_language_msg

// TQ_QUERY_TASKS (8).
namespace tq_query_tasks_msg {
inline constexpr uint32_t kLanguage = 40;
}  // namespace tq_query_tasks_msg

// TQ_QUERY_TASKS_REPLY (58).
namespace tq_query_tasks_reply_msg {
inline constexpr uint32_t kCount = 40;        // i16
inline constexpr uint32_t kFlags = 44;        // u32[]
inline constexpr uint32_t kSampleRates = 48;  // i16[]
inline constexpr uint32_t kTaskIds = 52;
inline constexpr uint32_t kLanguages = 56;
inline constexpr uint32_t kAlphabets = 60;
inline constexpr uint32_t kDescriptions = 64;
}  // namespace tq_query_tasks_reply_msg

// The two arrays hold count texts (null only when count is 0). The data
// area reserves 8 * count + 6 bytes besides the texts; an empty list is 122
// bytes.
int spch_query_languages_reply(int connection, int16_t rc, int16_t count,
                               const char* const* languages, const char* const* descriptions,
                               int16_t synch);
int spch_load_language_reply(int connection, int16_t rc, const char* user_id, const char* enroll_id,
                             const char* task, uint32_t codepage, int16_t synch);
// The data area reserves 40 * count + 14 bytes besides the texts, more
// than the arrays take; an empty list is 130 bytes.
int spch_query_tasks_reply(int connection, int16_t rc, int16_t count, const uint32_t* flags,
                           const int16_t* sample_rates, const char* const* task_ids,
                           const char* const* languages, const char* const* alphabets,
                           const char* const* descriptions, int16_t synch);
