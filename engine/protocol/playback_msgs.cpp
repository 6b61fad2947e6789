/*
 * Builds the engine's playback replies and status messages, each by starting a ReplyFrame, writing
 * any fields and sending it. The four replies write no fields and carry the synch passed in; the
 * three status messages use kSynchUnasked and share one layout of subject and status. When Start
 * fails, its code is returned at once and Send is not reached.
 */
#include "protocol/playback_msgs.h"

#include "protocol/msg_copy.h"
#include "protocol/msg_types.h"
#include "protocol/reply_frame.h"
#include "protocol/return_codes.h"

namespace {

int PlaybackHeaderOnly(int connection, int16_t rc, int32_t type, int16_t synch) {
  ReplyFrame f(connection);
  if (int r = f.Start(rc, type, 0, synch); r != TQ_RC_OK) return r;
  return f.Send();
}

// The tag and the utterance number are both i32 at the same position, so one builder serves both.
int NumberStatus(int connection, int16_t rc, int32_t type, int32_t subject, int16_t status) {
  ReplyFrame f(connection);
  if (int r = f.Start(rc, type, 0, kSynchUnasked); r != TQ_RC_OK) return r;
  f.PutI32(tq_play_status_msg::kSubject, subject);
  f.PutI16(tq_play_status_msg::kStatus, status);
  return f.Send();
}

}  // namespace

int spch_play_words_reply(int connection, int16_t rc, int16_t synch) {
  return PlaybackHeaderOnly(connection, rc, TQ_PLAY_WORDS_REPLY, synch);
}

int spch_play_utterance_reply(int connection, int16_t rc, int16_t synch) {
  return PlaybackHeaderOnly(connection, rc, TQ_PLAY_UTTERANCE_REPLY, synch);
}

int spch_play_message_reply(int connection, int16_t rc, int16_t synch) {
  return PlaybackHeaderOnly(connection, rc, TQ_PLAY_MESSAGE_REPLY, synch);
}

int spch_cancel_playback_reply(int connection, int16_t rc, int16_t synch) {
  return PlaybackHeaderOnly(connection, rc, TQ_CANCEL_PLAYBACK_REPLY, synch);
}

int spch_play_words_status(int connection, int16_t rc, int32_t tag, int16_t status) {
  return NumberStatus(connection, rc, TQ_PLAY_WORDS_STATUS, tag, status);
}

int spch_play_utterance_status(int connection, int16_t rc, int32_t uttno, int16_t status) {
  return NumberStatus(connection, rc, TQ_PLAY_UTTERANCE_STATUS, uttno, status);
}

int spch_play_message_status(int connection, int16_t rc, const char* name, int16_t status) {
  ReplyFrame f(connection);
  // Unlike a numeric subject, the name needs data space, so it is measured here from the same
  // pointer that String writes below.
  if (int r = f.Start(rc, TQ_PLAY_MESSAGE_STATUS, DataSizer().Text(name).size(), kSynchUnasked);
      r != TQ_RC_OK)
    return r;
  f.String(tq_play_status_msg::kSubject, name);
  f.PutI16(tq_play_status_msg::kStatus, status);
  return f.Send();
}
