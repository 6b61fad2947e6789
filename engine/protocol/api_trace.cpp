/*
 * Turns API messages into readable log lines. A line starts with a direction mark and the header
 * fields; then a table of pieces, looked up by message type, says which fields follow and in what
 * format. MsgFields reads the arguments as TraceValue items, and TraceText formats them into one
 * bounded text that WriteToLog passes to the log in chunks. Array fields are resolved for their
 * full element count before an element is read, so code that loops over elements relies on that
 * earlier step. Bare replies and failed socket writes have short lines of their own that skip the
 * piece table.
 */
#include "protocol/api_trace.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "foundation/logfile.h"
#include "protocol/conn_table.h"
#include "protocol/connection_msgs.h"
#include "protocol/message.h"
#include "protocol/msg_types.h"
#include "protocol/param_items.h"
#include "protocol/resolve.h"
#include "protocol/result_msgs.h"
#include "protocol/session_msgs.h"
#include "protocol/trace_fields.h"
#include "protocol/wire.h"
#include "protocol/word_records.h"

namespace {

using trace_fields::Arg;
using trace_fields::Piece;
using trace_fields::PieceKind;
using trace_fields::Src;

constexpr char kSentMark[] = "<-- ";
constexpr char kReceivedMark[] = "--> ";
constexpr char kUndefinedType[] = "undefined api message type";
constexpr char kUnnamedType[] = "(null)";
constexpr char kAbsentText[] = "(null)";
constexpr char kBadField[] = "(invalid)";
constexpr char kPasswordMask[] = "********";
constexpr char kCutMark[] = " ... (truncated)";
// The most text one message's trace may take; the rest is cut.
constexpr std::size_t kTextLimit = 64 * 1024;
// Pieces of a long line handed to the log one at a time.
constexpr std::size_t kLogChunk = 1024;

constexpr int kLevelAll = 3;
// A binary value of this item prints as hex, at most kHexBytes bytes.
constexpr int16_t kHexItem = TQ_MNR_VALUE;
constexpr int kHexBytes = 16;
// Other binary values print as text from a buffer of this size.
constexpr int kBinaryTextSize = 1024;

// Blanks before the phrases and words of a recognized event.
constexpr int kPhraseIndent = 17;
constexpr int kEventWordIndent = 19;

// The range takes in all type numbers from TQ_ALERT_MSG to TQ_START_ITERATION_MSG, so a new type
// numbered between them becomes high volume too.
bool HighVolume(uint32_t type) {
  return type == static_cast<uint32_t>(TQ_AUDIO_LEVEL) ||
         type == static_cast<uint32_t>(TQ_AUDIO_ECHO) ||
         (type >= static_cast<uint32_t>(TQ_ALERT_MSG) &&
          type <= static_cast<uint32_t>(TQ_START_ITERATION_MSG));
}

// A value an argument read: a number (loaded by its field's width and
// signedness) or a text.
struct TraceValue {
  bool is_text = false;
  int64_t number = 0;
  const char* text = nullptr;  // null: absent
  bool bad = false;            // the field could not be read
};

// An int64_t holds signed and unsigned 32-bit fields alike without loss; the width is cut back
// when the value is printed.
TraceValue Number(int64_t n) {
  TraceValue v;
  v.number = n;
  return v;
}

// A failed read prints as invalid, while a good read that gave null prints as absent, so the two
// stay distinct in the trace.
TraceValue TextValue(bool ok, const char* text) {
  TraceValue v;
  v.is_text = true;
  v.text = text;
  v.bad = !ok;
  return v;
}

// The growing text of one message, cut at kTextLimit.
class TraceText {
 public:
  bool full() const { return out_.size() >= kTextLimit; }
  void Add(std::string_view s) {
    if (full()) return;
    // Takes just what still fits, so the text does not pass the limit here however long s is.
    out_.append(s.substr(0, kTextLimit - out_.size()));
  }
  void Char(char c) { Add(std::string_view(&c, 1)); }
  // A text from the message; control bytes are escaped so that a text
  // cannot end the trace line or forge another.
  void Untrusted(std::string_view s) {
    for (char c : s) {
      // Compared as unsigned, so bytes from 0x80 up pass through unchanged; as a signed char they
      // would be negative and fall under the control test.
      unsigned char b = static_cast<unsigned char>(c);
      if (b < 0x20 || b == 0x7F) {
        char esc[8];
        // Octal without padding: a newline, byte 10, becomes \12. The longest escape, \177, needs
        // five bytes with its NUL.
        std::snprintf(esc, sizeof esc, "\\%o", b);
        Add(esc);
      } else {
        Char(c);
      }
    }
  }
  template <class... T>
  void Printf(const char* fmt, T... args) {
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, fmt, args...);
    // snprintf returns the length it wanted, which may exceed the buffer, so the length is held to
    // the 63 characters that were stored.
    if (n > 0) Add(std::string_view(buffer, std::min<std::size_t>(n, sizeof buffer - 1)));
  }
  void Format(const char* format, const TraceValue* values, int count);
  // Ends the text and moves it out, so it is to be called once, last. The cut mark and the newline
  // go on top of kTextLimit.
  std::string Take() {
    if (full()) out_ += kCutMark;
    out_ += '\n';
    return std::move(out_);
  }

