/*
 * Opens files for the engine without waiting on them and keeps a descriptor only for a regular
 * file within its size bound. The OpenStoredFile() forms and the streams all end in
 * OpenStoredFileAt(), which opens first and then judges what the descriptor refers to. Writes in
 * place first pass through StoredWriteTarget(), which settles whether a link may be followed.
 * Failures come back as -1, null or false with errno set, so the helpers take care to keep errno
 * across their own calls.
 */
#include "foundation/stored_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/logfile.h"

namespace {

constexpr mode_t kNewStoredFileMode = 0644;

const char* StoredKindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

void RefusedStoredFile(const char* path, const std::string& why) {
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s: %s\n", "Stored file refused", path, why.c_str());
}

// An empty result means the path could not be resolved. realpath allocates the buffer, hence the
// free.
std::string StoredRealPath(const std::string& path) {
  std::string out;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    out = real;
    std::free(real);
  }
  return out;
}

std::string StoredDirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Compares text, so both paths must be resolved already. The "/" test keeps "/d/ab" from counting
// as under "/d/a".
bool IsUnderDirectory(const std::string& file, const std::string& dir) {
  if (dir == "/") return !file.empty() && file[0] == '/';
  return file.size() > dir.size() && file.compare(0, dir.size(), dir) == 0 &&
         file[dir.size()] == '/';
}

}  // namespace

int OpenStoredFile(const char* path, int flags, StoredLinks links, std::string* why) {
  return OpenStoredFile(path, flags, links, kStreamedFile, nullptr, why);
}

int OpenStoredFileAt(int dir_fd, const char* path, int flags, StoredLinks links, mode_t mode,
                     const StoredBound& bound, off_t* size, std::string* why) {
  if (why) why->clear();
  if (size) *size = 0;
  if (path == nullptr || *path == '\0') {
    if (why) *why = "no file name";
    errno = ENOENT;
    return -1;
  }
  // O_NONBLOCK keeps the open of a FIFO from waiting for its other end, and O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  int extra = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (links == StoredLinks::kRefuse) extra |= O_NOFOLLOW;
  const int fd = ::openat(dir_fd, path, flags | extra, mode);
  if (fd < 0) {
    const int err = errno;
    std::string reason =
        err == ELOOP && links == StoredLinks::kRefuse ? "a symbolic link" : std::strerror(err);
    // Opened for writing alone, a FIFO with no reader, a socket or a
    // device without its driver answer ENXIO: say which it is.
    if (err == ENXIO) {
      struct stat st;
      const int got =
          ::fstatat(dir_fd, path, &st, links == StoredLinks::kFollow ? 0 : AT_SYMLINK_NOFOLLOW);
      reason = got == 0 ? StoredKindOf(st.st_mode) : "not a regular file";
    }
    if (err == EISDIR) reason = "a directory";
    // Only refusals are traced; a missing file reaches the caller through errno and why alone.
    if (err == ELOOP || err == ENXIO || err == EISDIR) RefusedStoredFile(path, reason);
    if (why) *why = reason;
    errno = err;
    return -1;
  }
  struct stat st;
  // Asks the descriptor and not the path, so the answer holds for the file actually opened even if
  // the path is changed meanwhile.
  const bool stated = ::fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    const int err = errno;
    ::close(fd);
    const std::string reason = stated ? StoredKindOf(st.st_mode) : std::strerror(err);
    RefusedStoredFile(path, reason);
    if (why) *why = reason;
    errno = stated ? EINVAL : err;
    return -1;
  }
  // A size equal to the bound passes: 8388608 bytes are accepted for a stanza file, one more is
  // refused with EFBIG.
  if (bound.most >= 0 && st.st_size > bound.most) {
    ::close(fd);
    const std::string reason = "larger than a " + std::string(bound.kind) + " can be (" +
                               std::to_string(st.st_size) + " bytes, at most " +
                               std::to_string(bound.most) + ")";
    RefusedStoredFile(path, reason);
    if (why) *why = reason;
    errno = EFBIG;
    return -1;
  }
  if (size) *size = st.st_size;
  return fd;
}

int OpenStoredFile(const char* path, int flags, StoredLinks links, const StoredBound& bound,
                   off_t* size, std::string* why) {
  return OpenStoredFileAt(AT_FDCWD, path, flags, links, kNewStoredFileMode, bound, size, why);
}

bool StoredWriteTarget(const std::string& path, std::string* target, std::string* why) {
  if (why) why->clear();
  *target = path;
  struct stat st;
  // A path that does not exist is its own target, so new files can be created.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
  // Followed so that the link survives the rename, but only within the
  // directory that holds it.
  const std::string dir = StoredRealPath(StoredDirectoryOf(path));
  // Both sides are resolved before they are compared. With a link in /d, /d/sub/b is accepted and
  // /e/b refused; a link that leads nowhere gives an empty string.
  const std::string real = StoredRealPath(path);
  std::string reason;
  if (real.empty()) {
    reason = "a symbolic link to nothing";
  } else if (dir.empty() || !IsUnderDirectory(real, dir)) {
    reason =
        "a symbolic link to " + real + ", outside " + (dir.empty() ? StoredDirectoryOf(path) : dir);
  } else {
    *target = real;
    return true;
  }
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s: %s\n", "Stored file not written", path.c_str(),
            reason.c_str());
  if (why) *why = reason;
  errno = ELOOP;
  return false;
}

int OpenStoredFileForWrite(const char* path, int flags, std::string* why) {
  std::string target;
  if (path == nullptr || !StoredWriteTarget(path, &target, why)) {
    if (path == nullptr) errno = ENOENT;
    return -1;
  }
  // target was resolved above, so a link found there now was put in place since, and kRefuse
  // rejects it.
  return OpenStoredFile(target.c_str(), flags, StoredLinks::kRefuse, why);
}

namespace {

std::FILE* StoredStreamOf(int fd, const char* mode) {
  // Passes a failed open through with its errno. Otherwise the stream owns fd, or fd is closed
  // here when fdopen fails.
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, mode);
  if (f == nullptr) {
    const int err = errno;
    ::close(fd);
    errno = err;
  }
  return f;
}

}  // namespace

std::FILE* OpenStoredStream(const char* path, StoredLinks links, const StoredBound& bound) {
  return StoredStreamOf(OpenStoredFile(path, O_RDONLY, links, bound, nullptr), "rb");
}

std::FILE* OpenStoredWriteStream(const char* path) {
  // The truncation comes from O_TRUNC, as fdopen with "wb" does not truncate.
  return StoredStreamOf(OpenStoredFileForWrite(path, O_WRONLY | O_CREAT | O_TRUNC), "wb");
}

std::FILE* OpenStoredAppendStream(const char* path) {
  return StoredStreamOf(OpenStoredFileForWrite(path, O_WRONLY | O_APPEND | O_CREAT), "ab");
}
