#include "userdata/lock_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <random>

#include "foundation/fd_io.h"
#include "foundation/logfile.h"
#include "foundation/sysvars.h"
#include "userdata/result_codes.h"

namespace userdata {

namespace {

void StoreLe32(uint8_t* p, uint32_t u) {
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}

uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Makes a new file beside log for its replacement: the descriptor, or -1.
int OpenReplacement(const std::string& log, std::string* temp) {
  std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".~%08x", static_cast<unsigned>(rd()));
    *temp = log + suffix;
    int fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Writes bytes to a new file, syncs it and renames it over log: 0, 62 when
// the new file cannot be made, 63 when it cannot be written or renamed.
int ReplaceLog(const std::string& log, const uint8_t* bytes, std::size_t n) {
  std::string temp;
  int fd = OpenReplacement(log, &temp);
  if (fd < 0) return kFileOpenError;
  bool ok = WriteAll(fd, bytes, n) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), log.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return kFileWriteError;
  }
  std::size_t slash = log.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : log.substr(0, slash);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return kOk;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

bool StoreLockRecord(const LockRecord& r, uint8_t out[kLockRecordSize]) {
  if (r.path.size() >= kLockPathSize || r.path.find('\0') != std::string::npos) return false;
  std::memset(out, 0, kLockRecordSize);
  StoreLe32(out + kLockInodeOffset, r.inode);
  StoreLe32(out + kLockTimeOffset, static_cast<uint32_t>(r.time));
  std::memcpy(out + kLockPathOffset, r.path.data(), r.path.size());
  return true;
}

bool LoadLockRecord(const uint8_t in[kLockRecordSize], LockRecord* r) {
  const uint8_t* path = in + kLockPathOffset;
  const void* end = std::memchr(path, 0, kLockPathSize);
  if (end == nullptr) return false;
  r->time = static_cast<int32_t>(LoadLe32(in + kLockTimeOffset));
  r->inode = LoadLe32(in + kLockInodeOffset);
  r->path.assign(reinterpret_cast<const char*>(path),
                 static_cast<std::size_t>(static_cast<const uint8_t*>(end) - path));
  return true;
}

std::string LockLogPath() { return std::string(sysvget(SPCH_RUN)) + "/locklog"; }

int AddLock(const char* path, int32_t time, uint32_t inode) {
  const std::string log = LockLogPath();
  uint8_t record[kLockRecordSize];
  if (path == nullptr || !StoreLockRecord(LockRecord{time, inode, path}, record)) {
    KEL_TRACE(Logfile::ENG, 1, "    AddLock: fwrite failed, fn=%s.\n", log.c_str());
    return kFileWriteError;
  }
  File f(std::fopen(log.c_str(), "abe"));
  if (!f) {
    KEL_TRACE(Logfile::ENG, 1, "    AddLock: fopen failed, fn=%s.\n", log.c_str());
    return kFileOpenError;
  }
  bool ok = std::fwrite(record, 1, sizeof record, f.get()) == sizeof record;
  ok = std::fclose(f.release()) == 0 && ok;
  if (!ok) {
    KEL_TRACE(Logfile::ENG, 1, "    AddLock: fwrite failed, fn=%s.\n", log.c_str());
    return kFileWriteError;
  }
  return kOk;
}

int RemoveLock(const char* path, int32_t time, uint32_t inode) {
  const std::string log = LockLogPath();
  if (path == nullptr) return kFileWriteError;
  File in(std::fopen(log.c_str(), "rbe"));
  if (!in) {
    KEL_TRACE(Logfile::ENG, 1, "    RemoveLock: fopen read failed, fn=%s.\n", log.c_str());
    return kFileOpenError;
  }
  struct stat st;
  if (fstat(fileno(in.get()), &st) != 0 || st.st_size < 0 ||
      st.st_size % static_cast<off_t>(kLockRecordSize) != 0) {
    KEL_TRACE(Logfile::ENG, 1, "    RemoveLock: fread failed, fn=%s.\n", log.c_str());
    return kFileWriteError;
  }
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  std::unique_ptr<uint8_t[]> records(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
  if (!records) {
    KEL_TRACE(Logfile::ENG, 1, "    RemoveLock: malloc failed to allocate %d bytes.\n",
              static_cast<int>(kLockRecordSize));
    return kNoStorage;
  }
  if (std::fread(records.get(), 1, size, in.get()) != size) {
    KEL_TRACE(Logfile::ENG, 1, "    RemoveLock: fread failed, fn=%s.\n", log.c_str());
    return kFileWriteError;
  }
  in.reset();

  std::size_t kept = 0;
  for (std::size_t at = 0; at < size; at += kLockRecordSize) {
    LockRecord r;
    bool drop = LoadLockRecord(records.get() + at, &r) && r.time == time && r.inode == inode &&
                r.path == path;
    if (drop) continue;
    if (kept != at) std::memmove(records.get() + kept, records.get() + at, kLockRecordSize);
    kept += kLockRecordSize;
  }

  int rc = ReplaceLog(log, records.get(), kept);
  if (rc == kFileOpenError)
    KEL_TRACE(Logfile::ENG, 1, "    RemoveLock: fopen write failed, fn=%s.\n", log.c_str());
  else if (rc != kOk)
    KEL_TRACE(Logfile::ENG, 1, "    RemoveLock: fwrite failed, fn=%s.\n", log.c_str());
  return rc;
}

}  // namespace userdata
