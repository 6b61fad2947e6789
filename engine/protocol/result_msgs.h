#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/word_records.h"

class _SPCH_MSG;

// Recognition result messages: layouts (positions from the message start)
// and the engine's builders. All are engine-initiated (synch 0). Every
// builder returns 0 once the message was handed to the socket, -11 for an
// invalid connection, -12 when it cannot be allocated. Arrays are read with
// the counts given; null arrays go as zeros or empty texts. Spellings,
// vocabulary names and pronunciations are texts.

// TQ_RECOGNIZED_WORD (106).
namespace tq_recognized_word_msg {
inline constexpr uint32_t kWord = 40;  // a _TQ_WORD wire record held in place
inline constexpr uint32_t kWordTag = kWord + offsetof(tqwire::Word, tag);
inline constexpr uint32_t kWordSpelling = kWord + offsetof(tqwire::Word, spelling);
inline constexpr uint32_t kWordVocab = kWord + offsetof(tqwire::Word, vocab);
inline constexpr uint32_t kAlternateCount = 64;  // i16
inline constexpr uint32_t kAlternates = 68;      // _TQ_WORD records
inline constexpr uint32_t kEndTime = 72;         // u32
inline constexpr uint32_t kBeginTime = 76;       // u32
inline constexpr uint32_t kPronunciation = 80;
static_assert(kWordSpelling == 52 && kWordVocab == 60);
static_assert(kWord + sizeof(tqwire::Word) == kAlternateCount);
}  // namespace tq_recognized_word_msg

// TQ_RECOGNIZED_TEXT (105). Times and pronunciations: one per firm word.
namespace tq_recognized_text_msg {
inline constexpr uint32_t kFirmCount = 40;    // i16
inline constexpr uint32_t kInfirmCount = 42;  // i16
inline constexpr uint32_t kFirmWords = 44;
inline constexpr uint32_t kInfirmWords = 48;
inline constexpr uint32_t kEndTimes = 52;
inline constexpr uint32_t kBeginTimes = 56;
inline constexpr uint32_t kPronunciations = 60;
inline constexpr uint32_t kFlags = 64;  // u32
}  // namespace tq_recognized_text_msg

// TQ_RECOGNIZED_PHRASE (175). The best phrase's arrays have kWordCount
// entries, the alternatives' word arrays kAltWordCount, their scores and
// vocabularies kAlternatives, and the index kAlternatives + 1 (none without
// alternatives).
namespace tq_recognized_phrase_msg {
inline constexpr uint32_t kWordCount = 40;  // i16
inline constexpr uint32_t kScore = 42;      // i16
inline constexpr uint32_t kWords = 44;
inline constexpr uint32_t kFlags = 48;  // u32
inline constexpr uint32_t kVocab = 52;
inline constexpr uint32_t kEndTimes = 56;
inline constexpr uint32_t kBeginTimes = 60;
inline constexpr uint32_t kPronunciations = 64;
inline constexpr uint32_t kAnnotations = 68;   // 8-byte records: kind 2, index
inline constexpr uint32_t kAltWordCount = 72;  // i32
inline constexpr uint32_t kAlternatives = 76;  // i32
inline constexpr uint32_t kCursor = 80;        // i32, 0 on the wire
inline constexpr uint32_t kAltScores = 84;     // i16 each
inline constexpr uint32_t kAltIndex = 88;      // i32 start indexes
inline constexpr uint32_t kAltWords = 92;
inline constexpr uint32_t kAltVocabs = 96;
inline constexpr uint32_t kAltEndTimes = 100;
inline constexpr uint32_t kAltBeginTimes = 104;
inline constexpr uint32_t kAltAnnotations = 108;
}  // namespace tq_recognized_phrase_msg

