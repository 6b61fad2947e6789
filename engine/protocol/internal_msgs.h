#pragma once

#include <cstdint>

// Internal messages (types 213 to 220) that the audio side and the decoder
// post to the engine's own loop-back connection. Each has the plain header
// (rc 0, synch 1) and is written to the connection's connecting socket and
// freed. Every poster returns 0 once written, -3 when the write failed,
// -11 for an invalid connection, -12 when it cannot be allocated.

// Layouts (positions from the message start).
namespace tq_alert_msg {  // TQ_ALERT_MSG (213)
inline constexpr uint32_t kUttno = 40;
inline constexpr uint32_t kLabelsWritten = 44;
inline constexpr uint32_t kFlags = 48;
}  // namespace tq_alert_msg

// The request id text held in place at 40 by 215 and 217 to 219.
namespace tq_session_id {
inline constexpr uint32_t kPosition = 40;
inline constexpr uint32_t kSize = 64;
}  // namespace tq_session_id

namespace tq_event_synch_msg {  // TQ_EVENT_SYNCH_MSG (215)
inline constexpr uint32_t kRc = 104;
inline constexpr uint32_t kEventId = 108;
inline constexpr uint32_t kFlags = 112;
}  // namespace tq_event_synch_msg

namespace tq_play_reply_msg {             // 217, 218, 219
inline constexpr uint32_t kValue = 104;   // 217 message name offset, 218 uttno, 219 tag
inline constexpr uint32_t kStatus = 108;  // i32
}  // namespace tq_play_reply_msg

namespace tq_start_iteration_msg {  // TQ_START_ITERATION_MSG (220)
inline constexpr uint32_t kTime = 40;
}  // namespace tq_start_iteration_msg

// A request id longer than 63 characters is cut to fit its 64-byte area.
int spch_alert_msg(int connection, int32_t uttno, int32_t labels_written, uint32_t flags);
int spch_audio_condition_msg(int connection);
int spch_event_synch_msg(int connection, const char* request_id, int32_t rc, int32_t event_id,
                         uint32_t flags);
int spch_pace_playback_msg(int connection);
// The message name is a text (absent: an empty text).
int spch_play_message_reply_msg(int connection, const char* request_id, const char* message_name,
                                int32_t status);
int spch_play_utterance_reply_msg(int connection, const char* request_id, int32_t uttno,
                                  int32_t status);
int spch_play_words_reply_msg(int connection, const char* request_id, int32_t tag, int32_t status);
int spch_start_iteration_msg(int connection, int32_t time);