 private:
  void Convert(char conversion, bool half, const TraceValue& v);
  std::string out_;
};

// The conversions of a trace format, numbers at 32 bits as the engine's
// original format printed them.
void TraceText::Convert(char conversion, bool half, const TraceValue& v) {
  switch (conversion) {
    case 's':
      // A number under %s prints in decimal at its full 64-bit value, so a format may use %s for a
      // numeric field.
      if (!v.is_text) {
        Printf("%" PRId64, v.number);
      } else if (v.bad) {
        Add(kBadField);
      } else if (v.text == nullptr) {
        Add(kAbsentText);
      } else {
        Untrusted(v.text);
      }
      return;
    case 'c': {
      // The low byte alone is printed, and it goes through the escaping too, so a zero byte shows
      // as \0 and does not end the text early.
      char c = static_cast<char>(static_cast<uint8_t>(v.number));
      Untrusted(std::string_view(&c, 1));
      return;
    }
    case 'd':
    case 'i':
      // With h the value is cut to 16 bits and its sign taken from there: 65535 prints as -1 under
      // %hd and as 65535 under %d.
      if (half)
        Printf("%d", static_cast<int>(static_cast<int16_t>(v.number)));
      else
        Printf("%" PRId32, static_cast<int32_t>(static_cast<uint32_t>(v.number)));
      return;
    // The same bits read without sign: -1 prints as 4294967295, or as 65535 with h.
    case 'u':
      if (half)
        Printf("%u", static_cast<unsigned>(static_cast<uint16_t>(v.number)));
      else
        Printf("%" PRIu32, static_cast<uint32_t>(v.number));
      return;
    case 'x':
      Printf("%" PRIx32,
             half ? uint32_t{static_cast<uint16_t>(v.number)} : static_cast<uint32_t>(v.number));
      return;
    case 'X':
      Printf("%" PRIX32,
             half ? uint32_t{static_cast<uint16_t>(v.number)} : static_cast<uint32_t>(v.number));
      return;
    default:
      return;
  }
}

// Understands a bare conversion letter with optional h and l, and %%. Flags, widths and precisions
// are not parsed: in %5d the 5 would be taken as the conversion, use up the value and print
// nothing, and the d would print as text.
void TraceText::Format(const char* format, const TraceValue* values, int count) {
  int next = 0;
  for (const char* p = format; *p != '\0' && !full(); ++p) {
    if (*p != '%') {
      Char(*p);
      continue;
    }
    ++p;
    if (*p == '%') {
      Char('%');
      continue;
    }
    bool half = false;
    // l is skipped without effect, because Convert fixes the number widths itself.
    while (*p == 'h' || *p == 'l') {
      if (*p == 'h') half = true;
      ++p;
    }
    // Leaves before the loop's own increment, which would step past the terminating NUL.
    if (*p == '\0') break;
    // Values are used up in order, one per conversion; a conversion beyond the last value prints
    // nothing.
    if (next < count) Convert(*p, half, values[next++]);
  }
}

// Reads the arguments of the pieces from one message, never outside it.
class MsgFields {
 public:
  explicit MsgFields(const _SPCH_MSG* msg) : msg_(msg) {}
  const _SPCH_MSG* msg() const { return msg_; }

