/*
 * Builds the engine's session, microphone, focus and event messages, both replies to client
 * requests and notices the engine sends on its own. Each builder follows one path on a local
 * ReplyFrame: Start with rc, type, data size and synch, then the fixed fields, then Send. A failed
 * Start ends the builder with its code before any field is written. Replies pass on the caller's
 * synch, while notices use kSynchUnasked.
 */
#include "protocol/session_msgs.h"

#include "protocol/msg_copy.h"
#include "protocol/msg_types.h"
#include "protocol/reply_frame.h"
#include "protocol/return_codes.h"

namespace {

// Shared path for messages whose whole content is the type and the rc field. The data size is 0
// because no text or array follows, so a message that gains a field needs its own builder.
int HeaderOnly(int connection, int16_t rc, int32_t type, int16_t synch) {
  ReplyFrame f(connection);
  if (int r = f.Start(rc, type, 0, synch); r != TQ_RC_OK) return r;
  return f.Send();
}

}  // namespace

int spch_init_recognizer_reply(int connection, int16_t rc, const char* session_id,
                               const char* language, const char* user_id, const char* enroll_id,
                               const char* task, int32_t override_lock, uint32_t codepage,
                               uint32_t task_flags, int16_t synch) {
  namespace m = tq_init_recognizer_reply_msg;
  // All five strings are measured before Start, which needs the data size. A string added to the
  // reply must be added here too, or the reserved area will not account for it.
  std::size_t size =
      DataSizer().Text(session_id).Text(language).Text(user_id).Text(enroll_id).Text(task).size();
  ReplyFrame f(connection);
  if (int r = f.Start(rc, TQ_INIT_RECOGNIZER_REPLY, size, synch); r != TQ_RC_OK) return r;
  // The session id is written with String, as a text, while the four after it use Name, the form
  // for strings copied unchanged. Swapping the two calls would change how the client must read the
  // field.
  f.String(m::kSessionId, session_id);
  f.Name(m::kLanguage, language);
  f.Name(m::kUserId, user_id);
  f.Name(m::kEnrollId, enroll_id);
  f.Name(m::kTask, task);
  f.PutI32(m::kOverrideLock, override_lock);
  f.PutU32(m::kCodepage, codepage);
  f.PutU32(m::kTaskFlags, task_flags);
  return f.Send();
}

int spch_terminate_recognizer_reply(int connection, int16_t rc, int16_t synch) {
  return HeaderOnly(connection, rc, TQ_TERMINATE_RECOGNIZER_REPLY, synch);
}

int spch_halt_recognizer_reply(int connection, int16_t rc, int32_t words, int16_t synch) {
  ReplyFrame f(connection);
  // Fixed fields need no data area, so the size stays 0 even though a value is written below.
  if (int r = f.Start(rc, TQ_HALT_RECOGNIZER_REPLY, 0, synch); r != TQ_RC_OK) return r;
  f.PutI32(tq_halt_recognizer_reply_msg::kWords, words);
  return f.Send();
}

int spch_mic_on_reply(int connection, int16_t rc, int32_t uttno, int16_t synch) {
  ReplyFrame f(connection);
  if (int r = f.Start(rc, TQ_MIC_ON_REPLY, 0, synch); r != TQ_RC_OK) return r;
  f.PutI32(tq_mic_on_reply_msg::kUttno, uttno);
  return f.Send();
}

int spch_mic_off_reply(int connection, int16_t rc, int16_t synch) {
  return HeaderOnly(connection, rc, TQ_MIC_OFF_REPLY, synch);
}

int spch_request_mic_on_reply(int connection, int16_t rc, int16_t synch) {
  return HeaderOnly(connection, rc, TQ_REQUEST_MIC_ON_REPLY, synch);
}

int spch_request_mic_off_reply(int connection, int16_t rc, int16_t synch) {
  return HeaderOnly(connection, rc, TQ_REQUEST_MIC_OFF_REPLY, synch);
}

int spch_recognize_next_word_reply(int connection, int16_t rc, int16_t synch) {
  return HeaderOnly(connection, rc, TQ_RECOGNIZE_NEXT_WORD_REPLY, synch);
}

int spch_new_context_reply(int connection, int16_t rc, int16_t synch) {
  return HeaderOnly(connection, rc, TQ_NEW_CONTEXT_REPLY, synch);
}

int spch_request_focus_reply(int connection, int16_t rc, int16_t synch) {
  return HeaderOnly(connection, rc, TQ_REQUEST_FOCUS_REPLY, synch);
}

int spch_release_focus_reply(int connection, int16_t rc, int16_t synch) {
  return HeaderOnly(connection, rc, TQ_RELEASE_FOCUS_REPLY, synch);
}

// The reply uses the request's own layout, with event id at 40, time at 44 and flags at 48, so one
// set of offsets serves both directions.
int spch_event_notify_reply(int connection, int16_t rc, int32_t event_id, uint32_t time,
                            uint32_t flags, int16_t synch) {
  ReplyFrame f(connection);
  if (int r = f.Start(rc, TQ_EVENT_NOTIFY_REPLY, 0, synch); r != TQ_RC_OK) return r;
  f.PutI32(tq_event_notify_msg::kEventId, event_id);
  f.PutU32(tq_event_notify_msg::kTime, time);
  f.PutU32(tq_event_notify_msg::kFlags, flags);
  return f.Send();
}

// Carries no event id, so time sits at 40 here, not at 44 as in the event notify reply. The
// offsets of the two messages are not interchangeable.
int spch_event_time_reply(int connection, int16_t rc, uint32_t time, uint32_t flags,
                          int16_t synch) {
  ReplyFrame f(connection);
  if (int r = f.Start(rc, TQ_EVENT_TIME_REPLY, 0, synch); r != TQ_RC_OK) return r;
  f.PutU32(tq_event_time_msg::kTime, time);
  f.PutU32(tq_event_time_msg::kFlags, flags);
  return f.Send();
}

// Unlike the event replies, this takes no synch argument, because it answers no request.
int spch_event_synch(int connection, int16_t rc, int32_t event_id, uint32_t options) {
  ReplyFrame f(connection);
  if (int r = f.Start(rc, TQ_EVENT_SYNCH, 0, kSynchUnasked); r != TQ_RC_OK) return r;
  f.PutI32(tq_event_synch_notice::kEventId, event_id);
  f.PutU32(tq_event_synch_notice::kOptions, options);
  return f.Send();
}

// The microphone state travels with the grant, 0 for on and 1 for off, so a plain truth test on it
// would read backwards.
int spch_focus_granted(int connection, int16_t rc, int32_t mic_state) {
  ReplyFrame f(connection);
  if (int r = f.Start(rc, TQ_FOCUS_GRANTED, 0, kSynchUnasked); r != TQ_RC_OK) return r;
  f.PutI32(tq_focus_granted_msg::kMicState, mic_state);
  return f.Send();
}

int spch_focus_lost(int connection, int16_t rc) {
  return HeaderOnly(connection, rc, TQ_FOCUS_LOST, kSynchUnasked);
}

// Sends the request type itself, not TQ_REQUEST_MIC_ON_REPLY, which spch_request_mic_on_reply uses
// to answer a client. The rc field holds the caller's code here.
int spch_mic_on_request(int connection, int16_t code) {
  return HeaderOnly(connection, code, TQ_REQUEST_MIC_ON, kSynchUnasked);
}

int spch_mic_off_request(int connection, int16_t code) {
  return HeaderOnly(connection, code, TQ_REQUEST_MIC_OFF, kSynchUnasked);
}
