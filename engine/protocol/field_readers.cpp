/*
 * Reads typed fields out of a message by finding, for a reader and a message, the table row that
 * says where the field lies and how it is stored. Evaluate checks that the row's storage kind
 * suits the type the reader returns, then turns the field into a common Value holding a number, a
 * count or a pointer. Most public functions are thin wrappers that name a reader and copy parts of
 * that Value to the caller's arguments. Readers with several slots read slot 0 first and the
 * others inside its write callback, so their outputs are filled together or cleared together. A
 * few header readers take their value straight from the message without the table.
 */
#include "protocol/field_readers.h"

#include <climits>

#include "foundation/codepage.h"
#include "protocol/connection_msgs.h"
#include "protocol/field_readers_impl.h"
#include "protocol/msg_types.h"
#include "protocol/resolve.h"

namespace field_impl {

// The readable size is the smaller of the stated length and the buffer's capacity, so a message
// that claims 500 bytes in a 200 byte buffer is bounded at 200.
uint32_t Limit(const _SPCH_MSG* msg) {
  return msg->length() < msg->capacity() ? msg->length() : msg->capacity();
}

// True when width bytes starting at pos lie within Limit. With a limit of 100, pos 96 and width 4
// fit, while pos 98 and width 4 do not, since only 2 bytes remain. A width of zero fits even at
// pos 100.
bool Fits(const _SPCH_MSG* msg, uint32_t pos, uint32_t width) {
  uint32_t limit = Limit(msg);
  // The order matters: pos <= limit must hold first, or the unsigned limit - pos would wrap to a
  // huge number. Testing pos + width instead could wrap for a large pos and accept a range outside
  // the message.
  return pos <= limit && width <= limit - pos;
}

// Reads an element count and rejects one that is out of bounds or negative, so callers may treat
// the result as zero or more. On failure out keeps its old value.
bool CountAt(const _SPCH_MSG* msg, uint32_t pos, uint32_t width, int* out) {
  if (!Fits(msg, pos, width)) return false;
  // Any width other than kCount32 is read as a signed 16-bit number, so stored bits FFFF give -1
  // and are refused below, not taken as 65535.
  int32_t n = width == kCount32 ? msg->I32(pos) : msg->I16(pos);
  if (n < 0) return false;
  *out = n;
  return true;
}

// Maps a reader and slot to the type its public function hands out. Readers with more than one
// slot are settled by the first switch; the second switch deals with readers that have slot 0
// alone. Want::kNone means that the reader has no such slot, which KindFits then refuses for every
// storage kind.
Want WantOf(FieldReader reader, int slot) {
  using R = FieldReader;
  switch (reader) {
    case R::kItemValue:
      return slot <= 1 ? Want::kScalar : Want::kNone;
    case R::kItemString:
      return slot == 0 ? Want::kScalar : slot == 1 ? Want::kText : Want::kNone;
    case R::kBinaryItemValue:
      return slot == 0 ? Want::kScalar : slot == 1 ? Want::kBytes : Want::kNone;
    case R::kNameValue:
      return slot <= 1 ? Want::kText : Want::kNone;
    case R::kWordTimes:
      return slot <= 1 ? Want::kIntList : Want::kNone;
    case R::kPhonetics:
      return slot <= 3 ? Want::kShortList : Want::kNone;
    // Readers not named above leave the first switch here and go on to the slot 0 test and the
    // second switch.
    default:
      break;
  }
  // From here on a reader has a single slot, so slot 1 of a plain text reader, for example, ends
  // as kNone.
  if (slot != 0) return Want::kNone;
  switch (reader) {
    case R::kAcousticId:
    case R::kApiVersion:
    case R::kApplication:
    case R::kAudioSource:
    case R::kClientLanguage:
    case R::kComment:
    case R::kDefaultTopics:
    case R::kDefaultUserid:
    case R::kDirectory:
    case R::kEnrollId:
    case R::kEnrollPath:
    case R::kGrammarPath:
    case R::kHost:
    case R::kMsgName:
    case R::kNamedEntity:
    case R::kNewEnrollid:
    case R::kOldEnrollid:
    case R::kParamString:
    case R::kPassword:
    case R::kPoolName:
    case R::kScript:
    case R::kService:
    case R::kSessionId:
    case R::kSLM:
    case R::kSpchRun:
    case R::kSpeechDataArchive:
    case R::kSpelling:
    case R::kTask:
    case R::kUserId:
    case R::kVocabName:
      return Want::kText;
    case R::kAlphabets:
    case R::kApplications:
    case R::kApplicationTypes:
    case R::kDescriptions:
    case R::kDirectories:
    case R::kEnrollIds:
    case R::kLanguages:
    case R::kPhoneticPronunciations:
    case R::kPronunciations:
    case R::kScripts:
    case R::kSpellings:
    case R::kTasks:
    case R::kTopics:
    case R::kUserIds:
    case R::kUsers:
    case R::kVocabList:
      return Want::kTextList;
    case R::kEndTags:
    case R::kEngineTags:
    case R::kIncrements:
    case R::kNumberRecorded:
    case R::kPercentages:
    case R::kPhraseIndices:
    case R::kSampleRates:
    case R::kScriptFlags:
    case R::kSizes:
    case R::kStartTags:
    case R::kStates:
    case R::kTags:
    case R::kTaskFlags:
    case R::kTimes:
    case R::kTrained:
    case R::kUtteranceList:
      return Want::kIntList;
    case R::kAudio:
      return Want::kShortList;
    case R::kAlternates:
    case R::kFirmWords:
    case R::kInfirmWords:
    case R::kWords:
      return Want::kWords;
    case R::kVocWords:
      return Want::kVocWords;
    case R::kEventWords:
      return Want::kEventWords;
    case R::kAnnotations:
      return Want::kAnnotations;
    case R::kData:
      return Want::kPointer;
    case R::kContext:
    case R::kNextAlternate:
    case R::kNextEventPhrase:
    case R::kNextPhraseAlt:
    case R::kNextVocabList:
      return Want::kOwn;
    // kCount is given no type, so a table row that names it fails field_row_fits. Without this
    // case it would fall to the default and pass as a scalar.
    case R::kCount:
      return Want::kNone;
    // Every reader not listed is taken to be a scalar. A new reader that returns text, a list or a
    // pointer therefore needs its own case above, or its rows will be judged against the wrong
    // type.
    default:
      return Want::kScalar;
  }
}

// Says which storage kinds can be turned into the wanted type. Evaluate relies on it before it
// fills the untyped pointer in Value, because the public functions later cast that pointer to the
// type they asked for without a further test.
bool KindFits(Want want, FieldKind kind) {
  using K = FieldKind;
  switch (want) {
    case Want::kScalar:
      // A constant counts as a scalar, so a table row can give a fixed number for a message type
      // that does not carry the field.
      return kind == K::kI32 || kind == K::kU32 || kind == K::kI16 || kind == K::kU16 ||
             kind == K::kU8 || kind == K::kConst;
    case Want::kText:
      // Text may also come from a constant in the row or from the first entry of a stored list.
      return kind == K::kText || kind == K::kInlineText || kind == K::kConstText ||
             kind == K::kFirstOfTextList;
    case Want::kTextList:
      return kind == K::kTextList || kind == K::kTextAsList;
    case Want::kIntList:
      // 16-bit kinds are accepted here because Evaluate widens them to 32 bits when the want is
      // kIntList.
      return kind == K::kI32List || kind == K::kU32List || kind == K::kI16List ||
             kind == K::kI32AsList || kind == K::kU32AsList || kind == K::kI16AsList ||
             kind == K::kIndexList;
    case Want::kShortList:
      // The reverse does not hold: the result is handed out as int16_t, and there is no step that
      // narrows 32-bit elements, so only 16-bit storage is allowed.
      return kind == K::kI16List || kind == K::kI16AsList;
    case Want::kWords:
      return kind == K::kWordList || kind == K::kWordAsList;
    case Want::kVocWords:
      return kind == K::kVocWordList;
    case Want::kEventWords:
      return kind == K::kEventWordList;
    case Want::kAnnotations:
      return kind == K::kAnnotationList;
    case Want::kBytes:
      return kind == K::kBytes;
    case Want::kPointer:
      // The caller receives an untyped pointer, so three different kinds of storage can serve it.
      return kind == K::kBytes || kind == K::kVocWordList || kind == K::kText;
    case Want::kOwn:
      return kind == K::kOwnLayout;
    case Want::kNone:
      return false;
  }
  return false;
}

// Decodes count annotation records into an array of _TQ_ANNOTATION that is kept through
// CachedItems. A count of zero succeeds with a null view, so callers must test the view before
// using it; a null view with a false result means failure.
bool AnnotationRecords(const _SPCH_MSG* msg, uint32_t position, int count,
                       Items<_TQ_ANNOTATION>** view) {
  *view = nullptr;
  // The four bytes at position must exist even when count is zero, so an empty list still needs
  // its field to be inside the message.
  if (count < 0 || !Fits(msg, position, 4)) return false;
  if (count == 0) return true;
  const uint8_t* raw = nullptr;
  // The size is computed in size_t from the wire record, not from _TQ_ANNOTATION, because raw
  // points at the wire layout.
  std::size_t bytes = static_cast<std::size_t>(count) * sizeof(tqwire::Annotation);
  if (!spch_resolve_bytes(msg, position, bytes, &raw)) return false;
  *view =
      CachedItems<_TQ_ANNOTATION>(msg, position, kAnnotationView, count, [&](_TQ_ANNOTATION* a) {
        // Each record is copied field by field at its wire offsets, so the result does not depend
        // on _TQ_ANNOTATION having the same layout as the wire record. The wire member value
        // becomes number.
        for (int i = 0; i < count; ++i) {
          const uint8_t* r = raw + static_cast<std::size_t>(i) * sizeof(tqwire::Annotation);
          a[i].kind = wire::LoadI32(r + offsetof(tqwire::Annotation, kind));
          a[i].number = wire::LoadI32(r + offsetof(tqwire::Annotation, value));
        }
        return true;
      });
  return *view != nullptr;
}

namespace {

// Reads the count that belongs to a list row. A width other than kCount32 is turned into kCount16,
// so CountAt checks the bounds for exactly the bytes it reads.
bool RowCount(const _SPCH_MSG* msg, const FieldRow& row, int* n) {
  return CountAt(msg, row.count_at, row.count_width == kCount32 ? kCount32 : kCount16, n);
}

// One value as a list of one, kept with the message.
template <class T>
bool OneItem(const _SPCH_MSG* msg, uint32_t position, ViewKind kind, T value, Value* out) {
  // The value must live in storage that outlasts this call, since out->ptr is handed on to the
  // caller; the address of the parameter would be dead on return. Callers pass different view
  // kinds for texts, ints and shorts, because the same position may be asked for as more than one
  // type.
  Items<T>* v = CachedItems<T>(msg, position, kind, 1, [&](T* items) {
    items[0] = value;
    return true;
  });
  if (v == nullptr) return false;
  out->count = 1;
  out->ptr = v->get();
  return true;
}

// Turns a 16-bit list into the 32-bit list that integer readers return. Sign is kept: a stored -3
// becomes a 32-bit -3.
bool WidenShorts(const _SPCH_MSG* msg, uint32_t position, int count, Value* out) {
  const int16_t* shorts = nullptr;
  if (!spch_resolve_short_array(msg, position, count, &shorts)) return false;
  out->count = count;
  // An empty list needs no widened copy and is reported as success with count 0 and the null
  // pointer left by the caller's reset of out.
  if (count == 0) return true;
  Items<int32_t>* v = CachedItems<int32_t>(msg, position, kWidenedView, count, [&](int32_t* items) {
    for (int i = 0; i < count; ++i) items[i] = shorts[i];
    return true;
  });
  // A null view means the copy could not be made; the pointer is then null and the call fails, so
  // the count already set must not be used.
  out->ptr = v ? v->get() : nullptr;
  return v != nullptr;
}

// Shared path for lists that a resolver can return directly as an array of T. T must be the type
// the reader later casts to, since Value stores the pointer without its type.
template <class T, class Resolve>
bool List(const _SPCH_MSG* msg, const FieldRow& row, Resolve resolve, Value* out) {
  int n = 0;
  const T* items = nullptr;
  // The count is read first because the resolver needs it. Both steps must succeed before out is
  // touched, so a failed list leaves it as it was.
  if (!RowCount(msg, row, &n) || !resolve(msg, row.offset, n, &items)) return false;
  out->count = n;
  out->ptr = items;
  return true;
}

}  // namespace

// Turns one table row into a Value. It returns false when the kind does not suit want or the
// message is malformed. The want matters twice: for the KindFits test, and to choose between
// 16-bit and widened results for the two signed 16-bit list kinds.
bool Evaluate(const _SPCH_MSG* msg, const FieldRow& row, Want want, Value* out) {
  using K = FieldKind;
  *out = Value{};
  // This comes before any read, so a row of the wrong kind can never put a pointer of another type
  // into out.
  if (!KindFits(want, row.kind)) return false;
  switch (row.kind) {
    case K::kI32:
    case K::kU32:
      if (!Fits(msg, row.offset, 4)) return false;
      // The number is held in 64 bits so that both readings survive: stored bits FFFFFFFF give -1
      // for kI32 and 4294967295 for kU32.
      out->number = row.kind == K::kI32 ? int64_t{msg->I32(row.offset)} : msg->U32(row.offset);
      return true;
    case K::kI16:
    case K::kU16:
      if (!Fits(msg, row.offset, 2)) return false;
      // I16 gives the signed reading; the cast to uint16_t recovers the unsigned one. Stored bits
      // FFFE give -2 for kI16 and 65534 for kU16.
      out->number =
          row.kind == K::kI16 ? msg->I16(row.offset) : static_cast<uint16_t>(msg->I16(row.offset));
      return true;
    case K::kU8:
      if (!Fits(msg, row.offset, 1)) return false;
      out->number = msg->U8(row.offset);
      return true;
    case K::kConst:
      // No message bytes are read, so a constant row cannot fail on a short message.
      out->number = row.value;
      return true;
    case K::kText: {
      const char* text = nullptr;
      // Fits covers only the four-byte field at the row's offset; finding the text it leads to is
      // left to the resolver, and either can fail the read.
      if (!Fits(msg, row.offset, 4) || !spch_resolve_string(msg, row.offset, &text)) return false;
      out->ptr = text;
      return true;
    }
    case K::kInlineText: {
      const char* text = nullptr;
      // Here the characters sit in the message itself, so the whole fixed-size field must fit, not
      // just a four-byte reference.
      if (!Fits(msg, row.offset, row.size) ||
          !spch_resolve_inline_text(msg, row.offset, row.size, &text))
        return false;
      out->ptr = text;
      return true;
    }
    case K::kConstText:
      out->ptr = row.text;
      return true;
    case K::kFirstOfTextList: {
      Value list;
      if (!List<const char*>(msg, row, spch_resolve_string_array, &list)) return false;
      // The whole list has to resolve even though one entry is used. An empty list is not an
      // error: the text is then null and the read succeeds.
      out->ptr = list.count > 0 ? static_cast<const char* const*>(list.ptr)[0] : nullptr;
      return true;
    }
    case K::kTextList:
      return List<const char*>(msg, row, spch_resolve_string_array, out);
    case K::kTextAsList: {
      const char* text = nullptr;
      if (!Fits(msg, row.offset, 4) || !spch_resolve_string(msg, row.offset, &text)) return false;
      // The single text pointer is stored in a one-entry array, because list readers return a
      // pointer to an array of pointers and text is only a local variable.
      return OneItem<const char*>(msg, row.offset, kTextSlotView, text, out);
    }
    case K::kI32List:
    case K::kU32List:
      // Unsigned lists use the same int32_t path; the bits are unchanged, and IntList casts back
      // to the element type the caller wants.
      return List<int32_t>(msg, row, spch_resolve_int_array, out);
    case K::kI16List: {
      int n = 0;
      if (!RowCount(msg, row, &n)) return false;
      // An integer reader gets a widened copy, while a short reader gets the 16-bit array as
      // resolved.
      if (want == Want::kIntList) return WidenShorts(msg, row.offset, n, out);
      return List<int16_t>(msg, row, spch_resolve_short_array, out);
    }
    case K::kI32AsList:
    case K::kU32AsList:
      if (!Fits(msg, row.offset, 4)) return false;
      return OneItem<int32_t>(msg, row.offset, kOneIntView, msg->I32(row.offset), out);
    case K::kI16AsList:
      if (!Fits(msg, row.offset, 2)) return false;
      // The same field is copied as int32_t or int16_t according to want. The pointer's element
      // type must match the later cast, or a caller would read four bytes from a two-byte item.
      if (want == Want::kIntList)
        return OneItem<int32_t>(msg, row.offset, kOneIntView, msg->I16(row.offset), out);
      return OneItem<int16_t>(msg, row.offset, kOneShortView, msg->I16(row.offset), out);
    case K::kIndexList: {
      int n = 0;
      // INT_MAX is refused because the next line adds one, which would overflow a signed int.
      if (!RowCount(msg, row, &n) || n == INT_MAX) return false;
      // A non-empty index list holds one entry more than its count: a count of 3 gives 4 entries.
      // A count of 0 gives no entries at all, not 1. The number returned in out->count is the
      // entry count, not the stored one.
      int entries = n > 0 ? n + 1 : 0;
      const int32_t* items = nullptr;
      if (!spch_resolve_int_array(msg, row.offset, entries, &items)) return false;
      out->count = entries;
      out->ptr = items;
      return true;
    }
    case K::kWordList:
      return List<_TQ_WORD>(msg, row, spch_resolve_word_array, out);
    case K::kWordAsList: {
      const _TQ_WORD* word = nullptr;
      if (!Fits(msg, row.offset, sizeof(tqwire::Word)) ||
          !spch_resolve_word_record(msg, row.offset, &word))
        return false;
      // A single word record needs no separate one-entry array: the resolved record's address
      // already serves as a list of one.
      out->count = 1;
      out->ptr = word;
      return true;
    }
    case K::kVocWordList:
      return List<_TQ_VOCWORD>(msg, row, spch_resolve_vocword_array, out);
    case K::kEventWordList:
      return List<_TQ_EVENT_WORD>(msg, row, spch_resolve_event_word_array, out);
    case K::kAnnotationList: {
      int n = 0;
      Items<_TQ_ANNOTATION>* view = nullptr;
      if (!RowCount(msg, row, &n) || !AnnotationRecords(msg, row.offset, n, &view)) return false;
      out->count = n;
      // AnnotationRecords leaves the view null for an empty list, so the pointer is null with
      // count 0.
      out->ptr = view ? view->get() : nullptr;
      return true;
    }
    case K::kBytes: {
      int n = 0;
      const uint8_t* bytes = nullptr;
      if (!RowCount(msg, row, &n) || !Fits(msg, row.offset, 4)) return false;
      // Like an empty array, an empty block may name any offset.
      if (n > 0 && !spch_resolve_bytes(msg, row.offset, static_cast<std::size_t>(n), &bytes))
        return false;
      out->count = n;
      out->ptr = bytes;
      return true;
    }
    case K::kOwnLayout:
      // Rows with their own layout pass KindFits for kOwn but have no common reading, so the table
      // path refuses them.
      return false;
  }
  return false;
}

}  // namespace field_impl

