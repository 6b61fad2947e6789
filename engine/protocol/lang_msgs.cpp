/*
 * Builds the replies for listing languages, loading a language and listing tasks. Each builder
 * only describes its message, as fields and lists tied to layout positions, and hands that to
 * spch_fields_reply or spch_lists_reply, whose result it returns unchanged. The two list builders
 * also pass a byte reserve computed from the same count as the lists.
 */
#include "protocol/lang_msgs.h"

#include "protocol/msg_types.h"
#include "protocol/reply_frame.h"

namespace {

// Bytes the lists reserve for their arrays and alignment.
std::size_t LanguageListReserve(int n) { return 8 * static_cast<std::size_t>(n) + 6; }
// Six arrays take 22 bytes per task: five of 4 bytes and the sample rates at 2. For 3 tasks that
// is 66 bytes plus 2 of padding, within the 134 reserved here.
std::size_t TaskListReserve(int n) { return 40 * static_cast<std::size_t>(n) + 14; }

}  // namespace

int spch_query_languages_reply(int connection, int16_t rc, int16_t count,
                               const char* const* languages, const char* const* descriptions,
                               int16_t synch) {
  namespace m = tq_query_languages_reply_msg;
  // A negative count becomes an empty list. The clamped n feeds the count field, the lists and the
  // reserve, so the three agree.
  int n = count > 0 ? count : 0;
  return spch_lists_reply(connection, rc, TQ_QUERY_LANGUAGES_REPLY, synch, n,
                          {ReplyField::I16(m::kCount, static_cast<int16_t>(n))},
                          {ReplyList::Names(m::kLanguages, languages),
                           ReplyList::Names(m::kDescriptions, descriptions)},
                          LanguageListReserve(n));
}

int spch_load_language_reply(int connection, int16_t rc, const char* user_id, const char* enroll_id,
                             const char* task, uint32_t codepage, int16_t synch) {
  namespace m = tq_load_language_msg;
  // The code page goes at 52, the position where the request holds its language text.
  return spch_fields_reply(
      connection, rc, TQ_LOAD_LANGUAGE_REPLY, synch,
      {ReplyField::Name(m::kUserId, user_id), ReplyField::Name(m::kEnrollId, enroll_id),
       ReplyField::Name(m::kTask, task), ReplyField::U32(m::kCodepage, codepage)});
}

int spch_query_tasks_reply(int connection, int16_t rc, int16_t count, const uint32_t* flags,
                           const int16_t* sample_rates, const char* const* task_ids,
                           const char* const* languages, const char* const* alphabets,
                           const char* const* descriptions, int16_t synch) {
  namespace m = tq_query_tasks_reply_msg;
  // Clamped as in the languages reply; with n at 0 the reserve is 14 bytes, which gives the
  // 130-byte empty message.
  int n = count > 0 ? count : 0;
  return spch_lists_reply(
      connection, rc, TQ_QUERY_TASKS_REPLY, synch, n,
      {ReplyField::I16(m::kCount, static_cast<int16_t>(n))},
      {ReplyList::U32s(m::kFlags, flags), ReplyList::I16s(m::kSampleRates, sample_rates),
       ReplyList::Names(m::kTaskIds, task_ids), ReplyList::Names(m::kLanguages, languages),
       ReplyList::Names(m::kAlphabets, alphabets),
       ReplyList::Names(m::kDescriptions, descriptions)},
      TaskListReserve(n));
}
