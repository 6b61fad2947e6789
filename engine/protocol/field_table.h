#pragma once

#include <cstdint>
#include <span>

class _SPCH_MSG;

// The field readers are driven by one table: a row says where one reader
// finds its field in one message type (or a range of types) and how the
// field is stored. A reader accepts exactly the types it has rows for; a
// type with a condition is accepted only while the condition holds.
//
// Rows live in per-area files. Each file engine/protocol/reader_rows_<area>.cpp
// or field_readers_rows_<area>.cpp defines, at global scope, one function
// named after the file:
//
//   FieldRowSpan reader_rows_<area>() {
//     static constexpr FieldRow kRows[] = {
//         {.reader = FieldReader::kUserId, .type = 207, .kind = FieldKind::kText, .offset = 44},
//         ...};
//     return kRows;
//   }
//
// The build lists these files (engine/protocol/CMakeLists.txt) and the
// registry calls each function once when the first reader runs; adding a
// file needs no edit anywhere else. Designated initialisers must follow the
// member order below. Two rows of one reader, type and slot whose conditions
// can both hold are a fault (the table test reports them).
//
// A type's rows belong to the file of the message layout that defines the
// type. Rows of kind kOwnLayout (iterators, TqGetContext, the utterance
// number of 175, the vocabulary list of 76) are registered by
// field_readers_rows_*.cpp, whose readers hold those layouts. The row of
// slot 0 decides whether a reader accepts a message.

// Slots of the readers with several values: kItemValue and kItemString 0
// item, 1 value or text; kBinaryItemValue 0 item, 1 the bytes (kBytes gives
// length and bytes); kNameValue 0 name, 1 value; kWordTimes 0 begin times
// (with the count), 1 end times; kPhonetics 0 to 3 the four arrays (the
// count from slot 0). Every other reader has slot 0 only. The value class a
// reader takes (scalar, text, list...) is that of its out arguments in
// protocol/field_readers.h.
//
// One id per reader that consults the table. Header readers (length, type,
// appid, synch, refcnt, language, rc, connection handle) and TqGetPhraseState
// (which reads the kFlags rows) have none.
enum class FieldReader : uint16_t {
  kAcousticId,
  kAlphabets,
  kAlternates,
  kAnnotations,
  kApiVersion,
  kApplication,
  kApplications,
  kApplicationTypes,
  kAudio,
  kAudioLevel,
  kAudioSource,
  kBeginTime,
  kBinaryItemValue,
  kClientLanguage,
  kCodepage,
  kComment,
  kConnectionId,
  kContext,
  kData,
  kDataLen,
  kDefaultTopics,
  kDefaultUserid,
  kDescriptions,
  kDirectories,
  kDirectory,
  kDocId,
  kEndTags,
  kEndTime,
  kEngineState,
  kEngineTags,
  kEnrollId,
  kEnrollIds,
  kEnrollPath,
  kEventId,
  kEventOptions,
  kEventWords,
  kExpectedRecordingSpace,
  kExpectedTrainingSpace,
  kFirmWords,
  kFlags,
  kFocusChangeReason,
  kFocusState,
  kFreeSpace,
  kGrammarPath,
  kHost,
  kIncrements,
  kInfirmWords,
  kItem,
  kItemString,
  kItemValue,
  kLanguages,
  kLockOverride,
  kLogLevel,
  kMapState,
  kMaxDepth,
  kMicState,
  kMsgName,
  kMsgStatus,
  kNameValue,
  kNamedEntity,
  kNavFlag,
  kNewEnrollid,
  kOldEnrollid,
  kNextAlternate,
  kNextEventPhrase,
  kNextPhraseAlt,
  kNextVocabList,
  kNumExcludeContext,
  kNumLeftContext,
  kNumRightContext,
  kNumberPhrases,
  kNumberProcessed,
  kNumberRequired,
  kNumberRecorded,
  kNumberUtterances,
  kNumberWordMsgs,
  kOptions,
  kParamString,
  kPassword,
  kPercentages,
  kPhoneticPronunciations,
  kPhonetics,
  kPhraseIndices,
  kPhraseScore,
  kPoolName,
  kPreferred,
  kPronActions,
  kPronunciations,
  kRepetitions,
  kRequiredTrainingSpace,
  kResultMode,
  kSampleRates,
  kScript,
  kScriptFlags,
  kScripts,
  kService,
  kServices,
  kSessionId,
  kSeverity,
  kSizes,
  kSLM,
  kSocket,
  kSpchRun,
  kSpeechDataArchive,
  kSpeechDataOptions,
  kSpeechDataSize,
  kSpeechDataVersion,
  kSpelling,
  kSpellings,
  kStartOffset,
  kStartTags,
  kStates,
  kStatus,
  kTagOffset,
  kTags,
  kTask,
  kTaskFlags,
  kTasks,
  kTimes,
  kTopics,
  kTrained,
  kUserId,
  kUserIds,
  kUsers,
  kUtteranceList,
  kUtteranceNumber,
  kVocabList,
  kVocabName,
  kVocWords,
  kWindowEnable,
  kWords,
  kWordTimes,
  kCount  // number of ids, not a reader
};