using field_impl::Done;
using field_impl::Evaluate;
using field_impl::kBad;
using field_impl::Value;
using field_impl::Want;

// Checks a table row without any message: its kind must be one that Evaluate can turn into the
// type its reader and slot return. It uses the same KindFits rule, so a row that passes will not
// later be refused for its kind when read with the want from WantOf.
bool field_row_fits(const FieldRow& row) {
  Want want = field_impl::WantOf(row.reader, row.slot);
  // Two readers take most types from the table and a few by their own code.
  if (row.kind == FieldKind::kOwnLayout)
    return want == Want::kOwn || ((row.reader == FieldReader::kUtteranceNumber ||
                                   row.reader == FieldReader::kVocabList) &&
                                  row.slot == 0);
  return field_impl::KindFits(want, row.kind);
}

namespace {

// Reads slot 0 of reader for want; on 203 and 111 write(nullptr) clears the
// out arguments, else write(&value) fills them.
template <class Write>
int ReadSlot0(FieldReader reader, const _SPCH_MSG* msg, Want want, Write write) {
  // With no message, write is not called, so the caller's out arguments keep their old values. The
  // two failures below do clear them.
  if (msg == nullptr) return Done(TQ_RC_REPLY_NULL);
  // A missing row means that this message type does not carry the field, which gets a different
  // return code from a field that is present but malformed.
  const FieldRow* row = field_row_for(reader, msg);
  if (row == nullptr) {
    write(nullptr);
    return Done(TQ_RC_TQ_EINVAL_MSG_TYPE);
  }
  Value v;
  if (!Evaluate(msg, *row, want, &v)) {
    write(nullptr);
    return Done(kBad);
  }
  // v lives only during this call, so write must copy what it needs and not keep the address.
  write(&v);
  return Done(TQ_RC_OK);
}

// A further slot of a reader whose slot 0 was read: false when malformed;
// an absent slot gives an empty value.
bool ReadSlot(FieldReader reader, const _SPCH_MSG* msg, int slot, Value* v) {
  *v = Value{};
  const FieldRow* row = field_row_for(reader, msg, static_cast<uint8_t>(slot));
  // The || makes a missing row a success with the empty value set above, so an optional slot reads
  // as zero or null. Evaluate runs only when there is a row, with the want that WantOf gives for
  // this slot.
  return row == nullptr || Evaluate(msg, *row, field_impl::WantOf(reader, slot), v);
}

template <class T>
int Scalar(FieldReader reader, const _SPCH_MSG* msg, T* out) {
  // The 64-bit number is cast to the caller's type. A row stored as unsigned can be read into an
  // int, and the low 32 bits are then kept.
  return ReadSlot0(reader, msg, Want::kScalar,
                   [&](const Value* v) { *out = v ? static_cast<T>(v->number) : T{0}; });
}

int Text(FieldReader reader, const _SPCH_MSG* msg, const char** out) {
  return ReadSlot0(reader, msg, Want::kText,
                   [&](const Value* v) { *out = v ? static_cast<const char*>(v->ptr) : nullptr; });
}

// Count and pointer of a list slot 0.
template <class T>
int ListOf(FieldReader reader, const _SPCH_MSG* msg, Want want, int* count, const T** out) {
  // The caller must pass a want whose kinds all produce elements of T, because the pointer is cast
  // without a check.
  return ReadSlot0(reader, msg, want, [&](const Value* v) {
    *count = v ? v->count : 0;
    *out = v ? static_cast<const T*>(v->ptr) : nullptr;
  });
}

int TextList(FieldReader reader, const _SPCH_MSG* msg, int* count, const char* const** out) {
  return ListOf<const char*>(reader, msg, Want::kTextList, count, out);
}

template <class T>
int IntList(FieldReader reader, const _SPCH_MSG* msg, int* count, const T** out) {
  // Integer lists are built as int32_t arrays, so T may differ in sign but not in size. An 8-byte
  // T would step through the array wrongly and read past its end.
  static_assert(sizeof(T) == 4);
  return ReadSlot0(reader, msg, Want::kIntList, [&](const Value* v) {
    *count = v ? v->count : 0;
    *out = v ? static_cast<const T*>(v->ptr) : nullptr;
  });
}

}  // namespace

