/*
 * Lets a caller run a field reader through its FieldReader id without knowing the reader's own out
 * arguments. An adapter copies the slots its reader has from FieldReaderOutputs into typed locals,
 * calls the reader, copies the locals back and returns the reader's code unchanged. Templates
 * serve the common shapes (one number, one text, a count with a list) and named functions serve
 * the rest. Numbers go to ints or uints and pointers to ptrs, each array filled from index 0 in
 * the order of the reader's arguments. The table at the end ties the ids to the adapters.
 */
#include "protocol/field_readers.h"

// Every table reader behind one signature, for the table test and the fuzz
// target. Each slot starts as the caller left it, so a reader that writes
// nothing leaves it unchanged.

namespace {

using R = FieldReader;
using Out = FieldReaderOutputs;

// Gives a slot its type back so that it can seed a typed local. P has to be a pointer to const,
// because the slot is a const void* and static_cast cannot drop the const. The pointer is only
// carried along here, never followed, so whatever the caller left in the slot does no harm.
template <class P>
P Ptr(const Out* o, int i) {
  return static_cast<P>(o->ptrs[i]);
}

// The reader is a template argument, not a parameter, so each instantiation is an ordinary
// function whose address fits FieldReaderCall::call, a plain function pointer with no room for
// extra state.
template <int (*F)(const _SPCH_MSG*, int*)>
int CallInt(const _SPCH_MSG* m, Out* o) {
  // Seeding the local is what makes the unconditional copy back correct. With ints[0] at 7 and a
  // null message, the reader returns 204 without touching v, and 7 is stored again; an unseeded v
  // would put an indeterminate value there.
  int v = o->ints[0];
  int rc = F(m, &v);
  o->ints[0] = v;
  return rc;
}

// Kept apart from CallInt because a uint32_t* does not convert to an int*. The result lands in
// uints[0], so for these readers a caller must look there and not in ints[0], which stays as it
// was.
template <int (*F)(const _SPCH_MSG*, uint32_t*)>
int CallUint(const _SPCH_MSG* m, Out* o) {
  uint32_t v = o->uints[0];
  int rc = F(m, &v);
  o->uints[0] = v;
  return rc;
}

// The local is needed because a const void** slot cannot be passed where the reader wants a const
// char**. Only the pointer is handed back; the text itself stays in the message and lives as long
// as it does.
template <int (*F)(const _SPCH_MSG*, const char**)>
int CallText(const _SPCH_MSG* m, Out* o) {
  const char* t = Ptr<const char*>(o, 0);
  int rc = F(m, &t);
  o->ptrs[0] = t;
  return rc;
}

// P is the type of the list pointer, and it comes first because the type of F depends on it. For
// TqGetTasks P is const char* const*, so the reader's last argument is a const char* const**. The
// element type is lost once the pointer is in ptrs[0]: the count in ints[0] may number texts,
// 16-bit samples, 32-bit values or records, and the caller has to know which from the reader id.
template <class P, int (*F)(const _SPCH_MSG*, int*, P*)>
int CallList(const _SPCH_MSG* m, Out* o) {
  int n = o->ints[0];
  P p = Ptr<P>(o, 0);
  int rc = F(m, &n, &p);
  o->ints[0] = n;
  o->ptrs[0] = p;
  return rc;
}

// Here ints[1] is the length that belongs to ptrs[0], while ints[0] is the item. The list shape,
// with its count in ints[0], does not apply.
int CallBinaryItemValue(const _SPCH_MSG* m, Out* o) {
  int item = o->ints[0], length = o->ints[1];
  const void* value = o->ptrs[0];
  int rc = TqGetBinaryItemValue(m, &item, &length, &value);
  o->ints[0] = item;
  o->ints[1] = length;
  o->ptrs[0] = value;
  return rc;
}

// No local is needed: the slot already has the type the reader writes, so a call that writes
// nothing leaves it alone by itself. The reader reports no length, and ints is not touched.
int CallData(const _SPCH_MSG* m, Out* o) { return TqGetData(m, &o->ptrs[0]); }

// Has one number and one pointer like a list, but ints[0] is the item and not a count, so it must
// not be used as a bound for ptrs[0].
int CallItemString(const _SPCH_MSG* m, Out* o) {
  int item = o->ints[0];
  const char* text = Ptr<const char*>(o, 0);
  int rc = TqGetItemString(m, &item, &text);
  o->ints[0] = item;
  o->ptrs[0] = text;
  return rc;
}

// Both results are numbers, so the value goes to ints[1] and ptrs stays untouched. A value of 0
// with result 0 may also mean that the type carries no value.
int CallItemValue(const _SPCH_MSG* m, Out* o) {
  int item = o->ints[0];
  int32_t value = o->ints[1];
  int rc = TqGetItemValue(m, &item, &value);
  o->ints[0] = item;
  o->ints[1] = value;
  return rc;
}

// Both results are pointers, so the value takes ptrs[1]. It may be null even when the result is 0,
// namely for a type that carries a name alone.
int CallNameValue(const _SPCH_MSG* m, Out* o) {
  const char* name = Ptr<const char*>(o, 0);
  const char* value = Ptr<const char*>(o, 1);
  int rc = TqGetNameValue(m, &name, &value);
  o->ptrs[0] = name;
  o->ptrs[1] = value;
  return rc;
}

// Each successful call moves the position kept with the message, so repeating this entry on one
// message gives the next phrase and not the same one. The count is the fifth out argument but only
// the second number, hence ints[1]; it bounds the words in ptrs[3], not the three texts before
// them.
int CallNextEventPhrase(const _SPCH_MSG* m, Out* o) {
  int score = o->ints[0], count = o->ints[1];
  const char* vocab = Ptr<const char*>(o, 0);
  const char* phrase = Ptr<const char*>(o, 1);
  const char* parse = Ptr<const char*>(o, 2);
  const _TQ_EVENT_WORD* words = Ptr<const _TQ_EVENT_WORD*>(o, 3);
  int rc = TqGetNextEventPhrase(m, &score, &vocab, &phrase, &parse, &count, &words);
  o->ints[0] = score;
  o->ints[1] = count;
  o->ptrs[0] = vocab;
  o->ptrs[1] = phrase;
  o->ptrs[2] = parse;
  o->ptrs[3] = words;
  return rc;
}

// Uses the most slots of the adapters: two numbers and five pointers. The reader takes the
// vocabulary before the score, yet both sit at index 0, because ints and ptrs are numbered
// separately. The count in ints[1] bounds the four arrays in ptrs[1] to ptrs[4]. Like the other
// iterators it advances the message's position.
int CallNextPhraseAlt(const _SPCH_MSG* m, Out* o) {
  int score = o->ints[0], count = o->ints[1];
  const char* vocab = Ptr<const char*>(o, 0);
  const _TQ_WORD* words = Ptr<const _TQ_WORD*>(o, 1);
  const uint32_t* begins = Ptr<const uint32_t*>(o, 2);
  const uint32_t* ends = Ptr<const uint32_t*>(o, 3);
  const _TQ_ANNOTATION* notes = Ptr<const _TQ_ANNOTATION*>(o, 4);
  int rc = TqGetNextPhraseAlt(m, &vocab, &score, &count, &words, &begins, &ends, &notes);
  o->ints[0] = score;
  o->ints[1] = count;
  o->ptrs[0] = vocab;
  o->ptrs[1] = words;
  o->ptrs[2] = begins;
  o->ptrs[3] = ends;
  o->ptrs[4] = notes;
  return rc;
}

// The one frame count in ints[0] bounds each of the four arrays, which keep the reader's order in
// ptrs[0] to ptrs[3].
int CallPhonetics(const _SPCH_MSG* m, Out* o) {
  int frames = o->ints[0];
  const int16_t* a[4];
  // The four pointers must be filled before the call, since the loop after it copies them back
  // whatever the result was.
  for (int i = 0; i < 4; ++i) a[i] = Ptr<const int16_t*>(o, i);
  int rc = TqGetPhonetics(m, &frames, &a[0], &a[1], &a[2], &a[3]);
  o->ints[0] = frames;
  for (int i = 0; i < 4; ++i) o->ptrs[i] = a[i];
  return rc;
}

// The reader gives no count, so ints is left alone and the caller has to get the number of phrases
// elsewhere. The list is one longer than that number: 2 phrases come with 3 start indexes.
int CallPhraseIndices(const _SPCH_MSG* m, Out* o) {
  const int32_t* v = Ptr<const int32_t*>(o, 0);
  int rc = TqGetPhraseIndices(m, &v);
  o->ptrs[0] = v;
  return rc;
}

// The single count in ints[0] holds for both arrays, so begin time i and end time i describe the
// same word.
int CallWordTimes(const _SPCH_MSG* m, Out* o) {
  int count = o->ints[0];
  const uint32_t* begins = Ptr<const uint32_t*>(o, 0);
  const uint32_t* ends = Ptr<const uint32_t*>(o, 1);
  int rc = TqGetWordTimes(m, &count, &begins, &ends);
  o->ints[0] = count;
  o->ptrs[0] = begins;
  o->ptrs[1] = ends;
  return rc;
}

}  // namespace

