#include "userdata/users_root_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/fd_io.h"
#include "foundation/file_replacement.h"
#include "foundation/held_entries.h"
#include "foundation/logfile.h"
#include "userdata/hidden_user_dirs.h"

namespace userdata {

namespace {

// "." and six letters or digits, as the writers of earlier builds named a
// temporary beside its file.
constexpr std::size_t kEarlierTempTail = 7;

// Names in the directory fd, "." and ".." left out; what could be read.
std::vector<std::string> SweepNames(int fd) {
  std::vector<std::string> names;
  (void)ListDirectoryNames(fd, &names);
  return names;
}

bool IsRegularAt(int dir_fd, const std::string& name) {
  struct stat st;
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// "<file>.XXXXXX" while <file> lies beside it.
bool IsEarlierTemporary(int dir_fd, const std::string& name) {
  const std::size_t n = name.size();
  if (n <= kEarlierTempTail || name[0] == '.' || name[n - kEarlierTempTail] != '.') return false;
  for (std::size_t i = n - kEarlierTempTail + 1; i < n; ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return IsRegularAt(dir_fd, name.substr(0, n - kEarlierTempTail));
}

// "<file>~", the fixed temporary of the stanza writer's safe mode, and
// "<file>~cpXXXXXXXX" of the enrollment copier, in earlier builds. No
// writer makes either name now, and no file of the store is named so.
bool IsEarlierTildeTemporary(const std::string& name) {
  static constexpr char kCopyMark[] = "~cp";
  constexpr std::size_t copy_tail = sizeof kCopyMark - 1 + 8;
  const std::size_t n = name.size();
  if (n < 2 || name[0] == '.') return false;
  if (name[n - 1] == '~') return true;
  if (n <= copy_tail || name.compare(n - copy_tail, sizeof kCopyMark - 1, kCopyMark) != 0)
    return false;
  for (std::size_t i = n - 8; i < n; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

int SweepTemporaries(int dir_fd, const std::string& path) {
  int removed = 0;
  for (const std::string& name : SweepNames(dir_fd)) {
    if (!IsReplacementTempName(name.c_str()) && !IsEarlierTemporary(dir_fd, name) &&
        !IsEarlierTildeTemporary(name))
      continue;
    if (!RemoveUnheldFile(dir_fd, name.c_str())) continue;
    ++removed;
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s/%s\n", "Removed unfinished file", path.c_str(),
              name.c_str());
  }
  return removed;
}

}  // namespace

UsersRootSweep Sweep_Users_Root(const char* root) {
  UsersRootSweep swept;
  if (root == nullptr || *root == '\0') return swept;
  // The root itself is configuration and may be a link; nothing below it
  // is followed.
  const int root_fd = ::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return swept;
  const std::string root_path(root);
  for (const std::string& name : SweepNames(root_fd)) {
    struct stat st;
    if (::fstatat(root_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
      continue;
    if (IsHiddenUserDirName(name.c_str())) {
      if (RemoveUnheldDirectory(root_fd, name.c_str(), true)) {
        ++swept.hidden_directories;
        KEL_TRACE(Logfile::ENG, 1, "    %-24s %s/%s\n", "Removed unfinished user", root,
                  name.c_str());
      }
      continue;
    }
    if (name[0] == '.') continue;
    const int user_fd =
        ::openat(root_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (user_fd < 0) continue;
    swept.temporaries += SweepTemporaries(user_fd, root_path + "/" + name);
    ::close(user_fd);
  }
  swept.temporaries += SweepTemporaries(root_fd, root_path);
  ::close(root_fd);
  return swept;
}

}  // namespace userdata