// Header readers.

int TqGetMsgAppid(const _SPCH_MSG* msg, int* appid) {
  // Header readers do not go through ReadSlot0, so they make the null test themselves. As there, a
  // null message leaves the out argument untouched.
  if (msg == nullptr) return Done(TQ_RC_REPLY_NULL);
  *appid = static_cast<int>(msg->appid());
  return Done(TQ_RC_OK);
}

int TqGetMsgSynch(const _SPCH_MSG* msg, int* synch) {
  if (msg == nullptr) return Done(TQ_RC_REPLY_NULL);
  *synch = msg->synch();
  return Done(TQ_RC_OK);
}

int TqGetMsgLanguage(const _SPCH_MSG* msg, const char** language) {
  if (msg == nullptr) return Done(TQ_RC_REPLY_NULL);
  const char* text = nullptr;
  // The language is a fixed-size text inside the header, so the position comes from the header
  // layout and not from a table row. A text that cannot be resolved gives null and the malformed
  // code.
  if (!spch_resolve_inline_text(msg, msg_hdr::kLanguage, msg_hdr::kLanguageSize, &text)) {
    *language = nullptr;
    return Done(kBad);
  }
  *language = text;
  return Done(TQ_RC_OK);
}

int TqGetConnectionHandle(const _SPCH_MSG* msg, uint32_t* handle) {
  if (msg == nullptr) return Done(TQ_RC_REPLY_NULL);
  // The handle's source depends on the message type: a router message carries it in a field of its
  // own, a client message reports 0, and any other type uses the header's handle. No type is
  // rejected.
  switch (msg->type()) {
    case TQ_ROUTER:
      *handle = msg->U32(tq_router_msg::kHandle);
      break;
    case TQ_CLIENT:
      *handle = 0;
      break;
    default:
      *handle = msg->connection_handle();
  }
  return Done(TQ_RC_OK);
}

