#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Little-endian int32 images of the cache files, read from and written to
// byte buffers.
namespace cache_bytes {

inline int32_t LoadI32(const unsigned char* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}
inline void StoreI32(unsigned char* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}

// Appends to a caller's buffer.
inline void PutI32(std::vector<unsigned char>* out, int32_t v) {
  unsigned char b[4];
  StoreI32(b, v);
  out->insert(out->end(), b, b + 4);
}

// Reads in order from bytes the caller keeps alive; every read says whether
// the bytes were there.
class Reader {
 public:
  Reader(const unsigned char* bytes, std::size_t size) : p_(bytes), left_(size) {}

  bool I32(int32_t* v) {
    if (left_ < 4) return false;
    *v = LoadI32(p_);
    Skip(4);
    return true;
  }
  // The next n bytes, or null (nothing taken) when fewer are left.
  const unsigned char* Take(std::size_t n) {
    if (left_ < n) return nullptr;
    const unsigned char* at = p_;
    Skip(n);
    return at;
  }
  std::size_t left() const { return left_; }

 private:
  void Skip(std::size_t n) {
    p_ += n;
    left_ -= n;
  }
  const unsigned char* p_;
  std::size_t left_;
};

}  // namespace cache_bytes
