#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// An archive written under a temporary name beside its final one; removed
// unless Commit renames it into place, so a failed write never leaves a
// half archive under the final name.
class TempArchive {
 public:
  explicit TempArchive(const std::string& path) : final_(path), temp_(path + ".XXXXXX") {
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
      temp_.clear();
      return;
    }
    if (::fchmod(fd_, kMode) != 0) Discard();
  }
  ~TempArchive() { Discard(); }
  TempArchive(const TempArchive&) = delete;
  TempArchive& operator=(const TempArchive&) = delete;

  // -1 when the temporary file could not be made.
  int fd() const { return fd_; }
  const std::string& temp_path() const { return temp_; }

  // Syncs, closes and renames over the final name; false on any failure
  // (the temporary file is then removed).
  bool Commit() {
    bool ok = ::fsync(fd_) == 0;
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    if (ok && ::rename(temp_.c_str(), final_.c_str()) == 0) {
      temp_.clear();
      return true;
    }
    Discard();
    return false;
  }

 private:
  static constexpr mode_t kMode = 0644;

  void Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
  }

  std::string final_;
  std::string temp_;
  int fd_ = -1;
};
