#pragma once

#include <cstdint>

// What the acoustic match reads of a session's baseforms. The vocabularies'
// baseform cloud implements it (BsfCloud); the match never links them.
// Baseform ids are made and resolved only by the implementation.
class BaseformView {
 public:
  // What Copy_Baseform writes.
  enum PhoneType : int { kPhones = 0, kAlloarcs = 2 };

  BaseformView() = default;
  virtual ~BaseformView() = default;
  BaseformView(const BaseformView&) = delete;
  BaseformView& operator=(const BaseformView&) = delete;

  // The stored baseform: a length byte, then that many phone bytes; null
  // for an id that names none.
  virtual const uint8_t* PPhones(int id) = 0;
  // The baseform's phones adjusted for the word's edges (type kPhones), or
  // its alloarcs in the current context (any other type), into out; the
  // count written, 0 when there is nothing, -1 without a translator.
  // liaison: 0, or the liaison class (1 .. 7) carried from the word before.
  virtual int Copy_Baseform(int id, int16_t* out, int type, int liaison) = 0;
  // Alloarcs of phones[1] .. phones[n - 1], phones[0] being the phone just
  // before them.
  virtual int Copy_BaseformX(int n, const int16_t* phones, int16_t* out) = 0;
  // Sets (side 0 resets, negative: left, positive: right) or extends the
  // cross-word context from a neighbouring word's baseform; a negative
  // result is the next free position, to pass back with the word before.
  virtual int Set_Context(int side, int id) = 0;
  virtual int Set_ContextX(int side, const uint8_t* phones, int n) = 0;
  // Name of the pool that holds the id (for messages); null when none.
  virtual const char* PoolName(int id) = 0;
};