  TraceValue Field(const Arg& a) const {
    switch (a.src) {
      case Src::kText: {
        const char* t = nullptr;
        bool ok = spch_resolve_string(msg_, a.pos, &t);
        return TextValue(ok, t);
      }
      case Src::kInlineText: {
        const char* t = nullptr;
        bool ok = spch_resolve_inline_text(msg_, a.pos, a.size, &t);
        return TextValue(ok, t);
      }
      case Src::kI16:
        return Number(msg_->I16(a.pos));
      case Src::kU16:
        // The cast drops the sign that I16 loads, so 0xFFFF reads as 65535 and not as -1.
        return Number(static_cast<uint16_t>(msg_->I16(a.pos)));
      case Src::kI32:
        return Number(msg_->I32(a.pos));
      case Src::kU32:
        return Number(msg_->U32(a.pos));
      case Src::kU8:
        return Number(msg_->U8(a.pos));
      case Src::kItemName:
        return TextValue(true, spch_param_item_name(msg_->I16(a.pos)));
      case Src::kBinaryItemName:
        return TextValue(true, spch_binary_item_name(msg_->I16(a.pos)));
      case Src::kPassword:
        // The field itself is not read, so neither the password nor its length reaches the trace.
        return TextValue(true, kPasswordMask);
      case Src::kNone:
        break;
    }
    return TraceValue();
  }

  // The start of the array of count elements that the field at a.pos
  // names, or null when it does not lie in the data area.
  const uint8_t* Array(const Arg& a, int64_t count) const {
    const uint8_t* base = nullptr;
    // A count of zero gives null just as a failed read does, so callers must tell an empty array
    // apart themselves.
    if (count <= 0) return nullptr;
    if (!spch_resolve_bytes(msg_, a.pos, static_cast<std::size_t>(count) * a.stride, &base))
      return nullptr;
    return base;
  }

  // Element i of an array that Array resolved.
  TraceValue Element(const Arg& a, const uint8_t* base, int64_t i) const {
    // No bounds are checked here: i must be below the count that Array was given. With a stride of
    // 12 and at 4, element 2 is read from byte 28.
    const uint8_t* p = base + static_cast<std::size_t>(i) * a.stride + a.at;
    switch (a.src) {
      case Src::kText: {
        const char* t = nullptr;
        // The element holds the text's position, not the text, so that position is resolved
        // against the message in a second step.
        bool ok = spch_text_at(msg_, wire::LoadU32(p), &t);
        return TextValue(ok, t);
      }
      case Src::kI16:
        return Number(wire::LoadI16(p));
      case Src::kU16:
        return Number(wire::LoadU16(p));
      case Src::kI32:
        return Number(wire::LoadI32(p));
      case Src::kU32:
        return Number(wire::LoadU32(p));
      case Src::kU8:
        return Number(*p);
      default:
        // Other sources have no element form and read their fixed field, giving the same value for
        // each element.
        return Field(a);
    }
  }

 private:
  const _SPCH_MSG* msg_;
};

// The arguments in use end at the first kNone, so a piece must not leave a gap between them.
int ArgCount(const Piece& piece) {
  int n = 0;
  while (n < trace_fields::kMaxArgs && piece.args[n].src != Src::kNone) ++n;
  return n;
}

void Plain(const MsgFields& r, const Piece& piece, TraceText* out) {
  TraceValue values[trace_fields::kMaxArgs];
  int n = ArgCount(piece);
  for (int i = 0; i < n; ++i) values[i] = r.Field(piece.args[i]);
  out->Format(piece.format, values, n);
}

// Elements first..end-1 of the arrays that bases[] hold, one format each.
void Elements(const MsgFields& r, const Piece& piece, const uint8_t* const* bases, int64_t first,
              int64_t end, TraceText* out) {
  TraceValue values[trace_fields::kMaxArgs];
  int n = ArgCount(piece);
  // Stopping once the text is full also bounds the work when a message declares a very large
  // count.
  for (int64_t i = first; i < end && !out->full(); ++i) {
    for (int k = 0; k < n; ++k) values[k] = r.Element(piece.args[k], bases[k], i);
    out->Format(piece.format, values, n);
  }
}

// Resolves every argument's array for count elements; false when one does
// not lie in the message.
bool Bases(const MsgFields& r, const Piece& piece, int64_t count, const uint8_t** bases) {
  // Needs a count above zero, since Array returns null otherwise and this would report failure.
  int n = ArgCount(piece);
  for (int k = 0; k < n; ++k) {
    bases[k] = r.Array(piece.args[k], count);
    if (bases[k] == nullptr) return false;
  }
  return true;
}

void TraceGroup(const MsgFields& r, const Piece& piece, TraceText* out) {
  // count_add covers arrays whose length differs from the count field by a fixed amount: a field
  // of 4 with count_add 1 gives 5 elements.
  int64_t count = r.Field(piece.count).number + piece.count_add;
  if (count > 0) {
    const uint8_t* bases[trace_fields::kMaxArgs] = {};
    if (Bases(r, piece, count, bases))
      Elements(r, piece, bases, 0, count, out);
    else
      out->Add(kBadField);
  }
  // Written for empty and unreadable groups too, so the bracket the format opened gets closed.
  out->Add(piece.close);
}

