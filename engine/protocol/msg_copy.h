#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/message.h"
#include "protocol/word_records.h"

struct _SPCH_CONN_INFO;

// Filling a message's data area.
//
// A fill position counts the data-area bytes used so far (0 at first). Each
// copy routine writes at 116 + *fill, advances *fill and returns the offset
// from the message start of what it wrote. A string is its bytes and a NUL;
// a null string is a lone NUL. Arrays start at a multiple of 4 within the
// data area; the texts of an array follow the array. Routines that take a
// connection entry pass texts through cdpgtbl when the entry's code page is
// 850; the others copy bytes unchanged. A null array is sent as zeroed
// records or empty texts; a negative count as 0.
//
// Size the data area with DataSizer in the same order as the copies; a copy
// that would overrun the message writes nothing, logs an error and returns 0.

// Code page 850 to code page 1252, a permutation of the 256 byte values.
extern const unsigned char cdpgtbl[256];

// Exact data-area size of a message, including alignment.
class DataSizer {
 public:
  DataSizer& Text(const char* text);
  DataSizer& Bytes(std::size_t count);
  DataSizer& Array(int count, std::size_t element_size);
  DataSizer& Texts(int count, const char* const* texts);
  // The count texts alone, without their offset array or alignment.
  DataSizer& TextBodies(int count, const char* const* texts);
  DataSizer& Words(int count, const _TQ_WORD* words);
  DataSizer& WordPtrs(int count, const _TQ_WORD* const* words);
  DataSizer& VocWords(int count, const _TQ_VOCWORD* words);
  DataSizer& VocWordPtrs(int count, const _TQ_VOCWORD* const* words);
  DataSizer& EventWords(int count, const _TQ_EVENT_WORD* words);
  std::size_t size() const { return fill_; }

 private:
  void Align();
  std::size_t fill_ = 0;
};

uint32_t spch_copy_string(const _SPCH_CONN_INFO* entry, _SPCH_MSG* msg, const char* text,
                          uint32_t* fill);
uint32_t spch_copy_name(_SPCH_MSG* msg, const char* text, uint32_t* fill);
// count bytes as they are, no alignment.
uint32_t spch_copy_mem(_SPCH_MSG* msg, std::size_t count, const void* source, uint32_t* fill);
// 32-bit elements; a long is stored as its low 32 bits.
uint32_t spch_copy_long_array(_SPCH_MSG* msg, int count, const long* source, uint32_t* fill);
uint32_t spch_copy_int_array(_SPCH_MSG* msg, int count, const int32_t* source, uint32_t* fill);
uint32_t spch_copy_int_array(_SPCH_MSG* msg, int count, const uint32_t* source, uint32_t* fill);
uint32_t spch_copy_short_array(_SPCH_MSG* msg, int count, const int16_t* source, uint32_t* fill);
// An array of count u32 offsets, then the texts.
uint32_t spch_copy_array_of_strings(const _SPCH_CONN_INFO* entry, _SPCH_MSG* msg, int count,
                                    const char* const* texts, uint32_t* fill);
uint32_t spch_copy_array_of_names(_SPCH_MSG* msg, int count, const char* const* texts,
                                  uint32_t* fill);
// Records, then per word its spelling and vocabulary name; spelling_len and
// vocab_len are recomputed (text length + 1, 1 for null).
uint32_t spch_copy_word_array(const _SPCH_CONN_INFO* entry, _SPCH_MSG* msg, int count,
                              const _TQ_WORD* words, uint32_t* fill);
// The same from pointers to records; the two lengths are copied as given.
uint32_t spch_copy_word_p_array(const _SPCH_CONN_INFO* entry, _SPCH_MSG* msg, int count,
                                const _TQ_WORD* const* words, uint32_t* fill);
// Records (id, spelling_len as given, spelling), then each spelling.
uint32_t spch_copy_vocword_array(const _SPCH_CONN_INFO* entry, _SPCH_MSG* msg, int count,
                                 const _TQ_VOCWORD* words, uint32_t* fill);
uint32_t spch_copy_vocword_p_array(const _SPCH_CONN_INFO* entry, _SPCH_MSG* msg, int count,
                                   const _TQ_VOCWORD* const* words, uint32_t* fill);
// Records, then per word its spelling, vocabulary and pronunciation.
uint32_t spch_copy_event_word_array(const _SPCH_CONN_INFO* entry, _SPCH_MSG* msg, int count,
                                    const _TQ_EVENT_WORD* words, uint32_t* fill);
// count annotations of kind 2 with the given values.
uint32_t spch_copy_annot_array(_SPCH_MSG* msg, int count, const int32_t* values, uint32_t* fill);

// Copies source with its NUL into destination (size bytes), through cdpgtbl
// on a code page 850 connection; a longer text is cut to fit. Returns the
// text's length + 1; 0 when nothing fits.
int strcpyrl(const _SPCH_CONN_INFO* entry, char* destination, std::size_t size, const char* source);
