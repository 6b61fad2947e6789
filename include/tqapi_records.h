#pragma once

// The in-memory records of word lists that requests carry and replies and
// recognition messages return (libtqapi.so and the engine share them). On
// the wire texts are offsets; here they are pointers: into the message for
// a received record, into the caller's memory for a record to be sent.

#include <cstdint>

// A recognized, queried or corrected word. Texts may be null (sent as an
// empty text).
struct _TQ_WORD {
  uint32_t tag;
  uint32_t flags;
  int16_t score;
  int16_t spelling_len;
  const char* spelling;
  int16_t vocab_len;
  int16_t reserved;
  const char* vocab;
};

// A word of a vocabulary definition or listing.
struct _TQ_VOCWORD {
  uint32_t id;
  int16_t spelling_len;
  const char* spelling;
};

// A word of a recognized phrase or event.
struct _TQ_EVENT_WORD {
  uint32_t tag;
  uint32_t flags;
  int32_t score;
  uint32_t begin_time;
  uint32_t end_time;
  const char* vocab;
  const char* spelling;
  uint32_t annotation;
  const char* pronunciation;
};

// One annotation. On the wire a record is kind and a 32-bit value; a text
// cannot live in 32 bits here, so it has its own member.
struct _TQ_ANNOTATION {
  int32_t kind;
  int32_t number;    // kind 2
  const char* text;  // kinds 4 and 8; points into the vocabulary's table
};
