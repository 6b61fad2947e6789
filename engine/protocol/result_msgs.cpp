/*
 * Builds the recognition result messages and hands each one to a connection. The builders that
 * carry texts or arrays first clamp the counts, then add up the data area with a DataSizer, start
 * a ReplyFrame with that size, write the fields and send. Sizing and writing are two separate
 * passes over the same arguments, so both must cover the same texts and arrays with the same
 * counts; here they also run in the same order. A failed start ends the builder with its code
 * before any field is written. A stored message skips all this and is copied whole.
 */
#include "protocol/result_msgs.h"

#include "protocol/msg_copy.h"
#include "protocol/msg_types.h"
#include "protocol/reply_frame.h"
#include "protocol/return_codes.h"

namespace {

// Turns a negative count into 0 and leaves others alone: -3 becomes 0, 4 stays 4. The result keeps
// the argument's type, so an int16_t count still fits PutI16.
template <class T>
T AtLeastZero(T n) {
  return n > 0 ? n : T{0};
}

// Entries of a start-index array: one per group and the end, none without groups.
int ResultIndexEntries(int32_t groups) { return groups > 0 ? groups + 1 : 0; }

// The spelling and vocabulary of a record held in place (two empty texts
// without a word).
DataSizer& SizeRecordTexts(DataSizer& s, const _TQ_WORD* word) {
  // A missing word still counts as two null texts, because PutRecord writes two empty ones in that
  // case.
  return s.Text(word ? word->spelling : nullptr).Text(word ? word->vocab : nullptr);
}

// Copies the caller's record whole into the type fields at `at`, its texts
// into the data area. Without a word the record stays zero and the two
// empty texts are still written.
void PutRecord(ReplyFrame& f, uint32_t at, const _TQ_WORD* word) {
  if (word == nullptr) {
    // The returned values are dropped, so the record's spelling and vocab fields are not set. The
    // calls only put the two texts that SizeRecordTexts counted into the data area.
    spch_copy_string(f.entry(), f.msg(), nullptr, f.fill());
    spch_copy_string(f.entry(), f.msg(), nullptr, f.fill());
    return;
  }
  // Written field by field at the wire positions, because the caller's record holds pointers for
  // its texts where the wire record holds offsets. With at = 40, the spelling field lands at 52
  // and the vocab field at 60.
  f.PutU32(at + offsetof(tqwire::Word, tag), word->tag);
  f.PutU32(at + offsetof(tqwire::Word, flags), word->flags);
  f.PutI16(at + offsetof(tqwire::Word, score), word->score);
  f.PutI16(at + offsetof(tqwire::Word, spelling_len), word->spelling_len);
  f.PutI16(at + offsetof(tqwire::Word, vocab_len), word->vocab_len);
  f.PutI16(at + offsetof(tqwire::Word, reserved), word->reserved);
  f.String(at + offsetof(tqwire::Word, spelling), word->spelling);
  f.String(at + offsetof(tqwire::Word, vocab), word->vocab);
}

// The values are copied into the data area first, as the argument of PutU32, and what the copy
// returns is then stored in the field at pos.
void PutUints(ReplyFrame& f, uint32_t pos, int count, const uint32_t* values) {
  f.PutU32(pos, spch_copy_int_array(f.msg(), count, values, f.fill()));
}

}  // namespace

int spch_recognized_word(int connection, int16_t rc, const _TQ_WORD* word, int16_t alternates,
                         const _TQ_WORD* alternate_words, uint32_t end_time, uint32_t begin_time,
                         const char* pronunciation) {
  namespace m = tq_recognized_word_msg;
  // Clamped once, so that sizing, the count field and the array all use the same number.
  int16_t n = AtLeastZero(alternates);
  // Dropped before sizing, so the sizer and the later String call both see null when there is no
  // word.
  const char* pron = word ? pronunciation : nullptr;
  DataSizer sizer;
  SizeRecordTexts(sizer, word).Words(n, alternate_words).Text(pron);
  ReplyFrame f(connection);
  // The size must be final here: texts and arrays are filled in after this call. The two times
  // live in the type fields and take no data space.
  if (int r = f.Start(rc, TQ_RECOGNIZED_WORD, sizer.size(), kSynchUnasked); r != TQ_RC_OK) return r;
  PutRecord(f, m::kWord, word);
  f.PutI16(m::kAlternateCount, n);
  f.Words(m::kAlternates, n, alternate_words);
  f.PutU32(m::kEndTime, end_time);
  f.PutU32(m::kBeginTime, begin_time);
  f.String(m::kPronunciation, pron);
  return f.Send();
}

