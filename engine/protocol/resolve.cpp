/*
 * Turns offsets stored in a message into pointers that callers can use, checking every range
 * against the message first. Each resolver reads the offset at a field position, confirms that the
 * target lies inside the data area, and returns either a pointer into the message or an array
 * built from it. Built arrays are cached on the message as views keyed by position, kind and
 * count, so a repeated call returns the same pointer and results last as long as the message keeps
 * its views. A false result sets the output to null; true with null means an absent text or an
 * empty array.
 */
#include "protocol/resolve.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// Part of the cache key, and what makes the static_casts below valid: a kind must always be stored
// with the same view type. Signed and unsigned arrays therefore have separate kinds, so reading
// one field both ways cannot return a view of the other element type.
enum ViewKind : uint32_t {
  kStringsView = 1,
  kIntsView,
  kUintsView,
  kShortsView,
  kWordsView,
  kVocWordsView,
  kEventWordsView,
  kWordRecordView,
  kLastNulView,
};

template <class T>
class ArrayView : public _SPCH_MSG::View {
 public:
  explicit ArrayView(std::unique_ptr<T[]> items) : items_(std::move(items)) {}
  const T* items() const { return items_.get(); }

 private:
  std::unique_ptr<T[]> items_;
};

// The message's declared length, never beyond its block.
uint32_t Limit(const _SPCH_MSG* msg) {
  // The declared length is message content and may exceed the block: 500 declared in a block of
  // 300 gives 300.
  uint32_t n = msg->length();
  return n < msg->capacity() ? n : msg->capacity();
}

// Does [offset, offset + bytes) lie inside the data area?
bool InData(const _SPCH_MSG* msg, uint32_t offset, std::size_t bytes) {
  uint32_t limit = Limit(msg);
  // Compares against the space left rather than adding offset and bytes, which could wrap. With a
  // limit of 200 and offset 150, up to 50 bytes pass. The offset <= limit test must come first, or
  // the subtraction itself would wrap.
  return offset >= kMsgHeaderSize && offset <= limit && bytes <= limit - offset;
}

// Does [position, position + bytes) lie inside the message?
bool InMessage(const _SPCH_MSG* msg, uint32_t position, std::size_t bytes) {
  uint32_t limit = Limit(msg);
  return position <= limit && bytes <= limit - position;
}

// Widens before multiplying by an element size. Callers have already rejected negative counts,
// which would turn into huge values here.
std::size_t ItemCount(int count) { return static_cast<std::size_t>(count); }

// Where the data area's last NUL lies, for the limit it was found under.
struct LastNul : _SPCH_MSG::View {
  bool known = false;
  // The stored position is reused only while the limit is unchanged, so a message whose length is
  // altered gets scanned again.
  uint32_t limit = 0;
  uint32_t position = 0;  // 0: no NUL in the data area
};

uint32_t FindLastNul(const _SPCH_MSG* msg, uint32_t limit) {
  if (limit <= kMsgHeaderSize) return 0;
  // The search starts after the header, so zero bytes there do not count. A NUL that is found
  // therefore has a position of at least kMsgHeaderSize, which leaves 0 free to mean none.
  const void* nul = memrchr(msg->bytes() + kMsgHeaderSize, 0, limit - kMsgHeaderSize);
  return nul ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - msg->bytes()) : 0;
}

// A text starting at offset ends inside the message exactly when a NUL lies
// at or after it. The last NUL is found once per message and kept with it,
// so checking many texts stays linear in the message size.
bool TextEndsInside(const _SPCH_MSG* msg, uint32_t offset) {
  uint32_t limit = Limit(msg);
  auto* note = static_cast<LastNul*>(msg->FindView(0, kLastNulView, 0));
  // If the note cannot be allocated or stored, the check still works; it just scans again on every
  // call.
  if (note == nullptr)
    note = static_cast<LastNul*>(msg->AddView(
        0, kLastNulView, 0, std::unique_ptr<_SPCH_MSG::View>(new (std::nothrow) LastNul)));
  uint32_t position = 0;
  if (note != nullptr && note->known && note->limit == limit) {
    position = note->position;
  } else {
    position = FindLastNul(msg, limit);
    if (note != nullptr) {
      note->known = true;
      note->limit = limit;
      note->position = position;
    }
  }
  // With the last NUL at 180, a text at 150 ends by 180 at the latest, while one at 190 would run
  // past the message. Callers check separately that the offset is inside the data area.
  return position != 0 && offset <= position;
}

