#include "handlers/staged_user.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/logfile.h"
#include "userdata/userid.h"

namespace {

constexpr mode_t kUserDirMode = 0775;
constexpr const char* kStagePattern = ".uarc-XXXXXX";

// The entry names of the directory fd (hidden ones too, without "." and
// ".."); false when it cannot be listed.
bool ListNames(int dir_fd, std::vector<std::string>* names) {
  int fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return false;
  }
  ::rewinddir(d);
  bool ok = true;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      ok = errno == 0;
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names->emplace_back(e->d_name);
  }
  ::closedir(d);
  return ok;
}

// Removes root/name and what lies directly in it, links included, never
// following one. User directories hold no subdirectories; an empty one is
// removed, anything deeper stays and so does the directory.
bool RemoveFlat(int root_fd, const std::string& name) {
  int fd = ::openat(root_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  std::vector<std::string> names;
  ListNames(fd, &names);
  for (const std::string& n : names)
    if (::unlinkat(fd, n.c_str(), 0) != 0 && errno == EISDIR)
      (void)::unlinkat(fd, n.c_str(), AT_REMOVEDIR);
  ::close(fd);
  return ::unlinkat(root_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

// Makes an empty hidden directory in root; its name, or empty.
std::string MakeHidden(const std::string& root) {
  std::string path = root + "/" + kStagePattern;
  if (!::mkdtemp(path.data())) return {};
  return path.substr(root.size() + 1);
}

// Enrollment ids of the user directory: the names of its ".eid" files cut
// at the first full stop (as the store's lister gives them).
std::vector<std::string> Enrollments(int root_fd, const std::string& user) {
  std::vector<std::string> ids;
  int fd = ::openat(root_fd, user.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return ids;
  std::vector<std::string> names;
  ListNames(fd, &names);
  ::close(fd);
  for (const std::string& n : names) {
    if (n.empty() || n[0] == '.' || n.size() <= 4 || n.compare(n.size() - 4, 4, ".eid") != 0)
      continue;
    struct stat st;
    if (::fstatat(root_fd, (user + "/" + n).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    ids.push_back(n.substr(0, n.find('.')));
  }
  return ids;
}

// The store runs the adaptation discard that the handlers install; it is
// read here by putting it back at once.
void DiscardAdaptationOf(const std::string& user, const std::vector<std::string>& enrollments) {
  DiscardAdaptationFn discard = SetDiscardAdaptation(nullptr);
  SetDiscardAdaptation(discard);
  if (!discard) return;
  for (const std::string& e : enrollments)
    (void)discard(user.c_str(), e.c_str(), -1, 0, nullptr, 1);
}

bool Unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

}  // namespace

StagedUser::~StagedUser() {
  if (stage_fd_ >= 0) ::close(stage_fd_);
  if (!stage_name_.empty() && !RemoveFlat(root_fd_, stage_name_))
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s\n", "ExtractArchive: Error!",
              "Unable to remove directory:", stage_path_.c_str());
  if (root_fd_ >= 0) ::close(root_fd_);
}

StagedUser::Result StagedUser::Open(const std::string& root, const std::string& user) {
  root_ = root;
  user_ = user;
  root_fd_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd_ < 0) return kNoRoot;
  struct stat st;
  if (::fstatat(root_fd_, user.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
    return kNotADirectory;
  stage_name_ = MakeHidden(root);
  if (stage_name_.empty()) return kNoStage;
  stage_path_ = root + "/" + stage_name_;
  stage_fd_ = ::openat(root_fd_, stage_name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (stage_fd_ < 0 || ::fchmod(stage_fd_, kUserDirMode) != 0) return kNoStage;
  return kOk;
}

StagedUser::Result StagedUser::SwapIn() {
  if (stage_fd_ < 0) return kSwapFailed;
  if (::fsync(stage_fd_) != 0) return kSwapFailed;
  const char* stage = stage_name_.c_str();
  const char* user = user_.c_str();

  struct stat st;
  if (::fstatat(root_fd_, user, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return kSwapFailed;
    // No user yet: the staged directory simply takes the name.
    int rc = ::renameat2(root_fd_, stage, root_fd_, user, RENAME_NOREPLACE);
    if (rc != 0 && Unsupported(errno)) rc = ::renameat(root_fd_, stage, root_fd_, user);
    if (rc != 0) return kSwapFailed;
    stage_name_.clear();
    (void)::fsync(root_fd_);
    return kOk;
  }
  if (!S_ISDIR(st.st_mode)) return kNotADirectory;

  DiscardAdaptationOf(user_, Enrollments(root_fd_, user_));

  // One step where the file system can exchange the two names; else the old
  // directory moves onto an empty hidden one first and comes back if the
  // staged one cannot follow it.
  std::string old_name;
  if (::renameat2(root_fd_, stage, root_fd_, user, RENAME_EXCHANGE) == 0) {
    old_name = stage_name_;
  } else {
    if (!Unsupported(errno)) return kSwapFailed;
    std::string aside = MakeHidden(root_);
    if (aside.empty()) return kSwapFailed;
    if (::renameat(root_fd_, user, root_fd_, aside.c_str()) != 0) {
      (void)::unlinkat(root_fd_, aside.c_str(), AT_REMOVEDIR);
      return kSwapFailed;
    }
    if (::renameat(root_fd_, stage, root_fd_, user) != 0) {
      (void)::renameat(root_fd_, aside.c_str(), root_fd_, user);
      return kSwapFailed;
    }
    old_name = aside;
  }
  stage_name_.clear();
  (void)::fsync(root_fd_);
  if (!RemoveFlat(root_fd_, old_name))
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s/%s\n", "ExtractArchive: Error!",
              "Unable to remove directory:", root_.c_str(), old_name.c_str());
  return kOk;
}