// Scalars.

using R = FieldReader;

// Scalar readers share one contract: a null message leaves the output alone, a missing or
// malformed field sets it to 0, and a good field is cast to the output type. Since 0 can also be a
// real value, the return code must be checked.
int TqGetAudioLevel(const _SPCH_MSG* msg, int* level) { return Scalar(R::kAudioLevel, msg, level); }
int TqGetBeginTime(const _SPCH_MSG* msg, int* time) { return Scalar(R::kBeginTime, msg, time); }
int TqGetCodepage(const _SPCH_MSG* msg, uint32_t* codepage) {
  int rc = Scalar(R::kCodepage, msg, codepage);
  // Code page 850 is reported to callers as 1252; other values pass unchanged. The result is
  // tested first because on a null message *codepage was never written and must not be read.
  if (rc == TQ_RC_OK && *codepage == kCodePage850) *codepage = kCodePage1252;
  return rc;
}
int TqGetConnectionId(const _SPCH_MSG* msg, int* id) { return Scalar(R::kConnectionId, msg, id); }
int TqGetDataLen(const _SPCH_MSG* msg, int* length) { return Scalar(R::kDataLen, msg, length); }
int TqGetDocId(const _SPCH_MSG* msg, int* doc_id) { return Scalar(R::kDocId, msg, doc_id); }
int TqGetEndTime(const _SPCH_MSG* msg, int* time) { return Scalar(R::kEndTime, msg, time); }
int TqGetEngineState(const _SPCH_MSG* msg, uint32_t* state) {
  return Scalar(R::kEngineState, msg, state);
}
int TqGetEventId(const _SPCH_MSG* msg, int* id) { return Scalar(R::kEventId, msg, id); }
int TqGetEventOptions(const _SPCH_MSG* msg, uint32_t* options) {
  return Scalar(R::kEventOptions, msg, options);
}
int TqGetExpectedRecordingSpace(const _SPCH_MSG* msg, uint32_t* space) {
  return Scalar(R::kExpectedRecordingSpace, msg, space);
}
int TqGetExpectedTrainingSpace(const _SPCH_MSG* msg, uint32_t* space) {
  return Scalar(R::kExpectedTrainingSpace, msg, space);
}
int TqGetFlags(const _SPCH_MSG* msg, uint32_t* flags) { return Scalar(R::kFlags, msg, flags); }
int TqGetPhraseState(const _SPCH_MSG* msg, uint32_t* flags) {
  // This reads the same field as TqGetFlags, so a change to the kFlags rows affects both
  // functions.
  return Scalar(R::kFlags, msg, flags);
}
int TqGetFocusChangeReason(const _SPCH_MSG* msg, int* reason) {
  return Scalar(R::kFocusChangeReason, msg, reason);
}
int TqGetFocusState(const _SPCH_MSG* msg, int* state) { return Scalar(R::kFocusState, msg, state); }
int TqGetFreeSpace(const _SPCH_MSG* msg, uint32_t* space) {
  return Scalar(R::kFreeSpace, msg, space);
}
int TqGetItem(const _SPCH_MSG* msg, int* item) { return Scalar(R::kItem, msg, item); }
int TqGetLockOverride(const _SPCH_MSG* msg, int* flag) {
  return Scalar(R::kLockOverride, msg, flag);
}
int TqGetLogLevel(const _SPCH_MSG* msg, uint32_t* level) {
  return Scalar(R::kLogLevel, msg, level);
}
int TqGetMapState(const _SPCH_MSG* msg, int* state) { return Scalar(R::kMapState, msg, state); }
int TqGetMaxDepth(const _SPCH_MSG* msg, int* depth) { return Scalar(R::kMaxDepth, msg, depth); }
int TqGetMicState(const _SPCH_MSG* msg, int* state) { return Scalar(R::kMicState, msg, state); }
int TqGetMsgStatus(const _SPCH_MSG* msg, int* status) { return Scalar(R::kMsgStatus, msg, status); }
int TqGetNavFlag(const _SPCH_MSG* msg, int* flag) { return Scalar(R::kNavFlag, msg, flag); }
int TqGetNumExcludeContext(const _SPCH_MSG* msg, int* count) {
  return Scalar(R::kNumExcludeContext, msg, count);
}
int TqGetNumLeftContext(const _SPCH_MSG* msg, int* count) {
  return Scalar(R::kNumLeftContext, msg, count);
}
int TqGetNumRightContext(const _SPCH_MSG* msg, int* count) {
  return Scalar(R::kNumRightContext, msg, count);
}
int TqGetNumberPhrases(const _SPCH_MSG* msg, int* count) {
  return Scalar(R::kNumberPhrases, msg, count);
}
int TqGetNumberProcessed(const _SPCH_MSG* msg, int* count) {
  return Scalar(R::kNumberProcessed, msg, count);
}
int TqGetNumberRequired(const _SPCH_MSG* msg, int* count) {
  return Scalar(R::kNumberRequired, msg, count);
}
int TqGetNumberUtterances(const _SPCH_MSG* msg, int* count) {
  return Scalar(R::kNumberUtterances, msg, count);
}
int TqGetNumberWordMsgs(const _SPCH_MSG* msg, int* count) {
  return Scalar(R::kNumberWordMsgs, msg, count);
}
int TqGetOptions(const _SPCH_MSG* msg, uint32_t* options) {
  return Scalar(R::kOptions, msg, options);
}
int TqGetPhraseScore(const _SPCH_MSG* msg, int* score) {
  return Scalar(R::kPhraseScore, msg, score);
}
int TqGetPreferred(const _SPCH_MSG* msg, int* preferred) {
  return Scalar(R::kPreferred, msg, preferred);
}
int TqGetPronActions(const _SPCH_MSG* msg, int* actions) {
  return Scalar(R::kPronActions, msg, actions);
}
int TqGetRepetitions(const _SPCH_MSG* msg, int* repetitions) {
  return Scalar(R::kRepetitions, msg, repetitions);
}
int TqGetRequiredTrainingSpace(const _SPCH_MSG* msg, uint32_t* space) {
  return Scalar(R::kRequiredTrainingSpace, msg, space);
}
int TqGetResultMode(const _SPCH_MSG* msg, int* mode) { return Scalar(R::kResultMode, msg, mode); }
int TqGetServices(const _SPCH_MSG* msg, int* services) {
  return Scalar(R::kServices, msg, services);
}
int TqGetSeverity(const _SPCH_MSG* msg, int* severity) {
  return Scalar(R::kSeverity, msg, severity);
}
int TqGetSocket(const _SPCH_MSG* msg, int* socket) { return Scalar(R::kSocket, msg, socket); }
int TqGetSpeechDataOptions(const _SPCH_MSG* msg, uint32_t* options) {
  return Scalar(R::kSpeechDataOptions, msg, options);
}
int TqGetSpeechDataSize(const _SPCH_MSG* msg, uint32_t* size) {
  return Scalar(R::kSpeechDataSize, msg, size);
}
int TqGetSpeechDataVersion(const _SPCH_MSG* msg, int* version) {
  return Scalar(R::kSpeechDataVersion, msg, version);
}
int TqGetStartOffset(const _SPCH_MSG* msg, uint32_t* offset) {
  return Scalar(R::kStartOffset, msg, offset);
}
int TqGetStatus(const _SPCH_MSG* msg, int* status) { return Scalar(R::kStatus, msg, status); }
int TqGetTagOffset(const _SPCH_MSG* msg, uint32_t* offset) {
  return Scalar(R::kTagOffset, msg, offset);
}
int TqGetWindowEnable(const _SPCH_MSG* msg, int* flag) {
  return Scalar(R::kWindowEnable, msg, flag);
}

