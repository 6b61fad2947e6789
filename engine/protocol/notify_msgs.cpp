/*
 * Builds and sends the messages the engine issues on its own account, each marked kSynchUnasked.
 * Every sender follows one order: start a ReplyFrame with the type and the data-area size, fill in
 * the fields, then send. A failed start is returned at once, before any field is written. Strings
 * and arrays must fit the size given at the start.
 */
#include "protocol/notify_msgs.h"

#include "protocol/msg_copy.h"
#include "protocol/msg_types.h"
#include "protocol/reply_frame.h"
#include "protocol/return_codes.h"

namespace {

int ValueAndTime(int connection, int16_t rc, int32_t type, uint32_t value, uint32_t time) {
  ReplyFrame f(connection);
  if (int r = f.Start(rc, type, 0, kSynchUnasked); r != TQ_RC_OK) return r;
  f.PutU32(tq_mic_state_msg::kState, value);
  f.PutU32(tq_mic_state_msg::kTime, time);
  return f.Send();
}

// Limits a count to 0 through kMaxEchoSamples; a longer block is cut, not refused.
int32_t EchoCount(int32_t n) {
  if (n < 0) return 0;
  return n > kMaxEchoSamples ? kMaxEchoSamples : n;
}

}  // namespace

int spch_report_engine_error(int connection, int16_t code, int32_t mic_state, int32_t severity) {
  ReplyFrame f(connection);
  // The error code travels in the place where the other senders put their rc.
  if (int r = f.Start(code, TQ_REPORT_ENGINE_ERROR, 0, kSynchUnasked); r != TQ_RC_OK) return r;
  f.PutI32(tq_engine_error_msg::kMicState, mic_state);
  f.PutI32(tq_engine_error_msg::kSeverity, severity);
  return f.Send();
}

int spch_request_detach(int connection, int16_t rc) {
  ReplyFrame f(connection);
  if (int r = f.Start(rc, TQ_REQUEST_DETACH, 0, kSynchUnasked); r != TQ_RC_OK) return r;
  return f.Send();
}

int spch_notify_audio_level(int connection, int16_t rc, int16_t level, uint32_t time) {
  ReplyFrame f(connection);
  if (int r = f.Start(rc, TQ_AUDIO_LEVEL, 0, kSynchUnasked); r != TQ_RC_OK) return r;
  f.PutI16(tq_audio_level_msg::kVolume, level);
  f.PutU32(tq_audio_level_msg::kTime, time);
  return f.Send();
}

int spch_notify_mic_state(int connection, int16_t rc, uint32_t state, uint32_t time) {
  return ValueAndTime(connection, rc, TQ_MIC_STATE, state, time);
}

int spch_notify_focus_state(int connection, int16_t rc, uint32_t state, const char* application) {
  ReplyFrame f(connection);
  if (int r = f.Start(rc, TQ_FOCUS_STATE, DataSizer().Text(application).size(), kSynchUnasked);
      r != TQ_RC_OK)
    return r;
  // One argument carries two 16-bit fields: 0x00020001 sends state 1 and change 2.
  f.PutI16(tq_focus_state_msg::kState, static_cast<int16_t>(state & 0xFFFFu));
  f.PutI16(tq_focus_state_msg::kChange, static_cast<int16_t>(state >> 16));
  f.String(tq_focus_state_msg::kApplication, application);
  return f.Send();
}

int spch_notify_engine_state(int connection, int16_t rc, uint32_t state, uint32_t time) {
  // ValueAndTime writes at the mic state offsets, so sharing it is right only while both layouts
  // agree.
  static_assert(tq_engine_state_msg::kState == tq_mic_state_msg::kState &&
                tq_engine_state_msg::kTime == tq_mic_state_msg::kTime);
  return ValueAndTime(connection, rc, TQ_ENGINE_STATE, state, time);
}

int spch_audio_echo(int connection, int32_t samples, const int16_t* data) {
  // Limited once, up front, so the size, the count field and the copy all use the same number.
  int32_t n = EchoCount(samples);
  ReplyFrame f(connection);
  if (int r = f.Start(TQ_RC_OK, TQ_AUDIO_ECHO, DataSizer().Array(n, 2).size(), kSynchUnasked);
      r != TQ_RC_OK)
    return r;
  f.PutI32(tq_audio_echo_msg::kSamples, n);
  f.Shorts(tq_audio_echo_msg::kData, n, data);
  return f.Send();
}

int spch_phonetics(int connection, int32_t frames, const int16_t* first, const int16_t* second,
                   const int16_t* third, const int16_t* fourth) {
  namespace m = tq_phonetics_msg;
  // With n = 3 each array takes 6 bytes and they start at 0, 8, 16 and 24, ending at 30 within the
  // 32 reserved.
  int32_t n = EchoCount(frames);
  // Four arrays of 2n bytes, each on a 4-byte boundary: 8n + 8 always holds them.
  std::size_t size = 8 * static_cast<std::size_t>(n) + 8;
  ReplyFrame f(connection);
  if (int r = f.Start(TQ_RC_OK, TQ_PHONETICS, size, kSynchUnasked); r != TQ_RC_OK) return r;
  f.PutI32(m::kFrames, n);
  f.Shorts(m::kFirst, n, first);
  f.Shorts(m::kSecond, n, second);
  f.Shorts(m::kThird, n, third);
  f.Shorts(m::kFourth, n, fourth);
  return f.Send();
}
