/*
 * Builds the replies for listing and managing enrollments and for opening, closing and discarding
 * an enrollment session. The listing sends parallel arrays through spch_lists_reply with its own
 * size reserve, and the others describe their fields, if they have any, to spch_fields_reply.
 * Neither path touches a frame here, so the choice of field kind and position constant is what
 * fixes each layout.
 */
#include "protocol/enroll_msgs.h"

#include "protocol/msg_types.h"
#include "protocol/reply_frame.h"

namespace {

// Bytes the enrollment list reserves for its eight arrays and alignment.
std::size_t EnrollListReserve(int n) { return 26 * static_cast<std::size_t>(n) + 21; }

}  // namespace

// Entry i of all eight arrays belongs to one enrollment. The five text arrays share a type, as do
// the three i16 arrays, so arguments swapped within a group still compile.
int spch_query_enrollids_reply(int connection, int16_t rc, int16_t count,
                               const char* const* enroll_ids, const char* const* languages,
                               const char* const* alphabets, const char* const* descriptions,
                               const char* const* scripts, const int16_t* states,
                               const int16_t* percentages, const int16_t* sample_rates,
                               int16_t synch) {
  namespace m = tq_query_enrollids_reply_msg;
  // The clamped value feeds the count field, the list length and the reserve alike, so the three
  // cannot disagree; a count of -1 gives an empty list.
  int n = count > 0 ? count : 0;
  // Five 4-byte offsets and three 2-byte values make 26 bytes per enrollment: 2 enrollments
  // reserve 2 * 26 + 21 = 73 bytes. A new list must be reflected in EnrollListReserve, by 4 or 2
  // bytes per entry according to its kind.
  return spch_lists_reply(
      connection, rc, TQ_QUERY_ENROLLIDS_REPLY, synch, n,
      {ReplyField::I16(m::kCount, static_cast<int16_t>(n))},
      {ReplyList::Names(m::kEnrollIds, enroll_ids), ReplyList::Names(m::kLanguages, languages),
       ReplyList::Names(m::kAlphabets, alphabets), ReplyList::Names(m::kDescriptions, descriptions),
       ReplyList::Names(m::kScripts, scripts), ReplyList::I16s(m::kStates, states),
       ReplyList::I16s(m::kPercentages, percentages),
       ReplyList::I16s(m::kSampleRates, sample_rates)},
      EnrollListReserve(n));
}

// Returns the user id along with the enrollment id, both as names, so neither is converted.
int spch_request_new_enrollid_reply(int connection, int16_t rc, const char* user_id,
                                    const char* enroll_id, int16_t synch) {
  namespace m = tq_request_new_enrollid_reply_msg;
  return spch_fields_reply(
      connection, rc, TQ_REQUEST_NEW_ENROLLID_REPLY, synch,
      {ReplyField::Name(m::kUserId, user_id), ReplyField::Name(m::kEnrollId, enroll_id)});
}

int spch_copy_enrollid_reply(int connection, int16_t rc, int16_t synch) {
  return spch_fields_reply(connection, rc, TQ_COPY_ENROLLID_REPLY, synch, {});
}

int spch_add_enrollid_reply(int connection, int16_t rc, int16_t synch) {
  return spch_fields_reply(connection, rc, TQ_ADD_ENROLLID_REPLY, synch, {});
}

int spch_remove_enrollid_reply(int connection, int16_t rc, int16_t synch) {
  return spch_fields_reply(connection, rc, TQ_REMOVE_ENROLLID_REPLY, synch, {});
}

// The three space figures and the utterance count are adjacent int32_t parameters, so their order
// at the call site needs care.
int spch_init_enrollment_reply(int connection, int16_t rc, const char* session_id,
                               const char* language, const char* directory, int32_t utterances,
                               int32_t expected_recording_space, int32_t expected_training_space,
                               int32_t free_space, uint32_t codepage, int16_t synch) {
  namespace m = tq_init_enrollment_reply_msg;
  // Only the session id is a Text field; making it a Name would skip the code page conversion, and
  // making the language or directory a Text would add one. The numbers sit in fixed fields.
  return spch_fields_reply(
      connection, rc, TQ_INIT_ENROLLMENT_REPLY, synch,
      {ReplyField::Text(m::kSessionId, session_id), ReplyField::Name(m::kLanguage, language),
       ReplyField::Name(m::kDirectory, directory), ReplyField::I32(m::kUtterances, utterances),
       ReplyField::I32(m::kExpectedRecordingSpace, expected_recording_space),
       ReplyField::I32(m::kExpectedTrainingSpace, expected_training_space),
       ReplyField::I32(m::kFreeSpace, free_space), ReplyField::U32(m::kCodepage, codepage)});
}

// Both figures are signed 32-bit byte counts, so neither can express more than 2147483647 bytes.
int spch_terminate_enrollment_reply(int connection, int16_t rc, int32_t required_training_space,
                                    int32_t free_space, int16_t synch) {
  namespace m = tq_terminate_enrollment_reply_msg;
  return spch_fields_reply(connection, rc, TQ_TERMINATE_ENROLLMENT_REPLY, synch,
                           {ReplyField::I32(m::kRequiredTrainingSpace, required_training_space),
                            ReplyField::I32(m::kFreeSpace, free_space)});
}

// No fields are sent, so the client learns the outcome from rc alone, as with the copy, add and
// remove replies.
int spch_discard_data_reply(int connection, int16_t rc, int16_t synch) {
  return spch_fields_reply(connection, rc, TQ_DISCARD_DATA_REPLY, synch, {});
}
