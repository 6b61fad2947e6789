/*
 * Builds the engine's replies to vocabulary and grammar requests. Replies made of single values or
 * lists of names are described to the shared helpers spch_fields_reply and spch_lists_reply, which
 * do the whole job in one call. Replies that carry word records are assembled by hand on a
 * ReplyFrame: StartVocWords sizes, starts and fills the common part, the caller adds its own
 * numbers, and Send comes last. Any failure to start the frame is returned to the caller without
 * sending.
 */
#include "protocol/vocab_msgs.h"

#include <algorithm>

#include "protocol/msg_copy.h"
#include "protocol/msg_types.h"
#include "protocol/reply_frame.h"
#include "protocol/return_codes.h"

namespace {

// Shared by the replies that carry nothing but a vocabulary name; the type alone tells them apart.
int VocabNameReply(int connection, int16_t rc, int32_t type, const char* vocab, int16_t synch) {
  return spch_fields_reply(connection, rc, type, synch,
                           {ReplyField::Text(tq_vocab_name_msg::kVocab, vocab)});
}

int VocabListReply(int connection, int16_t rc, int32_t type, int16_t count,
                   const char* const* names, int16_t synch) {
  namespace m = tq_vocab_list_msg;
  // A negative count becomes an empty list, and the value still fits the int16_t field because it
  // came from one.
  int n = count > 0 ? count : 0;
  // Passes kListsExact where the user list reply passes a byte reserve of its own.
  return spch_lists_reply(connection, rc, type, synch, n,
                          {ReplyField::I16(m::kCount, static_cast<int16_t>(n))},
                          {ReplyList::Texts(m::kNames, names)}, kListsExact);
}

// Records, their spellings, the name and (when given) the path.
struct VocWordsReply {
  // Callers fill this struct by position in braces, and all four members have the same type.
  // Reordering them would still compile but would write fields to the wrong places.
  uint32_t vocab_pos;
  uint32_t path_pos;  // 0: none
  uint32_t count_pos;
  uint32_t words_pos;
};

// Expects n to be zero or more and words to hold at least n records; callers limit the count
// first. On success the frame is started but not sent, so the caller can still write its remaining
// fields. On failure nothing has been written.
int StartVocWords(ReplyFrame* f, int16_t rc, int32_t type, const VocWordsReply& at,
                  const char* vocab, const char* path, int n, const _TQ_VOCWORD* words,
                  int16_t synch) {
  // The size has to be known before Start, so everything of variable length is added up here.
  // Whatever is written below must also be counted here, under the same condition.
  DataSizer size;
  size.VocWords(n, words).Text(vocab);
  // The test is on the position, not on the pointer, and it is repeated when the path is written.
  // A reply whose layout has a path therefore counts and writes that field even if path is null.
  if (at.path_pos != 0) size.Text(path);
  // Must succeed before any Put call; a code other than TQ_RC_OK goes straight back to the caller,
  // which then skips Send.
  if (int r = f->Start(rc, type, size.size(), synch); r != TQ_RC_OK) return r;
  f->PutI16(at.count_pos, static_cast<int16_t>(n));
  f->VocWords(at.words_pos, n, words);
  f->String(at.vocab_pos, vocab);
  if (at.path_pos != 0) f->Name(at.path_pos, path);
  return TQ_RC_OK;
}

// Limits a count to 0..kMaxReplyVocWords: -1 becomes 0, and anything above the maximum becomes the
// maximum. Words beyond it are left out of the reply without an error, and the count field holds
// the reduced number.
int CutCount(int16_t count) { return std::clamp<int>(count, 0, kMaxReplyVocWords); }

// Word reply without a path, used for defining and extending a vocabulary. The 0 in the position
// list turns the path off, so the nullptr passed for it is never used.
int CutVocWordsReply(int connection, int16_t rc, int32_t type, const char* vocab, int16_t count,
                     const _TQ_VOCWORD* words, int16_t synch) {
  namespace m = tq_vocab_words_msg;
  ReplyFrame f(connection);
  if (int r = StartVocWords(&f, rc, type, {m::kVocab, 0, m::kCount, m::kWords}, vocab, nullptr,
                            CutCount(count), words, synch);
      r != TQ_RC_OK)
    return r;
  return f.Send();
}

}  // namespace

// Unlike the other word replies, this one does not apply CutCount: a negative count becomes 0, but
// a large one is sent in full.
int spch_define_vocabulary_reply(int connection, int16_t rc, const char* vocab, const char* path,
                                 uint32_t options, int16_t count, const _TQ_VOCWORD* words,
                                 int16_t grammar_kind, int16_t synch) {
  namespace m = tq_define_vocabulary_reply_msg;
  ReplyFrame f(connection);
  if (int r = StartVocWords(&f, rc, TQ_DEFINE_VOCABULARY_REPLY,
                            {m::kVocab, m::kPath, m::kCount, m::kWords}, vocab, path,
                            count > 0 ? count : 0, words, synch);
      r != TQ_RC_OK)
    return r;
  // Options and grammar kind are numbers at fixed positions, so StartVocWords did not count them
  // in its size. They have to be written after the frame is started and before Send.
  f.PutU32(m::kOptions, options);
  f.PutI16(m::kGrammarKind, grammar_kind);
  return f.Send();
}

