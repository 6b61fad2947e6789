#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// Read access to the labeler's little-endian numbers where they lie: package
// entries used in place need not be aligned, so every value is loaded with
// memcpy (a plain load on x86) instead of through a float or int pointer.
namespace rlabel {

inline uint32_t LoadLe32(const unsigned char* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  }
}

inline float LoadF32(const unsigned char* p) { return std::bit_cast<float>(LoadLe32(p)); }
inline int32_t LoadI32(const unsigned char* p) { return static_cast<int32_t>(LoadLe32(p)); }

inline void StoreLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// count floats (or 32-bit integers) at bytes; a view, owning nothing.
class LeFloats {
 public:
  LeFloats() = default;
  LeFloats(const unsigned char* bytes, int count) : bytes_(bytes), count_(count) {}
  float operator[](int i) const { return LoadF32(bytes_ + 4 * static_cast<std::size_t>(i)); }
  int size() const { return count_; }
  const unsigned char* bytes() const { return bytes_; }

 private:
  const unsigned char* bytes_ = nullptr;
  int count_ = 0;
};

class LeInts {
 public:
  LeInts() = default;
  LeInts(const unsigned char* bytes, int count) : bytes_(bytes), count_(count) {}
  int32_t operator[](int i) const { return LoadI32(bytes_ + 4 * static_cast<std::size_t>(i)); }
  int size() const { return count_; }
  const unsigned char* bytes() const { return bytes_; }

 private:
  const unsigned char* bytes_ = nullptr;
  int count_ = 0;
};

}  // namespace rlabel
