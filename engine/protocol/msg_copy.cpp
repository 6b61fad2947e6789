/*
 * Copies texts, arrays and records into a message's data area and computes beforehand how many
 * bytes they will take. DataSizer adds up the sizes, the message is allocated with that total, and
 * the spch_copy functions then write at a running fill position and return the offset to store in
 * a header field. Both sides use the same padding and text size helpers, so the sizing calls must
 * follow the order of the copies for the totals to match. Texts are translated through cdpgtbl
 * when the connection uses code page 850.
 */
#include "protocol/msg_copy.h"

#include <cstring>

#include "foundation/codepage.h"
#include "foundation/logfile.h"
#include "protocol/conn_table.h"

// clang-format off
const unsigned char cdpgtbl[256] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1C, 0x1B, 0x7F, 0x1D, 0x1E, 0x1F,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x1A,
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xF8, 0xA3, 0xD8, 0xD7, 0x83,
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0xAE, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
    0x9B, 0x9C, 0x9D, 0x90, 0x97, 0xC1, 0xC2, 0xC0, 0xA9, 0x87, 0x80, 0x9F, 0x85, 0xA2, 0xA5, 0x93,
    0x94, 0x99, 0x98, 0x96, 0x91, 0x9A, 0xE3, 0xC3, 0x84, 0x82, 0x89, 0x88, 0x86, 0x81, 0x8A, 0xA4,
    0xF0, 0xAF, 0xCA, 0xCB, 0xC8, 0x9E, 0xCD, 0xCE, 0xCF, 0x95, 0x92, 0x8D, 0x8C, 0xA6, 0xCC, 0x8B,
    0xD3, 0xDF, 0xD4, 0xD2, 0xF5, 0xD5, 0xB5, 0xFE, 0xDE, 0xDA, 0xDB, 0xD9, 0xFD, 0xDD, 0xD0, 0xB4,
    0xAD, 0xB1, 0x8F, 0xBE, 0xB6, 0xA7, 0xF7, 0xB8, 0xB0, 0xA8, 0xB7, 0xB9, 0xB3, 0xB2, 0x8E, 0xA0,
};
// clang-format on

namespace {

// A null entry means no translation. The table maps one byte to one byte, so translated texts keep
// their length and the computed sizes hold either way.
bool Maps(const _SPCH_CONN_INFO* entry) {
  return entry != nullptr && entry->codepage == static_cast<int>(kCodePage850);
}

// A null text counts as an empty one and still takes 1 byte for its NUL.
std::size_t TextSize(const char* text) { return text ? std::strlen(text) + 1 : 1; }
// Bytes to the next multiple of 4: a fill of 5 needs 3, a fill of 8 needs none. The 116-byte
// header is itself a multiple of 4, so aligning the fill also aligns the offset from the message
// start.
std::size_t Pad(std::size_t fill) { return (4 - fill % 4) % 4; }
// Negative counts become 0 before the conversion, which would otherwise turn them into huge sizes.
std::size_t Count(int count) { return count > 0 ? static_cast<std::size_t>(count) : 0; }

// Fits need more bytes at fill? A miss is a builder's sizing fault.
bool Room(const _SPCH_MSG* msg, uint32_t fill, std::size_t need) {
  std::size_t cap = msg->capacity() - kMsgHeaderSize;
  // Comparing with the space left, and not with fill + need, keeps a large need from wrapping
  // around and passing.
  if (fill <= cap && need <= cap - fill) return true;
  LoggerP->Error("INTERNAL ERROR Message %u data area overflow: %zu bytes at %u of %zu",
                 msg->type(), need, fill, cap);
  return false;
}

// Fill counts from the start of the data area, while stored offsets count from the start of the
// message; these two helpers are where the header size is added.
uint8_t* At(_SPCH_MSG* msg, uint32_t fill) { return msg->bytes() + kMsgHeaderSize + fill; }
uint32_t Offset(uint32_t fill) { return kMsgHeaderSize + fill; }

// Writes a text and its NUL at *fill (room already checked); its offset.
uint32_t PutText(_SPCH_MSG* msg, const char* text, bool map, uint32_t* fill) {
  uint32_t at = *fill;
  uint8_t* dst = At(msg, at);
  std::size_t n = text ? std::strlen(text) : 0;
  if (map) {
    // The index is cast to unsigned char because a plain char above 127 may be negative and would
    // index before the table.
    for (std::size_t i = 0; i < n; ++i) dst[i] = cdpgtbl[static_cast<unsigned char>(text[i])];
  } else if (n > 0) {
    std::memcpy(dst, text, n);
  }
  dst[n] = 0;
  *fill = at + static_cast<uint32_t>(n + 1);
  return Offset(at);
}

// Aligns *fill and reserves count records; the array's offset.
uint32_t PutArray(uint32_t* fill, std::size_t count, std::size_t element_size) {
  // Only moves the fill and writes nothing. With a fill of 5 and two 4-byte elements, the array
  // starts at 8, the fill becomes 16 and the offset returned is 124. A count of 0 still aligns the
  // fill and gives an offset.
  uint32_t at = *fill + static_cast<uint32_t>(Pad(*fill));
  *fill = at + static_cast<uint32_t>(count * element_size);
  return Offset(at);
}

// With a null array each of the count texts is sized as empty, matching what CopyTexts writes.
std::size_t TextsSize(int count, const char* const* texts) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < Count(count); ++i) n += TextSize(texts ? texts[i] : nullptr);
  return n;
}