int spch_define_vocab_reply(int connection, int16_t rc, const char* vocab, int16_t count,
                            const _TQ_VOCWORD* words, int16_t synch) {
  return CutVocWordsReply(connection, rc, TQ_DEFINE_VOCAB_REPLY, vocab, count, words, synch);
}

int spch_add_to_vocab_reply(int connection, int16_t rc, const char* vocab, int16_t count,
                            const _TQ_VOCWORD* words, int16_t synch) {
  return CutVocWordsReply(connection, rc, TQ_ADD_TO_VOCAB_REPLY, vocab, count, words, synch);
}

// Answers with the name only, while the define and add replies also return the words.
int spch_remove_from_vocab_reply(int connection, int16_t rc, const char* vocab, int16_t synch) {
  return VocabNameReply(connection, rc, TQ_REMOVE_FROM_VOCAB_REPLY, vocab, synch);
}

// Has a path and a grammar kind like the vocabulary definition reply, but no options field, and
// its word count is limited by CutCount.
int spch_define_grammar_reply(int connection, int16_t rc, const char* vocab, const char* path,
                              int16_t count, const _TQ_VOCWORD* words, int16_t grammar_kind,
                              int16_t synch) {
  namespace m = tq_define_grammar_reply_msg;
  ReplyFrame f(connection);
  if (int r = StartVocWords(&f, rc, TQ_DEFINE_GRAMMAR_REPLY,
                            {m::kVocab, m::kPath, m::kCount, m::kWords}, vocab, path,
                            CutCount(count), words, synch);
      r != TQ_RC_OK)
    return r;
  f.PutI16(m::kGrammarKind, grammar_kind);
  return f.Send();
}

int spch_enable_vocab_reply(int connection, int16_t rc, const char* vocab, int16_t synch) {
  return VocabNameReply(connection, rc, TQ_ENABLE_VOCAB_REPLY, vocab, synch);
}

int spch_disable_vocab_reply(int connection, int16_t rc, const char* vocab, int16_t synch) {
  return VocabNameReply(connection, rc, TQ_DISABLE_VOCAB_REPLY, vocab, synch);
}

int spch_undefine_vocab_reply(int connection, int16_t rc, const char* vocab, int16_t synch) {
  return VocabNameReply(connection, rc, TQ_UNDEFINE_VOCAB_REPLY, vocab, synch);
}

int spch_query_vocabs_reply(int connection, int16_t rc, int16_t count, const char* const* names,
                            int16_t synch) {
  return VocabListReply(connection, rc, TQ_QUERY_VOCABS_REPLY, count, names, synch);
}

int spch_query_enabled_vocabs_reply(int connection, int16_t rc, int16_t count,
                                    const char* const* names, int16_t synch) {
  return VocabListReply(connection, rc, TQ_QUERY_ENABLED_VOCABS_REPLY, count, names, synch);
}

// Makes its own spch_lists_reply call because VocabListReply has no room for the codepage, which
// this reply adds beside the count. The count is floored at 0 in the same way.
int spch_set_vocabs_reply(int connection, int16_t rc, int16_t count, const char* const* names,
                          uint32_t codepage, int16_t synch) {
  namespace m = tq_vocab_list_msg;
  int n = count > 0 ? count : 0;
  return spch_lists_reply(connection, rc, TQ_SET_VOCABS_REPLY, synch, n,
                          {ReplyField::I16(m::kCount, static_cast<int16_t>(n)),
                           ReplyField::U32(m::kCodepage, codepage)},
                          {ReplyList::Texts(m::kNames, names)}, kListsExact);
}

int spch_bind_vocab_reply(int connection, int16_t rc, uint32_t flags, const char* vocab,
                          const char* entity, const char* slm, int16_t synch) {
  namespace m = tq_bind_vocab_msg;
  return spch_fields_reply(connection, rc, TQ_BIND_VOCAB_REPLY, synch,
                           {ReplyField::U32(m::kFlags, flags), ReplyField::Text(m::kVocab, vocab),
                            ReplyField::Text(m::kEntity, entity), ReplyField::Text(m::kSlm, slm)});
}

// The vocabulary goes out as Text but the parameters as Name, so the two strings take different
// paths through the frame helper; keep the kinds when editing.
int spch_set_vocab_params_reply(int connection, int16_t rc, uint32_t flags, const char* vocab,
                                const char* params, int16_t synch) {
  namespace m = tq_vocab_params_msg;
  return spch_fields_reply(connection, rc, TQ_SET_VOCAB_PARAMS_REPLY, synch,
                           {ReplyField::U32(m::kFlags, flags), ReplyField::Text(m::kVocab, vocab),
                            ReplyField::Name(m::kParams, params)});
}
