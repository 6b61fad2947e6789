#include "userdata/users_root_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace userdata {

namespace {

constexpr char kKernelLocks[] = "/proc/locks";

// The process that holds the flock on the file st describes, from the
// kernel's lock table ("1: FLOCK ADVISORY WRITE <pid> <maj>:<min>:<inode> ...");
// -1 when it is not listed.
long FlockHolder(const struct stat& st) {
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  // raw open: the kernel's lock table, not a stored file.
  std::ifstream locks(kKernelLocks);
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    if (!(fields >> number >> kind >> mode >> access >> pid >> file)) continue;
    if (kind == "FLOCK" && file == id) return std::strtol(pid.c_str(), nullptr, 10);
  }
  return -1;
}

// "pid N, run directory D": an engine works in its run directory.
std::string DescribeHolder(const struct stat& st) {
  const long pid = FlockHolder(st);
  if (pid <= 0) return "an engine whose pid the system does not tell";
  std::string text = "pid " + std::to_string(pid);
  char cwd[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/cwd";
  const ssize_t n = ::readlink(link.c_str(), cwd, sizeof cwd - 1);
  if (n > 0) text += ", run directory " + std::string(cwd, static_cast<std::size_t>(n));
  return text;
}

}  // namespace

UsersRootHold Hold_Users_Root(const char* root, int* fd, std::string* holder) {
  holder->clear();
  // The root itself is configuration and may be a link.
  const int dir = ::open(root != nullptr ? root : "", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    *holder = std::string(root != nullptr ? root : "") + ": " + std::strerror(errno);
    return UsersRootHold::kFailed;
  }
  if (::flock(dir, LOCK_EX | LOCK_NB) == 0) {
    *fd = dir;
    return UsersRootHold::kHeld;
  }
  const int err = errno;
  struct stat st;
  const bool stated = ::fstat(dir, &st) == 0;
  ::close(dir);
  if (err != EWOULDBLOCK) {
    *holder = std::string(root) + ": " + std::strerror(err);
    return UsersRootHold::kFailed;
  }
  *holder = stated ? DescribeHolder(st) : "another engine";
  return UsersRootHold::kTaken;
}

}  // namespace userdata
