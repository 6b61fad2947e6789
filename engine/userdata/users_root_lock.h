#pragma once

#include <string>

// One engine at a time on a users root: two would each believe their own
// view of the users and enrollments and lose each other's writes. The
// engine holds the flock of a hidden file in the root for its life; the
// kernel drops it when the engine ends however it ends, so a killed
// engine's lock never stands in the next one's way.
namespace userdata {

// The lock file's name in the users root (hidden: no user id starts with
// a dot, and listings and archives pass it by).
inline constexpr char kUsersRootLockFile[] = ".kelmond.lock";

enum class UsersRootHold { kHeld, kTaken, kFailed };

// Takes the lock of root for this engine (pid, run_directory written into
// the file for whoever finds it taken). kHeld: *fd keeps it until closed.
// kTaken: *holder says which engine holds it. kFailed: *holder says why.
UsersRootHold Hold_Users_Root(const char* root, const std::string& run_directory, int* fd,
                              std::string* holder);

}  // namespace userdata
