#include "lm/cache_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/fd_io.h"

namespace {

CacheWriteFault g_fault = nullptr;

bool Fails(const char* step) {
  if (g_fault == nullptr) return false;
  const int err = g_fault(step);
  if (err == 0) return false;
  errno = err;
  return true;
}

}  // namespace

CacheWriteFault SetCacheWriteFault(CacheWriteFault hook) {
  CacheWriteFault old = g_fault;
  g_fault = hook;
  return old;
}

CacheFileRead ReadCacheFile(const std::string& path, std::vector<unsigned char>* bytes) {
  bytes->clear();
  // Non-blocking so that a FIFO planted there cannot hold the engine.
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.ok()) return errno == ENOENT ? CacheFileRead::kMissing : CacheFileRead::kUnopenable;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return CacheFileRead::kUnopenable;
  // The size is a hint; the bytes read are what counts.
  std::size_t have = 0;
  bytes->resize(static_cast<std::size_t>(st.st_size) + 1);
  for (;;) {
    if (have == bytes->size()) bytes->resize(2 * bytes->size());
    const long long got = ReadFull(fd.get(), bytes->data() + have, bytes->size() - have);
    if (got < 0) {
      bytes->clear();
      return CacheFileRead::kUnopenable;
    }
    have += static_cast<std::size_t>(got);
    if (have < bytes->size()) break;
  }
  bytes->resize(have);
  return CacheFileRead::kOk;
}

CacheFileReplacement::~CacheFileReplacement() { Discard(); }

bool CacheFileReplacement::Open(const std::string& path) {
  Discard();
  path_ = path;
  temp_ = path + ".XXXXXX";
  if (Fails("open")) {
    temp_.clear();
    return false;
  }
  fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    temp_.clear();
    return false;
  }
  (void)::fchmod(fd_, 0644);
  return true;
}

bool CacheFileReplacement::Write(const std::vector<unsigned char>& bytes) {
  if (fd_ < 0 || Fails("write")) return false;
  return WriteAll(fd_, bytes.data(), bytes.size());
}

bool CacheFileReplacement::Commit() {
  if (fd_ < 0) return false;
  bool ok = !Fails("sync") && ::fsync(fd_) == 0;
  ok = ::close(fd_) == 0 && ok;
  fd_ = -1;
  ok = ok && !Fails("rename") && ::rename(temp_.c_str(), path_.c_str()) == 0;
  if (ok) temp_.clear();
  return ok;
}

void CacheFileReplacement::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}
