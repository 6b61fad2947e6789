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

#include "foundation/held_entries.h"
#include "foundation/logfile.h"
#include "userdata/hidden_user_dirs.h"
#include "userdata/userid.h"

namespace {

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
  if (!stage_name_.empty() && stage_fd_ >= 0 &&
      !RemoveHeldDirectory(root_fd_, stage_name_.c_str(), stage_fd_, true))
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s\n", "ExtractArchive: Error!",
              "Unable to remove directory:", stage_path_.c_str());
  // The lock goes with the descriptor, after the directory.
  if (stage_fd_ >= 0) ::close(stage_fd_);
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
  // Held while this object lives: another engine's start-up sweep leaves
  // it alone.
  stage_fd_ = userdata::MakeHiddenUserDir(root_fd_, &stage_name_);
  if (stage_fd_ < 0) {
    stage_name_.clear();
    return kNoStage;
  }
  stage_path_ = root + "/" + stage_name_;
  return kOk;
}

StagedUser::Result StagedUser::SwapIn() {
  if (stage_fd_ < 0) return kSwapFailed;
  const char* stage = stage_name_.c_str();
  const char* user = user_.c_str();

  struct stat st;
  const bool replaces = ::fstatat(root_fd_, user, &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!replaces && errno != ENOENT) return kSwapFailed;
  if (replaces && !S_ISDIR(st.st_mode)) return kNotADirectory;
  // The user directory keeps the mode it had; a new one gets what a plain
  // mkdir would give it.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(stage_fd_, replaces ? st.st_mode & 07777 : 0775 & ~mask) != 0) return kSwapFailed;
  // Everything staged reaches the disk in one sync, however many files it
  // holds (one per file held every client for seconds on a large user).
  if (::syncfs(stage_fd_) != 0) return kSwapFailed;

  if (!replaces) {
    // No user yet: the staged directory simply takes the name.
    int rc = ::renameat2(root_fd_, stage, root_fd_, user, RENAME_NOREPLACE);
    if (rc != 0 && Unsupported(errno)) rc = ::renameat(root_fd_, stage, root_fd_, user);
    if (rc != 0) return kSwapFailed;
    stage_name_.clear();
    (void)::fsync(root_fd_);
    return kOk;
  }
  // The old directory is held from here until it is gone, under any name.
  const int old_fd = HoldDirectory(root_fd_, user);
  if (old_fd < 0) return kSwapFailed;

  DiscardAdaptationOf(user_, userdata::EnrollmentIdsIn(old_fd));

  // One step where the file system can exchange the two names; else the old
  // directory moves to a hidden name first and comes back if the staged one
  // cannot follow it.
  std::string old_name;
  if (::renameat2(root_fd_, stage, root_fd_, user, RENAME_EXCHANGE) == 0) {
    old_name = stage_name_;
  } else {
    std::string aside;
    if (!Unsupported(errno) || !userdata::MoveUserDirAside(root_fd_, user, &aside)) {
      ::close(old_fd);
      return kSwapFailed;
    }
    if (::renameat(root_fd_, stage, root_fd_, user) != 0) {
      (void)::renameat(root_fd_, aside.c_str(), root_fd_, user);
      ::close(old_fd);
      return kSwapFailed;
    }
    old_name = aside;
  }
  stage_name_.clear();
  (void)::fsync(root_fd_);
  if (!RemoveHeldDirectory(root_fd_, old_name.c_str(), old_fd, true))
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s/%s\n", "ExtractArchive: Error!",
              "Unable to remove directory:", root_.c_str(), old_name.c_str());
  ::close(old_fd);
  return kOk;
}
