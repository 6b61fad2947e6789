#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// File helpers shared by the archive's writer and reader (internal).
namespace user_archive {

// Writes all count bytes through the installed write call; false on any
// failure or short write.
bool WriteAll(int fd, const void* bytes, std::size_t count);

// Reads up to count bytes, retrying short reads; the bytes read (less than
// count at the end of the file), or -1 on a read error.
long long ReadFull(int fd, void* bytes, std::size_t count);

// A buffer that only grows; its bytes are not kept across Reserve.
class WorkBuffer {
 public:
  WorkBuffer() = default;
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;

  // At least size bytes; false when memory is short (the old buffer stays).
  bool Reserve(std::size_t size);
  uint8_t* data() { return bytes_.get(); }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  std::size_t size_ = 0;
};

// Closes a descriptor when it goes.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ~ScopedFd();
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now; false when close fails.
  bool Close();

 private:
  int fd_;
};

}  // namespace user_archive
