#include "foundation/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

}  // namespace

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
    std::string name = path + ".XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) return Fail(Step::kOpen, errno);
    temp_ = name;
    temp_made_ = true;
  }
  struct stat old;
  if (::stat(path.c_str(), &old) == 0) {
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
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e != 0) return Fail(Step::kSync, e);
  e = Fault("rename");
  if (e == 0 && ::rename(temp_.c_str(), path_.c_str()) != 0) e = errno;
  if (e != 0) return Fail(Step::kRename, e);
  temp_made_ = false;
  SyncDirectoryOf(path_);
  return true;
}

void FileReplacement::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (temp_made_) ::unlink(temp_.c_str());
  temp_made_ = false;
}
