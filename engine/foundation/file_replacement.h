#pragma once

#include <cstddef>
#include <string>

// The one way the engine replaces a file whose loss would lose data: new
// contents go to a temporary file beside it, are synced, and the temporary
// is renamed over the file, so a failure at any step leaves the old file
// whole. The replaced file's mode and owner carry over (0644 for a new one).

// Test seam: when set, called before each step ("open", "write", "sync",
// "rename"); a non-zero result makes that step fail with that errno.
using FileWriteFault = int (*)(const char* step);
// Installs the hook (null: none); returns the previous one.
FileWriteFault SetFileWriteFault(FileWriteFault hook);

class FileReplacement {
 public:
  enum class Step { kNone, kOpen, kWrite, kSync, kRename };

  FileReplacement() = default;
  // Removes a temporary that was not committed.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Creates the temporary for path: temp when given (a stale one is
  // removed first; a link there is never followed), else a fresh unique
  // name beside path. False on failure (failed_step() kOpen).
  bool Open(const std::string& path, const std::string& temp = std::string());
  // Appends bytes; false on failure (kWrite).
  bool Write(const void* bytes, std::size_t count);
  // Syncs and closes the temporary and renames it over path, then syncs the
  // directory; false on failure (kSync or kRename), the temporary removed.
  bool Commit();

  Step failed_step() const { return failed_; }
  // errno of the failed step.
  int error() const { return error_; }
  // The temporary's name (also after a failure removed it).
  const std::string& temp_path() const { return temp_; }

 private:
  bool Fail(Step step, int err);
  void Discard();

  std::string path_;
  std::string temp_;
  int fd_ = -1;
  bool temp_made_ = false;
  Step failed_ = Step::kNone;
  int error_ = 0;
};