int spch_recognized_text(int connection, int16_t rc, int16_t firm_count, const _TQ_WORD* firm,
                         int16_t infirm_count, const _TQ_WORD* infirm, int32_t flags,
                         const uint32_t* end_times, const uint32_t* begin_times,
                         const char* const* pronunciations) {
  namespace m = tq_recognized_text_msg;
  int16_t fw = AtLeastZero(firm_count);
  int16_t iw = AtLeastZero(infirm_count);
  // The two 4-byte arrays are the end and begin times. They and the pronunciations follow the firm
  // count; infirm words have neither. With 2 firm words and an infirm count of -1, this counts two
  // words, no infirm words, two arrays of 2 values and two pronunciations.
  std::size_t size = DataSizer()
                         .Words(fw, firm)
                         .Words(iw, infirm)
                         .Array(fw, 4)
                         .Array(fw, 4)
                         .Texts(fw, pronunciations)
                         .size();
  ReplyFrame f(connection);
  if (int r = f.Start(rc, TQ_RECOGNIZED_TEXT, size, kSynchUnasked); r != TQ_RC_OK) return r;
  f.PutI16(m::kFirmCount, fw);
  f.PutI16(m::kInfirmCount, iw);
  f.Words(m::kFirmWords, fw, firm);
  f.Words(m::kInfirmWords, iw, infirm);
  PutUints(f, m::kEndTimes, fw, end_times);
  PutUints(f, m::kBeginTimes, fw, begin_times);
  f.Strings(m::kPronunciations, fw, pronunciations);
  f.PutI32(m::kFlags, flags);
  return f.Send();
}

int spch_recognized_phrase(int connection, int16_t rc, int16_t word_count, const _TQ_WORD* words,
                           int16_t score, int32_t flags, const char* vocab,
                           const uint32_t* end_times, const uint32_t* begin_times,
                           const char* const* pronunciations, const int32_t* annotations,
                           int32_t alternatives, const int32_t* alt_index, int32_t alt_word_count,
                           const _TQ_WORD* alt_words, const char* const* alt_vocabs,
                           const uint32_t* alt_begin_times, const uint32_t* alt_end_times,
                           const int32_t* alt_annotations, const int16_t* alt_scores) {
  namespace m = tq_recognized_phrase_msg;
  int16_t n = AtLeastZero(word_count);
  int32_t alts = AtLeastZero(alternatives);
  int32_t alt_n = AtLeastZero(alt_word_count);
  // With 3 alternatives the index has 4 entries: the words of alternative i start at alt_index[i]
  // and end before alt_index[i + 1].
  int index_n = ResultIndexEntries(alts);
  // Three different counts are in play: n for the best phrase's arrays, alts for scores and
  // vocabularies, alt_n for the alternatives' words, times and annotations. A new array needs an
  // entry here as well as its write below.
  std::size_t size = DataSizer()
                         .Words(n, words)
                         .Text(vocab)
                         .Array(n, 4)
                         .Array(n, 4)
                         .Texts(n, pronunciations)
                         .Array(n, sizeof(tqwire::Annotation))
                         .Array(alts, 2)
                         .Array(index_n, 4)
                         .Words(alt_n, alt_words)
                         .Texts(alts, alt_vocabs)
                         .Array(alt_n, 4)
                         .Array(alt_n, 4)
                         .Array(alt_n, sizeof(tqwire::Annotation))
                         .size();
  ReplyFrame f(connection);
  if (int r = f.Start(rc, TQ_RECOGNIZED_PHRASE, size, kSynchUnasked); r != TQ_RC_OK) return r;
  f.PutI16(m::kWordCount, n);
  f.PutI16(m::kScore, score);
  f.Words(m::kWords, n, words);
  f.PutI32(m::kFlags, flags);
  f.String(m::kVocab, vocab);
  PutUints(f, m::kEndTimes, n, end_times);
  PutUints(f, m::kBeginTimes, n, begin_times);
  f.Strings(m::kPronunciations, n, pronunciations);
  // Each index grows into an 8-byte wire record, so 3 annotations take 24 bytes, not the 12 the
  // caller's array has. The sizer therefore uses sizeof(tqwire::Annotation).
  f.Annotations(m::kAnnotations, n, annotations);
  f.PutI32(m::kAltWordCount, alt_n);
  f.PutI32(m::kAlternatives, alts);
  // The cursor field at position 80, between the counts and the scores, is not set by this
  // builder.
  f.Shorts(m::kAltScores, alts, alt_scores);
  f.Ints(m::kAltIndex, index_n, alt_index);
  f.Words(m::kAltWords, alt_n, alt_words);
  f.Strings(m::kAltVocabs, alts, alt_vocabs);
  // The parameter list has the alternatives' begin times before their end times, the reverse of
  // the best phrase's. Both are plain uint32_t pointers, so the compiler would not notice a swap.
  PutUints(f, m::kAltEndTimes, alt_n, alt_end_times);
  PutUints(f, m::kAltBeginTimes, alt_n, alt_begin_times);
  f.Annotations(m::kAltAnnotations, alt_n, alt_annotations);
  return f.Send();
}