const _TQ_WORD kNoWord{};
const _TQ_VOCWORD kNoVocWord{};
const _TQ_EVENT_WORD kNoEventWord{};

const _TQ_WORD& WordAt(const _TQ_WORD* words, std::size_t i) { return words ? words[i] : kNoWord; }
// The overloads let one template serve both a contiguous array of records and an array of pointers
// to them.
const _TQ_WORD& WordAt(const _TQ_WORD* const* words, std::size_t i) {
  return words && words[i] ? *words[i] : kNoWord;
}
const _TQ_VOCWORD& VocWordAt(const _TQ_VOCWORD* words, std::size_t i) {
  return words ? words[i] : kNoVocWord;
}
const _TQ_VOCWORD& VocWordAt(const _TQ_VOCWORD* const* words, std::size_t i) {
  return words && words[i] ? *words[i] : kNoVocWord;
}
const _TQ_EVENT_WORD& EventWordAt(const _TQ_EVENT_WORD* words, std::size_t i) {
  return words ? words[i] : kNoEventWord;
}

// Size of the texts alone; the records are added by the caller. It must name the same texts as
// CopyWords writes, or the room check there no longer covers them.
template <class Words>
std::size_t WordTexts(int count, Words words) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < Count(count); ++i) {
    const _TQ_WORD& w = WordAt(words, i);
    n += TextSize(w.spelling) + TextSize(w.vocab);
  }
  return n;
}

template <class Words>
std::size_t VocWordTexts(int count, Words words) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < Count(count); ++i) n += TextSize(VocWordAt(words, i).spelling);
  return n;
}

// Event words carry three texts each, so the pronunciation is counted as well.
std::size_t EventWordTexts(int count, const _TQ_EVENT_WORD* words) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < Count(count); ++i) {
    const _TQ_EVENT_WORD& w = EventWordAt(words, i);
    n += TextSize(w.spelling) + TextSize(w.vocab) + TextSize(w.pronunciation);
  }
  return n;
}

// The length includes the NUL: "cat" gives 4 and an absent text 1.
int16_t TextLen16(const char* text) { return static_cast<int16_t>(TextSize(text)); }

// Lays out all records first and their texts behind them, in record order with spelling before
// vocab. Returns the array's offset, or 0 with the fill unchanged when there is no room.
template <class Words>
uint32_t CopyWords(const _SPCH_CONN_INFO* entry, _SPCH_MSG* msg, int count, Words words,
                   bool recompute_lengths, uint32_t* fill) {
  std::size_t n = Count(count);
  // One check covers padding, records and texts together, because PutArray and PutText do not
  // check for themselves. It comes before the first write, so a failure leaves no half-written
  // array.
  if (!Room(msg, *fill, Pad(*fill) + n * sizeof(tqwire::Word) + WordTexts(count, words))) return 0;
  // This moves the fill past the whole array, so the texts written in the loop land behind the
  // last record.
  uint32_t array = PutArray(fill, n, sizeof(tqwire::Word));
  bool map = Maps(entry);
  for (std::size_t i = 0; i < n; ++i) {
    const _TQ_WORD& w = WordAt(words, i);
    uint8_t* r = msg->bytes() + array + i * sizeof(tqwire::Word);
    wire::StoreU32(r + offsetof(tqwire::Word, tag), w.tag);
    wire::StoreU32(r + offsetof(tqwire::Word, flags), w.flags);
    wire::StoreI16(r + offsetof(tqwire::Word, score), w.score);
    // The lengths are either measured from the texts or taken from the caller's record as they
    // are; the texts themselves are copied in full in both cases.
    wire::StoreI16(r + offsetof(tqwire::Word, spelling_len),
                   recompute_lengths ? TextLen16(w.spelling) : w.spelling_len);
    wire::StoreI16(r + offsetof(tqwire::Word, vocab_len),
                   recompute_lengths ? TextLen16(w.vocab) : w.vocab_len);
    wire::StoreI16(r + offsetof(tqwire::Word, reserved), w.reserved);
    wire::StoreU32(r + offsetof(tqwire::Word, spelling), PutText(msg, w.spelling, map, fill));
    wire::StoreU32(r + offsetof(tqwire::Word, vocab), PutText(msg, w.vocab, map, fill));
  }
  return array;
}

