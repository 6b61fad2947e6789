#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Little-endian fields and whole-buffer descriptor I/O of the WAVE code.
namespace pap_wave_io {

inline void Put16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void Put32(unsigned char* p, uint32_t v) {
  Put16(p, v & 0xffff);
  Put16(p + 2, v >> 16);
}
inline uint32_t Get16(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t Get32(const unsigned char* p) { return Get16(p) | Get16(p + 2) << 16; }
inline void Append32(std::string* out, uint32_t v) {
  unsigned char b[4];
  Put32(b, v);
  out->append(reinterpret_cast<const char*>(b), 4);
}

// Bytes read or written (fewer at end of file or on error), retrying
// interrupted calls.
long ReadFull(int fd, void* buffer, std::size_t size);
long WriteFull(int fd, const void* buffer, std::size_t size);
// Bytes of the file from the current position to its end (0 on failure).
long long BytesLeft(int fd);

// One failure line of the ENG trace, then the log is flushed.
void Fail(const char* tag, const char* message);
void FailRc(const char* tag, const char* message, long rc);

}  // namespace pap_wave_io
