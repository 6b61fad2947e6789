/*
 * Builds the replies about alternates and corrections of recognized words. The three list-carrying
 * builders clamp their counts, add up the data area, start a frame and then write counts, lists
 * and texts in the order they were sized. The two correct-text replies carry no fields and go
 * through spch_fields_reply. Sizing and writing must stay in step: a list added to one half needs
 * its match in the other.
 */
#include "protocol/correction_msgs.h"

#include "protocol/msg_copy.h"
#include "protocol/msg_types.h"
#include "protocol/reply_frame.h"
#include "protocol/return_codes.h"

namespace {

// Takes an int so an int16_t argument widens first; for such input the result is 0..32767 and
// casts back without loss.
int ClampCount(int n) { return n > 0 ? n : 0; }

}  // namespace

int spch_query_alternates_reply(int connection, int16_t rc, int16_t tag_count, const int32_t* tags,
                                int16_t phrase_count, const int32_t* phrase_indices,
                                int16_t word_count, const _TQ_WORD* words, int16_t synch) {
  namespace m = tq_query_alternates_reply_msg;
  int t = ClampCount(tag_count);
  int p = ClampCount(phrase_count);
  // The extra entry closes the last phrase. With 2 phrases and indices 0, 2, 5, phrase 0 is words
  // 0 to 1 and phrase 1 is words 2 to 4. The sum is done in int, so 32767 phrases give 32768
  // entries without wrapping.
  int indices = p > 0 ? p + 1 : 0;
  int w = ClampCount(word_count);
  // For 2 tags and 1 phrase this counts 2 * 4 bytes of tags and 2 * 4 bytes of indices, then the
  // word records with their texts.
  std::size_t size = DataSizer().Array(t, 4).Array(indices, 4).Words(w, words).size();
  ReplyFrame f(connection);
  if (int r = f.Start(rc, TQ_QUERY_ALTERNATES_REPLY, size, synch); r != TQ_RC_OK) return r;
  // The clamped counts are sent, so a negative argument reaches the client as an empty list. The
  // index count has no field of its own; a reader derives it from the phrase count.
  f.PutI16(m::kTagCount, static_cast<int16_t>(t));
  f.PutI16(m::kPhraseCount, static_cast<int16_t>(p));
  f.PutI16(m::kWordCount, static_cast<int16_t>(w));
  f.Ints(m::kTags, t, tags);
  f.Ints(m::kPhraseIndices, indices, phrase_indices);
  f.Words(m::kWords, w, words);
  return f.Send();
}

// One count governs the words, both time lists and the annotations, so each array must supply
// count entries.
int spch_query_phrase_alternatives_reply(int connection, int16_t rc, int16_t count,
                                         const _TQ_WORD* words, uint32_t flags, const char* vocab,
                                         const uint32_t* end_times, const uint32_t* start_times,
                                         const int32_t* annotations, int16_t score, int16_t synch) {
  namespace m = tq_query_phrase_alternatives_reply_msg;
  int n = ClampCount(count);
  // The two equal 4-byte arrays are the end times and the start times, listed in the order they
  // are written below.
  std::size_t size = DataSizer()
                         .Words(n, words)
                         .Text(vocab)
                         .Array(n, 4)
                         .Array(n, 4)
                         .Array(n, sizeof(tqwire::Annotation))
                         .size();
  ReplyFrame f(connection);
  if (int r = f.Start(rc, TQ_QUERY_PHRASE_ALTERNATIVES_REPLY, size, synch); r != TQ_RC_OK) return r;
  f.PutI16(m::kScore, score);
  f.PutI16(m::kCount, static_cast<int16_t>(n));
  f.PutU32(m::kFlags, flags);
  f.Words(m::kWords, n, words);
  f.String(m::kVocab, vocab);
  // The copy routine's result is stored as the list's field. End times go in before start times,
  // and swapping the two statements would change the data area order.
  f.PutU32(m::kEndTimes, spch_copy_int_array(f.msg(), n, end_times, f.fill()));
  f.PutU32(m::kStartTimes, spch_copy_int_array(f.msg(), n, start_times, f.fill()));
  f.Annotations(m::kAnnotations, n, annotations);
  return f.Send();
}

// word_added travels as its own field beside rc and is passed through unchanged.
int spch_word_correction_reply(int connection, int16_t rc, int16_t word_added, int16_t tag_count,
                               const int32_t* tags, int16_t spelling_count,
                               const char* const* spellings, const char* const* pronunciations,
                               int16_t synch) {
  namespace m = tq_word_correction_reply_msg;
  int t = ClampCount(tag_count);
  int s = ClampCount(spelling_count);
  // Spellings and pronunciations share the count s, so pronunciations must have one entry per
  // spelling.
  std::size_t size = DataSizer().Array(t, 4).Texts(s, spellings).Texts(s, pronunciations).size();
  ReplyFrame f(connection);
  if (int r = f.Start(rc, TQ_WORD_CORRECTION_REPLY, size, synch); r != TQ_RC_OK) return r;
  f.PutI16(m::kWordAdded, word_added);
  f.PutI16(m::kTagCount, static_cast<int16_t>(t));
  f.PutI16(m::kSpellingCount, static_cast<int16_t>(s));
  f.Ints(m::kTags, t, tags);
  f.Strings(m::kSpellings, s, spellings);
  f.Strings(m::kPronunciations, s, pronunciations);
  return f.Send();
}

// With an empty field list the reply carries only what spch_fields_reply takes: rc, type and
// synch.
int spch_correct_text_reply(int connection, int16_t rc, int16_t synch) {
  return spch_fields_reply(connection, rc, TQ_CORRECT_TEXT_REPLY, synch, {});
}

int spch_correct_text_cancel_reply(int connection, int16_t rc, int16_t synch) {
  return spch_fields_reply(connection, rc, TQ_CORRECT_TEXT_CANCEL_REPLY, synch, {});
}
