#pragma once

#include <string>

// A user directory built under a hidden name in the users root (a name no
// user id can have) and then put in the place of the user's directory, so
// that the user is never half replaced: until SwapIn succeeds the user is
// as it was, and the staged directory goes when the object goes. The
// staging directory and, during SwapIn, the old user directory are held
// (flock) so that another engine's start-up sweep leaves them alone; what a
// kill leaves the next start-up removes (userdata/users_root_sweep.h).
class StagedUser {
 public:
  enum Result : int {
    kOk = 0,
    kNoRoot = -1,     // the users root cannot be opened
    kNotADirectory = -2,  // a link or another file in place of the user's directory
    kNoStage = -3,    // the staging directory cannot be made
    kSwapFailed = -4, // the staged directory could not be put in place
  };

  StagedUser() = default;
  ~StagedUser();
  StagedUser(const StagedUser&) = delete;
  StagedUser& operator=(const StagedUser&) = delete;

  // Opens root and makes the staging directory (mode 0775) for user, whose
  // id must already be valid.
  Result Open(const std::string& root, const std::string& user);

  // The staging directory; files are made in it with openat.
  int dir_fd() const { return stage_fd_; }
  const std::string& stage_path() const { return stage_path_; }

  // Gives the staged directory the mode of the user directory it replaces
  // (a new one: 0775 less the umask), syncs the staged files with one sync
  // of their file system, discards the adaptation data of the old user's
  // enrollments (as the store's removal of a user does), puts the staged
  // directory in the user's place and removes the old directory. On
  // kSwapFailed the user's directory is unchanged.
  Result SwapIn();

 private:
  std::string root_;
  std::string user_;
  std::string stage_name_;
  std::string stage_path_;
  int root_fd_ = -1;
  int stage_fd_ = -1;
};
