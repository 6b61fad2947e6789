#include "foundation/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/held_entries.h"

namespace {

FileWriteFault g_fault = nullptr;

int Fault(const char* step) { return g_fault != nullptr ? g_fault(step) : 0; }

void SyncDirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
}

bool IsReplacementTemplateCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string ReplacementTempPattern(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, base) + "." + path.substr(base) + kReplacementMarker +
         kReplacementTemplate;
}

bool IsReplacementTempName(const char* name) {
  if (name == nullptr || name[0] != '.') return false;
  const std::size_t n = std::strlen(name);
  const std::size_t marker = sizeof kReplacementMarker - 1;
  const std::size_t tail = sizeof kReplacementTemplate - 1;
  // The leading ".", at least one character of the file's name, the marker
  // and the six characters.
  if (n < 2 + marker + tail) return false;
  if (std::memcmp(name + n - tail - marker, kReplacementMarker, marker) != 0) return false;
  for (std::size_t i = n - tail; i < n; ++i)
    if (!IsReplacementTemplateCharacter(name[i])) return false;
  return true;
}

bool Remove_Stale_Replacement(int dir_fd, const char* name) {
  return IsReplacementTempName(name) && RemoveUnheldFile(dir_fd, name);
}

FileWriteFault SetFileWriteFault(FileWriteFault hook) {
  FileWriteFault old = g_fault;
  g_fault = hook;
  return old;
}

FileReplacement::~FileReplacement() { Discard(); }

bool FileReplacement::Fail(Step step, int err) {
  failed_ = step;
  error_ = err;
  Discard();
  return false;
}

bool FileReplacement::Open(const std::string& path, const std::string& temp) {
  Discard();
  path_ = path;
  temp_ = temp;
  failed_ = Step::kNone;
  error_ = 0;
  if (const int e = Fault("open")) return Fail(Step::kOpen, e);
  if (!temp.empty()) {
    ::unlink(temp.c_str());
    fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) return Fail(Step::kOpen, errno);
    temp_ = temp;
    temp_made_ = true;
  } else {
    std::string name = ReplacementTempPattern(path);
    fd_ = MakeHeldFile(&name);
    if (fd_ < 0) return Fail(Step::kOpen, errno);
    temp_ = name;
    temp_made_ = true;
  }
  struct stat old;
  // The link itself, never where it leads: a link is replaced, not taken
  // as a pattern for the file's owner and mode.
  if (::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    // Keep the replaced file's permissions and (where allowed) its owner.
    (void)::fchown(fd_, old.st_uid, old.st_gid);
    (void)::fchmod(fd_, old.st_mode & 07777);
  } else {
    (void)::fchmod(fd_, 0644);
  }
  return true;
}

bool FileReplacement::Write(const void* bytes, std::size_t count) {
  if (fd_ < 0) return false;
  const char* p = static_cast<const char*>(bytes);
  while (count > 0) {
    if (const int e = Fault("write")) return Fail(Step::kWrite, e);
    const ssize_t w = ::write(fd_, p, count);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Fail(Step::kWrite, errno);
    }
    p += w;
    count -= static_cast<std::size_t>(w);
  }
  return true;
}

bool FileReplacement::Commit() {
  if (fd_ < 0) return false;
  int e = Fault("sync");
  if (e == 0 && ::fsync(fd_) != 0) e = errno;
  if (e != 0) return Fail(Step::kSync, e);
  // Renamed while still open: its lock keeps a sweep away until then.
  e = Fault("rename");
  if (e == 0 && ::rename(temp_.c_str(), path_.c_str()) != 0) e = errno;
  if (e != 0) return Fail(Step::kRename, e);
  temp_made_ = false;
  // The bytes are synced; closing can no longer lose them.
  (void)::close(fd_);
  fd_ = -1;
  SyncDirectoryOf(path_);
  return true;
}

void FileReplacement::Discard() {
  // Removed before it is closed, while it is still held.
  if (temp_made_) ::unlink(temp_.c_str());
  temp_made_ = false;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}
