#pragma once

#include <string>
#include <vector>

// Hidden directories of the users root, named ".uarc-" and six characters
// that mkdtemp picks. No user id begins with ".", so none of them is ever
// a user and listings pass them by. A restore builds the new user in one
// (staging); a removal, and a restore over an existing user, puts the old
// user directory in one (aside) before it deletes it, so a user is never
// half there: a kill leaves either the whole user or a hidden directory.
// Whoever uses one holds it with an flock (foundation/held_entries.h); the
// start-up sweep (users_root_sweep.h) removes those no live engine holds.
namespace userdata {

inline constexpr char kHiddenUserDirPrefix[] = ".uarc-";

// True when name (no directory part) has the hidden directory form.
bool IsHiddenUserDirName(const char* name);

// A fresh hidden directory in the users root opened as root_fd, made empty
// and held (mode 0775); *name becomes its name. Its descriptor, or -1.
int MakeHiddenUserDir(int root_fd, std::string* name);

// Moves the directory root_fd/user, which the caller holds, to a fresh
// hidden name (*aside). False when it could not be moved: it is then
// where it was.
bool MoveUserDirAside(int root_fd, const char* user, std::string* aside);

// Enrollment ids of the directory dir_fd: the names of its regular ".eid"
// files, not hidden, cut at the first full stop.
std::vector<std::string> EnrollmentIdsIn(int dir_fd);

}  // namespace userdata