// Texts.

int TqGetAcousticId(const _SPCH_MSG* msg, const char** text) {
  // Text readers set the pointer to null on a missing or malformed field. Null can also come with
  // success, for example from the first entry of an empty list, so callers need to look at both
  // the code and the pointer.
  return Text(R::kAcousticId, msg, text);
}
int TqGetApiVersion(const _SPCH_MSG* msg, const char** text) {
  return Text(R::kApiVersion, msg, text);
}
int TqGetApplication(const _SPCH_MSG* msg, const char** text) {
  return Text(R::kApplication, msg, text);
}
int TqGetAudioSource(const _SPCH_MSG* msg, const char** text) {
  return Text(R::kAudioSource, msg, text);
}
int TqGetClientLanguage(const _SPCH_MSG* msg, const char** text) {
  return Text(R::kClientLanguage, msg, text);
}
int TqGetComment(const _SPCH_MSG* msg, const char** text) { return Text(R::kComment, msg, text); }
int TqGetDefaultTopics(const _SPCH_MSG* msg, const char** text) {
  return Text(R::kDefaultTopics, msg, text);
}
int TqGetDefaultUserid(const _SPCH_MSG* msg, const char** text) {
  return Text(R::kDefaultUserid, msg, text);
}
int TqGetDirectory(const _SPCH_MSG* msg, const char** text) {
  return Text(R::kDirectory, msg, text);
}
int TqGetEnrollId(const _SPCH_MSG* msg, const char** text) { return Text(R::kEnrollId, msg, text); }
int TqGetEnrollPath(const _SPCH_MSG* msg, const char** text) {
  return Text(R::kEnrollPath, msg, text);
}
int TqGetGrammarPath(const _SPCH_MSG* msg, const char** text) {
  return Text(R::kGrammarPath, msg, text);
}
int TqGetHost(const _SPCH_MSG* msg, const char** text) { return Text(R::kHost, msg, text); }
int TqGetMsgName(const _SPCH_MSG* msg, const char** text) { return Text(R::kMsgName, msg, text); }
int TqGetNamedEntity(const _SPCH_MSG* msg, const char** text) {
  return Text(R::kNamedEntity, msg, text);
}
int TqGetNewEnrollid(const _SPCH_MSG* msg, const char** text) {
  return Text(R::kNewEnrollid, msg, text);
}
int TqGetOldEnrollid(const _SPCH_MSG* msg, const char** text) {
  return Text(R::kOldEnrollid, msg, text);
}
int TqGetParamString(const _SPCH_MSG* msg, const char** text) {
  return Text(R::kParamString, msg, text);
}
int TqGetPassword(const _SPCH_MSG* msg, const char** text) { return Text(R::kPassword, msg, text); }
int TqGetPoolName(const _SPCH_MSG* msg, const char** text) { return Text(R::kPoolName, msg, text); }
int TqGetScript(const _SPCH_MSG* msg, const char** text) { return Text(R::kScript, msg, text); }
int TqGetService(const _SPCH_MSG* msg, const char** text) { return Text(R::kService, msg, text); }
int TqGetSessionId(const _SPCH_MSG* msg, const char** text) {
  return Text(R::kSessionId, msg, text);
}
int TqGetSLM(const _SPCH_MSG* msg, const char** text) { return Text(R::kSLM, msg, text); }
int TqGetSpchRun(const _SPCH_MSG* msg, const char** text) { return Text(R::kSpchRun, msg, text); }
int TqGetSpeechDataArchive(const _SPCH_MSG* msg, const char** text) {
  return Text(R::kSpeechDataArchive, msg, text);
}
int TqGetSpelling(const _SPCH_MSG* msg, const char** text) { return Text(R::kSpelling, msg, text); }
int TqGetTask(const _SPCH_MSG* msg, const char** text) { return Text(R::kTask, msg, text); }
int TqGetUserId(const _SPCH_MSG* msg, const char** text) { return Text(R::kUserId, msg, text); }
int TqGetVocabName(const _SPCH_MSG* msg, const char** text) {
  return Text(R::kVocabName, msg, text);
}

