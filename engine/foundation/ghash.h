#pragma once

#include <cstdint>

// Keyed 31-bit hash of `length` bytes. Only the low five bits of `key` count.
// Returns 0 when length <= 0 (the bytes are not read then). Defined for lengths
// up to 134,217,734 bytes.
//
// The values end up in stored data (language-model cache chains), so the
// table behind this hash is frozen: changing it invalidates such files.
int ghashr(int length, const void* bytes, int key);

// The 64 frozen table words (each below 2^31); entries 0..46 are used.
extern const uint32_t randnums[64];
