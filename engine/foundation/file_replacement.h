#pragma once

#include <cstddef>
#include <string>

// The one way the engine replaces a file whose loss would lose data: new
// contents go to a temporary file beside it, are synced, and the temporary
// is renamed over the file, so a failure at any step leaves the old file
// whole. The replaced file's mode and owner carry over (0644 for a new one).
//
// A temporary the writer names itself is ".<file name>.new-" and six
// characters mkostemp picks: hidden, so listings and archives of the
// directory pass it by, and no name a client can give. The writer holds an
// exclusive flock on it from creation until it is renamed or removed, so a
// sweep of leftovers (Remove_Stale_Replacement) takes only the ones a
// killed writer left.
inline constexpr char kReplacementMarker[] = ".new-";
inline constexpr char kReplacementTemplate[] = "XXXXXX";

// The mkostemp pattern of a temporary beside path: "<dir>/.<name>.new-XXXXXX".
// Other writers that make their own temporary (MakeHeldFile) use it too, so
// the same sweep finds theirs.
std::string ReplacementTempPattern(const std::string& path);

// True when the file name (no directory part) has the form of a temporary
// the writer names itself.
bool IsReplacementTempName(const char* name);

// Removes dir_fd/name when it is a regular file of the temporary form (not
// a link) that no live writer holds: the flock is taken without waiting and
// the name must still be the locked file. True when it was removed.
bool Remove_Stale_Replacement(int dir_fd, const char* name);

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
  // hidden name beside path (see above), locked while it lives. False on
  // failure (failed_step() kOpen).
  bool Open(const std::string& path, const std::string& temp = std::string());
  // Appends bytes; false on failure (kWrite).
  bool Write(const void* bytes, std::size_t count);
  // Syncs the temporary, renames it over path and closes it (the lock goes
  // only then), then syncs the directory; false on failure (kSync or
  // kRename), the temporary removed.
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
