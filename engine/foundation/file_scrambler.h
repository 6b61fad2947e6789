#pragma once

#include <cstddef>
#include <cstdint>

// The file scrambler: a byte stream cipher used for scrambled data files.
// Per byte: seed = seed * 1103515245 + 12345; byte ^= bits 16..23 of seed;
// after every few bytes the seed is re-keyed from the scrambled byte. The
// same stream state must be carried across all bytes of one file.

// State of one scrambling stream.
struct KryptState {
  uint32_t seed = 0;
  int32_t countdown = 2;
};

// Starts a stream with the given seed (countdown 2).
void KryptStart(KryptState* state, uint32_t seed);
// Scrambles count bytes in place, continuing the stream.
void KryptOn(KryptState* state, unsigned char* bytes, std::size_t count);
// Unscrambles count bytes in place, continuing the stream.
void KryptOff(KryptState* state, unsigned char* bytes, std::size_t count);

// The same over one process-wide stream (not thread-safe).
void krypt(uint32_t seed);
void krypton(unsigned char* bytes, std::size_t count);
void kryptoff(unsigned char* bytes, std::size_t count);
