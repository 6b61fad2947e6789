/*
 * Makes, recognises and renames the hidden directories of the users root, and lists the enrollment
 * ids in a user directory. Everything is done relative to an open directory descriptor, so no full
 * path has to be formed or resolved again. MakeHiddenUserDir and MoveUserDirAside both draw their
 * names from MakeHeldDirectory; the first keeps the directory, the second keeps only the name.
 */
#include "userdata/hidden_user_dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/fd_io.h"
#include "foundation/held_entries.h"

namespace userdata {

namespace {

constexpr mode_t kHiddenUserDirMode = 0775;
constexpr std::size_t kHiddenTailLength = 6;

bool IsHiddenTailCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool RenameNoReplace(int dir_fd, const char* from, const char* to) {
  if (::renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE) == 0) return true;
  // These errors mean that the flag is not supported here. Others go back to the caller in errno,
  // where EEXIST means that the name was taken.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  // A file system without the flag: the name is fresh, checked just before.
  struct stat st;
  // The check is needed because a plain rename silently replaces an empty directory. Links are not
  // followed, so even a dangling link counts as taken.
  if (::fstatat(dir_fd, to, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return false;
  return ::renameat(dir_fd, from, dir_fd, to) == 0;
}

}  // namespace

bool IsHiddenUserDirName(const char* name) {
  if (name == nullptr) return false;
  // sizeof counts the closing NUL, hence the minus one: 6 prefix and 6 tail characters make 12, as
  // in ".uarc-aB3xY9".
  const std::size_t prefix = sizeof kHiddenUserDirPrefix - 1;
  if (std::strlen(name) != prefix + kHiddenTailLength) return false;
  if (std::memcmp(name, kHiddenUserDirPrefix, prefix) != 0) return false;
  for (std::size_t i = prefix; name[i] != '\0'; ++i)
    if (!IsHiddenTailCharacter(name[i])) return false;
  return true;
}

int MakeHiddenUserDir(int root_fd, std::string* name) {
  const int fd = MakeHeldDirectory(root_fd, kHiddenUserDirPrefix, name);
  if (fd < 0) return -1;
  // mkdtemp creates directories with mode 0700, and fchmod sets the wanted mode regardless of the
  // umask. On failure the directory is removed while its descriptor is still open.
  if (::fchmod(fd, kHiddenUserDirMode) != 0) {
    (void)::unlinkat(root_fd, name->c_str(), AT_REMOVEDIR);
    ::close(fd);
    return -1;
  }
  return fd;
}

bool MoveUserDirAside(int root_fd, const char* user, std::string* aside) {
  // A fresh name is taken by making an empty directory and dropping it
  // again; the move then takes the name only when it is still free.
  constexpr int kAsideTries = 8;
  for (int t = 0; t < kAsideTries; ++t) {
    std::string name;
    const int fd = MakeHeldDirectory(root_fd, kHiddenUserDirPrefix, &name);
    if (fd < 0) return false;
    const bool dropped = ::unlinkat(root_fd, name.c_str(), AT_REMOVEDIR) == 0;
    ::close(fd);
    if (!dropped) continue;
    if (RenameNoReplace(root_fd, user, name.c_str())) {
      *aside = name;
      (void)::fsync(root_fd);
      return true;
    }
    // Only a name taken in the meantime is worth another try with a fresh one; other errors would
    // come back.
    if (errno != EEXIST) return false;
  }
  return false;
}

std::vector<std::string> EnrollmentIdsIn(int dir_fd) {
  std::vector<std::string> names;
  (void)ListDirectoryNames(dir_fd, &names);
  std::vector<std::string> ids;
  for (const std::string& n : names) {
    // "abc.eid" gives "abc" and "a.b.eid" gives "a"; a bare ".eid" is passed over.
    if (n[0] == '.' || n.size() <= 4 || n.compare(n.size() - 4, 4, ".eid") != 0) continue;
    struct stat st;
    if (::fstatat(dir_fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    ids.push_back(n.substr(0, n.find('.')));
  }
  return ids;
}

}  // namespace userdata
