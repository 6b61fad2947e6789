#pragma once

#include <cstdint>

#include "protocol/annotations.h"
#include "protocol/field_table.h"
#include "protocol/message.h"
#include "protocol/word_records.h"

// The TqGet field readers. Nothing else reads a field of a received message
// by its position.
//
// Contract of every reader (the result is also left in tq_errno):
//   0    the message's type carries the field: every out argument written;
//   203  the type does not carry it (or its item selects another field):
//        counts and numbers set to 0, pointers to null;
//   204  no message: nothing written;
//   111  the type carries the field but it is malformed (an offset or count
//        outside the declared length, a negative count, a text without its
//        NUL): out arguments set as for 203.
//
// Which types a reader accepts, and where it finds the field, comes from
// the row table (protocol/field_table.h). Texts point into the message.
// Lists are a count and a pointer to the first element; arrays of texts or
// records, widened 16-bit values and single fields given as lists of one are
// views owned by the message. Every pointer stays valid as long as the
// message, and reading a field again returns the same pointer. Integer list
// readers give 32-bit elements whatever the wire width. Readers are not safe
// for concurrent use on one message.

// Header readers; any type. Results 0 or 204 (and 111 for a language
// without its NUL).
int TqGetMsgAppid(const _SPCH_MSG* msg, int* appid);
int TqGetMsgSynch(const _SPCH_MSG* msg, int* synch);
// The language text held in the header's 8 bytes; 111 (null) when its NUL
// is not among them.
int TqGetMsgLanguage(const _SPCH_MSG* msg, const char** language);
// TQ_ROUTER: the handle at 52; TQ_CLIENT: 0; other types: the header's.
int TqGetConnectionHandle(const _SPCH_MSG* msg, uint32_t* handle);

// Scalars.
int TqGetAudioLevel(const _SPCH_MSG* msg, int* level);
int TqGetBeginTime(const _SPCH_MSG* msg, int* time);
int TqGetCodepage(const _SPCH_MSG* msg, uint32_t* codepage);  // 850 reads as 1252
int TqGetConnectionId(const _SPCH_MSG* msg, int* id);
int TqGetDataLen(const _SPCH_MSG* msg, int* length);
// TQ_CORRECT_TEXT: the document id, a 32-bit number.
int TqGetDocId(const _SPCH_MSG* msg, int* doc_id);
int TqGetEndTime(const _SPCH_MSG* msg, int* time);
int TqGetEngineState(const _SPCH_MSG* msg, uint32_t* state);
int TqGetEventId(const _SPCH_MSG* msg, int* id);
int TqGetEventOptions(const _SPCH_MSG* msg, uint32_t* options);
int TqGetExpectedRecordingSpace(const _SPCH_MSG* msg, uint32_t* space);
int TqGetExpectedTrainingSpace(const _SPCH_MSG* msg, uint32_t* space);
int TqGetFlags(const _SPCH_MSG* msg, uint32_t* flags);
int TqGetPhraseState(const _SPCH_MSG* msg, uint32_t* flags);  // as TqGetFlags
// TQ_FOCUS_STATE: the reason of a loss; 203 while the state is not a loss.
int TqGetFocusChangeReason(const _SPCH_MSG* msg, int* reason);
int TqGetFocusState(const _SPCH_MSG* msg, int* state);
int TqGetFreeSpace(const _SPCH_MSG* msg, uint32_t* space);
int TqGetItem(const _SPCH_MSG* msg, int* item);
int TqGetLockOverride(const _SPCH_MSG* msg, int* flag);
int TqGetLogLevel(const _SPCH_MSG* msg, uint32_t* level);
int TqGetMapState(const _SPCH_MSG* msg, int* state);
int TqGetMaxDepth(const _SPCH_MSG* msg, int* depth);
int TqGetMicState(const _SPCH_MSG* msg, int* state);
int TqGetMsgStatus(const _SPCH_MSG* msg, int* status);
int TqGetNavFlag(const _SPCH_MSG* msg, int* flag);
int TqGetNumExcludeContext(const _SPCH_MSG* msg, int* count);
int TqGetNumLeftContext(const _SPCH_MSG* msg, int* count);
int TqGetNumRightContext(const _SPCH_MSG* msg, int* count);
int TqGetNumberPhrases(const _SPCH_MSG* msg, int* count);
int TqGetNumberProcessed(const _SPCH_MSG* msg, int* count);
int TqGetNumberRequired(const _SPCH_MSG* msg, int* count);
int TqGetNumberUtterances(const _SPCH_MSG* msg, int* count);
int TqGetNumberWordMsgs(const _SPCH_MSG* msg, int* count);
int TqGetOptions(const _SPCH_MSG* msg, uint32_t* options);
int TqGetPhraseScore(const _SPCH_MSG* msg, int* score);
int TqGetPreferred(const _SPCH_MSG* msg, int* preferred);
int TqGetPronActions(const _SPCH_MSG* msg, int* actions);
int TqGetRepetitions(const _SPCH_MSG* msg, int* repetitions);
int TqGetRequiredTrainingSpace(const _SPCH_MSG* msg, uint32_t* space);
int TqGetResultMode(const _SPCH_MSG* msg, int* mode);
int TqGetServices(const _SPCH_MSG* msg, int* services);
int TqGetSeverity(const _SPCH_MSG* msg, int* severity);
int TqGetSocket(const _SPCH_MSG* msg, int* socket);
int TqGetSpeechDataOptions(const _SPCH_MSG* msg, uint32_t* options);
int TqGetSpeechDataSize(const _SPCH_MSG* msg, uint32_t* size);
int TqGetSpeechDataVersion(const _SPCH_MSG* msg, int* version);
int TqGetStartOffset(const _SPCH_MSG* msg, uint32_t* offset);
int TqGetStatus(const _SPCH_MSG* msg, int* status);
int TqGetTagOffset(const _SPCH_MSG* msg, uint32_t* offset);
// TQ_RECOGNIZED_PHRASE: the utterance of its first word (0 without words).
int TqGetUtteranceNumber(const _SPCH_MSG* msg, int* number);
int TqGetWindowEnable(const _SPCH_MSG* msg, int* flag);

