/*
 * Builds the engine's replies about words, spellings and pronunciations and hands them to the
 * socket. Builders that take a count first turn a negative one into 0. Four of them then size the
 * data area, start a ReplyFrame with that size, fill it and send it, with the fill calls in the
 * order of the sizer calls. The others describe their fields and lists and leave the rest to
 * spch_fields_reply or spch_lists_reply.
 */
#include "protocol/word_msgs.h"

#include "protocol/msg_copy.h"
#include "protocol/msg_types.h"
#include "protocol/reply_frame.h"
#include "protocol/return_codes.h"

namespace {

// Alignment slack the word query reply reserves before its name offsets.
constexpr std::size_t kNamesSlack = 3;

// Without this a count of -1 would become a huge unsigned size, as in 4 *
// static_cast<std::size_t>(v), while 0 gives an empty list.
int NonNegative(int n) { return n > 0 ? n : 0; }

}  // namespace

// With 2 words and indices 0, 2, 3, word 0 owns names 0 and 1 and word 1 owns name 2, so
// name_count is 3. The closing index gives the last word's range without a special case.
int spch_query_words_reply(int connection, int16_t rc, int16_t count, const _TQ_WORD* words,
                           const int32_t* indices, int32_t name_count, const char* const* names,
                           int16_t synch) {
  namespace m = tq_query_word_reply_msg;
  int n = NonNegative(count);
  int v = NonNegative(name_count);
  // The index array and the records keep the fill aligned; only the names
  // after the word texts need padding.
  std::size_t size = DataSizer()
                         .Array(n + 1, 4)
                         .Words(n, words)
                         .Bytes(kNamesSlack + 4 * static_cast<std::size_t>(v))
                         .TextBodies(v, names)
                         .size();
  ReplyFrame f(connection);
  if (int r = f.Start(rc, TQ_QUERY_WORD_REPLY, size, synch); r != TQ_RC_OK) return r;
  f.PutI16(m::kCount, static_cast<int16_t>(n));
  f.PutI32(m::kNameCount, v);
  // n is an int, so n + 1 stays in range even for a count of 32767. With no words one index still
  // goes out, 4 bytes.
  f.Ints(m::kIndices, n + 1, indices);
  f.Words(m::kWords, n, words);
  f.Strings(m::kNames, v, names);
  return f.Send();
}

int spch_query_vocab_words_reply(int connection, int16_t rc, int16_t count,
                                 const _TQ_VOCWORD* words, int16_t synch) {
  namespace m = tq_word_list_reply_msg;
  int n = NonNegative(count);
  ReplyFrame f(connection);
  // Sizer and fill must both use VocWords: this record takes 12 bytes on the wire, the Word of the
  // added words reply 24, though both replies share one layout.
  if (int r = f.Start(rc, TQ_QUERY_VOCAB_WORDS_REPLY, DataSizer().VocWords(n, words).size(), synch);
      r != TQ_RC_OK)
    return r;
  f.PutI16(m::kCount, static_cast<int16_t>(n));
  f.VocWords(m::kWords, n, words);
  return f.Send();
}

int spch_query_added_words_reply(int connection, int16_t rc, int16_t count, const _TQ_WORD* words,
                                 int16_t synch) {
  namespace m = tq_word_list_reply_msg;
  int n = NonNegative(count);
  ReplyFrame f(connection);
  if (int r = f.Start(rc, TQ_QUERY_ADDED_WORDS_REPLY, DataSizer().Words(n, words).size(), synch);
      r != TQ_RC_OK)
    return r;
  f.PutI16(m::kCount, static_cast<int16_t>(n));
  f.Words(m::kWords, n, words);
  return f.Send();
}

int spch_query_spelling_reply(int connection, int16_t rc, const char* word, int16_t count,
                              const char* const* spellings, int16_t synch) {
  namespace m = tq_query_spelling_msg;
  int n = NonNegative(count);
  ReplyFrame f(connection);
  if (int r = f.Start(rc, TQ_QUERY_SPELLING_REPLY,
                      DataSizer().Texts(n, spellings).Text(word).size(), synch);
      r != TQ_RC_OK)
    return r;
  f.PutI16(m::kCount, static_cast<int16_t>(n));
  f.Strings(m::kSpellings, n, spellings);
  // Comes after the spellings, as in the sizer chain, although its field at 40 precedes theirs at
  // 48.
  f.String(m::kSpelling, word);
  return f.Send();
}

int spch_auto_complete_reply(int connection, int16_t rc, uint32_t flags, const char* word,
                             int16_t count, const char* const* completions, int16_t synch) {
  namespace m = tq_auto_complete_msg;
  int n = NonNegative(count);
  return spch_lists_reply(connection, rc, TQ_AUTO_COMPLETE_REPLY, synch, n,
                          {ReplyField::U32(m::kFlags, flags), ReplyField::Text(m::kSpelling, word),
                           ReplyField::I16(m::kCount, static_cast<int16_t>(n))},
                          {ReplyList::Texts(m::kCompletions, completions)}, kListsExact);
}

// The end time comes before the begin time, as in the layout (44, then 48); both are uint32_t, so
// swapped arguments would compile unnoticed.
int spch_add_pronunciation_reply(int connection, int16_t rc, const char* word, uint32_t end_time,
                                 uint32_t begin_time, int16_t synch) {
  namespace m = tq_pronunciation_reply_msg;
  return spch_fields_reply(
      connection, rc, TQ_ADD_PRONUNCIATION_REPLY, synch,
      {ReplyField::Text(m::kSpelling, word), ReplyField::U32(m::kEndTime, end_time),
       ReplyField::U32(m::kBeginTime, begin_time)});
}

int spch_remove_pronunciation_reply(int connection, int16_t rc, const char* word, int16_t synch) {
  return spch_fields_reply(connection, rc, TQ_REMOVE_PRONUNCIATION_REPLY, synch,
                           {ReplyField::Text(tq_pronunciation_reply_msg::kSpelling, word)});
}

int spch_query_pronunciations_reply(int connection, int16_t rc, int16_t count,
                                    const char* const* spellings, const char* const* pronunciations,
                                    int16_t synch) {
  namespace m = tq_query_pronunciations_reply_msg;
  int n = NonNegative(count);
  // One count covers both lists, so each array needs n entries; no separate length is sent for
  // either.
  return spch_lists_reply(connection, rc, TQ_QUERY_PRONUNCIATIONS_REPLY, synch, n,
                          {ReplyField::I16(m::kCount, static_cast<int16_t>(n))},
                          {ReplyList::Texts(m::kSpellings, spellings),
                           ReplyList::Texts(m::kPronunciations, pronunciations)},
                          kListsExact);
}

int spch_query_pronunciation_reply(int connection, int16_t rc, int16_t count, const char* word,
                                   const char* vocab, const char* const* sounds_likes,
                                   const char* const* phones, int16_t synch) {
  namespace m = tq_query_pronunciation_reply_msg;
  int n = NonNegative(count);
  // The word is listed before the vocabulary because their texts lie in that order in the data
  // area; kSpelling and kVocab only fix where the offsets are stored.
  return spch_lists_reply(
      connection, rc, TQ_QUERY_PRONUNCIATION_REPLY, synch, n,
      {ReplyField::I16(m::kCount, static_cast<int16_t>(n)), ReplyField::Text(m::kSpelling, word),
       ReplyField::Text(m::kVocab, vocab)},
      {ReplyList::Texts(m::kSoundsLikes, sounds_likes), ReplyList::Texts(m::kPhones, phones)},
      kListsExact);
}