int spch_recognized_event(int connection, uint32_t flags, int32_t phrases, int32_t word_count,
                          const int32_t* scores, const char* const* vocabs, const int32_t* index,
                          const _TQ_EVENT_WORD* words, const char* const* parse_texts,
                          const char* const* phrase_texts) {
  namespace m = tq_recognized_event_msg;
  int32_t p = AtLeastZero(phrases);
  int32_t w = AtLeastZero(word_count);
  int index_n = ResultIndexEntries(p);
  DataSizer sizer;
  sizer.Array(p, 4).Texts(p, vocabs);
  // These two arrays are optional: a null one is neither counted here nor written below, and both
  // places must test the same pointer. Null scores or vocabs, in contrast, are still counted and
  // written with p entries.
  if (phrase_texts != nullptr) sizer.Texts(p, phrase_texts);
  if (parse_texts != nullptr) sizer.Texts(p, parse_texts);
  sizer.Array(index_n, 4).EventWords(w, words);
  ReplyFrame f(connection);
  if (int r = f.Start(TQ_RC_OK, TQ_RECOGNIZED_EVENT, sizer.size(), kSynchUnasked); r != TQ_RC_OK)
    return r;
  f.PutU32(m::kFlags, flags);
  f.PutI32(m::kPhrases, p);
  f.PutI32(m::kWordCount, w);
  f.Ints(m::kScores, p, scores);
  f.Strings(m::kVocabs, p, vocabs);
  if (phrase_texts != nullptr) f.Strings(m::kPhraseTexts, p, phrase_texts);
  if (parse_texts != nullptr) f.Strings(m::kParseTexts, p, parse_texts);
  f.Ints(m::kIndex, index_n, index);
  f.EventWords(m::kWords, w, words);
  return f.Send();
}

int spch_utterance_completed(int connection, int16_t rc, int32_t uttno) {
  ReplyFrame f(connection);
  // The data size is 0 because the utterance number is a type field; there is nothing to size.
  if (int r = f.Start(rc, TQ_UTTERANCE_COMPLETED, 0, kSynchUnasked); r != TQ_RC_OK) return r;
  f.PutI32(tq_utterance_completed_msg::kUttno, uttno);
  return f.Send();
}

int spch_notify_command_word(int connection, int16_t rc, const _TQ_WORD* word,
                             const char* application, uint32_t begin_time, uint32_t end_time) {
  namespace m = tq_command_word_msg;
  DataSizer sizer;
  // The application name is counted even when null, since the String call below is made in any
  // case.
  SizeRecordTexts(sizer, word).Text(application);
  ReplyFrame f(connection);
  if (int r = f.Start(rc, TQ_COMMAND_WORD, sizer.size(), kSynchUnasked); r != TQ_RC_OK) return r;
  PutRecord(f, m::kWord, word);
  f.String(m::kApplication, application);
  f.PutU32(m::kBeginTime, begin_time);
  f.PutU32(m::kEndTime, end_time);
  return f.Send();
}

int spch_recognized_dummy(int connection, const _SPCH_MSG* stored) {
  ReplyFrame f(connection);
  // Takes the place of both Start and the field writes. When the stored message is refused, its
  // code is returned and nothing is sent.
  if (int r = f.StartCopy(stored); r != TQ_RC_OK) return r;
  return f.Send();
}