// TQ_NEW_CONTEXT: three consecutive parts of the one context array.
void NewContext(const MsgFields& r, TraceText* out) {
  namespace m = tq_new_context_msg;
  static constexpr struct {
    const char* head;
    uint16_t count_at;
  } kParts[] = {{"left words: (%d) < ", m::kLeft},
                {"exclude phrases: (%d) < ", m::kExclude},
                {"right words: (%d) < ", m::kRight}};
  constexpr Arg kContext = trace_fields::TextOf(m::kContext);
  int64_t counts[3];
  int64_t total = 0;
  for (int i = 0; i < 3; ++i) {
    // A negative count is taken as 0 for the ranges, though the head still prints the number as
    // sent. Sums are 64-bit, so three large counts cannot overflow.
    counts[i] = std::max<int64_t>(r.Field(trace_fields::I32(kParts[i].count_at)).number, 0);
    total += counts[i];
  }
  const uint8_t* base = r.Array(kContext, total);
  // An empty array resolves to null, which must not count as an error here.
  bool ok = total == 0 || base != nullptr;
  Piece element = trace_fields::P("<%s>", kContext);
  int64_t first = 0;
  for (int i = 0; i < 3; ++i) {
    Plain(r, trace_fields::P(kParts[i].head, trace_fields::I32(kParts[i].count_at)), out);
    if (!ok && counts[i] > 0)
      out->Add(kBadField);
    else if (ok)
      Elements(r, element, &base, first, first + counts[i], out);
    out->Add(" > ");
    first += counts[i];
  }
}

// TQ_SET_BINARY, its reply and TQ_QUERY_BINARY_REPLY: the value's bytes.
void BinaryValue(const MsgFields& r, TraceText* out) {
  const _SPCH_MSG* msg = r.msg();
  int16_t item = msg->I16(tq_binary_msg::kItem);
  // A negative length counts as 0, which keeps the casts to size_t below from turning it into a
  // huge size.
  int length = std::max<int>(msg->I16(tq_binary_msg::kLength), 0);
  const uint8_t* bytes = nullptr;
  if (item == kHexItem) {
    // Only the bytes to be shown are resolved: with a length of 20 the first 16 must lie in the
    // message, and 32 hex digits print.
    int n = std::min(length, kHexBytes);
    out->Add("value: 0x");
    if (!spch_resolve_bytes(msg, tq_binary_msg::kValue, static_cast<std::size_t>(n), &bytes)) {
      out->Add(kBadField);
      return;
    }
    for (int i = 0; i < n; ++i) out->Printf("%02X", static_cast<unsigned>(bytes[i]));
    return;
  }
  // One byte stays free for the NUL, so at most 1023 bytes are copied.
  int n = std::min(length, kBinaryTextSize - 1);
  if (!spch_resolve_bytes(msg, tq_binary_msg::kValue, static_cast<std::size_t>(n), &bytes)) {
    out->Add("value: ");
    out->Add(kBadField);
    out->Add(" ");
    return;
  }
  char text[kBinaryTextSize];
  // bytes starts out null, and memcpy must not get a null pointer even for zero bytes.
  if (n > 0) std::memcpy(text, bytes, static_cast<std::size_t>(n));
  text[n] = '\0';
  // Prints up to the first NUL in the value. The value points at the local buffer, which is fine
  // as Format copies it at once.
  TraceValue v = TextValue(true, text);
  out->Format("value: %s ", &v, 1);
}