// Texts.
int TqGetAcousticId(const _SPCH_MSG* msg, const char** text);
int TqGetApiVersion(const _SPCH_MSG* msg, const char** text);
int TqGetApplication(const _SPCH_MSG* msg, const char** text);
int TqGetAudioSource(const _SPCH_MSG* msg, const char** text);
int TqGetClientLanguage(const _SPCH_MSG* msg, const char** text);
int TqGetComment(const _SPCH_MSG* msg, const char** text);
int TqGetDefaultTopics(const _SPCH_MSG* msg, const char** text);
int TqGetDefaultUserid(const _SPCH_MSG* msg, const char** text);
int TqGetDirectory(const _SPCH_MSG* msg, const char** text);
int TqGetEnrollId(const _SPCH_MSG* msg, const char** text);
int TqGetEnrollPath(const _SPCH_MSG* msg, const char** text);
int TqGetGrammarPath(const _SPCH_MSG* msg, const char** text);
int TqGetHost(const _SPCH_MSG* msg, const char** text);
int TqGetMsgName(const _SPCH_MSG* msg, const char** text);
int TqGetNamedEntity(const _SPCH_MSG* msg, const char** text);
int TqGetNewEnrollid(const _SPCH_MSG* msg, const char** text);
int TqGetOldEnrollid(const _SPCH_MSG* msg, const char** text);
int TqGetParamString(const _SPCH_MSG* msg, const char** text);
int TqGetPassword(const _SPCH_MSG* msg, const char** text);
int TqGetPoolName(const _SPCH_MSG* msg, const char** text);
int TqGetScript(const _SPCH_MSG* msg, const char** text);
int TqGetService(const _SPCH_MSG* msg, const char** text);
int TqGetSessionId(const _SPCH_MSG* msg, const char** text);
int TqGetSLM(const _SPCH_MSG* msg, const char** text);
int TqGetSpchRun(const _SPCH_MSG* msg, const char** text);
int TqGetSpeechDataArchive(const _SPCH_MSG* msg, const char** text);
int TqGetSpelling(const _SPCH_MSG* msg, const char** text);
int TqGetTask(const _SPCH_MSG* msg, const char** text);
int TqGetUserId(const _SPCH_MSG* msg, const char** text);
int TqGetVocabName(const _SPCH_MSG* msg, const char** text);