// Lists of texts.

int TqGetAlphabets(const _SPCH_MSG* msg, int* count, const char* const** texts) {
  // A list reader returns count 0 and a null pointer when the field is missing or malformed. A
  // message that stores one text can still answer here, as a list of one.
  return TextList(R::kAlphabets, msg, count, texts);
}
int TqGetApplications(const _SPCH_MSG* msg, int* count, const char* const** texts) {
  return TextList(R::kApplications, msg, count, texts);
}
int TqGetApplicationTypes(const _SPCH_MSG* msg, int* count, const char* const** texts) {
  return TextList(R::kApplicationTypes, msg, count, texts);
}
int TqGetDescriptions(const _SPCH_MSG* msg, int* count, const char* const** texts) {
  return TextList(R::kDescriptions, msg, count, texts);
}
int TqGetDirectories(const _SPCH_MSG* msg, int* count, const char* const** texts) {
  return TextList(R::kDirectories, msg, count, texts);
}
int TqGetEnrollIds(const _SPCH_MSG* msg, int* count, const char* const** texts) {
  return TextList(R::kEnrollIds, msg, count, texts);
}
int TqGetLanguages(const _SPCH_MSG* msg, int* count, const char* const** texts) {
  return TextList(R::kLanguages, msg, count, texts);
}
int TqGetPhoneticPronunciations(const _SPCH_MSG* msg, int* count, const char* const** texts) {
  return TextList(R::kPhoneticPronunciations, msg, count, texts);
}
int TqGetPronunciations(const _SPCH_MSG* msg, int* count, const char* const** texts) {
  return TextList(R::kPronunciations, msg, count, texts);
}
int TqGetScripts(const _SPCH_MSG* msg, int* count, const char* const** texts) {
  return TextList(R::kScripts, msg, count, texts);
}
int TqGetSpellings(const _SPCH_MSG* msg, int* count, const char* const** texts) {
  return TextList(R::kSpellings, msg, count, texts);
}
int TqGetTasks(const _SPCH_MSG* msg, int* count, const char* const** texts) {
  return TextList(R::kTasks, msg, count, texts);
}
int TqGetTopics(const _SPCH_MSG* msg, int* count, const char* const** texts) {
  return TextList(R::kTopics, msg, count, texts);
}
int TqGetUserIds(const _SPCH_MSG* msg, int* count, const char* const** texts) {
  return TextList(R::kUserIds, msg, count, texts);
}
int TqGetUsers(const _SPCH_MSG* msg, int* count, const char* const** texts) {
  return TextList(R::kUsers, msg, count, texts);
}