// TQ_RECOGNIZED_EVENT: each phrase with its own event words.
void Event(const MsgFields& r, TraceText* out) {
  namespace m = tq_recognized_event_msg;
  using trace_fields::EventWordField;
  using W = tqwire::EventWord;
  const Piece phrase =
      trace_fields::P("<vocab: %s, score: %d, index: %d, words:", trace_fields::TextOf(m::kVocabs),
                      trace_fields::I32Of(m::kScores), trace_fields::I32Of(m::kIndex));
  const Piece word = trace_fields::P(
      "<%s,%s,%s,%x,%x,%x,%d,%d,%d>", EventWordField(Src::kText, m::kWords, offsetof(W, spelling)),
      EventWordField(Src::kText, m::kWords, offsetof(W, vocab)),
      EventWordField(Src::kText, m::kWords, offsetof(W, pronunciation)),
      EventWordField(Src::kU32, m::kWords, offsetof(W, annotation)),
      EventWordField(Src::kU32, m::kWords, offsetof(W, tag)),
      EventWordField(Src::kU32, m::kWords, offsetof(W, flags)),
      EventWordField(Src::kI32, m::kWords, offsetof(W, score)),
      EventWordField(Src::kU32, m::kWords, offsetof(W, begin_time)),
      EventWordField(Src::kU32, m::kWords, offsetof(W, end_time)));
  int64_t phrases = r.Field(trace_fields::I32(m::kPhrases)).number;
  int64_t words = std::max<int64_t>(r.Field(trace_fields::I32(m::kWordCount)).number, 0);
  if (phrases <= 0) return;
  const uint8_t* phrase_bases[trace_fields::kMaxArgs] = {};
  // Resolved apart from the phrase arrays because it needs one element more, the end of the last
  // phrase's words.
  const uint8_t* index = r.Array(trace_fields::I32Of(m::kIndex), phrases + 1);
  const uint8_t* word_bases[trace_fields::kMaxArgs] = {};
  // The word arrays are resolved only when there are words, since Bases fails for a count of 0;
  // phrases without words still print.
  if (!Bases(r, phrase, phrases, phrase_bases) || index == nullptr ||
      (words > 0 && !Bases(r, word, words, word_bases))) {
    out->Add(kBadField);
    return;
  }
  for (int64_t i = 0; i < phrases && !out->full(); ++i) {
    out->Char('\n');
    out->Add(std::string(kPhraseIndent, ' '));
    Elements(r, phrase, phrase_bases, i, i + 1, out);
    // Bounds from the message are forced into the resolved word range. With 5 words and index 0,
    // 3, 9, phrase 1 prints words 3 and 4. Taking from as the lower bound of to makes a reversed
    // pair print no words.
    int64_t from = std::clamp<int64_t>(wire::LoadI32(index + 4 * i), 0, words);
    int64_t to = std::clamp<int64_t>(wire::LoadI32(index + 4 * (i + 1)), from, words);
    for (int64_t j = from; j < to && !out->full(); ++j) {
      out->Char('\n');
      out->Add(std::string(kEventWordIndent, ' '));
      Elements(r, word, word_bases, j, j + 1, out);
    }
    out->Add(" > ");
  }
}

bool Applies(const _SPCH_MSG* msg, const Piece& piece) {
  // Position 0 means no condition, so a condition cannot test a word at the very start of the
  // message.
  if (piece.when_at == 0) return true;
  // With mask 4, a word of 6 meets a condition with when_set true, and a word of 2 meets one with
  // when_set false.
  return ((msg->U32(piece.when_at) & piece.when_mask) != 0) == piece.when_set;
}

void TypeFields(const _SPCH_MSG* msg, TraceText* out) {
  MsgFields r(msg);
  for (const Piece& piece : trace_fields::trace_fields_of(static_cast<int32_t>(msg->type()))) {
    if (out->full()) return;
    // A piece whose condition fails is left out whole, its fixed text included.
    if (!Applies(msg, piece)) continue;
    switch (piece.kind) {
      case PieceKind::kPlain:
        Plain(r, piece, out);
        break;
      case PieceKind::kGroup:
        TraceGroup(r, piece, out);
        break;
      case PieceKind::kNewContext:
        NewContext(r, out);
        break;
      case PieceKind::kBinaryValue:
        BinaryValue(r, out);
        break;
      case PieceKind::kEvent:
        Event(r, out);
        break;
      case PieceKind::kType:
      case PieceKind::kAlsoType:
        break;
    }
  }
}

void Header(const _SPCH_MSG* msg, int direction, TraceText* out) {
  const char* name = spch_message_name(static_cast<int32_t>(msg->type()));
  out->Add(name ? name : kUnnamedType);
  out->Char(' ');
  out->Printf("%" PRId32 " ", static_cast<int32_t>(msg->length()));
  out->Printf("%" PRId32 " ", static_cast<int32_t>(msg->type()));
  const char* language = reinterpret_cast<const char*>(msg->bytes() + msg_hdr::kLanguage);
  // The language field has a fixed size and may fill it without a NUL, so strnlen bounds the read.
  out->Untrusted(std::string_view(language, strnlen(language, msg_hdr::kLanguageSize)));
  out->Char(' ');
  if (direction == kTraceSent && msg->type() != static_cast<uint32_t>(TQ_ROUTER))
    out->Printf("rc:%d ", static_cast<int>(msg->rc()));
  out->Printf("x%" PRIX32 " ", msg->appid());
  out->Printf("%d ", static_cast<int>(msg->synch()));
}

