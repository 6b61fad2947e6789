#pragma once

#include <cstdint>

#include "protocol/word_records.h"

// Alternates and corrections of recognized words, named by their engine
// tags. Layouts (positions from the message start) and the engine's
// builders; every builder returns 0 once the message was handed to the
// socket, -11 for an invalid connection, -12 when it cannot be allocated.
// Texts go through the connection's code page.

// TQ_QUERY_ALTERNATES (20).
namespace tq_query_alternates_msg {
inline constexpr uint32_t kCount = 40;  // i16
inline constexpr uint32_t kTags = 44;   // i32[] engine tags
}  // namespace tq_query_alternates_msg

// TQ_QUERY_ALTERNATES_REPLY (72). Phrase i is words indices[i] ..
// indices[i + 1] - 1; the index list has phrases + 1 entries, none when
// there is no phrase.
namespace tq_query_alternates_reply_msg {
inline constexpr uint32_t kTagCount = 40;       // i16
inline constexpr uint32_t kPhraseCount = 42;    // i16
inline constexpr uint32_t kWordCount = 44;      // i16
inline constexpr uint32_t kTags = 52;           // i32[]
inline constexpr uint32_t kPhraseIndices = 56;  // i32[]
inline constexpr uint32_t kWords = 60;          // _TQ_WORD[]
}  // namespace tq_query_alternates_reply_msg

// TQ_QUERY_PHRASE_ALTERNATIVES (184).
namespace tq_query_phrase_alternatives_msg {
inline constexpr uint32_t kFlags = 40;  // u32
}  // namespace tq_query_phrase_alternatives_msg

// TQ_QUERY_PHRASE_ALTERNATIVES_REPLY (185): every list has count entries.
namespace tq_query_phrase_alternatives_reply_msg {
inline constexpr uint32_t kScore = 40;  // i16
inline constexpr uint32_t kCount = 42;  // i16
inline constexpr uint32_t kWords = 44;  // _TQ_WORD[]
inline constexpr uint32_t kFlags = 48;  // u32: 8 when no further alternative
inline constexpr uint32_t kVocab = 52;
inline constexpr uint32_t kEndTimes = 56;     // u32[] ms
inline constexpr uint32_t kStartTimes = 60;   // u32[] ms
inline constexpr uint32_t kAnnotations = 64;  // _TQ_ANNOTATION[], kind 2
}  // namespace tq_query_phrase_alternatives_reply_msg

// TQ_WORD_CORRECTION (21); the reply (73) shares the lists at 44 to 56.
namespace tq_word_correction_msg {
inline constexpr uint32_t kTagCount = 40;       // 21: i16
inline constexpr uint32_t kTags = 44;           // i32[]
inline constexpr uint32_t kSpellingCount = 48;  // i16
inline constexpr uint32_t kSpellings = 52;
inline constexpr uint32_t kPronunciations = 56;
inline constexpr uint32_t kPronActions = 60;  // 21: i16
}  // namespace tq_word_correction_msg

// TQ_WORD_CORRECTION_REPLY (73).
namespace tq_word_correction_reply_msg {
inline constexpr uint32_t kWordAdded = 40;  // i16 outcome
inline constexpr uint32_t kTagCount = 42;   // i16
inline constexpr uint32_t kTags = 44;
inline constexpr uint32_t kSpellingCount = 48;
inline constexpr uint32_t kSpellings = 52;
inline constexpr uint32_t kPronunciations = 56;
}  // namespace tq_word_correction_reply_msg

// TQ_CORRECT_TEXT (22).
namespace tq_correct_text_msg {
inline constexpr uint32_t kFlags = 40;  // u32
inline constexpr uint32_t kDocId = 44;  // i32
inline constexpr uint32_t kWords = 48;  // _TQ_WORD[]
inline constexpr uint32_t kCount = 52;  // i16
}  // namespace tq_correct_text_msg

// phrase_indices holds phrase_count + 1 entries when phrase_count is above
// 0 (null sends zeros). Data area: the tags, the indices, the records and
// their texts.
int spch_query_alternates_reply(int connection, int16_t rc, int16_t tag_count, const int32_t* tags,
                                int16_t phrase_count, const int32_t* phrase_indices,
                                int16_t word_count, const _TQ_WORD* words, int16_t synch);
// Times are milliseconds; annotations are the words' annotation indices.
// Data area: the records and their texts, the vocabulary, the end times,
// the start times, the annotations.
int spch_query_phrase_alternatives_reply(int connection, int16_t rc, int16_t count,
                                         const _TQ_WORD* words, uint32_t flags, const char* vocab,
                                         const uint32_t* end_times, const uint32_t* start_times,
                                         const int32_t* annotations, int16_t score, int16_t synch);
int spch_word_correction_reply(int connection, int16_t rc, int16_t word_added, int16_t tag_count,
                               const int32_t* tags, int16_t spelling_count,
                               const char* const* spellings, const char* const* pronunciations,
                               int16_t synch);
int spch_correct_text_reply(int connection, int16_t rc, int16_t synch);
int spch_correct_text_cancel_reply(int connection, int16_t rc, int16_t synch);