// Same layout as CopyWords with one text per record. The spelling length is taken from the source
// and not measured.
template <class Words>
uint32_t CopyVocWords(const _SPCH_CONN_INFO* entry, _SPCH_MSG* msg, int count, Words words,
                      uint32_t* fill) {
  std::size_t n = Count(count);
  if (!Room(msg, *fill, Pad(*fill) + n * sizeof(tqwire::VocWord) + VocWordTexts(count, words)))
    return 0;
  uint32_t array = PutArray(fill, n, sizeof(tqwire::VocWord));
  bool map = Maps(entry);
  for (std::size_t i = 0; i < n; ++i) {
    const _TQ_VOCWORD& w = VocWordAt(words, i);
    uint8_t* r = msg->bytes() + array + i * sizeof(tqwire::VocWord);
    wire::StoreU32(r + offsetof(tqwire::VocWord, id), w.id);
    wire::StoreI16(r + offsetof(tqwire::VocWord, spelling_len), w.spelling_len);
    wire::StoreU32(r + offsetof(tqwire::VocWord, spelling), PutText(msg, w.spelling, map, fill));
  }
  return array;
}

// Writes a table of 4-byte offsets followed by the texts. From a fill of 0, "a" and "bc" give a
// table at 116 holding 124 and 126, and the fill ends at 13.
uint32_t CopyTexts(const _SPCH_CONN_INFO* entry, _SPCH_MSG* msg, int count,
                   const char* const* texts, uint32_t* fill) {
  std::size_t n = Count(count);
  if (!Room(msg, *fill, Pad(*fill) + n * 4 + TextsSize(count, texts))) return 0;
  uint32_t array = PutArray(fill, n, 4);
  bool map = Maps(entry);
  for (std::size_t i = 0; i < n; ++i)
    wire::StoreU32(msg->bytes() + array + i * 4,
                   PutText(msg, texts ? texts[i] : nullptr, map, fill));
  return array;
}

// Width is the element's size in the message and may differ from sizeof(T), so elements are stored
// one by one and not copied as a block.
template <class T, class Store>
uint32_t CopyScalars(_SPCH_MSG* msg, int count, const T* source, std::size_t width, Store store,
                     uint32_t* fill) {
  std::size_t n = Count(count);
  if (!Room(msg, *fill, Pad(*fill) + n * width)) return 0;
  uint32_t array = PutArray(fill, n, width);
  // A null source still reserves the array; its elements keep the zeros of the fresh block.
  if (source != nullptr)
    for (std::size_t i = 0; i < n; ++i) store(msg->bytes() + array + i * width, source[i]);
  return array;
}

}  // namespace

// Pads exactly as PutArray does. The padding depends on what was added before, which is why the
// order of sizing calls matters.
void DataSizer::Align() { fill_ += Pad(fill_); }

DataSizer& DataSizer::Text(const char* text) {
  fill_ += TextSize(text);
  return *this;
}

// Adds raw bytes without alignment, the counterpart of spch_copy_mem.
DataSizer& DataSizer::Bytes(std::size_t count) {
  fill_ += count;
  return *this;
}

// Pads even for a count of 0, as the copy does: after a 5-byte text an empty array brings the size
// to 8.
DataSizer& DataSizer::Array(int count, std::size_t element_size) {
  Align();
  fill_ += Count(count) * element_size;
  return *this;
}

DataSizer& DataSizer::Texts(int count, const char* const* texts) {
  Array(count, 4);
  fill_ += TextsSize(count, texts);
  return *this;
}

// Counts only the texts, without the offset table or its alignment, for cases where the table is
// accounted for separately.
DataSizer& DataSizer::TextBodies(int count, const char* const* texts) {
  fill_ += TextsSize(count, texts);
  return *this;
}

