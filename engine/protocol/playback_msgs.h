#pragma once

#include <cstdint>

// Playback messages: layouts (positions from the message start) and the
// engine's builders. Every builder returns 0 once the message was handed to
// the socket, -11 for an invalid connection, -12 when it cannot be
// allocated. The status messages are engine-initiated (synch 0).

// TQ_PLAY_WORDS (14), client to engine.
namespace tq_play_words_msg {
inline constexpr uint32_t kTagCount = 40;  // i16
inline constexpr uint32_t kTags = 44;      // offset of i32 engine tags
inline constexpr uint32_t kOptions = 48;   // u32
}  // namespace tq_play_words_msg

// TQ_PLAY_UTTERANCE (15), client to engine; times in milliseconds.
namespace tq_play_utterance_msg {
inline constexpr uint32_t kUttno = 40;      // i32
inline constexpr uint32_t kBeginTime = 44;  // i32
inline constexpr uint32_t kEndTime = 48;    // i32
}  // namespace tq_play_utterance_msg

// TQ_PLAY_MESSAGE (16), client to engine.
namespace tq_play_message_msg {
inline constexpr uint32_t kName = 40;
inline constexpr uint32_t kLanguage = 44;
}  // namespace tq_play_message_msg

// TQ_PLAY_WORDS_STATUS (108): i32 tag; TQ_PLAY_UTTERANCE_STATUS (109): i32
// utterance number; TQ_PLAY_MESSAGE_STATUS (110): offset of the message
// name (a text).
namespace tq_play_status_msg {
inline constexpr uint32_t kSubject = 40;
inline constexpr uint32_t kStatus = 44;  // i16
}  // namespace tq_play_status_msg

int spch_play_words_reply(int connection, int16_t rc, int16_t synch);
int spch_play_utterance_reply(int connection, int16_t rc, int16_t synch);
int spch_play_message_reply(int connection, int16_t rc, int16_t synch);
int spch_cancel_playback_reply(int connection, int16_t rc, int16_t synch);
int spch_play_words_status(int connection, int16_t rc, int32_t tag, int16_t status);
int spch_play_utterance_status(int connection, int16_t rc, int32_t uttno, int16_t status);
// An absent name goes as an empty text.
int spch_play_message_status(int connection, int16_t rc, const char* name, int16_t status);
