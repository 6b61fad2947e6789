#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/fd_io.h"

// File helpers shared by the archive's writer and reader (internal).
namespace user_archive {

// Writes all count bytes through the installed write call (tests make it
// fail part way); false on any failure or short write.
bool WriteArchiveBytes(int fd, const void* bytes, std::size_t count);

// Copies count bytes from in (at its position) to out through the installed
// write call, kCopyPiece bytes at a time. 1 done; 0 in ended or failed
// first; -1 a write failed.
int CopyPieces(int in, int out, uint64_t count);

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

}  // namespace user_archive