DataSizer& DataSizer::Words(int count, const _TQ_WORD* words) {
  Array(count, sizeof(tqwire::Word));
  fill_ += WordTexts(count, words);
  return *this;
}

DataSizer& DataSizer::WordPtrs(int count, const _TQ_WORD* const* words) {
  Array(count, sizeof(tqwire::Word));
  fill_ += WordTexts(count, words);
  return *this;
}

DataSizer& DataSizer::VocWords(int count, const _TQ_VOCWORD* words) {
  Array(count, sizeof(tqwire::VocWord));
  fill_ += VocWordTexts(count, words);
  return *this;
}

DataSizer& DataSizer::VocWordPtrs(int count, const _TQ_VOCWORD* const* words) {
  Array(count, sizeof(tqwire::VocWord));
  fill_ += VocWordTexts(count, words);
  return *this;
}

// The record size and three texts per word match what spch_copy_event_word_array checks for.
DataSizer& DataSizer::EventWords(int count, const _TQ_EVENT_WORD* words) {
  Array(count, sizeof(tqwire::EventWord));
  fill_ += EventWordTexts(count, words);
  return *this;
}

// A return of 0 means the text did not fit and nothing was written. It cannot be mistaken for an
// offset, since the smallest one is 116.
uint32_t spch_copy_string(const _SPCH_CONN_INFO* entry, _SPCH_MSG* msg, const char* text,
                          uint32_t* fill) {
  if (!Room(msg, *fill, TextSize(text))) return 0;
  return PutText(msg, text, Maps(entry), fill);
}

// For names that must arrive byte for byte: the connection's code page is not consulted, so no
// entry is needed.
uint32_t spch_copy_name(_SPCH_MSG* msg, const char* text, uint32_t* fill) {
  if (!Room(msg, *fill, TextSize(text))) return 0;
  return PutText(msg, text, false, fill);
}

// Copies at the current fill without aligning it and adds no NUL. A null source reserves the bytes
// and leaves them as they are.
uint32_t spch_copy_mem(_SPCH_MSG* msg, std::size_t count, const void* source, uint32_t* fill) {
  if (!Room(msg, *fill, count)) return 0;
  uint32_t at = *fill;
  if (source != nullptr && count > 0) std::memcpy(At(msg, at), source, count);
  *fill = at + static_cast<uint32_t>(count);
  return Offset(at);
}

// Elements take 4 bytes in the message; where long is 64 bits wide, only the low 32 bits are kept.
uint32_t spch_copy_long_array(_SPCH_MSG* msg, int count, const long* source, uint32_t* fill) {
  return CopyScalars(
      msg, count, source, 4,
      [](uint8_t* p, long v) { wire::StoreU32(p, static_cast<uint32_t>(v)); }, fill);
}

uint32_t spch_copy_int_array(_SPCH_MSG* msg, int count, const int32_t* source, uint32_t* fill) {
  return CopyScalars(msg, count, source, 4, wire::StoreI32, fill);
}

uint32_t spch_copy_int_array(_SPCH_MSG* msg, int count, const uint32_t* source, uint32_t* fill) {
  return CopyScalars(msg, count, source, 4, wire::StoreU32, fill);
}

// The start is aligned to 4 although elements take 2 bytes: three values from a fill of 2 begin at
// 4 and end at 10.
uint32_t spch_copy_short_array(_SPCH_MSG* msg, int count, const int16_t* source, uint32_t* fill) {
  return CopyScalars(msg, count, source, 2, wire::StoreI16, fill);
}

uint32_t spch_copy_array_of_strings(const _SPCH_CONN_INFO* entry, _SPCH_MSG* msg, int count,
                                    const char* const* texts, uint32_t* fill) {
  return CopyTexts(entry, msg, count, texts, fill);
}

// The null entry switches translation off; the layout is the same as for translated strings.
uint32_t spch_copy_array_of_names(_SPCH_MSG* msg, int count, const char* const* texts,
                                  uint32_t* fill) {
  return CopyTexts(nullptr, msg, count, texts, fill);
}

// Measures the text lengths itself, so the length fields in the caller's records are ignored.
uint32_t spch_copy_word_array(const _SPCH_CONN_INFO* entry, _SPCH_MSG* msg, int count,
                              const _TQ_WORD* words, uint32_t* fill) {
  return CopyWords(entry, msg, count, words, true, fill);
}

