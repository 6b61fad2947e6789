#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/message.h"
#include "protocol/word_records.h"

// Reading the strings and arrays of a received message safely.
//
// A field at `position` (in the type fields, or inside a record) holds a u32
// offset from the message start. Each resolver checks that what the offset
// names lies inside the data area and within the declared length, and that
// every text ends with a NUL before the message ends. On success it returns
// true and writes *out; otherwise false with *out null. An offset of 0 is an
// absent text (true, null); an array of count 0 is empty (true, null).
//
// Texts and in-place integer arrays point into the message. Arrays of texts
// or records, and integer arrays whose offset is not aligned, are views
// built on first read and owned by the message: reading the same field with
// the same count again returns the same pointer. Every pointer is valid as
// long as the message. The message's bytes never change.

bool spch_text_at(const _SPCH_MSG* msg, uint32_t offset, const char** out);
bool spch_resolve_string(const _SPCH_MSG* msg, uint32_t position, const char** out);
// A text held in place in size bytes at position (not an offset).
bool spch_resolve_inline_text(const _SPCH_MSG* msg, uint32_t position, uint32_t size,
                              const char** out);
// count bytes at the offset the field holds.
bool spch_resolve_bytes(const _SPCH_MSG* msg, uint32_t position, std::size_t count,
                        const uint8_t** out);
bool spch_resolve_string_array(const _SPCH_MSG* msg, uint32_t position, int count,
                               const char* const** out);
bool spch_resolve_int_array(const _SPCH_MSG* msg, uint32_t position, int count,
                            const int32_t** out);
bool spch_resolve_uint_array(const _SPCH_MSG* msg, uint32_t position, int count,
                             const uint32_t** out);
bool spch_resolve_short_array(const _SPCH_MSG* msg, uint32_t position, int count,
                              const int16_t** out);
bool spch_resolve_word_array(const _SPCH_MSG* msg, uint32_t position, int count,
                             const _TQ_WORD** out);
bool spch_resolve_vocword_array(const _SPCH_MSG* msg, uint32_t position, int count,
                                const _TQ_VOCWORD** out);
bool spch_resolve_event_word_array(const _SPCH_MSG* msg, uint32_t position, int count,
                                   const _TQ_EVENT_WORD** out);
// One _TQ_WORD lying in place at position (not an offset), in the type
// fields or the data area.
bool spch_resolve_word_record(const _SPCH_MSG* msg, uint32_t position, const _TQ_WORD** out);
