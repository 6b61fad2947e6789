#pragma once

#include <cstdint>
#include <cstring>

// Little-endian fields of pool files, read from any alignment.
namespace pool_bytes {

inline int32_t Int32At(const unsigned char* base, int index) {
  const unsigned char* p = base + 4 * static_cast<std::size_t>(index);
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}

}  // namespace pool_bytes
