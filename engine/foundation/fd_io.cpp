/*
 * Turns partial or interrupted descriptor reads and writes into whole transfers, collects
 * directory names and closes owned descriptors.
 */
#include "foundation/fd_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

bool WriteAll(int fd, const void* bytes, std::size_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    ssize_t n = ::write(fd, p, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

long long ReadFull(int fd, void* bytes, std::size_t count) {
  uint8_t* p = static_cast<uint8_t*>(bytes);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // Bytes already read by this call go unreported here, though the file position has moved past
    // them.
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(done);
}

bool ScopedFd::Close() {
  if (fd_ < 0) return true;
  int rc = ::close(fd_);
  // Cleared even when close fails, so the destructor cannot close a number that may by then belong
  // to another file.
  fd_ = -1;
  return rc == 0;
}

bool ListDirectoryNames(int fd, std::vector<std::string>* names) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  // On success the stream owns copy and closedir closes it; on failure copy must be closed here.
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) {
    ::close(copy);
    return false;
  }
  ::rewinddir(d);
  bool ok = true;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno tells them apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      ok = errno == 0;
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names->emplace_back(e->d_name);
  }
  ::closedir(d);
  return ok;
}