// How a field is stored. Positions count from the message start.
enum class FieldKind : uint8_t {
  // Scalars at `offset`, widened to the reader's out type.
  kI32,
  kU32,
  kI16,
  kU16,
  kU8,
  kConst,  // `value`; nothing is read
  // Texts.
  kText,             // u32 offset of a text at `offset`
  kInlineText,       // a text held in place in `size` bytes at `offset`
  kConstText,        // `text`; nothing is read
  kFirstOfTextList,  // entry 0 of a text list (count at `count_at`); null when empty
  // Lists: a count and a pointer to the first element.
  kTextList,        // count at `count_at`; u32 offset of u32 text offsets at `offset`
  kTextAsList,      // the one text whose offset is at `offset`, as a list of 1
  kI32List,         // count at `count_at`; offset of i32 values at `offset`
  kU32List,         // likewise, u32 values
  kI16List,         // likewise, i16 values (int readers get them widened)
  kI32AsList,       // the one i32 held in place at `offset`, as a list of 1
  kU32AsList,       // the one u32 held in place at `offset`, as a list of 1
  kI16AsList,       // the one i16 held in place at `offset`, as a list of 1
  kIndexList,       // i32 start indexes at `offset`: count + 1 entries when the
                    // count at `count_at` is above 0, none otherwise
  kWordList,        // count at `count_at`; offset of _TQ_WORD wire records at `offset`
  kWordAsList,      // the one _TQ_WORD wire record held in place at `offset`
  kVocWordList,     // count at `count_at`; offset of _TQ_VOCWORD wire records
  kEventWordList,   // count at `count_at`; offset of _TQ_EVENT_WORD wire records
  kAnnotationList,  // count at `count_at`; offset of 8-byte annotations, expanded
  kBytes,           // length at `count_at`; offset of that many bytes at `offset`
  // The type is accepted and the reader's own code knows its layout
  // (iterators, the context groups, the names of a word query reply).
  // Positions in the row are unused.
  kOwnLayout,
};

// Widths of a count field.
inline constexpr uint8_t kCount16 = 2;
inline constexpr uint8_t kCount32 = 4;
// when_mask of an item condition: the whole 32-bit item must match.
inline constexpr uint32_t kWholeItem = 0xFFFFFFFFu;

struct FieldRow {
  FieldReader reader;
  int16_t type;            // message type (unfolded)
  int16_t last_type = -1;  // when set, the row covers type..last_type
  FieldKind kind;
  uint32_t offset = 0;
  uint32_t count_at = 0;           // lists: position of the count field
  uint8_t count_width = kCount16;  // lists: 2 (i16) or 4 (i32)
  // Readers that return several values find value n in the row with
  // slot n; a slot without a row gives 0 or null.
  uint8_t slot = 0;
  uint32_t size = 0;           // kInlineText: bytes held in place
  int32_t value = 0;           // kConst
  const char* text = nullptr;  // kConstText
  // Condition: when when_at is not 0 the row applies only while
  // (u32 at when_at & when_mask) == when_equals.
  uint32_t when_at = 0;
  uint32_t when_mask = kWholeItem;
  uint32_t when_equals = 0;

  constexpr int16_t first() const { return type; }
  constexpr int16_t last() const { return last_type < 0 ? type : last_type; }
};

using FieldRowSpan = std::span<const FieldRow>;
// What each row file defines.
using FieldRowSource = FieldRowSpan (*)();

// The row files' functions, as the build found them (generated).
std::span<const FieldRowSource> field_row_sources();

// The registry, built from every source at first use; never changes after.
// All rows, in source order.
std::span<const FieldRow* const> field_rows_all();
// The rows of reader for the message's type whose condition holds there, with
// the given slot; null when there is none. msg must not be null.
const FieldRow* field_row_for(FieldReader reader, const _SPCH_MSG* msg, uint8_t slot = 0);
// Does reader have any row covering type (conditions ignored)?
bool field_reader_lists(FieldReader reader, int32_t type);
// The reader's function name ("TqGetUserId"); "" for an unknown id.
const char* field_reader_name(FieldReader reader);
