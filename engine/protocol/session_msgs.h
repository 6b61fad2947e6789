#pragma once

#include <cstdint>

// Recognizer session, microphone, focus and event messages: layouts
// (positions from the message start) and the engine's builders. Every
// builder returns 0 once the message was handed to the socket, -11 for an
// invalid connection, -12 when it cannot be allocated. Messages the engine
// sends on its own carry synch 0.

// TQ_INIT_RECOGNIZER (9), client to engine. Texts unless noted.
namespace tq_init_recognizer_msg {
inline constexpr uint32_t kUserId = 40;
inline constexpr uint32_t kDefaultUserid = 44;
inline constexpr uint32_t kEnrollId = 48;
inline constexpr uint32_t kTask = 52;
inline constexpr uint32_t kAudioSource = 56;
inline constexpr uint32_t kPassword = 60;
inline constexpr uint32_t kLanguage = 64;
inline constexpr uint32_t kConnectionId = 68;   // i32
inline constexpr uint32_t kWinSysEnable = 72;   // i32
inline constexpr uint32_t kNavigatorFlag = 76;  // i32
inline constexpr uint32_t kOverrideLock = 80;   // i32
inline constexpr uint32_t kResultMode = 84;     // i32
inline constexpr uint32_t kLogLevel = 88;       // u32 mask
}  // namespace tq_init_recognizer_msg

// TQ_INIT_RECOGNIZER_REPLY (59).
namespace tq_init_recognizer_reply_msg {
inline constexpr uint32_t kSessionId = 40;  // text
inline constexpr uint32_t kLanguage = 44;   // name
inline constexpr uint32_t kUserId = 48;     // name
inline constexpr uint32_t kEnrollId = 52;   // name
inline constexpr uint32_t kTask = 56;       // name
inline constexpr uint32_t kOverrideLock = 60;
inline constexpr uint32_t kCodepage = 64;   // u32
inline constexpr uint32_t kTaskFlags = 68;  // u32
}  // namespace tq_init_recognizer_reply_msg

// TQ_TERMINATE_RECOGNIZER (41).
namespace tq_terminate_recognizer_msg {
inline constexpr uint32_t kOptions = 40;  // u32
}

// TQ_HALT_RECOGNIZER_REPLY (92).
namespace tq_halt_recognizer_reply_msg {
inline constexpr uint32_t kWords = 40;  // i32
}

// TQ_MIC_ON_REPLY (61).
namespace tq_mic_on_reply_msg {
inline constexpr uint32_t kUttno = 40;  // i32
}

// TQ_NEW_CONTEXT (18): one text offset per left word, excluded phrase and
// right word, in that order, in the array at kContext.
namespace tq_new_context_msg {
inline constexpr uint32_t kVocab = 40;
inline constexpr uint32_t kLeft = 44;     // i32
inline constexpr uint32_t kExclude = 48;  // i32
inline constexpr uint32_t kRight = 52;    // i32
inline constexpr uint32_t kContext = 56;
}  // namespace tq_new_context_msg

// TQ_EVENT_NOTIFY (19) and its reply (71).
namespace tq_event_notify_msg {
inline constexpr uint32_t kEventId = 40;  // i32
inline constexpr uint32_t kTime = 44;     // u32
inline constexpr uint32_t kFlags = 48;    // u32
}  // namespace tq_event_notify_msg

// TQ_EVENT_TIME (202) and its reply (203).
namespace tq_event_time_msg {
inline constexpr uint32_t kTime = 40;   // u32
inline constexpr uint32_t kFlags = 44;  // u32
}  // namespace tq_event_time_msg

// TQ_EVENT_SYNCH (112), engine to client.
namespace tq_event_synch_notice {
inline constexpr uint32_t kEventId = 40;  // i32
inline constexpr uint32_t kOptions = 44;  // u32
}  // namespace tq_event_synch_notice

// TQ_FOCUS_GRANTED (115).
namespace tq_focus_granted_msg {
inline constexpr uint32_t kMicState = 40;  // i32: 0 on, 1 off
}

// The session id is a text; language, user id, enrollment id and task are
// names. Absent strings go as empty texts.
int spch_init_recognizer_reply(int connection, int16_t rc, const char* session_id,
                               const char* language, const char* user_id, const char* enroll_id,
                               const char* task, int32_t override_lock, uint32_t codepage,
                               uint32_t task_flags, int16_t synch);
int spch_terminate_recognizer_reply(int connection, int16_t rc, int16_t synch);
int spch_halt_recognizer_reply(int connection, int16_t rc, int32_t words, int16_t synch);
int spch_mic_on_reply(int connection, int16_t rc, int32_t uttno, int16_t synch);
int spch_mic_off_reply(int connection, int16_t rc, int16_t synch);
int spch_request_mic_on_reply(int connection, int16_t rc, int16_t synch);
int spch_request_mic_off_reply(int connection, int16_t rc, int16_t synch);
int spch_recognize_next_word_reply(int connection, int16_t rc, int16_t synch);
int spch_new_context_reply(int connection, int16_t rc, int16_t synch);
int spch_request_focus_reply(int connection, int16_t rc, int16_t synch);
int spch_release_focus_reply(int connection, int16_t rc, int16_t synch);
int spch_event_notify_reply(int connection, int16_t rc, int32_t event_id, uint32_t time,
                            uint32_t flags, int16_t synch);
int spch_event_time_reply(int connection, int16_t rc, uint32_t time, uint32_t flags, int16_t synch);
// Engine-initiated (synch 0).
int spch_event_synch(int connection, int16_t rc, int32_t event_id, uint32_t options);
int spch_focus_granted(int connection, int16_t rc, int32_t mic_state);
int spch_focus_lost(int connection, int16_t rc);
// Asks the focus holder to switch the microphone; code goes in the rc field.
int spch_mic_on_request(int connection, int16_t code);
int spch_mic_off_request(int connection, int16_t code);
