/*
 * Moves archive bytes between descriptors and provides a reusable work buffer. Writes go through
 * one replaceable function pointer, so WriteArchiveBytes and CopyPieces both meet whatever failure
 * an installed function makes.
 */
#include "handlers/user_archive_io.h"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <memory>
#include <new>

#include "foundation/fd_io.h"

#include "handlers/user_archive.h"

namespace user_archive {

namespace {

ssize_t PlainWrite(int fd, const void* bytes, std::size_t count) { return ::write(fd, bytes, count); }

FileWriteFn g_write = PlainWrite;

}  // namespace

// Null puts the plain write back; the previous function is returned so that the caller can restore
// it.
FileWriteFn SetFileWrite(FileWriteFn fn) {
  FileWriteFn old = g_write;
  g_write = fn ? fn : PlainWrite;
  return old;
}

bool WriteArchiveBytes(int fd, const void* bytes, std::size_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    ssize_t n = g_write(fd, p, count);
    // An interrupted call wrote nothing and is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

int CopyPieces(int in, int out, uint64_t count) {
  std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[kCopyPiece]);
  if (!piece) return -1;
  while (count > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(count, kCopyPiece));
    // Pieces copied before a failure stay in the output.
    if (ReadFull(in, piece.get(), n) != static_cast<long long>(n)) return 0;
    if (!WriteArchiveBytes(out, piece.get(), n)) return -1;
    count -= n;
  }
  return 1;
}

bool WorkBuffer::Reserve(std::size_t size) {
  if (size <= size_ && bytes_) return true;
  // At least one byte, so data() is non-null even for size 0.
  std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
  if (!grown) return false;
  bytes_ = std::move(grown);
  size_ = size;
  return true;
}

}  // namespace user_archive