// TQ_RECOGNIZED_EVENT (212). Per phrase a score, a vocabulary, a phrase
// text and a parse text; kIndex holds phrases + 1 start indexes into the
// event words (none without phrases).
namespace tq_recognized_event_msg {
inline constexpr uint32_t kCursor = 40;     // i32, 0 on the wire
inline constexpr uint32_t kFlags = 44;      // u32
inline constexpr uint32_t kPhrases = 48;    // i32
inline constexpr uint32_t kWordCount = 52;  // i32
inline constexpr uint32_t kScores = 56;     // i32 each
inline constexpr uint32_t kVocabs = 60;
inline constexpr uint32_t kPhraseTexts = 64;  // 0 when none were given
inline constexpr uint32_t kParseTexts = 68;   // 0 when none were given
inline constexpr uint32_t kIndex = 72;
inline constexpr uint32_t kWords = 76;  // _TQ_EVENT_WORD records
}  // namespace tq_recognized_event_msg

// TQ_UTTERANCE_COMPLETED (107).
namespace tq_utterance_completed_msg {
inline constexpr uint32_t kUttno = 40;  // i32
}

// TQ_COMMAND_WORD (118).
namespace tq_command_word_msg {
inline constexpr uint32_t kWord = 40;  // a _TQ_WORD wire record held in place
inline constexpr uint32_t kWordTag = kWord + offsetof(tqwire::Word, tag);
inline constexpr uint32_t kWordSpelling = kWord + offsetof(tqwire::Word, spelling);
inline constexpr uint32_t kWordVocab = kWord + offsetof(tqwire::Word, vocab);
inline constexpr uint32_t kApplication = 64;
inline constexpr uint32_t kBeginTime = 68;  // u32
inline constexpr uint32_t kEndTime = 72;    // u32
}  // namespace tq_command_word_msg

// The in-place record copies the caller's numbers and both length fields
// as given. Without a word the record is 24 zero bytes and the spelling,
// vocabulary and pronunciation are empty texts (pronunciation ignored).
int spch_recognized_word(int connection, int16_t rc, const _TQ_WORD* word, int16_t alternates,
                         const _TQ_WORD* alternate_words, uint32_t end_time, uint32_t begin_time,
                         const char* pronunciation);
int spch_recognized_text(int connection, int16_t rc, int16_t firm_count, const _TQ_WORD* firm,
                         int16_t infirm_count, const _TQ_WORD* infirm, int32_t flags,
                         const uint32_t* end_times, const uint32_t* begin_times,
                         const char* const* pronunciations);
// annotations and alt_annotations are annotation indices; alt_index has
// alternatives + 1 entries when alternatives > 0. While the server keeps
// phrase results (ReplyServerHooks), the sent message goes to it.
int spch_recognized_phrase(int connection, int16_t rc, int16_t word_count, const _TQ_WORD* words,
                           int16_t score, int32_t flags, const char* vocab,
                           const uint32_t* end_times, const uint32_t* begin_times,
                           const char* const* pronunciations, const int32_t* annotations,
                           int32_t alternatives, const int32_t* alt_index, int32_t alt_word_count,
                           const _TQ_WORD* alt_words, const char* const* alt_vocabs,
                           const uint32_t* alt_begin_times, const uint32_t* alt_end_times,
                           const int32_t* alt_annotations, const int16_t* alt_scores);
// rc 0. index has phrases + 1 entries when phrases > 0. Null parse_texts or
// phrase_texts leave their field 0.
int spch_recognized_event(int connection, uint32_t flags, int32_t phrases, int32_t word_count,
                          const int32_t* scores, const char* const* vocabs, const int32_t* index,
                          const _TQ_EVENT_WORD* words, const char* const* parse_texts,
                          const char* const* phrase_texts);
int spch_utterance_completed(int connection, int16_t rc, int32_t uttno);
// As spch_recognized_word for the record; the application name is a text.
int spch_notify_command_word(int connection, int16_t rc, const _TQ_WORD* word,
                             const char* application, uint32_t begin_time, uint32_t end_time);
// Sends a copy of a complete stored message with the connection's
// application id; the copy is never kept. -5 when stored is null or its
// length field is not that of a message.
int spch_recognized_dummy(int connection, const _SPCH_MSG* stored);
