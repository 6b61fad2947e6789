/*
 * XORs bytes with a generated key stream that is reseeded from the scrambled data itself. The
 * state carries over between calls, so a stream may be processed in pieces of any size, in order
 * from its start. The last three functions share one global state, so they handle one stream at a
 * time.
 */
#include "foundation/file_scrambler.h"

namespace {

KryptState g_krypt_state;

inline unsigned char NextKey(KryptState* s) {
  s->seed = s->seed * 1103515245u + 12345u;
  return static_cast<unsigned char>((s->seed >> 16) & 0xFFu);
}

inline void Rekey(KryptState* s, unsigned char scrambled) {
  if (--s->countdown <= 0) {
    s->seed = scrambled;
    // A scrambled byte of 16 sets the next reseed 19 bytes on; the range is 3 to 258.
    s->countdown = static_cast<int32_t>(scrambled) + 3;
  }
}

}  // namespace

void KryptStart(KryptState* state, uint32_t seed) {
  state->seed = seed;
  state->countdown = 2;
}

void KryptOn(KryptState* state, unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<unsigned char>(bytes[i] ^ NextKey(state));
    Rekey(state, bytes[i]);
  }
}

void KryptOff(KryptState* state, unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // Saved before the overwrite: Rekey needs the scrambled byte, as in KryptOn, or the key
    // streams would diverge.
    unsigned char in = bytes[i];
    bytes[i] = static_cast<unsigned char>(in ^ NextKey(state));
    Rekey(state, in);
  }
}

void krypt(uint32_t seed) { KryptStart(&g_krypt_state, seed); }
void krypton(unsigned char* bytes, std::size_t count) { KryptOn(&g_krypt_state, bytes, count); }
void kryptoff(unsigned char* bytes, std::size_t count) { KryptOff(&g_krypt_state, bytes, count); }
