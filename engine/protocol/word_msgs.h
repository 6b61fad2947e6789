#pragma once

#include <cstdint>

#include "protocol/word_records.h"

// Words and pronunciations: which vocabularies hold a word, a vocabulary's
// words and added words, spellings and completions, and adding, removing
// and querying pronunciations. Layouts (positions from the message start)
// and the engine's builders; every builder returns 0 once the message was
// handed to the socket, -11 for an invalid connection, -12 when it cannot
// be allocated. Texts go through the connection's code page.
// (TQ_ADD_TO_VOCAB and TQ_REMOVE_FROM_VOCAB are in protocol/vocab_msgs.h.)

// TQ_QUERY_WORD (24).
namespace tq_query_word_msg {
inline constexpr uint32_t kFlags = 40;  // u32
inline constexpr uint32_t kCount = 44;  // i16
inline constexpr uint32_t kWords = 48;  // _TQ_WORD[]: spelling, vocabulary to search
}  // namespace tq_query_word_msg

// TQ_QUERY_WORD_REPLY (76). The vocabularies of word i are names
// indices[i] .. indices[i + 1] - 1.
namespace tq_query_word_reply_msg {
inline constexpr uint32_t kCount = 40;      // i16 words
inline constexpr uint32_t kNameCount = 44;  // i32 names
inline constexpr uint32_t kIndices = 52;    // i32[count + 1]
inline constexpr uint32_t kWords = 56;      // _TQ_WORD[]
inline constexpr uint32_t kNames = 60;
}  // namespace tq_query_word_reply_msg

// TQ_QUERY_VOCAB_WORDS_REPLY (163), TQ_QUERY_ADDED_WORDS_REPLY (83).
namespace tq_word_list_reply_msg {
inline constexpr uint32_t kCount = 40;  // i16
inline constexpr uint32_t kWords = 44;  // 163: _TQ_VOCWORD[]; 83: _TQ_WORD[]
}  // namespace tq_word_list_reply_msg

// TQ_QUERY_ADDED_WORDS (31).
namespace tq_query_added_words_msg {
inline constexpr uint32_t kFlags = 40;  // u32, reserved
inline constexpr uint32_t kStart = 44;  // u32 index of the first word
inline constexpr uint32_t kVocab = 48;
}  // namespace tq_query_added_words_msg

// TQ_QUERY_SPELLING (158) and its reply (164).
namespace tq_query_spelling_msg {
inline constexpr uint32_t kSpelling = 40;
inline constexpr uint32_t kCount = 44;      // 164: i16
inline constexpr uint32_t kSpellings = 48;  // 164
}  // namespace tq_query_spelling_msg

// TQ_AUTO_COMPLETE (192) and its reply (193).
namespace tq_auto_complete_msg {
inline constexpr uint32_t kFlags = 40;  // u32
inline constexpr uint32_t kSpelling = 44;
inline constexpr uint32_t kMaxDepth = 48;     // 192: i32
inline constexpr uint32_t kCount = 48;        // 193: i16
inline constexpr uint32_t kCompletions = 52;  // 193
}  // namespace tq_auto_complete_msg

// TQ_ADD_PRONUNCIATION (25) and TQ_REMOVE_PRONUNCIATION (26, the first two
// fields).
namespace tq_pronunciation_msg {
inline constexpr uint32_t kSpelling = 40;
inline constexpr uint32_t kPronunciation = 44;  // sounds-like spelling
inline constexpr uint32_t kUttno = 48;          // 25: i32, 0 for none
inline constexpr uint32_t kRepetitions = 52;    // 25: i16
inline constexpr uint32_t kOptions = 56;        // 25: u32
}  // namespace tq_pronunciation_msg

// TQ_ADD_PRONUNCIATION_REPLY (77) and TQ_REMOVE_PRONUNCIATION_REPLY (78,
// the spelling only).
namespace tq_pronunciation_reply_msg {
inline constexpr uint32_t kSpelling = 40;
inline constexpr uint32_t kEndTime = 44;    // 77: u32
inline constexpr uint32_t kBeginTime = 48;  // 77: u32
}  // namespace tq_pronunciation_reply_msg

// TQ_QUERY_PRONUNCIATIONS (27).
namespace tq_query_pronunciations_msg {
inline constexpr uint32_t kFlags = 40;  // u32
inline constexpr uint32_t kStart = 44;  // u32 index of the first entry
}  // namespace tq_query_pronunciations_msg

// TQ_QUERY_PRONUNCIATIONS_REPLY (79).
namespace tq_query_pronunciations_reply_msg {
inline constexpr uint32_t kCount = 40;  // i16
inline constexpr uint32_t kSpellings = 44;
inline constexpr uint32_t kPronunciations = 48;
}  // namespace tq_query_pronunciations_reply_msg

// TQ_QUERY_PRONUNCIATION (46).
namespace tq_query_pronunciation_msg {
inline constexpr uint32_t kSpelling = 40;
inline constexpr uint32_t kVocab = 44;  // empty: the pronunciation pools
inline constexpr uint32_t kFlags = 48;  // u32, reserved
}  // namespace tq_query_pronunciation_msg

// TQ_QUERY_PRONUNCIATION_REPLY (98).
namespace tq_query_pronunciation_reply_msg {
inline constexpr uint32_t kCount = 40;  // i16
inline constexpr uint32_t kSpelling = 44;
inline constexpr uint32_t kVocab = 48;
inline constexpr uint32_t kSoundsLikes = 52;
inline constexpr uint32_t kPhones = 56;
}  // namespace tq_query_pronunciation_reply_msg

// indices holds count + 1 entries (null sends zeros), names name_count
// texts. Data area: the indices, the records with their texts, the names'
// offsets and the names; 3 bytes are reserved for the names' alignment.
int spch_query_words_reply(int connection, int16_t rc, int16_t count, const _TQ_WORD* words,
                           const int32_t* indices, int32_t name_count, const char* const* names,
                           int16_t synch);
int spch_query_vocab_words_reply(int connection, int16_t rc, int16_t count,
                                 const _TQ_VOCWORD* words, int16_t synch);
int spch_query_added_words_reply(int connection, int16_t rc, int16_t count, const _TQ_WORD* words,
                                 int16_t synch);
// Data area: the spellings' offsets and spellings, then the word.
int spch_query_spelling_reply(int connection, int16_t rc, const char* word, int16_t count,
                              const char* const* spellings, int16_t synch);
// Data area: the word beginning, then the completions' offsets and texts.
int spch_auto_complete_reply(int connection, int16_t rc, uint32_t flags, const char* word,
                             int16_t count, const char* const* completions, int16_t synch);
int spch_add_pronunciation_reply(int connection, int16_t rc, const char* word, uint32_t end_time,
                                 uint32_t begin_time, int16_t synch);
int spch_remove_pronunciation_reply(int connection, int16_t rc, const char* word, int16_t synch);
int spch_query_pronunciations_reply(int connection, int16_t rc, int16_t count,
                                    const char* const* spellings, const char* const* pronunciations,
                                    int16_t synch);
// Data area: the word, the vocabulary, then each list with its texts.
int spch_query_pronunciation_reply(int connection, int16_t rc, int16_t count, const char* word,
                                   const char* vocab, const char* const* sounds_likes,
                                   const char* const* phones, int16_t synch);
