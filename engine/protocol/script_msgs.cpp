/*
 * Builds the engine's replies about enrollment scripts and utterances and sends each one over a
 * connection. Replies made of fixed fields alone go through spch_fields_reply, and those carrying
 * parallel arrays go through spch_lists_reply. The script text reply drives a ReplyFrame itself,
 * since it mixes word records with a text: size the data, Start, fill, Send. Field positions come
 * from the layout namespaces, and the caller's rc and synch are passed on as given.
 */
#include "protocol/script_msgs.h"

#include "protocol/msg_copy.h"
#include "protocol/msg_types.h"
#include "protocol/reply_frame.h"
#include "protocol/return_codes.h"

namespace {

// Bytes the script list reserves for its nine arrays and alignment.
std::size_t ScriptListReserve(int n) { return 26 * static_cast<std::size_t>(n) + 22; }
// Alignment slack the script text reply reserves besides its records.
constexpr std::size_t kScriptTextSlack = 3;

}  // namespace

int spch_query_scripts_reply(int connection, int16_t rc, int16_t count, const char* const* names,
                             const char* const* descriptions, const char* const* tasks,
                             const int32_t* flags, const int16_t* states, const int16_t* trained,
                             const int16_t* sizes, const int16_t* increments,
                             const int16_t* recorded, int16_t synch) {
  namespace m = tq_query_scripts_reply_msg;
  // A negative count becomes an empty list. Otherwise -1 would wrap the unsigned reserve
  // computation to a huge size.
  int n = count > 0 ? count : 0;
  // One script takes 26 array bytes: three 4-byte text offsets, one i32 and five i16 (12 + 4 +
  // 10). Two scripts thus reserve 2 * 26 + 22 = 74 bytes besides their texts.
  return spch_lists_reply(
      connection, rc, TQ_QUERY_SCRIPTS_REPLY, synch, n,
      {ReplyField::I16(m::kCount, static_cast<int16_t>(n))},
      {ReplyList::Names(m::kNames, names), ReplyList::Names(m::kDescriptions, descriptions),
       ReplyList::Names(m::kTasks, tasks), ReplyList::I32s(m::kFlags, flags),
       ReplyList::I16s(m::kStates, states), ReplyList::I16s(m::kTrained, trained),
       ReplyList::I16s(m::kSizes, sizes), ReplyList::I16s(m::kIncrements, increments),
       ReplyList::I16s(m::kRecorded, recorded)},
      ScriptListReserve(n));
}

int spch_request_script_text_reply(int connection, int16_t rc, const char* comment, int16_t count,
                                   const _TQ_WORD* words, int16_t synch) {
  namespace m = tq_request_script_text_reply_msg;
  int n = count > 0 ? count : 0;
  // Start takes the data size up front, so words and comment are measured first. Two words need 2
  // * 24 + 3 = 51 bytes plus the texts.
  std::size_t size = DataSizer().Words(n, words).Text(comment).size() + kScriptTextSlack;
  ReplyFrame f(connection);
  if (int r = f.Start(rc, TQ_REQUEST_SCRIPT_TEXT_REPLY, size, synch); r != TQ_RC_OK) return r;
  f.PutI16(m::kCount, static_cast<int16_t>(n));
  // The words fill the data area before the comment, although the comment's fixed field (40)
  // precedes theirs (48).
  f.Words(m::kWords, n, words);
  f.String(m::kComment, comment);
  return f.Send();
}

int spch_select_script_reply(int connection, int16_t rc, int32_t sentences, int16_t synch) {
  return spch_fields_reply(connection, rc, TQ_SELECT_SCRIPT_REPLY, synch,
                           {ReplyField::I32(tq_select_script_reply_msg::kSentences, sentences)});
}

int spch_query_utterances_reply(int connection, int16_t rc, int16_t processed, int16_t required,
                                int16_t recorded, int16_t count, const int32_t* list,
                                int16_t synch) {
  namespace m = tq_query_utterances_reply_msg;
  // The clamped value goes out as the list's count; the three progress numbers are sent unchanged.
  int n = count > 0 ? count : 0;
  return spch_lists_reply(
      connection, rc, TQ_QUERY_UTTERANCES_REPLY, synch, n,
      {ReplyField::I16(m::kProcessed, processed), ReplyField::I16(m::kRequired, required),
       ReplyField::I16(m::kRecorded, recorded),
       ReplyField::I16(m::kCount, static_cast<int16_t>(n))},
      {ReplyList::I32s(m::kList, list)}, kListsExact);
}

int spch_set_utterance_number_reply(int connection, int16_t rc, int32_t uttno, int16_t synch) {
  return spch_fields_reply(connection, rc, TQ_SET_UTTERANCE_NUMBER_REPLY, synch,
                           {ReplyField::I32(tq_uttno_msg::kUttno, uttno)});
}

int spch_discard_utterance_reply(int connection, int16_t rc, int16_t synch) {
  return spch_fields_reply(connection, rc, TQ_DISCARD_UTTERANCE_REPLY, synch, {});
}
