#include "foundation/held_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "foundation/fd_io.h"

namespace {

// A sweep may take a fresh entry between its making and its lock; the maker
// then makes another. Each try costs a new name, so a few always suffice.
constexpr int kHeldMakeTries = 8;

bool HeldSameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when the name (a path, or relative to dir_fd) is still the file of fd.
bool HeldNameIsFd(int dir_fd, const char* name, int fd) {
  struct stat by_fd;
  struct stat by_name;
  return ::fstat(fd, &by_fd) == 0 &&
         ::fstatat(dir_fd, name, &by_name, AT_SYMLINK_NOFOLLOW) == 0 &&
         HeldSameEntry(by_fd, by_name);
}

bool HeldLockNow(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    if (errno != EINTR) return false;
  return true;
}

// Six letters and digits, as mkdtemp would pick.
std::string HeldRandomTail() {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // Without the kernel's source the clock still varies the names; a
      // clash only costs a try.
      unsigned long v = static_cast<unsigned long>(::clock()) * 2654435761UL;
      v ^= static_cast<unsigned long>(::getpid());
      for (std::size_t i = got; i < sizeof bytes; ++i, v >>= 6)
        bytes[i] = static_cast<unsigned char>(v);
      break;
    }
  }
  std::string tail(sizeof bytes, 'x');
  for (std::size_t i = 0; i < sizeof bytes; ++i)
    tail[i] = kAlphabet[bytes[i] % (sizeof kAlphabet - 1)];
  return tail;
}

}  // namespace

int MakeHeldFile(std::string* path) {
  const std::string pattern = *path;
  for (int t = 0; t < kHeldMakeTries; ++t) {
    std::string name = pattern;
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    if (HeldLockNow(fd) && HeldNameIsFd(AT_FDCWD, name.c_str(), fd)) {
      *path = name;
      return fd;
    }
    // A sweep holds it or has removed it already.
    ::close(fd);
  }
  errno = EAGAIN;
  return -1;
}

int MakeHeldDirectory(int dir_fd, const std::string& prefix, std::string* name) {
  // Name clashes and sweeps both cost a try; 62^6 names make a clash rare.
  constexpr int kTries = kHeldMakeTries * 4;
  for (int t = 0; t < kTries; ++t) {
    const std::string candidate = prefix + HeldRandomTail();
    if (::mkdirat(dir_fd, candidate.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    const int fd =
        ::openat(dir_fd, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (HeldLockNow(fd) && HeldNameIsFd(dir_fd, candidate.c_str(), fd)) {
      *name = candidate;
      return fd;
    }
    ::close(fd);
  }
  errno = EAGAIN;
  return -1;
}

int HoldDirectory(int dir_fd, const char* name) {
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (!HeldLockNow(fd) || !HeldNameIsFd(dir_fd, name, fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool RemoveUnheldFile(int dir_fd, const char* name) {
  // raw open: a sweep's probe of a leftover; a non-regular one is passed by
  // below, and the door would trace each as a refusal.
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool removed = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && HeldLockNow(fd) &&
                       HeldNameIsFd(dir_fd, name, fd) && ::unlinkat(dir_fd, name, 0) == 0;
  ::close(fd);
  return removed;
}

bool RemoveHeldDirectory(int dir_fd, const char* name, int held_fd, bool empty_subdirectories) {
  std::vector<std::string> names;
  (void)ListDirectoryNames(held_fd, &names);
  for (const std::string& n : names)
    if (::unlinkat(held_fd, n.c_str(), 0) != 0 && errno == EISDIR && empty_subdirectories)
      (void)::unlinkat(held_fd, n.c_str(), AT_REMOVEDIR);
  // Only the name of the held directory goes.
  if (!HeldNameIsFd(dir_fd, name, held_fd)) return false;
  return ::unlinkat(dir_fd, name, AT_REMOVEDIR) == 0;
}

bool RemoveUnheldDirectory(int dir_fd, const char* name, bool empty_subdirectories) {
  const int fd = HoldDirectory(dir_fd, name);
  if (fd < 0) return false;
  const bool removed = RemoveHeldDirectory(dir_fd, name, fd, empty_subdirectories);
  ::close(fd);
  return removed;
}
