#pragma once

#include <cstdint>

// Notifications the engine sends on its own (synch 0, the caller's code in
// the rc field): layouts (positions from the message start) and builders.
// Every builder returns 0 once the message was handed to the socket, -11
// for an invalid connection, -12 when it cannot be allocated.

// TQ_REPORT_ENGINE_ERROR (113); the error code is the rc field.
namespace tq_engine_error_msg {
inline constexpr uint32_t kMicState = 40;  // i32
inline constexpr uint32_t kSeverity = 44;  // i32
}  // namespace tq_engine_error_msg

// TQ_AUDIO_LEVEL (117).
namespace tq_audio_level_msg {
inline constexpr uint32_t kVolume = 40;  // i16
inline constexpr uint32_t kTime = 44;    // u32 ms
}  // namespace tq_audio_level_msg

// TQ_MIC_STATE (119).
namespace tq_mic_state_msg {
inline constexpr uint32_t kState = 40;  // u32: 0 on, 1 off
inline constexpr uint32_t kTime = 44;   // u32 ms
}  // namespace tq_mic_state_msg

// TQ_FOCUS_STATE (120).
namespace tq_focus_state_msg {
inline constexpr uint32_t kState = 40;        // u16
inline constexpr uint32_t kChange = 42;       // u16 reason of a loss
inline constexpr uint32_t kApplication = 44;  // text
inline constexpr uint16_t kGranted = 1;
inline constexpr uint16_t kLost = 3;
}  // namespace tq_focus_state_msg

// TQ_ENGINE_STATE (121).
namespace tq_engine_state_msg {
inline constexpr uint32_t kState = 40;  // u32
inline constexpr uint32_t kTime = 44;   // u32 ms, 0 for other than speech states
}  // namespace tq_engine_state_msg

// TQ_AUDIO_ECHO (204).
namespace tq_audio_echo_msg {
inline constexpr uint32_t kSamples = 40;  // i32
inline constexpr uint32_t kData = 44;     // offset of i16 samples
}  // namespace tq_audio_echo_msg

// TQ_PHONETICS (205): four arrays of `frames` i16 values.
namespace tq_phonetics_msg {
inline constexpr uint32_t kFrames = 40;  // i32
inline constexpr uint32_t kFirst = 44;
inline constexpr uint32_t kSecond = 48;
inline constexpr uint32_t kThird = 52;
inline constexpr uint32_t kFourth = 56;
}  // namespace tq_phonetics_msg

// The most samples or frames one message holds: each array's byte count
// must fit 16 signed bits.
inline constexpr int32_t kMaxEchoSamples = 16383;

int spch_report_engine_error(int connection, int16_t code, int32_t mic_state, int32_t severity);
int spch_request_detach(int connection, int16_t rc);
int spch_notify_audio_level(int connection, int16_t rc, int16_t level, uint32_t time);
int spch_notify_mic_state(int connection, int16_t rc, uint32_t state, uint32_t time);
// state: the focus state in the low 16 bits, the reason of a loss in the
// high 16 bits. The application name is a text.
int spch_notify_focus_state(int connection, int16_t rc, uint32_t state, const char* application);
int spch_notify_engine_state(int connection, int16_t rc, uint32_t state, uint32_t time);
// rc 0. A count above kMaxEchoSamples is cut to it, a negative one is 0;
// null samples go as zeros.
int spch_audio_echo(int connection, int32_t samples, const int16_t* data);
int spch_phonetics(int connection, int32_t frames, const int16_t* first, const int16_t* second,
                   const int16_t* third, const int16_t* fourth);
