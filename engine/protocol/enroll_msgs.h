#pragma once

#include <cstdint>

// Enrollments: listing, creating, copying, adding and removing a user's
// enrollments, opening and closing an enrollment session and discarding its
// data. Layouts (positions from the message start) and the engine's
// builders; every builder returns 0 once the message was handed to the
// socket, -11 for an invalid connection, -12 when it cannot be allocated.
// Texts are names copied unchanged, except the enrollment session id, which
// goes through the connection's code page.

// TQ_QUERY_ENROLLIDS (7).
namespace tq_query_enrollids_msg {
inline constexpr uint32_t kUserId = 40;
inline constexpr uint32_t kEnrollId = 44;  // empty: every enrollment
inline constexpr uint32_t kLanguage = 48;  // empty: any language
}  // namespace tq_query_enrollids_msg

// TQ_QUERY_ENROLLIDS_REPLY (57): five text lists, three i16 lists.
namespace tq_query_enrollids_reply_msg {
inline constexpr uint32_t kCount = 40;  // i16
inline constexpr uint32_t kEnrollIds = 44;
inline constexpr uint32_t kLanguages = 48;
inline constexpr uint32_t kAlphabets = 52;
inline constexpr uint32_t kDescriptions = 56;
inline constexpr uint32_t kScripts = 60;
inline constexpr uint32_t kStates = 64;
inline constexpr uint32_t kPercentages = 68;
inline constexpr uint32_t kSampleRates = 72;
}  // namespace tq_query_enrollids_reply_msg

// TQ_REQUEST_NEW_ENROLLID (128).
namespace tq_request_new_enrollid_msg {
inline constexpr uint32_t kUserId = 40;
inline constexpr uint32_t kUserName = 44;
}  // namespace tq_request_new_enrollid_msg

// TQ_REQUEST_NEW_ENROLLID_REPLY (136).
namespace tq_request_new_enrollid_reply_msg {
inline constexpr uint32_t kUserId = 40;
inline constexpr uint32_t kEnrollId = 44;
}  // namespace tq_request_new_enrollid_reply_msg

// TQ_COPY_ENROLLID (148).
namespace tq_copy_enrollid_msg {
inline constexpr uint32_t kFlags = 40;  // u32
inline constexpr uint32_t kUserId = 44;
inline constexpr uint32_t kOldEnrollId = 48;
inline constexpr uint32_t kNewEnrollId = 52;
}  // namespace tq_copy_enrollid_msg

// TQ_ADD_ENROLLID (176).
namespace tq_add_enrollid_msg {
inline constexpr uint32_t kUserId = 40;
inline constexpr uint32_t kEnrollId = 44;
inline constexpr uint32_t kDescription = 48;
inline constexpr uint32_t kLanguage = 52;
inline constexpr uint32_t kSampleRate = 56;  // i16
}  // namespace tq_add_enrollid_msg

// TQ_REMOVE_ENROLLID (200).
namespace tq_remove_enrollid_msg {
inline constexpr uint32_t kUserId = 40;
inline constexpr uint32_t kEnrollId = 44;
}  // namespace tq_remove_enrollid_msg

// TQ_INIT_ENROLLMENT (42).
namespace tq_init_enrollment_msg {
inline constexpr uint32_t kUserId = 40;
inline constexpr uint32_t kDefaultUserid = 44;
inline constexpr uint32_t kEnrollId = 48;
inline constexpr uint32_t kScriptName = 52;
inline constexpr uint32_t kDescription = 56;
inline constexpr uint32_t kDirectory = 60;
inline constexpr uint32_t kAudioSource = 64;
inline constexpr uint32_t kPassword = 68;
inline constexpr uint32_t kLanguage = 72;
inline constexpr uint32_t kConnectionId = 76;   // i32
inline constexpr uint32_t kWinSysEnable = 80;   // i32
inline constexpr uint32_t kNavigatorFlag = 84;  // i32
inline constexpr uint32_t kLogLevel = 88;       // u32 mask; 0 keeps the current one
}  // namespace tq_init_enrollment_msg

// TQ_INIT_ENROLLMENT_REPLY (94). The user id and script fields exist for
// the readers; the engine leaves them 0.
namespace tq_init_enrollment_reply_msg {
inline constexpr uint32_t kSessionId = 40;
inline constexpr uint32_t kLanguage = 44;
inline constexpr uint32_t kUserId = 48;
inline constexpr uint32_t kScript = 56;
inline constexpr uint32_t kDirectory = 60;
inline constexpr uint32_t kUtterances = 64;              // i32
inline constexpr uint32_t kExpectedRecordingSpace = 68;  // i32 bytes
inline constexpr uint32_t kExpectedTrainingSpace = 72;   // i32 bytes
inline constexpr uint32_t kFreeSpace = 76;               // i32 bytes
inline constexpr uint32_t kCodepage = 80;                // u32
}  // namespace tq_init_enrollment_reply_msg

// TQ_TERMINATE_ENROLLMENT_REPLY (95).
namespace tq_terminate_enrollment_reply_msg {
inline constexpr uint32_t kRequiredTrainingSpace = 40;  // i32 bytes
inline constexpr uint32_t kFreeSpace = 44;              // i32 bytes
}  // namespace tq_terminate_enrollment_reply_msg

// The five text arrays and three i16 arrays hold count entries (null only
// when count is 0). The data area reserves 26 * count + 21 bytes for the
// arrays and their alignment, plus the texts; an empty list is 137 bytes.
int spch_query_enrollids_reply(int connection, int16_t rc, int16_t count,
                               const char* const* enroll_ids, const char* const* languages,
                               const char* const* alphabets, const char* const* descriptions,
                               const char* const* scripts, const int16_t* states,
                               const int16_t* percentages, const int16_t* sample_rates,
                               int16_t synch);
int spch_request_new_enrollid_reply(int connection, int16_t rc, const char* user_id,
                                    const char* enroll_id, int16_t synch);
int spch_copy_enrollid_reply(int connection, int16_t rc, int16_t synch);
int spch_add_enrollid_reply(int connection, int16_t rc, int16_t synch);
int spch_remove_enrollid_reply(int connection, int16_t rc, int16_t synch);
// The session id goes through the connection's code page; the language and
// the directory are copied unchanged.
int spch_init_enrollment_reply(int connection, int16_t rc, const char* session_id,
                               const char* language, const char* directory, int32_t utterances,
                               int32_t expected_recording_space, int32_t expected_training_space,
                               int32_t free_space, uint32_t codepage, int16_t synch);
int spch_terminate_enrollment_reply(int connection, int16_t rc, int32_t required_training_space,
                                    int32_t free_space, int16_t synch);
int spch_discard_data_reply(int connection, int16_t rc, int16_t synch);