template <class T>
bool Fail(T** out) {
  *out = nullptr;
  return false;
}

template <class T>
bool Empty(T** out) {
  *out = nullptr;
  return true;
}

// A cached view, or one built by make(items) and kept with the message.
template <class T, class Make>
bool View(const _SPCH_MSG* msg, uint32_t position, ViewKind kind, int count, Make make,
          const T** out) {
  // The count belongs to the key because the array was built for exactly that many elements;
  // asking for more at the same position builds a new one.
  if (auto* v = static_cast<ArrayView<T>*>(msg->FindView(position, kind, count))) {
    *out = v->items();
    return true;
  }
  std::unique_ptr<T[]> items(new (std::nothrow) T[ItemCount(count)]);
  // A failed build is discarded and not cached, so no caller sees a partly filled array.
  if (!items || !make(items.get())) return Fail(out);
  auto* view = static_cast<ArrayView<T>*>(msg->AddView(
      position, kind, count,
      std::unique_ptr<_SPCH_MSG::View>(new (std::nothrow) ArrayView<T>(std::move(items)))));
  if (view == nullptr) return Fail(out);
  *out = view->items();
  return true;
}

// The array offset held at position, when count elements of size fit.
bool ArrayOffset(const _SPCH_MSG* msg, uint32_t position, int count, std::size_t size,
                 uint32_t* offset) {
  // Runs before any array is allocated, so a large count is refused cheaply: 1000 elements of 4
  // bytes need 4000 bytes within the message. It also bounds the allocation by the message's size.
  if (count < 0 || !InMessage(msg, position, 4)) return false;
  *offset = msg->U32(position);
  // An empty array may name any offset: the fill position after alignment
  // can lie past the declared length.
  return count == 0 || InData(msg, *offset, ItemCount(count) * size);
}

// Copies field by field because the wire record holds text offsets where _TQ_WORD holds pointers.
// The caller must have checked that the whole record lies inside the message; only the two texts
// are checked here.
bool WordFrom(const _SPCH_MSG* msg, uint32_t at, _TQ_WORD* w) {
  w->tag = msg->U32(at + offsetof(tqwire::Word, tag));
  w->flags = msg->U32(at + offsetof(tqwire::Word, flags));
  w->score = msg->I16(at + offsetof(tqwire::Word, score));
  w->spelling_len = msg->I16(at + offsetof(tqwire::Word, spelling_len));
  w->vocab_len = msg->I16(at + offsetof(tqwire::Word, vocab_len));
  w->reserved = msg->I16(at + offsetof(tqwire::Word, reserved));
  return spch_text_at(msg, msg->U32(at + offsetof(tqwire::Word, spelling)), &w->spelling) &&
         spch_text_at(msg, msg->U32(at + offsetof(tqwire::Word, vocab)), &w->vocab);
}

template <class T, class Load>
bool Scalars(const _SPCH_MSG* msg, uint32_t position, int count, ViewKind kind, Load load,
             const T** out) {
  uint32_t offset = 0;
  if (!ArrayOffset(msg, position, count, sizeof(T), &offset)) return Fail(out);
  if (count == 0) return Empty(out);
  // Aligned data is returned in place without a copy. For int32_t, offset 120 is used directly,
  // while 118 leaves remainder 2 and is loaded element by element into a cached array; for
  // int16_t, 118 is aligned too.
  if (offset % alignof(T) == 0) {
    *out = reinterpret_cast<const T*>(msg->bytes() + offset);
    return true;
  }
  return View<T>(
      msg, position, kind, count,
      [&](T* items) {
        for (std::size_t i = 0; i < ItemCount(count); ++i)
          items[i] = load(msg->bytes() + offset + i * sizeof(T));
        return true;
      },
      out);
}

}  // namespace