// Indexing by id works only while the entries follow the enum's order, which is not strictly
// alphabetical: kOldEnrollid stands before kNextAlternate. An entry too many does not compile, but
// one too few leaves a zeroed last entry with a null call. The compiler also rejects an adapter
// whose shape does not match its reader, though not an id paired with the wrong reader of the same
// shape; the id repeated in each entry lets a test compare it with the index.
const FieldReaderCall kFieldReaderCalls[static_cast<int>(FieldReader::kCount)] = {
    {R::kAcousticId, CallText<TqGetAcousticId>},
    {R::kAlphabets, CallList<const char* const*, TqGetAlphabets>},
    {R::kAlternates, CallList<const _TQ_WORD*, TqGetAlternates>},
    {R::kAnnotations, CallList<const _TQ_ANNOTATION*, TqGetAnnotations>},
    {R::kApiVersion, CallText<TqGetApiVersion>},
    {R::kApplication, CallText<TqGetApplication>},
    {R::kApplications, CallList<const char* const*, TqGetApplications>},
    {R::kApplicationTypes, CallList<const char* const*, TqGetApplicationTypes>},
    {R::kAudio, CallList<const int16_t*, TqGetAudio>},
    {R::kAudioLevel, CallInt<TqGetAudioLevel>},
    {R::kAudioSource, CallText<TqGetAudioSource>},
    {R::kBeginTime, CallInt<TqGetBeginTime>},
    {R::kBinaryItemValue, CallBinaryItemValue},
    {R::kClientLanguage, CallText<TqGetClientLanguage>},
    {R::kCodepage, CallUint<TqGetCodepage>},
    {R::kComment, CallText<TqGetComment>},
    {R::kConnectionId, CallInt<TqGetConnectionId>},
    {R::kContext, CallList<const char* const*, TqGetContext>},
    {R::kData, CallData},
    {R::kDataLen, CallInt<TqGetDataLen>},
    {R::kDefaultTopics, CallText<TqGetDefaultTopics>},
    {R::kDefaultUserid, CallText<TqGetDefaultUserid>},
    {R::kDescriptions, CallList<const char* const*, TqGetDescriptions>},
    {R::kDirectories, CallList<const char* const*, TqGetDirectories>},
    {R::kDirectory, CallText<TqGetDirectory>},
    {R::kDocId, CallInt<TqGetDocId>},
    {R::kEndTags, CallList<const int32_t*, TqGetEndTags>},
    {R::kEndTime, CallInt<TqGetEndTime>},
    {R::kEngineState, CallUint<TqGetEngineState>},
    {R::kEngineTags, CallList<const int32_t*, TqGetEngineTags>},
    {R::kEnrollId, CallText<TqGetEnrollId>},
    {R::kEnrollIds, CallList<const char* const*, TqGetEnrollIds>},
    {R::kEnrollPath, CallText<TqGetEnrollPath>},
    {R::kEventId, CallInt<TqGetEventId>},
    {R::kEventOptions, CallUint<TqGetEventOptions>},
    {R::kEventWords, CallList<const _TQ_EVENT_WORD*, TqGetEventWords>},
    {R::kExpectedRecordingSpace, CallUint<TqGetExpectedRecordingSpace>},
    {R::kExpectedTrainingSpace, CallUint<TqGetExpectedTrainingSpace>},
    {R::kFirmWords, CallList<const _TQ_WORD*, TqGetFirmWords>},
    {R::kFlags, CallUint<TqGetFlags>},
    {R::kFocusChangeReason, CallInt<TqGetFocusChangeReason>},
    {R::kFocusState, CallInt<TqGetFocusState>},
    {R::kFreeSpace, CallUint<TqGetFreeSpace>},
    {R::kGrammarPath, CallText<TqGetGrammarPath>},
    {R::kHost, CallText<TqGetHost>},
    {R::kIncrements, CallList<const int32_t*, TqGetIncrements>},
    {R::kInfirmWords, CallList<const _TQ_WORD*, TqGetInfirmWords>},
    {R::kItem, CallInt<TqGetItem>},
    {R::kItemString, CallItemString},
    {R::kItemValue, CallItemValue},
    {R::kLanguages, CallList<const char* const*, TqGetLanguages>},
    {R::kLockOverride, CallInt<TqGetLockOverride>},
    {R::kLogLevel, CallUint<TqGetLogLevel>},
    {R::kMapState, CallInt<TqGetMapState>},
    {R::kMaxDepth, CallInt<TqGetMaxDepth>},
    {R::kMicState, CallInt<TqGetMicState>},
    {R::kMsgName, CallText<TqGetMsgName>},
    {R::kMsgStatus, CallInt<TqGetMsgStatus>},
    {R::kNameValue, CallNameValue},
    {R::kNamedEntity, CallText<TqGetNamedEntity>},
    {R::kNavFlag, CallInt<TqGetNavFlag>},
    {R::kNewEnrollid, CallText<TqGetNewEnrollid>},
    {R::kOldEnrollid, CallText<TqGetOldEnrollid>},
    {R::kNextAlternate, CallList<const _TQ_WORD*, TqGetNextAlternate>},
    {R::kNextEventPhrase, CallNextEventPhrase},
    {R::kNextPhraseAlt, CallNextPhraseAlt},
    {R::kNextVocabList, CallList<const char* const*, TqGetNextVocabList>},
    {R::kNumExcludeContext, CallInt<TqGetNumExcludeContext>},
    {R::kNumLeftContext, CallInt<TqGetNumLeftContext>},
    {R::kNumRightContext, CallInt<TqGetNumRightContext>},
    {R::kNumberPhrases, CallInt<TqGetNumberPhrases>},
    {R::kNumberProcessed, CallInt<TqGetNumberProcessed>},
    {R::kNumberRequired, CallInt<TqGetNumberRequired>},
    {R::kNumberRecorded, CallList<const int32_t*, TqGetNumberRecorded>},
    {R::kNumberUtterances, CallInt<TqGetNumberUtterances>},
    {R::kNumberWordMsgs, CallInt<TqGetNumberWordMsgs>},
    {R::kOptions, CallUint<TqGetOptions>},
    {R::kParamString, CallText<TqGetParamString>},
    {R::kPassword, CallText<TqGetPassword>},
    {R::kPercentages, CallList<const int32_t*, TqGetPercentages>},
    {R::kPhoneticPronunciations, CallList<const char* const*, TqGetPhoneticPronunciations>},
    {R::kPhonetics, CallPhonetics},
    {R::kPhraseIndices, CallPhraseIndices},
    {R::kPhraseScore, CallInt<TqGetPhraseScore>},
    {R::kPoolName, CallText<TqGetPoolName>},
    {R::kPreferred, CallInt<TqGetPreferred>},
    {R::kPronActions, CallInt<TqGetPronActions>},
    {R::kPronunciations, CallList<const char* const*, TqGetPronunciations>},
    {R::kRepetitions, CallInt<TqGetRepetitions>},
    {R::kRequiredTrainingSpace, CallUint<TqGetRequiredTrainingSpace>},
    {R::kResultMode, CallInt<TqGetResultMode>},
    {R::kSampleRates, CallList<const int32_t*, TqGetSampleRates>},
    {R::kScript, CallText<TqGetScript>},
    {R::kScriptFlags, CallList<const int32_t*, TqGetScriptFlags>},
    {R::kScripts, CallList<const char* const*, TqGetScripts>},
    {R::kService, CallText<TqGetService>},
    {R::kServices, CallInt<TqGetServices>},
    {R::kSessionId, CallText<TqGetSessionId>},
    {R::kSeverity, CallInt<TqGetSeverity>},
    {R::kSizes, CallList<const int32_t*, TqGetSizes>},
    {R::kSLM, CallText<TqGetSLM>},
    {R::kSocket, CallInt<TqGetSocket>},
    {R::kSpchRun, CallText<TqGetSpchRun>},
    {R::kSpeechDataArchive, CallText<TqGetSpeechDataArchive>},
    {R::kSpeechDataOptions, CallUint<TqGetSpeechDataOptions>},
    {R::kSpeechDataSize, CallUint<TqGetSpeechDataSize>},
    {R::kSpeechDataVersion, CallInt<TqGetSpeechDataVersion>},
    {R::kSpelling, CallText<TqGetSpelling>},
    {R::kSpellings, CallList<const char* const*, TqGetSpellings>},
    {R::kStartOffset, CallUint<TqGetStartOffset>},
    {R::kStartTags, CallList<const int32_t*, TqGetStartTags>},
    {R::kStates, CallList<const int32_t*, TqGetStates>},
    {R::kStatus, CallInt<TqGetStatus>},
    {R::kTagOffset, CallUint<TqGetTagOffset>},
    {R::kTags, CallList<const int32_t*, TqGetTags>},
    {R::kTask, CallText<TqGetTask>},
    {R::kTaskFlags, CallList<const uint32_t*, TqGetTaskFlags>},
    {R::kTasks, CallList<const char* const*, TqGetTasks>},
    {R::kTimes, CallList<const uint32_t*, TqGetTimes>},
    {R::kTopics, CallList<const char* const*, TqGetTopics>},
    {R::kTrained, CallList<const int32_t*, TqGetTrained>},
    {R::kUserId, CallText<TqGetUserId>},
    {R::kUserIds, CallList<const char* const*, TqGetUserIds>},
    {R::kUsers, CallList<const char* const*, TqGetUsers>},
    {R::kUtteranceList, CallList<const int32_t*, TqGetUtteranceList>},
    {R::kUtteranceNumber, CallInt<TqGetUtteranceNumber>},
    {R::kVocabList, CallList<const char* const*, TqGetVocabList>},
    {R::kVocabName, CallText<TqGetVocabName>},
    {R::kVocWords, CallList<const _TQ_VOCWORD*, TqGetVocWords>},
    {R::kWindowEnable, CallInt<TqGetWindowEnable>},
    {R::kWords, CallList<const _TQ_WORD*, TqGetWords>},
    {R::kWordTimes, CallWordTimes},
};
