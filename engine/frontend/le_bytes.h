#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// Little-endian numbers of the front end's and the codecs' files where they
// lie. Package entries used in place need not be aligned, so values are
// loaded with memcpy (a plain load on x86), never through a typed pointer.
namespace le_bytes {

inline uint32_t LoadLe32(const unsigned char* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  }
}
inline uint64_t LoadLe64(const unsigned char* p) {
  return uint64_t{LoadLe32(p)} | uint64_t{LoadLe32(p + 4)} << 32;
}
inline float LoadF32(const unsigned char* p) { return std::bit_cast<float>(LoadLe32(p)); }
inline int32_t LoadI32(const unsigned char* p) { return static_cast<int32_t>(LoadLe32(p)); }

inline void StoreLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void StoreLe64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace le_bytes
