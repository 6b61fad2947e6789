#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "foundation/held_entries.h"

// The temporary name of an archive: "<final name>.saving-" and six
// characters that mkostemp picks. Clients cannot name an archive so
// (Resolve_Archive_Path refuses it), so such a file is always a writer's.
inline constexpr char kTempArchiveInfix[] = ".saving-";
inline constexpr char kTempArchiveTemplate[] = "XXXXXX";

// True when the file name (no directory part) has the temporary form.
bool IsTempArchiveName(const char* name);

// Removes the temporary archives a writer killed before its rename left in
// directory and the directories below it (at most kSweepDepth deep):
// regular files of the temporary form only, and only those no live writer
// holds (a writer of an engine sharing the directory keeps its lock until
// its rename); links are neither followed nor removed. Returns how many
// were removed.
inline constexpr int kSweepDepth = 8;
int Remove_Temp_Archives(const std::string& directory);

// An archive written under a temporary name beside its final one; removed
// unless Commit renames it into place, so a failed write never leaves a
// half archive under the final name. The temporary is locked (flock) from
// its making until its rename or removal.
class TempArchive {
 public:
  explicit TempArchive(const std::string& path)
      : final_(path), temp_(path + kTempArchiveInfix + kTempArchiveTemplate) {
    fd_ = MakeHeldFile(&temp_);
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
    // Renamed while still open and locked; the bytes are synced by then.
    if (::fsync(fd_) == 0 && ::rename(temp_.c_str(), final_.c_str()) == 0) {
      temp_.clear();
      (void)::close(fd_);
      fd_ = -1;
      return true;
    }
    Discard();
    return false;
  }

 private:
  static constexpr mode_t kMode = 0644;

  void Discard() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::string final_;
  std::string temp_;
  int fd_ = -1;
};