// Lists of integers.

int TqGetEndTags(const _SPCH_MSG* msg, int* count, const int32_t** values) {
  // Whatever the stored width, callers see 32-bit elements: 16-bit lists are widened and single
  // values become lists of one.
  return IntList(R::kEndTags, msg, count, values);
}
int TqGetEngineTags(const _SPCH_MSG* msg, int* count, const int32_t** values) {
  return IntList(R::kEngineTags, msg, count, values);
}
int TqGetIncrements(const _SPCH_MSG* msg, int* count, const int32_t** values) {
  return IntList(R::kIncrements, msg, count, values);
}
int TqGetNumberRecorded(const _SPCH_MSG* msg, int* count, const int32_t** values) {
  return IntList(R::kNumberRecorded, msg, count, values);
}
int TqGetPercentages(const _SPCH_MSG* msg, int* count, const int32_t** values) {
  return IntList(R::kPercentages, msg, count, values);
}
int TqGetPhraseIndices(const _SPCH_MSG* msg, const int32_t** values) {
  int count = 0;
  // The count is read but not passed on, since this function has no argument for it. Where the row
  // is an index list, a caller who knows of 3 phrases can expect 4 entries, and none when there
  // are no phrases.
  return IntList(R::kPhraseIndices, msg, &count, values);
}
int TqGetSampleRates(const _SPCH_MSG* msg, int* count, const int32_t** values) {
  return IntList(R::kSampleRates, msg, count, values);
}
int TqGetScriptFlags(const _SPCH_MSG* msg, int* count, const int32_t** values) {
  return IntList(R::kScriptFlags, msg, count, values);
}
int TqGetSizes(const _SPCH_MSG* msg, int* count, const int32_t** values) {
  return IntList(R::kSizes, msg, count, values);
}
int TqGetStartTags(const _SPCH_MSG* msg, int* count, const int32_t** values) {
  return IntList(R::kStartTags, msg, count, values);
}
int TqGetStates(const _SPCH_MSG* msg, int* count, const int32_t** values) {
  return IntList(R::kStates, msg, count, values);
}
int TqGetTags(const _SPCH_MSG* msg, int* count, const int32_t** values) {
  return IntList(R::kTags, msg, count, values);
}
int TqGetTaskFlags(const _SPCH_MSG* msg, int* count, const uint32_t** values) {
  // The element type is deduced from values as uint32_t, which has the same size as the stored
  // int32_t.
  return IntList(R::kTaskFlags, msg, count, values);
}
int TqGetTimes(const _SPCH_MSG* msg, int* count, const uint32_t** values) {
  return IntList(R::kTimes, msg, count, values);
}
int TqGetTrained(const _SPCH_MSG* msg, int* count, const int32_t** values) {
  return IntList(R::kTrained, msg, count, values);
}
int TqGetUtteranceList(const _SPCH_MSG* msg, int* count, const int32_t** values) {
  return IntList(R::kUtteranceList, msg, count, values);
}

int TqGetWordTimes(const _SPCH_MSG* msg, int* count, const uint32_t** begin_times,
                   const uint32_t** end_times) {
  // end is declared outside the callback because the callback fills it and then takes its pointer.
  // end_ok starts true so that a failure of slot 0 keeps its own return code.
  Value end;
  bool end_ok = true;
  int rc = ReadSlot0(R::kWordTimes, msg, Want::kIntList, [&](const Value* v) {
    // The second list is read before any output is written, so a malformed end list also clears
    // the begin times and the count.
    if (v != nullptr) end_ok = ReadSlot(R::kWordTimes, msg, 1, &end);
    bool ok = v != nullptr && end_ok;
    *count = ok ? v->count : 0;
    *begin_times = ok ? static_cast<const uint32_t*>(v->ptr) : nullptr;
    *end_times = ok ? static_cast<const uint32_t*>(end.ptr) : nullptr;
  });
  // ReadSlot0 knows only about slot 0 and reports success for it, so a bad second slot has to be
  // turned into the malformed code here. If slot 0 failed, rc already holds the reason.
  return rc == TQ_RC_OK && !end_ok ? Done(kBad) : rc;
}