bool spch_text_at(const _SPCH_MSG* msg, uint32_t offset, const char** out) {
  if (msg == nullptr) return Fail(out);
  // Offset 0 stands for no text and succeeds with a null pointer, so callers must allow for null
  // even after true.
  if (offset == 0) return Empty(out);
  if (!InData(msg, offset, 1) || !TextEndsInside(msg, offset)) return Fail(out);
  *out = reinterpret_cast<const char*>(msg->bytes() + offset);
  return true;
}

bool spch_resolve_string(const _SPCH_MSG* msg, uint32_t position, const char** out) {
  if (msg == nullptr || !InMessage(msg, position, 4)) return Fail(out);
  return spch_text_at(msg, msg->U32(position), out);
}

bool spch_resolve_inline_text(const _SPCH_MSG* msg, uint32_t position, uint32_t size,
                              const char** out) {
  if (msg == nullptr || !InMessage(msg, position, size)) return Fail(out);
  const uint8_t* start = msg->bytes() + position;
  // The NUL must lie within the field's own size bytes; one further on does not count. A size of 0
  // therefore fails.
  if (std::memchr(start, 0, size) == nullptr) return Fail(out);
  *out = reinterpret_cast<const char*>(start);
  return true;
}

bool spch_resolve_bytes(const _SPCH_MSG* msg, uint32_t position, std::size_t count,
                        const uint8_t** out) {
  if (msg == nullptr || !InMessage(msg, position, 4)) return Fail(out);
  uint32_t offset = msg->U32(position);
  // Offset 0 fails here even for a count of 0, because it lies below the data area; unlike a text,
  // a byte block has no absent form.
  if (!InData(msg, offset, count)) return Fail(out);
  *out = msg->bytes() + offset;
  return true;
}

bool spch_resolve_string_array(const _SPCH_MSG* msg, uint32_t position, int count,
                               const char* const** out) {
  uint32_t offset = 0;
  if (msg == nullptr || !ArrayOffset(msg, position, count, 4, &offset)) return Fail(out);
  if (count == 0) return Empty(out);
  return View<const char*>(
      msg, position, kStringsView, count,
      [&](const char** items) {
        // One bad text fails the whole array, but an element with offset 0 is accepted and stays
        // null.
        for (std::size_t i = 0; i < ItemCount(count); ++i)
          if (!spch_text_at(msg, msg->U32(offset + static_cast<uint32_t>(i * 4)), &items[i]))
            return false;
        return true;
      },
      out);
}

bool spch_resolve_int_array(const _SPCH_MSG* msg, uint32_t position, int count,
                            const int32_t** out) {
  if (msg == nullptr) return Fail(out);
  return Scalars<int32_t>(msg, position, count, kIntsView, wire::LoadI32, out);
}

bool spch_resolve_uint_array(const _SPCH_MSG* msg, uint32_t position, int count,
                             const uint32_t** out) {
  if (msg == nullptr) return Fail(out);
  return Scalars<uint32_t>(msg, position, count, kUintsView, wire::LoadU32, out);
}

bool spch_resolve_short_array(const _SPCH_MSG* msg, uint32_t position, int count,
                              const int16_t** out) {
  if (msg == nullptr) return Fail(out);
  return Scalars<int16_t>(msg, position, count, kShortsView, wire::LoadI16, out);
}

