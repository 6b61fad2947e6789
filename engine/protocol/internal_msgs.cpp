/*
 * Posts the engine's small internal messages to a connection, one function per message type. Each
 * poster takes the same path: a ReplyFrame is set up for the connection, StartPlain gives it a
 * plain header and the requested data area, the fixed fields go in at their layout positions, and
 * Post sends it with kPutConnecting. StartPlain has to succeed before a field is written; its
 * error code is otherwise returned at once and nothing is posted.
 */
#include "protocol/internal_msgs.h"

#include <cstring>

#include "protocol/msg_copy.h"
#include "protocol/msg_types.h"
#include "protocol/reply_frame.h"
#include "protocol/return_codes.h"

namespace {

// Copies at most 63 bytes and writes no terminator itself: the NUL comes from the zero-filled
// block, so this must run on a fresh message. A null id leaves the area zero, which reads as an
// empty text.
void PutSessionId(ReplyFrame* f, const char* request_id) {
  if (request_id == nullptr) return;
  std::size_t n = ::strnlen(request_id, tq_session_id::kSize - 1);
  std::memcpy(f->msg()->bytes() + tq_session_id::kPosition, request_id, n);
}

int PostEmpty(int connection, int32_t type) {
  ReplyFrame f(connection);
  if (int r = f.StartPlain(type, 0, kSynchInternal); r != TQ_RC_OK) return r;
  return f.Post(kPutConnecting);
}

// Shared by the utterance and words replies, whose layouts differ only in the meaning of the value
// at 104.
int PostPlayReply(int connection, int32_t type, const char* request_id, int32_t value,
                  int32_t status) {
  ReplyFrame f(connection);
  if (int r = f.StartPlain(type, 0, kSynchInternal); r != TQ_RC_OK) return r;
  PutSessionId(&f, request_id);
  f.PutI32(tq_play_reply_msg::kValue, value);
  f.PutI32(tq_play_reply_msg::kStatus, status);
  return f.Post(kPutConnecting);
}

}  // namespace

int spch_alert_msg(int connection, int32_t uttno, int32_t labels_written, uint32_t flags) {
  ReplyFrame f(connection);
  if (int r = f.StartPlain(TQ_ALERT_MSG, 0, kSynchInternal); r != TQ_RC_OK) return r;
  f.PutI32(tq_alert_msg::kUttno, uttno);
  f.PutI32(tq_alert_msg::kLabelsWritten, labels_written);
  f.PutU32(tq_alert_msg::kFlags, flags);
  return f.Post(kPutConnecting);
}

int spch_audio_condition_msg(int connection) {
  return PostEmpty(connection, TQ_AUDIO_CONDITION_MSG);
}

int spch_event_synch_msg(int connection, const char* request_id, int32_t rc, int32_t event_id,
                         uint32_t flags) {
  ReplyFrame f(connection);
  // No data area is needed: the last field, the flags at 112, ends at 116, exactly where the
  // header ends.
  if (int r = f.StartPlain(TQ_EVENT_SYNCH_MSG, 0, kSynchInternal); r != TQ_RC_OK) return r;
  PutSessionId(&f, request_id);
  f.PutI32(tq_event_synch_msg::kRc, rc);
  f.PutI32(tq_event_synch_msg::kEventId, event_id);
  f.PutU32(tq_event_synch_msg::kFlags, flags);
  return f.Post(kPutConnecting);
}

int spch_pace_playback_msg(int connection) { return PostEmpty(connection, TQ_PACE_PLAYBACK_MSG); }

int spch_play_message_reply_msg(int connection, const char* request_id, const char* message_name,
                                int32_t status) {
  ReplyFrame f(connection);
  // The name is the only text in the data area, so its size is the whole request: "intro" needs 6
  // bytes with its NUL, a null name 1.
  std::size_t size = DataSizer().Text(message_name).size();
  if (int r = f.StartPlain(TQ_PLAY_MESSAGE_REPLY_MSG, size, kSynchInternal); r != TQ_RC_OK)
    return r;
  PutSessionId(&f, request_id);
  f.String(tq_play_reply_msg::kValue, message_name);
  f.PutI32(tq_play_reply_msg::kStatus, status);
  return f.Post(kPutConnecting);
}

int spch_play_utterance_reply_msg(int connection, const char* request_id, int32_t uttno,
                                  int32_t status) {
  return PostPlayReply(connection, TQ_PLAY_UTTERANCE_REPLY_MSG, request_id, uttno, status);
}

int spch_play_words_reply_msg(int connection, const char* request_id, int32_t tag, int32_t status) {
  return PostPlayReply(connection, TQ_PLAY_WORDS_REPLY_MSG, request_id, tag, status);
}

int spch_start_iteration_msg(int connection, int32_t time) {
  ReplyFrame f(connection);
  if (int r = f.StartPlain(TQ_START_ITERATION_MSG, 0, kSynchInternal); r != TQ_RC_OK) return r;
  f.PutI32(tq_start_iteration_msg::kTime, time);
  return f.Post(kPutConnecting);
}
