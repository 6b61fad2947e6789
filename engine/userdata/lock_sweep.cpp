/*
 * Walks the directories directly under the users root and hands each one's path to a remover from
 * locks.cpp, which decides whether the lock there goes; the two sweeps differ only in that remover
 * and in their trace line.
 */
#include "userdata/lock_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "foundation/logfile.h"
#include "userdata/locks.h"

namespace {

// Calls remove with each user directory of users_root (directories only,
// never through a link); the number of true results.
template <class Remove>
int ForEachUserDirectory(const char* users_root, Remove remove) {
  if (users_root == nullptr || *users_root == '\0') return 0;
  // O_NOFOLLOW refuses a root whose last path component is a link; links earlier in the path are
  // still followed.
  const int root = open(users_root, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root < 0) return 0;
  DIR* listing = fdopendir(root);
  if (listing == nullptr) return 0;
  int removed = 0;
  while (const dirent* e = readdir(listing)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    // Only user directories themselves, never through a link.
    if (fstatat(root, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    const std::string directory = std::string(users_root) + "/" + e->d_name;
    if (remove(directory.c_str())) ++removed;
  }
  // Closes root too, since the stream took the descriptor over.
  closedir(listing);
  return removed;
}

}  // namespace

int SweepStaleSessionLocks(const char* users_root) {
  const int removed = ForEachUserDirectory(users_root, RemoveStaleSessionLock);
  if (removed > 0)
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %d\n", "Stale session locks removed:", removed);
  return removed;
}

int SweepOrphanUserLocks(const char* users_root) {
  // Unlike the session sweep, this remover tests no flock, so a live engine's user lock would go
  // as well; the caller must already hold the root.
  const int removed = ForEachUserDirectory(users_root, RemoveOrphanUserLock);
  if (removed > 0)
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %d\n", "Orphaned user locks removed:", removed);
  return removed;
}
