#pragma once

#include <cstdint>

#include "protocol/word_records.h"

// Vocabulary and grammar definition and state: defining, removing,
// enabling, disabling, weighting, binding and listing vocabularies. Layouts
// (positions from the message start) and the engine's builders; every
// builder returns 0 once the message was handed to the socket, -11 for an
// invalid connection, -12 when it cannot be allocated. Texts go through the
// connection's code page unless a builder says otherwise.

// TQ_DEFINE_VOCABULARY (10). The form of the data field follows the option
// bits: a file name, an array of _TQ_VOCWORD records or raw bytes.
namespace tq_define_vocabulary_msg {
inline constexpr uint32_t kVocab = 40;
inline constexpr uint32_t kData = 44;
inline constexpr uint32_t kCount = 48;    // i32 records or bytes
inline constexpr uint32_t kOptions = 52;  // u32
inline constexpr uint32_t kAcousticId = 56;
inline constexpr uint32_t kPool = 60;
inline constexpr uint32_t kDataIsFile = 0x80000000u;
inline constexpr uint32_t kDataIsWords = 0x20000000u;
}  // namespace tq_define_vocabulary_msg

// TQ_DEFINE_VOCABULARY_REPLY (60).
namespace tq_define_vocabulary_reply_msg {
inline constexpr uint32_t kVocab = 40;
inline constexpr uint32_t kPath = 44;         // copied unchanged
inline constexpr uint32_t kOptions = 48;      // u32
inline constexpr uint32_t kCount = 52;        // i16
inline constexpr uint32_t kWords = 56;        // _TQ_VOCWORD[] left out for want of a pronunciation
inline constexpr uint32_t kGrammarKind = 60;  // i16
}  // namespace tq_define_vocabulary_reply_msg

// TQ_DEFINE_VOCAB (28) and its reply (80); the same layout serves
// TQ_ADD_TO_VOCAB (29), TQ_REMOVE_FROM_VOCAB (30) and TQ_ADD_TO_VOCAB_REPLY
// (81).
namespace tq_vocab_words_msg {
inline constexpr uint32_t kVocab = 40;
inline constexpr uint32_t kCount = 44;  // i16
inline constexpr uint32_t kWords = 48;  // _TQ_VOCWORD[]
}  // namespace tq_vocab_words_msg

// TQ_DEFINE_GRAMMAR (143).
namespace tq_define_grammar_msg {
inline constexpr uint32_t kVocab = 40;
inline constexpr uint32_t kGrammar = 44;
inline constexpr uint32_t kOptions = 48;  // u32
}  // namespace tq_define_grammar_msg

// TQ_DEFINE_GRAMMAR_REPLY (150).
namespace tq_define_grammar_reply_msg {
inline constexpr uint32_t kVocab = 40;
inline constexpr uint32_t kPath = 44;         // copied unchanged
inline constexpr uint32_t kCount = 48;        // i16
inline constexpr uint32_t kWords = 52;        // _TQ_VOCWORD[] left out for want of a pronunciation
inline constexpr uint32_t kGrammarKind = 56;  // i16
}  // namespace tq_define_grammar_reply_msg

// The vocabulary name alone: TQ_ENABLE_VOCAB (32), TQ_DISABLE_VOCAB (33),
// TQ_UNDEFINE_VOCAB (34), their replies (84 to 86), TQ_REMOVE_FROM_VOCAB_REPLY
// (82) and TQ_QUERY_VOCAB_WORDS (157).
namespace tq_vocab_name_msg {
inline constexpr uint32_t kVocab = 40;
}  // namespace tq_vocab_name_msg

// TQ_QUERY_VOCABS_REPLY (87), TQ_QUERY_ENABLED_VOCABS_REPLY (88),
// TQ_SET_VOCABS (145, with weights) and TQ_SET_VOCABS_REPLY (152, with the
// code page).
namespace tq_vocab_list_msg {
inline constexpr uint32_t kCount = 40;  // i16
inline constexpr uint32_t kNames = 44;
inline constexpr uint32_t kPercentages = 48;  // 145: i16[]
inline constexpr uint32_t kCodepage = 48;     // 152: u32
}  // namespace tq_vocab_list_msg

// TQ_BIND_VOCAB (146) and its reply (147).
namespace tq_bind_vocab_msg {
inline constexpr uint32_t kFlags = 40;  // u32
inline constexpr uint32_t kVocab = 44;
inline constexpr uint32_t kEntity = 48;
inline constexpr uint32_t kSlm = 52;
}  // namespace tq_bind_vocab_msg

// TQ_SET_VOCAB_PARAMS (153) and its reply (154).
namespace tq_vocab_params_msg {
inline constexpr uint32_t kFlags = 40;  // u32
inline constexpr uint32_t kVocab = 44;
inline constexpr uint32_t kParams = 48;
}  // namespace tq_vocab_params_msg

// Replies that list words left out carry at most this many.
inline constexpr int kMaxReplyVocWords = 2000;

// Data area: the records, their spellings, the name, the path (unchanged).
// Every record given is sent.
int spch_define_vocabulary_reply(int connection, int16_t rc, const char* vocab, const char* path,
                                 uint32_t options, int16_t count, const _TQ_VOCWORD* words,
                                 int16_t grammar_kind, int16_t synch);
// Data area: the records, their spellings, the name. At most 2000 records.
int spch_define_vocab_reply(int connection, int16_t rc, const char* vocab, int16_t count,
                            const _TQ_VOCWORD* words, int16_t synch);
// The words TQ_ADD_TO_VOCAB left out, laid out as the vocab reply; at most
// 2000 records.
int spch_add_to_vocab_reply(int connection, int16_t rc, const char* vocab, int16_t count,
                            const _TQ_VOCWORD* words, int16_t synch);
int spch_remove_from_vocab_reply(int connection, int16_t rc, const char* vocab, int16_t synch);
// As the vocabulary reply, with at most 2000 records.
int spch_define_grammar_reply(int connection, int16_t rc, const char* vocab, const char* path,
                              int16_t count, const _TQ_VOCWORD* words, int16_t grammar_kind,
                              int16_t synch);
int spch_enable_vocab_reply(int connection, int16_t rc, const char* vocab, int16_t synch);
int spch_disable_vocab_reply(int connection, int16_t rc, const char* vocab, int16_t synch);
int spch_undefine_vocab_reply(int connection, int16_t rc, const char* vocab, int16_t synch);
int spch_query_vocabs_reply(int connection, int16_t rc, int16_t count, const char* const* names,
                            int16_t synch);
int spch_query_enabled_vocabs_reply(int connection, int16_t rc, int16_t count,
                                    const char* const* names, int16_t synch);
int spch_set_vocabs_reply(int connection, int16_t rc, int16_t count, const char* const* names,
                          uint32_t codepage, int16_t synch);
int spch_bind_vocab_reply(int connection, int16_t rc, uint32_t flags, const char* vocab,
                          const char* entity, const char* slm, int16_t synch);
// The parameter text is copied unchanged.
int spch_set_vocab_params_reply(int connection, int16_t rc, uint32_t flags, const char* vocab,
                                const char* params, int16_t synch);
