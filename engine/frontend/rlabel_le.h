#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/le_bytes.h"

// Views of the labeler's little-endian numbers where they lie (package
// entries used in place need not be aligned).
namespace rlabel {

using le_bytes::LoadF32;
using le_bytes::LoadI32;
using le_bytes::LoadLe32;
using le_bytes::StoreLe32;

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
