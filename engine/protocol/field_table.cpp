/*
 * Turns the rows of all sources into an index by reader and message type, and answers from it
 * which row describes a field of a given message. The index is built on the first query and then
 * only read. A lookup picks the bucket for the reader and the message's type, then takes the first
 * row with the wanted slot whose condition holds in that message. It yields only the row; decoding
 * the field is left to the caller.
 */
#include "protocol/field_table.h"

#include <iterator>
#include <vector>

#include "protocol/message.h"

namespace {

// Types the index covers; every message type lies below.
constexpr int kTypeSlots = 256;
// kCount must stay the last enumerator, as it sizes both the index and the range checks.
constexpr int kReaders = static_cast<int>(FieldReader::kCount);

// Indexed by the numeric value of FieldReader, so the names must follow the enum's order exactly.
const char* const kReaderNames[] = {
    "TqGetAcousticId",
    "TqGetAlphabets",
    "TqGetAlternates",
    "TqGetAnnotations",
    "TqGetApiVersion",
    "TqGetApplication",
    "TqGetApplications",
    "TqGetApplicationTypes",
    "TqGetAudio",
    "TqGetAudioLevel",
    "TqGetAudioSource",
    "TqGetBeginTime",
    "TqGetBinaryItemValue",
    "TqGetClientLanguage",
    "TqGetCodepage",
    "TqGetComment",
    "TqGetConnectionId",
    "TqGetContext",
    "TqGetData",
    "TqGetDataLen",
    "TqGetDefaultTopics",
    "TqGetDefaultUserid",
    "TqGetDescriptions",
    "TqGetDirectories",
    "TqGetDirectory",
    "TqGetDocId",
    "TqGetEndTags",
    "TqGetEndTime",
    "TqGetEngineState",
    "TqGetEngineTags",
    "TqGetEnrollId",
    "TqGetEnrollIds",
    "TqGetEnrollPath",
    "TqGetEventId",
    "TqGetEventOptions",
    "TqGetEventWords",
    "TqGetExpectedRecordingSpace",
    "TqGetExpectedTrainingSpace",
    "TqGetFirmWords",
    "TqGetFlags",
    "TqGetFocusChangeReason",
    "TqGetFocusState",
    "TqGetFreeSpace",
    "TqGetGrammarPath",
    "TqGetHost",
    "TqGetIncrements",
    "TqGetInfirmWords",
    "TqGetItem",
    "TqGetItemString",
    "TqGetItemValue",
    "TqGetLanguages",
    "TqGetLockOverride",
    "TqGetLogLevel",
    "TqGetMapState",
    "TqGetMaxDepth",
    "TqGetMicState",
    "TqGetMsgName",
    "TqGetMsgStatus",
    "TqGetNameValue",
    "TqGetNamedEntity",
    "TqGetNavFlag",
    "TqGetNewEnrollid",
    "TqGetOldEnrollid",
    "TqGetNextAlternate",
    "TqGetNextEventPhrase",
    "TqGetNextPhraseAlt",
    "TqGetNextVocabList",
    "TqGetNumExcludeContext",
    "TqGetNumLeftContext",
    "TqGetNumRightContext",
    "TqGetNumberPhrases",
    "TqGetNumberProcessed",
    "TqGetNumberRequired",
    "TqGetNumberRecorded",
    "TqGetNumberUtterances",
    "TqGetNumberWordMsgs",
    "TqGetOptions",
    "TqGetParamString",
    "TqGetPassword",
    "TqGetPercentages",
    "TqGetPhoneticPronunciations",
    "TqGetPhonetics",
    "TqGetPhraseIndices",
    "TqGetPhraseScore",
    "TqGetPoolName",
    "TqGetPreferred",
    "TqGetPronActions",
    "TqGetPronunciations",
    "TqGetRepetitions",
    "TqGetRequiredTrainingSpace",
    "TqGetResultMode",
    "TqGetSampleRates",
    "TqGetScript",
    "TqGetScriptFlags",
    "TqGetScripts",
    "TqGetService",
    "TqGetServices",
    "TqGetSessionId",
    "TqGetSeverity",
    "TqGetSizes",
    "TqGetSLM",
    "TqGetSocket",
    "TqGetSpchRun",
    "TqGetSpeechDataArchive",
    "TqGetSpeechDataOptions",
    "TqGetSpeechDataSize",
    "TqGetSpeechDataVersion",
    "TqGetSpelling",
    "TqGetSpellings",
    "TqGetStartOffset",
    "TqGetStartTags",
    "TqGetStates",
    "TqGetStatus",
    "TqGetTagOffset",
    "TqGetTags",
    "TqGetTask",
    "TqGetTaskFlags",
    "TqGetTasks",
    "TqGetTimes",
    "TqGetTopics",
    "TqGetTrained",
    "TqGetUserId",
    "TqGetUserIds",
    "TqGetUsers",
    "TqGetUtteranceList",
    "TqGetUtteranceNumber",
    "TqGetVocabList",
    "TqGetVocabName",
    "TqGetVocWords",
    "TqGetWindowEnable",
    "TqGetWords",
    "TqGetWordTimes",
};
// Catches a missing or extra name, but not two names in swapped places.
static_assert(std::size(kReaderNames) == static_cast<std::size_t>(kReaders));

struct FieldRegistry {
  // Holds pointers, not copies, so it also keeps rows that the index leaves out.
  std::vector<const FieldRow*> all;
  // Rows per reader and type, in source order.
  std::vector<std::vector<const FieldRow*>> index;
};

FieldRegistry Build() {
  FieldRegistry r;
  // One flat array with 256 buckets per reader: reader 2 and type 5 share bucket 2 * 256 + 5 =
  // 517.
  r.index.resize(static_cast<std::size_t>(kReaders) * kTypeSlots);
  for (FieldRowSource source : field_row_sources()) {
    for (const FieldRow& row : source()) {
      r.all.push_back(&row);
      int reader = static_cast<int>(row.reader);
      // Such a row has no bucket; it still shows up in field_rows_all.
      if (reader < 0 || reader >= kReaders) continue;
      // The range is clipped to the index: a row for types 250 to 300 fills buckets 250 to 255. A
      // last type below the first fills none.
      for (int t = row.first() < 0 ? 0 : row.first(); t <= row.last() && t < kTypeSlots; ++t)
        r.index[static_cast<std::size_t>(reader) * kTypeSlots + t].push_back(&row);
    }
  }
  return r;
}

// The local static is initialised once, even when several threads make the first call together.
const FieldRegistry& TheRegistry() {
  static const FieldRegistry registry = Build();
  return registry;
}

// Null means an id or type out of range; a valid pair without rows gives an empty vector instead.
const std::vector<const FieldRow*>* Bucket(FieldReader reader, int32_t type) {
  int r = static_cast<int>(reader);
  if (r < 0 || r >= kReaders || type < 0 || type >= kTypeSlots) return nullptr;
  return &TheRegistry().index[static_cast<std::size_t>(r) * kTypeSlots + type];
}

// A condition field must lie inside the declared length to hold.
bool Holds(const FieldRow& row, const _SPCH_MSG* msg) {
  if (row.when_at == 0) return true;
  // A declared length of 40 with a capacity of 32 gives a limit of 32.
  uint32_t limit = msg->length() < msg->capacity() ? msg->length() : msg->capacity();
  // Subtracting after the first test cannot wrap, whereas when_at + 4 could. With a limit of 20,
  // position 16 passes and 17 fails.
  if (row.when_at > limit || limit - row.when_at < 4) return false;
  return (msg->U32(row.when_at) & row.when_mask) == row.when_equals;
}

}  // namespace

std::span<const FieldRow* const> field_rows_all() { return TheRegistry().all; }

const FieldRow* field_row_for(FieldReader reader, const _SPCH_MSG* msg, uint8_t slot) {
  uint32_t type = msg->type();
  // Compared while still unsigned, so a huge type is refused before the cast could make it
  // negative.
  if (type >= static_cast<uint32_t>(kTypeSlots)) return nullptr;
  const auto* rows = Bucket(reader, static_cast<int32_t>(type));
  if (rows == nullptr) return nullptr;
  // Should two rows fit, the earlier one in source order wins.
  for (const FieldRow* row : *rows)
    if (row->slot == slot && Holds(*row, msg)) return row;
  return nullptr;
}

// Slots are ignored too, so true here does not promise that field_row_for finds a row.
bool field_reader_lists(FieldReader reader, int32_t type) {
  const auto* rows = Bucket(reader, type);
  return rows != nullptr && !rows->empty();
}

const char* field_reader_name(FieldReader reader) {
  // kCount itself is out of range here, as it has no entry in the names.
  int r = static_cast<int>(reader);
  return r >= 0 && r < kReaders ? kReaderNames[r] : "";
}
