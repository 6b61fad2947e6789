#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/word_records.h"

// The API trace's description of each message type: the pieces of text its
// trace line holds after the header, in order. A piece is a printf-style
// format (only %s %c %d %u %x %X with the h and l modifiers) whose
// conversions take, one each, the values its arguments read from the
// message. Numbers are printed as the 32-bit engine printed them: a value
// is loaded by its field's width and signedness and then converted at 32
// bits ("%d" of 0xFFFFFFFF gives -1, "%lu" gives 4294967295).
namespace trace_fields {

// What an argument reads.
enum class Src : uint8_t {
  kNone,
  kText,        // u32 offset of a text
  kInlineText,  // a text held in place in `size` bytes
  kI16,
  kU16,
  kI32,
  kU32,
  kU8,
  kItemName,        // name of the TQ_SET item in the i16 at `pos`
  kBinaryItemName,  // name of the binary item in the i16 at `pos`
  kPassword,        // a fixed mask; the field is never read
};

// One argument: a field of the message, or (stride not 0) a field of
// element i of the array whose offset the field at `pos` holds.
struct Arg {
  Src src = Src::kNone;
  uint16_t pos = 0;
  uint8_t stride = 0;  // element size of the array
  uint8_t at = 0;      // offset inside an element
  uint8_t size = 0;    // kInlineText: bytes held in place
};

enum class PieceKind : uint8_t {
  kType,         // starts the pieces of `type`; they run to the next kType
  kAlsoType,     // `type` shares the pieces of the kType run it stands in
  kPlain,        // format with args
  kGroup,        // for i in 0..count-1: format with element i of the args; then close
  kNewContext,   // the three context groups of TQ_NEW_CONTEXT
  kBinaryValue,  // the value of a binary item (178, 179, 181)
  kEvent,        // the phrases and event words of TQ_RECOGNIZED_EVENT
};

inline constexpr int kMaxArgs = 9;

struct Piece {
  PieceKind kind = PieceKind::kPlain;
  int16_t type = -1;  // kType
  const char* format = "";
  std::array<Arg, kMaxArgs> args{};
  Arg count{};             // kGroup: number of elements
  int8_t count_add = 0;    // kGroup: added to count
  const char* close = "";  // kGroup: text after the elements
  // The piece is printed only when ((u32 at when_at) & when_mask) != 0
  // equals when_set; when_at 0 means always.
  uint16_t when_at = 0;
  uint32_t when_mask = 0;
  bool when_set = true;
};

// Arguments.
constexpr Arg Text(uint16_t pos) { return {Src::kText, pos}; }
constexpr Arg InlineText(uint16_t pos, uint8_t size) { return {Src::kInlineText, pos, 0, 0, size}; }
constexpr Arg I16(uint16_t pos) { return {Src::kI16, pos}; }
constexpr Arg U16(uint16_t pos) { return {Src::kU16, pos}; }
constexpr Arg I32(uint16_t pos) { return {Src::kI32, pos}; }
constexpr Arg U32(uint16_t pos) { return {Src::kU32, pos}; }
constexpr Arg U8(uint16_t pos) { return {Src::kU8, pos}; }
constexpr Arg ItemName(uint16_t pos) { return {Src::kItemName, pos}; }
constexpr Arg BinaryItemName(uint16_t pos) { return {Src::kBinaryItemName, pos}; }
constexpr Arg Password() { return {Src::kPassword}; }

// Element i of an array: of texts, of numbers, or a field of a record.
constexpr Arg TextOf(uint16_t array) { return {Src::kText, array, 4, 0}; }
constexpr Arg I16Of(uint16_t array) { return {Src::kI16, array, 2, 0}; }
constexpr Arg I32Of(uint16_t array) { return {Src::kI32, array, 4, 0}; }
constexpr Arg U32Of(uint16_t array) { return {Src::kU32, array, 4, 0}; }
// Fields of records.
constexpr Arg RecordField(Src src, uint16_t array, std::size_t size, std::size_t at) {
  return {src, array, static_cast<uint8_t>(size), static_cast<uint8_t>(at)};
}
constexpr Arg WordField(Src src, uint16_t array, std::size_t at) {
  return RecordField(src, array, sizeof(tqwire::Word), at);
}
constexpr Arg WordSpelling(uint16_t array) {
  return WordField(Src::kText, array, offsetof(tqwire::Word, spelling));
}
constexpr Arg WordVocab(uint16_t array) {
  return WordField(Src::kText, array, offsetof(tqwire::Word, vocab));
}
constexpr Arg WordTag(uint16_t array) {
  return WordField(Src::kU32, array, offsetof(tqwire::Word, tag));
}
constexpr Arg WordFlags(uint16_t array) {
  return WordField(Src::kU32, array, offsetof(tqwire::Word, flags));
}
constexpr Arg WordScore(uint16_t array) {
  return WordField(Src::kI16, array, offsetof(tqwire::Word, score));
}
constexpr Arg VocWordSpelling(uint16_t array) {
  return RecordField(Src::kText, array, sizeof(tqwire::VocWord),
                     offsetof(tqwire::VocWord, spelling));
}
constexpr Arg EventWordField(Src src, uint16_t array, std::size_t at) {
  return RecordField(src, array, sizeof(tqwire::EventWord), at);
}

// Pieces.
constexpr Piece Type(int16_t type) {
  Piece p;
  p.kind = PieceKind::kType;
  p.type = type;
  return p;
}
constexpr Piece Also(int16_t type) {
  Piece p = Type(type);
  p.kind = PieceKind::kAlsoType;
  return p;
}
template <class... A>
constexpr Piece P(const char* format, A... args) {
  static_assert(sizeof...(A) <= kMaxArgs);
  Piece p;
  p.format = format;
  p.args = {args...};
  return p;
}
// count elements, each printed with format, then close.
template <class... A>
constexpr Piece Group(Arg count, const char* format, const char* close, A... args) {
  Piece p = P(format, args...);
  p.kind = PieceKind::kGroup;
  p.count = count;
  p.close = close;
  return p;
}
// As Group, with count + add elements.
template <class... A>
constexpr Piece GroupPlus(Arg count, int8_t add, const char* format, const char* close, A... args) {
  Piece p = Group(count, format, close, args...);
  p.count_add = add;
  return p;
}
// piece only when some bit of mask is set in the u32 at `at` (set true), or
// when none is (set false).
constexpr Piece When(uint16_t at, uint32_t mask, bool set, Piece piece) {
  piece.when_at = at;
  piece.when_mask = mask;
  piece.when_set = set;
  return piece;
}
constexpr Piece Special(PieceKind kind) {
  Piece p;
  p.kind = kind;
  return p;
}

// The descriptions, one list per family of types.
std::span<const Piece> connection_trace_fields();
std::span<const Piece> session_trace_fields();
std::span<const Piece> user_trace_fields();
std::span<const Piece> vocab_trace_fields();

// The pieces of one type (empty for a type that prints nothing after the
// header, or a number outside 0..220).
std::span<const Piece> trace_fields_of(int32_t type);
// Was type given a description (possibly empty)?
bool trace_fields_described(int32_t type);

}  // namespace trace_fields