bool spch_resolve_word_array(const _SPCH_MSG* msg, uint32_t position, int count,
                             const _TQ_WORD** out) {
  uint32_t offset = 0;
  // Sized by the wire record, not by _TQ_WORD, whose pointers can make it larger. The loop below
  // steps by the same wire size.
  if (msg == nullptr || !ArrayOffset(msg, position, count, sizeof(tqwire::Word), &offset))
    return Fail(out);
  if (count == 0) return Empty(out);
  return View<_TQ_WORD>(
      msg, position, kWordsView, count,
      [&](_TQ_WORD* items) {
        for (std::size_t i = 0; i < ItemCount(count); ++i)
          if (!WordFrom(msg, offset + static_cast<uint32_t>(i * sizeof(tqwire::Word)), &items[i]))
            return false;
        return true;
      },
      out);
}

bool spch_resolve_vocword_array(const _SPCH_MSG* msg, uint32_t position, int count,
                                const _TQ_VOCWORD** out) {
  uint32_t offset = 0;
  if (msg == nullptr || !ArrayOffset(msg, position, count, sizeof(tqwire::VocWord), &offset))
    return Fail(out);
  if (count == 0) return Empty(out);
  return View<_TQ_VOCWORD>(
      msg, position, kVocWordsView, count,
      [&](_TQ_VOCWORD* items) {
        for (std::size_t i = 0; i < ItemCount(count); ++i) {
          uint32_t at = offset + static_cast<uint32_t>(i * sizeof(tqwire::VocWord));
          _TQ_VOCWORD& w = items[i];
          w.id = msg->U32(at + offsetof(tqwire::VocWord, id));
          w.spelling_len = msg->I16(at + offsetof(tqwire::VocWord, spelling_len));
          if (!spch_text_at(msg, msg->U32(at + offsetof(tqwire::VocWord, spelling)), &w.spelling))
            return false;
        }
        return true;
      },
      out);
}

bool spch_resolve_event_word_array(const _SPCH_MSG* msg, uint32_t position, int count,
                                   const _TQ_EVENT_WORD** out) {
  uint32_t offset = 0;
  if (msg == nullptr || !ArrayOffset(msg, position, count, sizeof(tqwire::EventWord), &offset))
    return Fail(out);
  if (count == 0) return Empty(out);
  return View<_TQ_EVENT_WORD>(
      msg, position, kEventWordsView, count,
      [&](_TQ_EVENT_WORD* items) {
        for (std::size_t i = 0; i < ItemCount(count); ++i) {
          uint32_t at = offset + static_cast<uint32_t>(i * sizeof(tqwire::EventWord));
          _TQ_EVENT_WORD& w = items[i];
          w.tag = msg->U32(at + offsetof(tqwire::EventWord, tag));
          w.flags = msg->U32(at + offsetof(tqwire::EventWord, flags));
          // Read as 32 bits, unlike the 16-bit score of a word record.
          w.score = msg->I32(at + offsetof(tqwire::EventWord, score));
          w.begin_time = msg->U32(at + offsetof(tqwire::EventWord, begin_time));
          w.end_time = msg->U32(at + offsetof(tqwire::EventWord, end_time));
          w.annotation = msg->U32(at + offsetof(tqwire::EventWord, annotation));
          if (!spch_text_at(msg, msg->U32(at + offsetof(tqwire::EventWord, vocab)), &w.vocab) ||
              !spch_text_at(msg, msg->U32(at + offsetof(tqwire::EventWord, spelling)),
                            &w.spelling) ||
              !spch_text_at(msg, msg->U32(at + offsetof(tqwire::EventWord, pronunciation)),
                            &w.pronunciation))
            return false;
        }
        return true;
      },
      out);
}

bool spch_resolve_word_record(const _SPCH_MSG* msg, uint32_t position, const _TQ_WORD** out) {
  // The record sits at position itself, with no offset to follow, so the bound is the start of the
  // type fields rather than the data area. This keeps a record from being read out of the header.
  if (msg == nullptr || position < msg_hdr::kTypeFields ||
      !InMessage(msg, position, sizeof(tqwire::Word)))
    return Fail(out);
  return View<_TQ_WORD>(
      msg, position, kWordRecordView, 1,
      [&](_TQ_WORD* items) { return WordFrom(msg, position, items); }, out);
}
