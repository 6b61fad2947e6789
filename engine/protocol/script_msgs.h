#pragma once

#include <cstdint>

#include "protocol/word_records.h"

// Enrollment scripts and utterances: listing scripts, fetching the text of
// one script utterance, choosing a script, the recording progress, moving
// to another utterance and discarding one. Layouts (positions from the
// message start) and the engine's builders; every builder returns 0 once
// the message was handed to the socket, -11 for an invalid connection, -12
// when it cannot be allocated. Texts are names copied unchanged, except the
// script text reply's comment and words, which go through the code page.

// TQ_QUERY_SCRIPTS (129).
namespace tq_query_scripts_msg {
inline constexpr uint32_t kUserId = 40;
inline constexpr uint32_t kEnrollId = 44;
inline constexpr uint32_t kTask = 48;
}  // namespace tq_query_scripts_msg

// TQ_QUERY_SCRIPTS_REPLY (137): three text lists, an i32 list and five i16
// lists.
namespace tq_query_scripts_reply_msg {
inline constexpr uint32_t kCount = 40;  // i16
inline constexpr uint32_t kNames = 44;
inline constexpr uint32_t kDescriptions = 48;
inline constexpr uint32_t kTasks = 52;
inline constexpr uint32_t kFlags = 56;  // i32[]
inline constexpr uint32_t kStates = 60;
inline constexpr uint32_t kTrained = 64;
inline constexpr uint32_t kSizes = 68;
inline constexpr uint32_t kIncrements = 72;
inline constexpr uint32_t kRecorded = 76;
}  // namespace tq_query_scripts_reply_msg

// TQ_REQUEST_SCRIPT_TEXT (130), TQ_SET_UTTERANCE_NUMBER (133),
// TQ_DISCARD_UTTERANCE (134) and TQ_SET_UTTERANCE_NUMBER_REPLY (141).
namespace tq_uttno_msg {
inline constexpr uint32_t kUttno = 40;  // i32
}  // namespace tq_uttno_msg

// TQ_REQUEST_SCRIPT_TEXT_REPLY (138).
namespace tq_request_script_text_reply_msg {
inline constexpr uint32_t kComment = 40;
inline constexpr uint32_t kCount = 44;  // i16
inline constexpr uint32_t kWords = 48;  // _TQ_WORD[]
}  // namespace tq_request_script_text_reply_msg

// TQ_SELECT_SCRIPT (131).
namespace tq_select_script_msg {
inline constexpr uint32_t kScriptName = 40;
inline constexpr uint32_t kLanguage = 44;
}  // namespace tq_select_script_msg

// TQ_SELECT_SCRIPT_REPLY (139).
namespace tq_select_script_reply_msg {
inline constexpr uint32_t kSentences = 40;  // i32; 0 on failure
}  // namespace tq_select_script_reply_msg

// TQ_QUERY_UTTERANCES_REPLY (140).
namespace tq_query_utterances_reply_msg {
inline constexpr uint32_t kProcessed = 40;  // i16
inline constexpr uint32_t kRequired = 42;   // i16
inline constexpr uint32_t kRecorded = 44;   // i16
inline constexpr uint32_t kCount = 46;      // i16 entries of the list
inline constexpr uint32_t kList = 48;       // i32[] recorded utterance numbers
}  // namespace tq_query_utterances_reply_msg

// The arrays hold count entries (null only when count is 0). The data area
// reserves 26 * count + 22 bytes for the arrays and their alignment, plus
// the texts; an empty list is 138 bytes.
int spch_query_scripts_reply(int connection, int16_t rc, int16_t count, const char* const* names,
                             const char* const* descriptions, const char* const* tasks,
                             const int32_t* flags, const int16_t* states, const int16_t* trained,
                             const int16_t* sizes, const int16_t* increments,
                             const int16_t* recorded, int16_t synch);
// The word records with their texts first, then the comment; the data area
// reserves 24 * count + 3 bytes besides the texts.
int spch_request_script_text_reply(int connection, int16_t rc, const char* comment, int16_t count,
                                   const _TQ_WORD* words, int16_t synch);
int spch_select_script_reply(int connection, int16_t rc, int32_t sentences, int16_t synch);
int spch_query_utterances_reply(int connection, int16_t rc, int16_t processed, int16_t required,
                                int16_t recorded, int16_t count, const int32_t* list,
                                int16_t synch);
int spch_set_utterance_number_reply(int connection, int16_t rc, int32_t uttno, int16_t synch);
int spch_discard_utterance_reply(int connection, int16_t rc, int16_t synch);
