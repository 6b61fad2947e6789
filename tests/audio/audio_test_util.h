#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "foundation/logfile.h"
#include "foundation/morvind.h"
#include "fixtures/trace_levels.h"

namespace audiotest {

using fixtures::TraceLevels;

// A descriptor closed with the object.
class Fd {
 public:
  explicit Fd(const std::string& path, int flags = O_RDWR | O_CREAT | O_TRUNC)
      : fd_(open(path.c_str(), flags | O_CLOEXEC, 0644)) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor over (the object no longer closes it).
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

inline uint32_t Le16(const std::string& b, std::size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8;
}
inline uint32_t Le32(const std::string& b, std::size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }
// b with the 32-bit little-endian value at offset at.
inline std::string WithLe32(std::string b, std::size_t at, uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<char>(value >> (8 * i));
  return b;
}

}  // namespace audiotest