// Lists of texts.
int TqGetAlphabets(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetApplications(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetApplicationTypes(const _SPCH_MSG* msg, int* count, const char* const** texts);
// TQ_NEW_CONTEXT: the left, excluded and right words in that order.
int TqGetContext(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetDescriptions(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetDirectories(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetEnrollIds(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetLanguages(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetPhoneticPronunciations(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetPronunciations(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetScripts(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetSpellings(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetTasks(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetTopics(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetUserIds(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetUsers(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetVocabList(const _SPCH_MSG* msg, int* count, const char* const** texts);

// Lists of integers.
int TqGetEndTags(const _SPCH_MSG* msg, int* count, const int32_t** values);
int TqGetEngineTags(const _SPCH_MSG* msg, int* count, const int32_t** values);
int TqGetIncrements(const _SPCH_MSG* msg, int* count, const int32_t** values);
int TqGetNumberRecorded(const _SPCH_MSG* msg, int* count, const int32_t** values);
int TqGetPercentages(const _SPCH_MSG* msg, int* count, const int32_t** values);
// TQ_RECOGNIZED_EVENT: phrases + 1 start indexes (none without phrases).
int TqGetPhraseIndices(const _SPCH_MSG* msg, const int32_t** values);
int TqGetSampleRates(const _SPCH_MSG* msg, int* count, const int32_t** values);
int TqGetScriptFlags(const _SPCH_MSG* msg, int* count, const int32_t** values);
int TqGetSizes(const _SPCH_MSG* msg, int* count, const int32_t** values);
int TqGetStartTags(const _SPCH_MSG* msg, int* count, const int32_t** values);
int TqGetStates(const _SPCH_MSG* msg, int* count, const int32_t** values);
int TqGetTags(const _SPCH_MSG* msg, int* count, const int32_t** values);
int TqGetTaskFlags(const _SPCH_MSG* msg, int* count, const uint32_t** values);
int TqGetTimes(const _SPCH_MSG* msg, int* count, const uint32_t** values);
int TqGetTrained(const _SPCH_MSG* msg, int* count, const int32_t** values);
int TqGetUtteranceList(const _SPCH_MSG* msg, int* count, const int32_t** values);
// Begin and end times of the words; one count for both.
int TqGetWordTimes(const _SPCH_MSG* msg, int* count, const uint32_t** begin_times,
                   const uint32_t** end_times);
// TQ_AUDIO_ECHO: the samples.
int TqGetAudio(const _SPCH_MSG* msg, int* count, const int16_t** samples);
// TQ_PHONETICS: the frame count and the four value arrays.
int TqGetPhonetics(const _SPCH_MSG* msg, int* frames, const int16_t** first, const int16_t** second,
                   const int16_t** third, const int16_t** fourth);

// Records.
int TqGetAlternates(const _SPCH_MSG* msg, int* count, const _TQ_WORD** words);
int TqGetFirmWords(const _SPCH_MSG* msg, int* count, const _TQ_WORD** words);
int TqGetInfirmWords(const _SPCH_MSG* msg, int* count, const _TQ_WORD** words);
int TqGetWords(const _SPCH_MSG* msg, int* count, const _TQ_WORD** words);
int TqGetVocWords(const _SPCH_MSG* msg, int* count, const _TQ_VOCWORD** words);
int TqGetEventWords(const _SPCH_MSG* msg, int* count, const _TQ_EVENT_WORD** words);
// The firm words' annotations, expanded through the application's
// annotation tables (records no table explains stay as they came).
int TqGetAnnotations(const _SPCH_MSG* msg, int* count, const _TQ_ANNOTATION** annotations);

// Values of two or more fields.
// The item and its value (0 where the type carries none).
int TqGetItemValue(const _SPCH_MSG* msg, int* item, int32_t* value);
int TqGetItemString(const _SPCH_MSG* msg, int* item, const char** text);
int TqGetBinaryItemValue(const _SPCH_MSG* msg, int* item, int* length, const void** value);
// The value is null where the type carries none.
int TqGetNameValue(const _SPCH_MSG* msg, const char** name, const char** value);
// The data block; for a vocabulary definition carrying records, the first
// _TQ_VOCWORD of their view.
int TqGetData(const _SPCH_MSG* msg, const void** data);

// Iterators. Each call returns the next entry and advances a position kept
// with the message (never in its bytes); a call that fails (111) leaves
// the position where it was. After the last entry a call returns 0 with
// zero counts and null pointers. A message is iterated once.
//
// TQ_QUERY_ALTERNATES_REPLY: the next alternative phrase's words.
int TqGetNextAlternate(const _SPCH_MSG* msg, int* count, const _TQ_WORD** words);
// TQ_QUERY_WORD_REPLY: the vocabularies of the next word.
int TqGetNextVocabList(const _SPCH_MSG* msg, int* count, const char* const** names);
// TQ_RECOGNIZED_EVENT: the next phrase. Phrase and parse texts are null
// when the message carries none.
int TqGetNextEventPhrase(const _SPCH_MSG* msg, int* score, const char** vocab,
                         const char** phrase_text, const char** parse_text, int* count,
                         const _TQ_EVENT_WORD** words);
// TQ_RECOGNIZED_PHRASE: the next alternative, with its annotations
// expanded.
int TqGetNextPhraseAlt(const _SPCH_MSG* msg, const char** vocab, int* score, int* count,
                       const _TQ_WORD** words, const uint32_t** begin_times,
                       const uint32_t** end_times, const _TQ_ANNOTATION** annotations);

// Does the row's kind suit the value its reader takes in that slot? The
// table test checks every registered row with it.
bool field_row_fits(const FieldRow& row);

// Every reader of the table through one signature, for the table's tests
// and the fuzz target. A call writes only the slots its reader has.
struct FieldReaderOutputs {
  int32_t ints[8];
  uint32_t uints[4];
  const void* ptrs[8];
};
struct FieldReaderCall {
  FieldReader reader;
  int (*call)(const _SPCH_MSG* msg, FieldReaderOutputs* out);
};
// One entry per FieldReader id, in id order.
extern const FieldReaderCall kFieldReaderCalls[static_cast<int>(FieldReader::kCount)];