int TqGetAudio(const _SPCH_MSG* msg, int* count, const int16_t** samples) {
  // Samples are returned as 16-bit values without widening, so the rows for this reader must have
  // 16-bit storage.
  return ListOf<int16_t>(R::kAudio, msg, Want::kShortList, count, samples);
}

int TqGetPhonetics(const _SPCH_MSG* msg, int* frames, const int16_t** first, const int16_t** second,
                   const int16_t** third, const int16_t** fourth) {
  const int16_t** arrays[] = {first, second, third, fourth};
  bool ok = true;
  int rc = ReadSlot0(R::kPhonetics, msg, Want::kShortList, [&](const Value* v) {
    Value slots[4];
    if (v != nullptr) {
      slots[0] = *v;
      // The loop stops at the first malformed slot. A slot with no row is not a failure and leaves
      // its pointer null.
      for (int i = 1; i < 4 && ok; ++i) ok = ReadSlot(R::kPhonetics, msg, i, &slots[i]);
    }
    // ok also turns false when slot 0 itself failed; this clears the outputs but does not change
    // the code returned, as the last line replaces rc only when it is TQ_RC_OK.
    ok = ok && v != nullptr;
    *frames = ok ? v->count : 0;
    // All four pointers follow the same flag, so callers never get some arrays from a message
    // whose other arrays were malformed.
    for (int i = 0; i < 4; ++i)
      *arrays[i] = ok ? static_cast<const int16_t*>(slots[i].ptr) : nullptr;
  });
  return rc == TQ_RC_OK && !ok ? Done(kBad) : rc;
}

// Records.

int TqGetAlternates(const _SPCH_MSG* msg, int* count, const _TQ_WORD** words) {
  // Word readers accept a stored list or a single word record, which arrives as a count of 1.
  return ListOf<_TQ_WORD>(R::kAlternates, msg, Want::kWords, count, words);
}
int TqGetFirmWords(const _SPCH_MSG* msg, int* count, const _TQ_WORD** words) {
  return ListOf<_TQ_WORD>(R::kFirmWords, msg, Want::kWords, count, words);
}
int TqGetInfirmWords(const _SPCH_MSG* msg, int* count, const _TQ_WORD** words) {
  return ListOf<_TQ_WORD>(R::kInfirmWords, msg, Want::kWords, count, words);
}
int TqGetWords(const _SPCH_MSG* msg, int* count, const _TQ_WORD** words) {
  return ListOf<_TQ_WORD>(R::kWords, msg, Want::kWords, count, words);
}
int TqGetVocWords(const _SPCH_MSG* msg, int* count, const _TQ_VOCWORD** words) {
  return ListOf<_TQ_VOCWORD>(R::kVocWords, msg, Want::kVocWords, count, words);
}
int TqGetEventWords(const _SPCH_MSG* msg, int* count, const _TQ_EVENT_WORD** words) {
  return ListOf<_TQ_EVENT_WORD>(R::kEventWords, msg, Want::kEventWords, count, words);
}

// Values of two or more fields.

int TqGetItemValue(const _SPCH_MSG* msg, int* item, int32_t* value) {
  bool ok = true;
  int rc = ReadSlot0(R::kItemValue, msg, Want::kScalar, [&](const Value* v) {
    Value second;
    // The value is read before the item is written, so a malformed value leaves both outputs at 0.
    // If the message type has no value slot, the item is still returned with a value of 0 and
    // success.
    if (v != nullptr) ok = ReadSlot(R::kItemValue, msg, 1, &second);
    ok = ok && v != nullptr;
    *item = ok ? static_cast<int>(v->number) : 0;
    *value = ok ? static_cast<int32_t>(second.number) : 0;
  });
  // The callback can only report through ok, so a malformed second slot is turned into an error
  // after ReadSlot0 has returned success.
  return rc == TQ_RC_OK && !ok ? Done(kBad) : rc;
}

int TqGetItemString(const _SPCH_MSG* msg, int* item, const char** text) {
  bool ok = true;
  int rc = ReadSlot0(R::kItemString, msg, Want::kScalar, [&](const Value* v) {
    Value second;
    // A message type without a text slot gives the item number with a null text and success; a
    // malformed text clears both.
    if (v != nullptr) ok = ReadSlot(R::kItemString, msg, 1, &second);
    ok = ok && v != nullptr;
    *item = ok ? static_cast<int>(v->number) : 0;
    *text = ok ? static_cast<const char*>(second.ptr) : nullptr;
  });
  return rc == TQ_RC_OK && !ok ? Done(kBad) : rc;
}

int TqGetBinaryItemValue(const _SPCH_MSG* msg, int* item, int* length, const void** value) {
  bool ok = true;
  int rc = ReadSlot0(R::kBinaryItemValue, msg, Want::kScalar, [&](const Value* v) {
    Value bytes;
    // An empty block is valid and gives length 0 with a null value, so callers should test length
    // before using the pointer.
    if (v != nullptr) ok = ReadSlot(R::kBinaryItemValue, msg, 1, &bytes);
    ok = ok && v != nullptr;
    *item = ok ? static_cast<int>(v->number) : 0;
    *length = ok ? bytes.count : 0;
    *value = ok ? bytes.ptr : nullptr;
  });
  return rc == TQ_RC_OK && !ok ? Done(kBad) : rc;
}

int TqGetNameValue(const _SPCH_MSG* msg, const char** name, const char** value) {
  bool ok = true;
  int rc = ReadSlot0(R::kNameValue, msg, Want::kText, [&](const Value* v) {
    Value second;
    // Name and value come as a pair: a malformed value also withholds a name that was read
    // correctly. A value slot with no row gives a null value beside the name.
    if (v != nullptr) ok = ReadSlot(R::kNameValue, msg, 1, &second);
    ok = ok && v != nullptr;
    *name = ok ? static_cast<const char*>(v->ptr) : nullptr;
    *value = ok ? static_cast<const char*>(second.ptr) : nullptr;
  });
  return rc == TQ_RC_OK && !ok ? Done(kBad) : rc;
}

int TqGetData(const _SPCH_MSG* msg, const void** data) {
  // The pointer may lead to raw bytes, vocabulary word records or text, depending on the row's
  // kind. Neither the kind nor the count is passed on, so the caller has to know from the message
  // type what it points to.
  return ReadSlot0(R::kData, msg, Want::kPointer,
                   [&](const Value* v) { *data = v ? v->ptr : nullptr; });
}
