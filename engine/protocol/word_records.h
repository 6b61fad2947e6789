#pragma once

#include <cstddef>
#include <cstdint>

#include "tqapi_records.h"

// Word records. Each has a wire form (fixed-width fields, texts as u32
// offsets from the message start) and an in-memory form with real text
// pointers. Builders take the in-memory form; the copy routines write the
// wire form; the readers return in-memory views of received records.

namespace tqwire {

struct __attribute__((packed)) Word {
  uint32_t tag;
  uint32_t flags;
  int16_t score;
  int16_t spelling_len;
  uint32_t spelling;
  int16_t vocab_len;
  int16_t reserved;
  uint32_t vocab;
};
static_assert(sizeof(Word) == 24);
static_assert(offsetof(Word, tag) == 0);
static_assert(offsetof(Word, flags) == 4);
static_assert(offsetof(Word, score) == 8);
static_assert(offsetof(Word, spelling_len) == 10);
static_assert(offsetof(Word, spelling) == 12);
static_assert(offsetof(Word, vocab_len) == 16);
static_assert(offsetof(Word, reserved) == 18);
static_assert(offsetof(Word, vocab) == 20);

struct __attribute__((packed)) VocWord {
  uint32_t id;
  int16_t spelling_len;
  uint16_t reserved;
  uint32_t spelling;
};
static_assert(sizeof(VocWord) == 12);
static_assert(offsetof(VocWord, id) == 0);
static_assert(offsetof(VocWord, spelling_len) == 4);
static_assert(offsetof(VocWord, reserved) == 6);
static_assert(offsetof(VocWord, spelling) == 8);

struct __attribute__((packed)) EventWord {
  uint32_t tag;
  uint32_t flags;
  int32_t score;  // the full 32 bits, unlike the 16-bit score of Word
  uint32_t begin_time;
  uint32_t end_time;
  uint32_t vocab;
  uint32_t spelling;
  uint32_t annotation;
  uint32_t pronunciation;
};
static_assert(sizeof(EventWord) == 36);
static_assert(offsetof(EventWord, tag) == 0);
static_assert(offsetof(EventWord, flags) == 4);
static_assert(offsetof(EventWord, score) == 8);
static_assert(offsetof(EventWord, begin_time) == 12);
static_assert(offsetof(EventWord, end_time) == 16);
static_assert(offsetof(EventWord, vocab) == 20);
static_assert(offsetof(EventWord, spelling) == 24);
static_assert(offsetof(EventWord, annotation) == 28);
static_assert(offsetof(EventWord, pronunciation) == 32);

struct __attribute__((packed)) Annotation {
  int32_t kind;
  int32_t value;
};
static_assert(sizeof(Annotation) == 8);
static_assert(offsetof(Annotation, kind) == 0);
static_assert(offsetof(Annotation, value) == 4);

// The annotation kind the engine sends: value is an index into the
// vocabulary's annotation texts.
inline constexpr int32_t kAnnotationIndex = 2;

}  // namespace tqwire

// The in-memory forms (_TQ_WORD, _TQ_VOCWORD, _TQ_EVENT_WORD) are the
// client library's (include/tqapi_records.h).
