#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Descriptor helpers for code that works on raw files.

// Writes all count bytes, retrying after interruptions; false on an error
// or a write that makes no progress.
bool WriteAll(int fd, const void* bytes, std::size_t count);

// Reads up to count bytes, retrying short reads; the bytes read (fewer than
// count at the end of the file), or -1 on a read error.
long long ReadFull(int fd, void* bytes, std::size_t count);

// Appends the names in the open directory fd ("." and ".." left out),
// read from the top through a copy, so fd's own position is left alone.
// False when the directory cannot be read to the end.
bool ListDirectoryNames(int fd, std::vector<std::string>* names);

// Closes a descriptor when it goes.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ~ScopedFd() { Close(); }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; false when close fails.
  bool Close();

 private:
  int fd_;
};