// Keeps the length fields of the caller's records, unlike spch_copy_word_array, so they must be
// set beforehand.
uint32_t spch_copy_word_p_array(const _SPCH_CONN_INFO* entry, _SPCH_MSG* msg, int count,
                                const _TQ_WORD* const* words, uint32_t* fill) {
  return CopyWords(entry, msg, count, words, false, fill);
}

uint32_t spch_copy_vocword_array(const _SPCH_CONN_INFO* entry, _SPCH_MSG* msg, int count,
                                 const _TQ_VOCWORD* words, uint32_t* fill) {
  return CopyVocWords(entry, msg, count, words, fill);
}

uint32_t spch_copy_vocword_p_array(const _SPCH_CONN_INFO* entry, _SPCH_MSG* msg, int count,
                                   const _TQ_VOCWORD* const* words, uint32_t* fill) {
  return CopyVocWords(entry, msg, count, words, fill);
}

// Follows the scheme of CopyWords, but the score is stored as 32 bits and there are no length
// fields: a reader finds the end of each text by its NUL.
uint32_t spch_copy_event_word_array(const _SPCH_CONN_INFO* entry, _SPCH_MSG* msg, int count,
                                    const _TQ_EVENT_WORD* words, uint32_t* fill) {
  std::size_t n = Count(count);
  if (!Room(msg, *fill, Pad(*fill) + n * sizeof(tqwire::EventWord) + EventWordTexts(count, words)))
    return 0;
  uint32_t array = PutArray(fill, n, sizeof(tqwire::EventWord));
  bool map = Maps(entry);
  for (std::size_t i = 0; i < n; ++i) {
    const _TQ_EVENT_WORD& w = EventWordAt(words, i);
    uint8_t* r = msg->bytes() + array + i * sizeof(tqwire::EventWord);
    wire::StoreU32(r + offsetof(tqwire::EventWord, tag), w.tag);
    wire::StoreU32(r + offsetof(tqwire::EventWord, flags), w.flags);
    wire::StoreI32(r + offsetof(tqwire::EventWord, score), w.score);
    wire::StoreU32(r + offsetof(tqwire::EventWord, begin_time), w.begin_time);
    wire::StoreU32(r + offsetof(tqwire::EventWord, end_time), w.end_time);
    wire::StoreU32(r + offsetof(tqwire::EventWord, annotation), w.annotation);
    // Each call advances the fill, so spelling, vocab and pronunciation lie one after another in
    // the data area.
    wire::StoreU32(r + offsetof(tqwire::EventWord, spelling), PutText(msg, w.spelling, map, fill));
    wire::StoreU32(r + offsetof(tqwire::EventWord, vocab), PutText(msg, w.vocab, map, fill));
    wire::StoreU32(r + offsetof(tqwire::EventWord, pronunciation),
                   PutText(msg, w.pronunciation, map, fill));
  }
  return array;
}

// Wraps each plain value in a record of kind kAnnotationIndex. With null values the records are
// still written, with value 0.
uint32_t spch_copy_annot_array(_SPCH_MSG* msg, int count, const int32_t* values, uint32_t* fill) {
  std::size_t n = Count(count);
  if (!Room(msg, *fill, Pad(*fill) + n * sizeof(tqwire::Annotation))) return 0;
  uint32_t array = PutArray(fill, n, sizeof(tqwire::Annotation));
  for (std::size_t i = 0; i < n; ++i) {
    uint8_t* r = msg->bytes() + array + i * sizeof(tqwire::Annotation);
    wire::StoreI32(r + offsetof(tqwire::Annotation, kind), tqwire::kAnnotationIndex);
    wire::StoreI32(r + offsetof(tqwire::Annotation, value), values ? values[i] : 0);
  }
  return array;
}

// Copies into a fixed buffer, cutting the text to fit and translating it when the connection needs
// it. Returns the bytes written with the NUL: "hello" into a size of 4 becomes "hel" and gives 4.
// A null source gives an empty text and 1; a null destination or size 0 gives 0.
int strcpyrl(const _SPCH_CONN_INFO* entry, char* destination, std::size_t size,
             const char* source) {
  if (destination == nullptr || size == 0) return 0;
  std::size_t n = source ? std::strlen(source) : 0;
  if (n > size - 1) n = size - 1;
  bool map = Maps(entry);
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(source[i]);
    destination[i] = static_cast<char>(map ? cdpgtbl[c] : c);
  }
  destination[n] = '\0';
  return static_cast<int>(n + 1);
}
