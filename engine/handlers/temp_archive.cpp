/*
 * Finds and removes archives left under their temporary name, going down a directory tree by
 * descriptor and not by path. A file goes only if it is a regular file, its name has the temporary
 * form and no one holds its lock. The path string is carried along just for the trace, and
 * failures are skipped so that one bad entry does not stop the sweep.
 */
#include "handlers/temp_archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "foundation/held_entries.h"
#include "foundation/logfile.h"

namespace {

struct SweepListingCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

bool IsTemplateCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// dir_fd is owned here.
int SweepTempArchives(int dir_fd, const std::string& path, int depth) {
  // On success the listing owns the descriptor and closes it; on failure it is still open and is
  // closed by hand.
  std::unique_ptr<DIR, SweepListingCloser> listing(::fdopendir(dir_fd));
  if (!listing) {
    ::close(dir_fd);
    return 0;
  }
  int removed = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st;
    if (::fstatat(::dirfd(listing.get()), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // The starting directory is depth 0, so files at depth 8 are still swept but directories
      // found there are not entered.
      if (depth >= kSweepDepth) continue;
      // O_NOFOLLOW covers an entry that is replaced by a link after the fstatat above.
      int sub = ::openat(::dirfd(listing.get()), name,
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) removed += SweepTempArchives(sub, path + "/" + name, depth + 1);
      continue;
    }
    if (!S_ISREG(st.st_mode) || !IsTempArchiveName(name)) continue;
    // One a live writer holds (another engine's save) is its business.
    if (RemoveUnheldFile(::dirfd(listing.get()), name)) {
      ++removed;
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s/%s\n", "Removed unfinished archive", path.c_str(),
                name);
    }
  }
  return removed;
}

}  // namespace

bool IsTempArchiveName(const char* name) {
  if (name == nullptr) return false;
  const std::size_t n = std::strlen(name);
  // Both sizes leave out the NUL: 8 for the infix and 6 for the tail, so the shortest match has 15
  // characters, such as "a.saving-Ab3xYz".
  const std::size_t infix = sizeof kTempArchiveInfix - 1;
  const std::size_t tail = sizeof kTempArchiveTemplate - 1;
  // At least one character of the final name before the infix.
  if (n < 1 + infix + tail) return false;
  if (std::memcmp(name + n - tail - infix, kTempArchiveInfix, infix) != 0) return false;
  for (std::size_t i = n - tail; i < n; ++i)
    if (!IsTemplateCharacter(name[i])) return false;
  return true;
}

int Remove_Temp_Archives(const std::string& directory) {
  if (directory.empty()) return 0;
  // The directory itself is configuration and may be a link; nothing
  // below it is followed.
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory that cannot be opened gives 0, the same as one with nothing to remove.
  if (fd < 0) return 0;
  return SweepTempArchives(fd, directory, 0);
}
