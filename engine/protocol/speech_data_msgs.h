#pragma once

#include <cstdint>

// Speech data of a recognition session (query, save, restore, discard) and
// speech user archives (save, restore, size). Layouts (positions from the
// message start) and the engine's builders; every builder returns 0 once
// the message was handed to the socket, -11 for an invalid connection, -12
// when it cannot be allocated. Texts are names copied unchanged. A tag names
// one utterance of the session's speech data.

// TQ_QUERY_SPEECH_DATA (169).
namespace tq_query_speech_data_msg {
inline constexpr uint32_t kFlags = 40;  // u32
inline constexpr uint32_t kCount = 44;  // i32
inline constexpr uint32_t kTags = 48;   // u32[]
}  // namespace tq_query_speech_data_msg

// TQ_QUERY_SPEECH_DATA_REPLY (170).
namespace tq_query_speech_data_reply_msg {
inline constexpr uint32_t kFlags = 40;  // u32
inline constexpr uint32_t kSize = 44;   // u32
inline constexpr uint32_t kCount = 48;  // i32
inline constexpr uint32_t kTags = 52;   // u32[]
}  // namespace tq_query_speech_data_reply_msg

// TQ_SAVE_SPEECH_DATA (171) and its reply (172); TQ_RESTORE_SPEECH_DATA
// (173) and its reply (174) carry the first three fields, the restore reply
// its tag offset at 52.
namespace tq_speech_data_msg {
inline constexpr uint32_t kArchive = 40;
inline constexpr uint32_t kVersion = 44;    // i32
inline constexpr uint32_t kFlags = 48;      // u32
inline constexpr uint32_t kCount = 52;      // 171, 172: i32 tags
inline constexpr uint32_t kTags = 56;       // 171, 172: u32[]
inline constexpr uint32_t kSize = 60;       // 172: u32 size of the saved data
inline constexpr uint32_t kTagOffset = 52;  // 174: u32
}  // namespace tq_speech_data_msg

// TQ_DISCARD_SPEECH_DATA (186).
namespace tq_discard_speech_data_msg {
inline constexpr uint32_t kFlags = 40;      // u32
inline constexpr uint32_t kCount = 44;      // i16 ranges
inline constexpr uint32_t kStartTags = 48;  // i32[]
inline constexpr uint32_t kEndTags = 52;    // i32[]
}  // namespace tq_discard_speech_data_msg

// TQ_DISCARD_SPEECH_DATA_REPLY (187).
namespace tq_discard_speech_data_reply_msg {
inline constexpr uint32_t kFlags = 40;   // u32
inline constexpr uint32_t kStatus = 44;  // i16; the engine sends 0
}  // namespace tq_discard_speech_data_reply_msg

// TQ_SAVE_SPEECH_USER (206), TQ_RESTORE_SPEECH_USER (208) and their
// replies (207, 209); only 207 carries the size.
namespace tq_speech_user_msg {
inline constexpr uint32_t kArchive = 40;
inline constexpr uint32_t kUserId = 44;
inline constexpr uint32_t kEnrollId = 48;
inline constexpr uint32_t kLanguage = 52;
inline constexpr uint32_t kScript = 56;
inline constexpr uint32_t kFlags = 60;  // u32; reserved in the requests
inline constexpr uint32_t kSize = 64;   // 207: u32 bytes written
}  // namespace tq_speech_user_msg

// TQ_QUERY_SPEECH_USER_SIZE (210) and its reply (211).
namespace tq_speech_user_size_msg {
inline constexpr uint32_t kUserId = 40;
inline constexpr uint32_t kEnrollId = 44;
inline constexpr uint32_t kLanguage = 48;
inline constexpr uint32_t kScript = 52;
inline constexpr uint32_t kFlags = 56;  // u32; reserved in the request
inline constexpr uint32_t kSize = 60;   // 211: u32 bytes
}  // namespace tq_speech_user_size_msg

// The tag array holds count entries (null only when count is 0); the data
// area is the array, 4 * count bytes.
int spch_query_speech_data_reply(int connection, int16_t rc, uint32_t flags, uint32_t size,
                                 int32_t count, const uint32_t* tags, int16_t synch);
// The archive path, then the tags on a 4-byte boundary; the data area
// reserves the path with its NUL, 3 bytes of alignment and 4 * count.
int spch_save_speech_data_reply(int connection, int16_t rc, const char* archive, int32_t version,
                                uint32_t flags, uint32_t size, int32_t count, const uint32_t* tags,
                                int16_t synch);
int spch_restore_speech_data_reply(int connection, int16_t rc, const char* archive, int32_t version,
                                   uint32_t flags, uint32_t tag_offset, int16_t synch);
int spch_discard_speech_data_reply(int connection, int16_t rc, uint32_t flags, int16_t status,
                                   int16_t synch);
int spch_save_speech_user_reply(int connection, int16_t rc, const char* archive,
                                const char* user_id, const char* enroll_id, const char* language,
                                const char* script, uint32_t flags, uint32_t size, int16_t synch);
int spch_restore_speech_user_reply(int connection, int16_t rc, const char* archive,
                                   const char* user_id, const char* enroll_id, const char* language,
                                   const char* script, uint32_t flags, int16_t synch);
int spch_query_speech_user_size_reply(int connection, int16_t rc, const char* user_id,
                                      const char* enroll_id, const char* language,
                                      const char* script, uint32_t flags, uint32_t size,
                                      int16_t synch);