// Hands text to the log under the API category, in pieces the log takes
// whole; its newlines end the log lines.
void WriteToLog(const std::string& text) {
  // The lock is held across the category choice and all chunks, so one message's pieces stay
  // together. A text of 2500 bytes goes out as 1024, 1024 and 452.
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::API);
  for (std::size_t at = 0; at < text.size(); at += kLogChunk)
    LoggerP->Log("%s", text.substr(at, kLogChunk).c_str());
  LoggerP->Unlock();
}

}  // namespace

int spch_api_trace_level(uint32_t level_word) {
  uint32_t mask = Logfile::StaticLogTypes[Logfile::API].mask;
  // Shifts the masked bits down to start at 0: with a mask of 0x30, a level word of 0x25 gives 2.
  // The mask must not be 0, as the shift would then be by 32 bits, the full width.
  return static_cast<int>((level_word & mask) >> std::countr_zero(mask));
}

std::string spch_api_trace_line(const _SPCH_MSG* msg, int direction, int level) {
  if (msg == nullptr || level <= 0) return std::string();
  uint32_t type = msg->type();
  if (HighVolume(type) && level < kLevelAll) return std::string();
  TraceText out;
  out.Add(direction == kTraceSent ? kSentMark : kReceivedMark);
  // Tested before the header and the piece table are used, so neither is looked up for an unknown
  // type. The type is unsigned, so a value that prints as negative ends up here too.
  if (type >= static_cast<uint32_t>(kTqNumMessageTypes)) {
    out.Add(kUndefinedType);
    out.Printf(" %" PRId32, static_cast<int32_t>(type));
    return out.Take();
  }
  Header(msg, direction, &out);
  TypeFields(msg, &out);
  return out.Take();
}

void log_api_message(const _SPCH_CONN_INFO* entry, const _SPCH_MSG* msg, int direction) {
  if (entry == nullptr || msg == nullptr || !LoggerP->Enabled(Logfile::API, 1)) return;
  std::string line = spch_api_trace_line(
      msg, direction, spch_api_trace_level(static_cast<uint32_t>(entry->api_trace_level)));
  // An empty line means that the connection's level writes nothing for this message, even though
  // the log category is on.
  if (!line.empty()) WriteToLog(line);
}

void log_all_reply(const _SPCH_CONN_INFO* entry, int rc, int32_t type, int16_t synch) {
  if (entry == nullptr || entry->reply_trace_level == 0) return;
  bool high_volume =
      type == TQ_AUDIO_LEVEL || (type >= TQ_ALERT_MSG && type <= TQ_START_ITERATION_MSG);
  // TQ_AUDIO_ECHO is not in this list, so its bare replies already trace from level 1.
  if (high_volume && entry->reply_trace_level < kLevelAll) return;
  if (LoggerP->Enabled(Logfile::API, 1)) {
    TraceText out;
    // A bare reply is a header alone, so the header size stands where Header prints the message
    // length.
    out.Printf("%" PRIu32 " ", kMsgHeaderSize);
    out.Printf("%" PRId32 " ", type);
    if (type != TQ_ROUTER) out.Printf("rc:%d ", rc);
    out.Printf("x%X ", static_cast<unsigned>(entry->application_id));
    out.Printf("%hd ", synch);
    WriteToLog(out.Take());
  }
  // The stream gets its line end whether or not the log category is on, and is flushed at once so
  // a reader sees it without delay.
  if (entry->reply_trace_stream != nullptr) {
    std::fputc('\n', entry->reply_trace_stream);
    std::fflush(entry->reply_trace_stream);
  }
}

void log_socket_send_error(const _SPCH_CONN_INFO* entry, int code, int error_number) {
  // The reply trace level is the one gate here; the API category is not tested before the line
  // goes to WriteToLog.
  if (entry == nullptr || entry->reply_trace_level == 0) return;
  TraceText out;
  out.Add("Unix Domain Stream Socket write error. ");
  out.Printf("File handle is: %d ", entry->async_read_socket);
  out.Printf("rc is: %d ", code);
  out.Printf("errno is: %d ", error_number);
  out.Printf("tp->current_app_id: x%X", static_cast<unsigned>(entry->application_id));
  WriteToLog(out.Take());
}
