#pragma once

#include <cstdint>

#include "lm/cache_bytes.h"

// Keys of the cache's count sets. The cache model builds them from words;
// here they are opaque. The home cell of a key comes from a frozen hash of
// its little-endian image, so stored cache files depend on these hashes.

struct KeyI1 {
  int32_t w = 0;
  friend bool operator==(const KeyI1&, const KeyI1&) = default;

  static constexpr int kBytes = 4;
  int Hash() const;
  void Store(unsigned char* p) const { cache_bytes::StoreI32(p, w); }
  static KeyI1 Load(const unsigned char* p) { return {cache_bytes::LoadI32(p)}; }
};

struct KeyI2 {
  int32_t w1 = 0;
  int32_t w2 = 0;
  friend bool operator==(const KeyI2&, const KeyI2&) = default;

  static constexpr int kBytes = 8;
  int Hash() const;
  void Store(unsigned char* p) const {
    cache_bytes::StoreI32(p, w1);
    cache_bytes::StoreI32(p + 4, w2);
  }
  static KeyI2 Load(const unsigned char* p) {
    return {cache_bytes::LoadI32(p), cache_bytes::LoadI32(p + 4)};
  }
};

// One word trigram with its count (a counts file record, 16 bytes).
struct trigcnt {
  int32_t w1 = 0;
  int32_t w2 = 0;
  int32_t w3 = 0;
  int32_t count = 0;
};
