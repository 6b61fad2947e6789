#pragma once

#include <cstddef>
#include <string>
#include <vector>

// File access of the cache files: whole-file reads of regular files and
// replacement through a synced temporary file renamed over the old one.

enum class CacheFileRead { kOk, kMissing, kUnopenable };

// Reads the regular file at path whole into *bytes. A final symlink, a
// non-regular file or a read error is kUnopenable; an absent file kMissing.
CacheFileRead ReadCacheFile(const std::string& path, std::vector<unsigned char>* bytes);

// Test seam: when set, called before each step of a replacement ("open",
// "write", "sync", "rename"); a non-zero result makes that step fail.
using CacheWriteFault = int (*)(const char* step);
// Installs the hook (null: none); returns the previous one.
CacheWriteFault SetCacheWriteFault(CacheWriteFault hook);

// New contents for path, written beside it under a temporary name. Until
// Commit succeeds the file at path is untouched; the destructor removes an
// uncommitted temporary.
class CacheFileReplacement {
 public:
  CacheFileReplacement() = default;
  ~CacheFileReplacement();
  CacheFileReplacement(const CacheFileReplacement&) = delete;
  CacheFileReplacement& operator=(const CacheFileReplacement&) = delete;

  // Creates the temporary; false when it cannot.
  bool Open(const std::string& path);
  // Appends bytes; false on a failed write.
  bool Write(const std::vector<unsigned char>& bytes);
  // Syncs, closes and renames the temporary over path; false on failure.
  bool Commit();

 private:
  void Discard();

  std::string path_;
  std::string temp_;
  int fd_ = -1;
};
