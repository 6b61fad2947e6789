// Which field readers take which message types of the data store,
// enrollment, language, speech-data, vocabulary, word and correction
// families, and where each finds its field: a list written by hand from the
// message layouts, held against the reader table.
//
// Positions here are plain numbers, not the message headers' constants: the
// rows take those constants, so only a list kept apart from them shows a
// wrong constant, a missing or extra row, or a field of the wrong kind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "protocol/field_readers.h"
#include "protocol/field_table.h"
#include "protocol/message.h"

namespace {

using R = FieldReader;
using K = FieldKind;

// One expected reader row, shared by all the types it names. The helpers below fill it by
// position, so the order of the members from reader to count_width must not change without
// changing them too. Members left out keep the defaults given here.
struct Where {
  R reader;
  // Types are grouped when their field is the same: {206, 207, 208, 209} all have the user id at
  // 44.
  std::vector<int> types;
  K kind;
  // Byte position in the message. It stays 0 for constant texts and own layouts, whose rows are
  // not compared by position.
  uint32_t at = 0;
  // Position of the element count; 0 means that the field has no count.
  uint32_t count_at = 0;
  // Size of the count in bytes. With a width of 4, the count of type 169 fills bytes 44 to 47 and
  // the field itself follows at 48.
  uint8_t count_width = 2;
  // Tells apart several rows of one reader on one type. On type 37, kNameValue has slot 0 at 48
  // and slot 1 at 52.
  uint8_t slot = 0;
  // The field is read only while the u32 at when_at holds when_value.
  uint32_t when_at = 0;
  // The complete value to store at when_at, not a mask. It has a meaning only when when_at is not
  // 0, since 0 there marks a field without a condition.
  uint32_t when_value = 0;
  const char* text = nullptr;  // kConstText
};

// Sets no count, so the layout test also expects the row's count position to be 0.
Where Text(R r, std::vector<int> types, uint32_t at) { return {r, types, K::kText, at}; }
// Also serves the kinds kI16AsList and kU32AsList, where a single number is read as a list: they
// have no count in the message either.
Where Num(R r, std::vector<int> types, K kind, uint32_t at) { return {r, types, kind, at}; }
// A single text field read as a list of one.
Where One(R r, std::vector<int> types, uint32_t at) { return {r, types, K::kTextAsList, at}; }
// Takes the field's position first and the count's second, although the count often lies lower in
// the message: 44, 40 means a field at 44 counted by the number at 40. Swapping them still
// compiles, as both are plain numbers.
Where List(R r, std::vector<int> types, K kind, uint32_t at, uint32_t count_at,
           uint8_t count_width = 2) {
  return {r, types, kind, at, count_at, count_width};
}
// The reader's answer is a fixed text that depends on the message type, not on the message's
// bytes, so there is a text to compare and no position.
Where Const(R r, std::vector<int> types, const char* text) {
  Where w{r, types, K::kConstText};
  w.text = text;
  return w;
}
// States only that a row of this kind exists for the reader and type. Position and count are left
// at 0 and are not compared.
Where Own(R r, std::vector<int> types) { return {r, types, K::kOwnLayout}; }
// Works on a copy and returns it, so it can be wrapped around the other helpers, as in
// Slot(Text(...), 1). Entries without it describe slot 0.
Where Slot(Where w, uint8_t slot) {
  w.slot = slot;
  return w;
}
// Restricts an entry to messages holding this value at that position. For kData on type 10 the u32
// at 52 decides the kind: 0x20000000 and 0xA0000000 give a word list, 0x80000000 alone a text, and
// 0 plain bytes.
Where When(Where w, uint32_t at, uint32_t value) {
  w.when_at = at;
  w.when_value = value;
  return w;
}
// The user-default replies: the item at 44 says what the value at 48 is.
Where Item(Where w, uint32_t item) { return When(w, 44, item); }

// Built on the first call and shared afterwards, which matters because the tests walk it inside
// nested loops. The order of the entries has no effect on the results. One reader and type may
// appear more than once if the slot or the condition differs. A row added to the reader table for
// one of the family types needs an entry here, or NoRowBeyondTheList fails; an entry without a row
// fails the two tests before it or the layout comparison.
const std::vector<Where>& Layouts() {
  static const std::vector<Where> kList = {
      // Database and users.
      Text(R::kUserId, {44}, 40),
      Text(R::kDefaultUserid, {44}, 44),
      Num(R::kConnectionId, {44}, K::kI32, 48),
      Num(R::kWindowEnable, {44}, K::kI32, 52),
      Num(R::kNavFlag, {44}, K::kI32, 56),
      Num(R::kLogLevel, {44}, K::kU32, 60),
      Text(R::kUserId, {96}, 40),
      Const(R::kService, {96, 97}, "database"),
      Num(R::kOptions, {45}, K::kU32, 40),
      List(R::kUserIds, {56}, K::kTextList, 44, 40),
      List(R::kUsers, {56}, K::kTextList, 48, 40),
      List(R::kDescriptions, {56}, K::kTextList, 52, 40),
      Text(R::kUserId, {127}, 40),
      One(R::kUsers, {127}, 44),
      One(R::kDescriptions, {127}, 48),
      Text(R::kPassword, {127}, 52),
      Text(R::kUserId, {198}, 40),
      Text(R::kUserId, {37, 38, 89, 90}, 40),
      Text(R::kEnrollId, {37, 38, 89, 90}, 44),
      Text(R::kNameValue, {37, 38, 90}, 48),
      Slot(Text(R::kNameValue, {37, 90}, 52), 1),
      One(R::kUserIds, {89, 90}, 40),
      One(R::kEnrollIds, {89, 90}, 44),
      Text(R::kUserId, {194, 196}, 40),
      Num(R::kItemString, {194, 195}, K::kI32, 44),
      Slot(Text(R::kItemString, {194, 195}, 48), 1),
      Num(R::kItem, {196}, K::kI32, 44),
      Num(R::kItemValue, {196}, K::kI32, 44),
      Item(Text(R::kUserId, {195, 197}, 48), 0),
      Item(One(R::kUserIds, {195, 197}, 48), 0),
      Item(Text(R::kEnrollId, {195, 197}, 48), 1),
      Item(One(R::kEnrollIds, {195, 197}, 48), 1),
      Item(Text(R::kTask, {195, 197}, 48), 2),
      Item(One(R::kTasks, {195, 197}, 48), 2),
      Item(Text(R::kSpelling, {195, 197}, 48), 3),
      Item(Text(R::kDefaultTopics, {195, 197}, 48), 3),

      // Enrollments and scripts.
      Text(R::kUserId, {7}, 40),
      Text(R::kEnrollId, {7}, 44),
      One(R::kLanguages, {7}, 48),
      List(R::kEnrollIds, {57}, K::kTextList, 44, 40),
      List(R::kLanguages, {57}, K::kTextList, 48, 40),
      List(R::kAlphabets, {57}, K::kTextList, 52, 40),
      List(R::kDescriptions, {57}, K::kTextList, 56, 40),
      List(R::kScripts, {57}, K::kTextList, 60, 40),
      List(R::kStates, {57}, K::kI16List, 64, 40),
      List(R::kPercentages, {57}, K::kI16List, 68, 40),
      List(R::kSampleRates, {57}, K::kI16List, 72, 40),
      Text(R::kUserId, {128}, 40),
      One(R::kUsers, {128}, 44),
      Text(R::kUserId, {136}, 40),
      Text(R::kEnrollId, {136}, 44),
      One(R::kUserIds, {136}, 40),
      One(R::kEnrollIds, {136}, 44),
      Num(R::kFlags, {148}, K::kU32, 40),
      Text(R::kUserId, {148}, 44),
      Text(R::kOldEnrollid, {148}, 48),
      Text(R::kNewEnrollid, {148}, 52),
      Text(R::kUserId, {176, 200}, 40),
      Text(R::kEnrollId, {176, 200}, 44),
      One(R::kDescriptions, {176}, 48),
      One(R::kLanguages, {176}, 52),
      Num(R::kSampleRates, {176}, K::kI16AsList, 56),
      Text(R::kUserId, {42}, 40),
      Text(R::kDefaultUserid, {42}, 44),
      Text(R::kEnrollId, {42}, 48),
      One(R::kScripts, {42}, 52),
      One(R::kDescriptions, {42}, 56),
      Text(R::kDirectory, {42}, 60),
      Text(R::kAudioSource, {42}, 64),
      Text(R::kPassword, {42}, 68),
      Text(R::kClientLanguage, {42}, 72),
      Num(R::kConnectionId, {42}, K::kI32, 76),
      Num(R::kWindowEnable, {42}, K::kI32, 80),
      Num(R::kNavFlag, {42}, K::kI32, 84),
      Num(R::kLogLevel, {42}, K::kU32, 88),
      Text(R::kSessionId, {94}, 40),
      One(R::kLanguages, {94}, 44),
      Text(R::kUserId, {94}, 48),
      Text(R::kScript, {94}, 56),
      Text(R::kEnrollPath, {94}, 60),
      Num(R::kNumberUtterances, {94}, K::kI32, 64),
      Num(R::kExpectedRecordingSpace, {94}, K::kI32, 68),
      Num(R::kExpectedTrainingSpace, {94}, K::kI32, 72),
      Num(R::kFreeSpace, {94}, K::kI32, 76),
      Num(R::kCodepage, {94}, K::kU32, 80),
      Const(R::kService, {94, 95}, "enrollment"),
      Num(R::kOptions, {43}, K::kU32, 40),
      Num(R::kRequiredTrainingSpace, {95}, K::kI32, 40),
      Num(R::kFreeSpace, {95}, K::kI32, 44),
      Text(R::kUserId, {129}, 40),
      Text(R::kEnrollId, {129}, 44),
      Text(R::kTask, {129}, 48),
      List(R::kScripts, {137}, K::kTextList, 44, 40),
      List(R::kDescriptions, {137}, K::kTextList, 48, 40),
      List(R::kTasks, {137}, K::kTextList, 52, 40),
      List(R::kScriptFlags, {137}, K::kI32List, 56, 40),
      List(R::kStates, {137}, K::kI16List, 60, 40),
      List(R::kTrained, {137}, K::kI16List, 64, 40),
      List(R::kSizes, {137}, K::kI16List, 68, 40),
      List(R::kIncrements, {137}, K::kI16List, 72, 40),
      List(R::kNumberRecorded, {137}, K::kI16List, 76, 40),
      Num(R::kUtteranceNumber, {130, 133, 134}, K::kI32, 40),
      Text(R::kComment, {138}, 40),
      List(R::kWords, {138}, K::kWordList, 48, 44),
      One(R::kScripts, {131}, 40),
      One(R::kLanguages, {131}, 44),
      Num(R::kNumberUtterances, {139}, K::kI32, 40),
      Num(R::kNumberProcessed, {140}, K::kI16, 40),
      Num(R::kNumberRequired, {140}, K::kI16, 42),
      Num(R::kNumberUtterances, {140}, K::kI16, 44),
      Num(R::kNumberRecorded, {140}, K::kI16AsList, 44),
      List(R::kUtteranceList, {140}, K::kI32List, 48, 46),

      // Languages, tasks, topics, directories and sessions.
      List(R::kLanguages, {55}, K::kTextList, 44, 40),
      List(R::kDescriptions, {55}, K::kTextList, 48, 40),
      Text(R::kUserId, {155, 156}, 40),
      Text(R::kEnrollId, {155, 156}, 44),
      Text(R::kTask, {155, 156}, 48),
      Text(R::kClientLanguage, {155}, 52),
      Num(R::kCodepage, {156}, K::kU32, 52),
      One(R::kUserIds, {156}, 40),
      One(R::kEnrollIds, {156}, 44),
      One(R::kTasks, {156}, 48),
      One(R::kLanguages, {8}, 40),
      List(R::kTaskFlags, {58}, K::kU32List, 44, 40),
      List(R::kTimes, {58}, K::kU32List, 44, 40),
      List(R::kSampleRates, {58}, K::kI16List, 48, 40),
      List(R::kTasks, {58}, K::kTextList, 52, 40),
      List(R::kLanguages, {58}, K::kTextList, 56, 40),
      List(R::kAlphabets, {58}, K::kTextList, 60, 40),
      List(R::kDescriptions, {58}, K::kTextList, 64, 40),
      Num(R::kFlags, {188, 189, 190, 191}, K::kU32, 40),
      List(R::kTopics, {188, 189, 191}, K::kTextList, 48, 44),
      List(R::kSpellings, {189, 191}, K::kTextList, 48, 44),
      Text(R::kTask, {190}, 44),
      One(R::kTopics, {190}, 48),
      List(R::kDescriptions, {191}, K::kTextList, 52, 44),
      Num(R::kPreferred, {191}, K::kI16, 46),
      Text(R::kDirectory, {144}, 44),
      List(R::kApplications, {101}, K::kTextList, 44, 40),
      List(R::kApplicationTypes, {101}, K::kTextList, 48, 40),
      List(R::kUserIds, {101}, K::kTextList, 52, 40),
      List(R::kEnrollIds, {101}, K::kTextList, 56, 40),
      List(R::kTasks, {101}, K::kTextList, 60, 40),
      List(R::kLanguages, {101}, K::kTextList, 64, 40),
      List(R::kDirectories, {101}, K::kTextList, 68, 40),

      // Speech data and speech users.
      Num(R::kFlags, {169, 170, 186, 187}, K::kU32, 40),
      List(R::kEngineTags, {169}, K::kU32List, 48, 44, 4),
      Num(R::kSpeechDataSize, {170}, K::kU32, 44),
      List(R::kTags, {170}, K::kU32List, 52, 48, 4),
      Text(R::kSpeechDataArchive, {171, 172, 173, 174, 206, 207, 208, 209}, 40),
      Num(R::kSpeechDataVersion, {171, 172, 173, 174}, K::kI32, 44),
      Num(R::kFlags, {171, 172, 173, 174}, K::kU32, 48),
      List(R::kEngineTags, {171}, K::kU32List, 56, 52, 4),
      Num(R::kSpeechDataOptions, {172}, K::kU32, 48),
      List(R::kTags, {172}, K::kU32List, 56, 52, 4),
      Num(R::kSpeechDataSize, {172}, K::kU32, 60),
      Num(R::kTagOffset, {174}, K::kU32, 52),
      List(R::kStartTags, {186}, K::kI32List, 48, 44),
      List(R::kEndTags, {186}, K::kI32List, 52, 44),
      Num(R::kStatus, {187}, K::kI16, 44),
      Text(R::kUserId, {206, 207, 208, 209}, 44),
      Text(R::kEnrollId, {206, 207, 208, 209}, 48),
      One(R::kLanguages, {206, 207, 208, 209}, 52),
      One(R::kScripts, {206, 207, 208, 209}, 56),
      Num(R::kFlags, {206, 207, 208, 209}, K::kU32, 60),
      One(R::kUserIds, {207, 209}, 44),
      One(R::kEnrollIds, {207, 209}, 48),
      Text(R::kScript, {207, 209}, 56),
      Num(R::kSpeechDataSize, {207}, K::kU32, 64),
      Text(R::kUserId, {210, 211}, 40),
      Text(R::kEnrollId, {210, 211}, 44),
      One(R::kLanguages, {210, 211}, 48),
      One(R::kScripts, {210, 211}, 52),
      Num(R::kFlags, {210, 211}, K::kU32, 56),
      One(R::kUserIds, {211}, 40),
      One(R::kEnrollIds, {211}, 44),
      Text(R::kScript, {211}, 52),
      Num(R::kSpeechDataSize, {211}, K::kU32, 60),

      // Vocabulary definition and state.
      Text(R::kVocabName, {10}, 40),
      When(List(R::kData, {10}, K::kVocWordList, 44, 48, 4), 52, 0x20000000u),
      When(List(R::kData, {10}, K::kVocWordList, 44, 48, 4), 52, 0xA0000000u),
      When(Text(R::kData, {10}, 44), 52, 0x80000000u),
      When(List(R::kData, {10}, K::kBytes, 44, 48, 4), 52, 0),
      Num(R::kDataLen, {10}, K::kI32, 48),
      Num(R::kOptions, {10}, K::kU32, 52),
      Text(R::kAcousticId, {10}, 56),
      Text(R::kPoolName, {10}, 60),
      Text(R::kVocabName, {60}, 40),
      Text(R::kGrammarPath, {60}, 44),
      Num(R::kOptions, {60}, K::kU32, 48),
      Num(R::kEventOptions, {60}, K::kU32, 48),
      List(R::kVocWords, {60}, K::kVocWordList, 56, 52),
      Num(R::kMapState, {60}, K::kI16, 60),
      Text(R::kVocabName, {28, 29, 30, 80, 81}, 40),
      List(R::kVocWords, {28, 29, 30, 80, 81}, K::kVocWordList, 48, 44),
      Text(R::kVocabName, {143, 150}, 40),
      Text(R::kGrammarPath, {143, 150}, 44),
      Num(R::kOptions, {143}, K::kU32, 48),
      List(R::kVocWords, {150}, K::kVocWordList, 52, 48),
      Num(R::kMapState, {150}, K::kI16, 56),
      Text(R::kVocabName, {32, 33, 34, 82, 84, 85, 86}, 40),
      List(R::kVocabList, {87, 88, 145, 152}, K::kTextList, 44, 40),
      List(R::kPercentages, {145}, K::kI16List, 48, 40),
      Num(R::kFlags, {146, 147, 153, 154}, K::kU32, 40),
      Text(R::kVocabName, {146, 147, 153, 154}, 44),
      Text(R::kNamedEntity, {146, 147}, 48),
      Text(R::kSLM, {146, 147}, 52),
      Text(R::kParamString, {153, 154}, 48),

      // Words and pronunciations.
      List(R::kWords, {24}, K::kWordList, 48, 44),
      List(R::kWords, {76}, K::kWordList, 56, 40),
      Own(R::kVocabList, {76}),
      Own(R::kNextVocabList, {76}),
      List(R::kVocWords, {163}, K::kVocWordList, 44, 40),
      Num(R::kFlags, {31, 27}, K::kU32, 40),
      Num(R::kStartOffset, {31, 27}, K::kU32, 44),
      Text(R::kVocabName, {31}, 48),
      List(R::kWords, {83}, K::kWordList, 44, 40),
      Text(R::kSpelling, {158, 164, 25, 26, 77, 78, 46}, 40),
      List(R::kSpellings, {164}, K::kTextList, 48, 44),
      Num(R::kFlags, {192, 193}, K::kU32, 40),
      Text(R::kSpelling, {192, 193}, 44),
      Num(R::kMaxDepth, {192}, K::kI32, 48),
      List(R::kSpellings, {193}, K::kTextList, 52, 48),
      One(R::kPronunciations, {25, 26}, 44),
      Num(R::kUtteranceNumber, {25}, K::kI32, 48),
      Num(R::kRepetitions, {25}, K::kI16, 52),
      Num(R::kOptions, {25}, K::kU32, 56),
      One(R::kSpellings, {77, 78}, 40),
      Num(R::kWordTimes, {77}, K::kU32AsList, 48),
      Slot(Num(R::kWordTimes, {77}, K::kU32AsList, 44), 1),
      List(R::kSpellings, {79}, K::kTextList, 44, 40),
      List(R::kPronunciations, {79}, K::kTextList, 48, 40),
      Text(R::kVocabName, {46}, 44),
      Num(R::kFlags, {46}, K::kU32, 48),
      List(R::kPronunciations, {98}, K::kTextList, 52, 40),
      List(R::kPhoneticPronunciations, {98}, K::kTextList, 56, 40),
      Text(R::kSpelling, {98}, 44),
      One(R::kSpellings, {98}, 44),
      Text(R::kVocabName, {98}, 48),

      // Alternates and corrections.
      List(R::kEngineTags, {20, 21}, K::kI32List, 44, 40),
      List(R::kTags, {72}, K::kI32List, 52, 40),
      List(R::kAlternates, {72}, K::kWordList, 60, 44),
      Own(R::kNextAlternate, {72}),
      Num(R::kFlags, {184}, K::kU32, 40),
      Num(R::kPhraseScore, {185}, K::kI16, 40),
      List(R::kFirmWords, {185}, K::kWordList, 44, 42),
      Num(R::kFlags, {185}, K::kU32, 48),
      Text(R::kVocabName, {185}, 52),
      List(R::kWordTimes, {185}, K::kU32List, 60, 42),
      Slot(List(R::kWordTimes, {185}, K::kU32List, 56, 42), 1),
      List(R::kAnnotations, {185}, K::kAnnotationList, 64, 42),
      List(R::kSpellings, {21, 73}, K::kTextList, 52, 48),
      List(R::kPronunciations, {21, 73}, K::kTextList, 56, 48),
      Num(R::kPronActions, {21}, K::kI16, 60),
      Num(R::kStatus, {73}, K::kI16, 40),
      List(R::kTags, {73}, K::kI32List, 44, 42),
      Num(R::kFlags, {22}, K::kU32, 40),
      Num(R::kDocId, {22}, K::kI32, 44),
      List(R::kWords, {22}, K::kWordList, 48, 52),
  };
  return kList;
}

// Every type of these families, those no reader takes included.
const std::vector<int> kFamilyTypes = {
    // Database and users.
    6, 37, 38, 44, 45, 56, 89, 90, 96, 97, 127, 135, 161, 162, 167, 168, 194, 195, 196, 197, 198,
    199,
    // Enrollments and scripts.
    7, 39, 42, 43, 57, 91, 94, 95, 128, 129, 130, 131, 132, 133, 134, 136, 137, 138, 139, 140, 141,
    142, 148, 149, 176, 177, 200, 201,
    // Languages, tasks, topics, directories and sessions.
    5, 8, 49, 50, 55, 58, 101, 102, 144, 151, 155, 156, 188, 189, 190, 191,
    // Speech data and speech users.
    169, 170, 171, 172, 173, 174, 186, 187, 206, 207, 208, 209, 210, 211,
    // Vocabularies.
    10, 28, 32, 33, 34, 35, 36, 60, 80, 84, 85, 86, 87, 88, 143, 145, 146, 147, 150, 152, 153, 154,
    // Words and pronunciations.
    24, 25, 26, 27, 29, 30, 31, 46, 76, 77, 78, 79, 81, 82, 83, 98, 157, 158, 163, 164, 192, 193,
    // Alternates and corrections.
    20, 21, 22, 23, 72, 73, 74, 75, 184, 185};

// Marks the limits of these tests. A listed type outside the families is an error in the list,
// while a table row's type outside them is passed over.
bool InFamily(int type) {
  for (int t : kFamilyTypes)
    if (t == type) return true;
  return false;
}

// Gives a std::string, so the failure texts can be put together with +.
std::string Name(R r) { return field_reader_name(r); }

// Makes a message that carries a type but no field values. The type is enough to find an
// unconditional row; for a conditional one the caller has to store the deciding value first.
SpchMsgPtr Zeroed(int type) {
  SpchMsgPtr msg = make_spch_msg_with_data_area(64);
  // The total length counts the header too, so its 64 must agree with the data area requested one
  // line above.
  build_spch_msg_hdr(msg.get(), nullptr, type, kMsgHeaderSize + 64, 0);
  return msg;
}

// Compares the sets of types, not positions. The list is first reduced to pairs of reader and
// type, and then each reader is asked about each family type. Because the two yes-or-no answers
// must be equal, a missing type fails just as a surplus one does.
TEST(ReaderLayouts, ListedTypesAreExactlyTheOnesEachReaderTakes) {
  // Entries that differ only in slot or condition fall together here: kItemString on type 194 is
  // listed for slots 0 and 1 but gives one pair.
  std::set<std::pair<int, int>> listed;
  for (const Where& w : Layouts())
    for (int t : w.types) {
      // The loop below visits family types only, so a listed type outside them would go unchecked
      // without notice. The assertion ends the test instead.
      ASSERT_TRUE(InFamily(t)) << Name(w.reader) << " lists type " << t;
      listed.insert({static_cast<int>(w.reader), t});
    }
  // Relies on the reader enumerators running from 0 to kCount without gaps. A new reader in that
  // range is then covered without a change here.
  for (int r = 0; r < static_cast<int>(R::kCount); ++r)
    for (int t : kFamilyTypes)
      EXPECT_EQ(field_reader_lists(static_cast<R>(r), t), listed.count({r, t}) == 1)
          << Name(static_cast<R>(r)) << " on type " << t;
}

// Looks up the row for each listed reader, type and slot, and compares its kind first, then
// whatever that kind defines: a text, or a position with its count.
TEST(ReaderLayouts, EachReaderFindsItsFieldWhereTheLayoutPutsIt) {
  for (const Where& w : Layouts()) {
    for (int t : w.types) {
      // A new message for each type keeps a condition value stored for one entry from influencing
      // the next lookup.
      SpchMsgPtr msg = Zeroed(t);
      // Has to come before the lookup, which picks a conditional row by the message's contents. An
      // entry made with Item(..., 1) stores 1 at 44 here, so the row for item 1 is the one found.
      if (w.when_at != 0) msg->SetU32(w.when_at, w.when_value);
      const FieldRow* row = field_row_for(w.reader, msg.get(), w.slot);
      std::string where =
          Name(w.reader) + " on type " + std::to_string(t) + " slot " + std::to_string(w.slot);
      // Must be an assertion, because the row is dereferenced right after it. It also ends the
      // whole test at the first entry without a row.
      ASSERT_NE(row, nullptr) << where;
      EXPECT_EQ(row->kind, w.kind) << where;
      // The kind has been compared by now, and the list holds no position for such a field.
      if (w.kind == K::kOwnLayout) continue;
      // The contents of the two texts are compared, not their addresses.
      if (w.kind == K::kConstText) {
        EXPECT_STREQ(row->text, w.text) << where;
        continue;
      }
      EXPECT_EQ(row->offset, w.at) << where;
      // Compared even when the list expects 0, so a row that claims a count for a single field
      // fails.
      EXPECT_EQ(row->count_at, w.count_at) << where;
      // Without a count the width has no meaning, and the entry merely holds the default of 2.
      if (w.count_at != 0) {
        EXPECT_EQ(row->count_width, w.count_width) << where;
      }
    }
  }
}

// The other direction: every row of these types is one the list expects,
// with its slot and its condition (items, option bits).
TEST(ReaderLayouts, NoRowBeyondTheList) {
  // Starts from the reader table, where the tests above start from the list. A surplus slot or
  // condition on a reader and type that are already listed shows up only from this side.
  for (const FieldRow* row : field_rows_all()) {
    // A row covers an unbroken range of types with both ends included. Each type is judged by
    // itself, since a range may also take in types outside the families.
    for (int t = row->first(); t <= row->last(); ++t) {
      if (!InFamily(t)) continue;
      bool found = false;
      for (const Where& w : Layouts()) {
        // Reader, slot and condition position must all agree before the types are looked at.
        // Unconditional entries and rows both have 0 as that position and so match each other.
        if (w.reader != row->reader || w.slot != row->slot || w.when_at != row->when_at) continue;
        // The list gives a whole value while the row tests only the bits in its mask, so several
        // listed values can fit one row. For example, 0xA0000000 & 0x20000000 is 0x20000000, the
        // same as for 0x20000000 itself. Rows without a condition skip this step.
        if (row->when_at != 0 && (w.when_value & row->when_mask) != row->when_equals) continue;
        // The result is accumulated because one reader's types are spread over several entries,
        // and a later entry without the type must not undo an earlier match.
        for (int listed : w.types) found = found || listed == t;
      }
      // An expectation, not an assertion, so one run reports each unexpected row. The slot is
      // widened to int because a uint8_t would be printed as a character.
      EXPECT_TRUE(found) << Name(row->reader) << " on type " << t << " slot " << int{row->slot}
                         << " when " << row->when_at << "=" << row->when_equals;
    }
  }
}

// A field the item does not select is no field of the message.
TEST(ReaderLayouts, UserDefaultRepliesAnswerOnlyTheirItem) {
  // Tries each item value on each reader that depends on the item, and works out from the list
  // whether a row should be found. For kEnrollId on type 195 that is so for item 1 alone; items 0,
  // 2, 3 and 4 must find nothing.
  for (const Where& w : Layouts()) {
    // Position 44 picks out the entries made with Item(); the conditional kData entries depend on
    // position 52 and are left out.
    if (w.when_at != 44) continue;
    for (int t : w.types) {
      // The list uses items 0 to 3. The extra value 4 stands for an item that no entry names, for
      // which every lookup must come back null.
      for (uint32_t item = 0; item <= 4; ++item) {
        SpchMsgPtr msg = Zeroed(t);
        msg->SetU32(44, item);
        // Searches the whole list instead of using w.when_value alone, so a reader listed for more
        // than one item on a type would still be judged correctly.
        bool expected = false;
        for (const Where& other : Layouts())
          if (other.reader == w.reader && other.when_at == 44 && other.when_value == item)
            for (int listed : other.types) expected = expected || listed == t;
        // The slot is not passed, as the entries made with Item() all describe slot 0.
        EXPECT_EQ(field_row_for(w.reader, msg.get()) != nullptr, expected)
            << Name(w.reader) << " on type " << t << " item " << item;
      }
    }
  }
}

// The document id of a text correction is a number, read as one.
TEST(ReaderLayouts, DocIdOfACorrectedTextIsItsNumber) {
  SpchMsgPtr msg = Zeroed(22);
  // Position 44 is where the list puts kDocId on type 22. A negative number shows that the sign
  // survives the reading.
  msg->SetI32(44, -123456);
  int doc_id = 0;
  ASSERT_EQ(TqGetDocId(msg.get(), &doc_id), 0);
  EXPECT_EQ(doc_id, -123456);
  // Type 21 belongs to the same family but has no kDocId entry, so the reader must refuse it.
  SpchMsgPtr other = Zeroed(21);
  // Set to something other than 0 so that the last check proves the refusing reader cleared it.
  doc_id = 5;
  EXPECT_EQ(TqGetDocId(other.get(), &doc_id), 203);
  EXPECT_EQ(doc_id, 0);
}

}  // namespace
