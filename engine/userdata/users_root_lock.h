#pragma once

#include <string>

// One engine at a time on a users root: two would each trust their own view
// of the users and enrollments and lose each other's writes. The engine
// holds an exclusive flock on the users root directory itself for its life;
// the kernel drops it when the engine ends however it ends, so a killed
// engine's lock never stands in the next one's way, and no file is added to
// the tree that listings, archives or sweeps would have to pass by.
namespace userdata {

enum class UsersRootHold { kHeld, kTaken, kFailed };

// Takes the lock of root for this engine. kHeld: *fd keeps it until closed
// (close on exec: no child keeps it). kTaken: *holder names the engine that
// holds it (its pid and run directory, as far as the system tells them).
// kFailed: *holder says why (no such directory...).
UsersRootHold Hold_Users_Root(const char* root, int* fd, std::string* holder);

}  // namespace userdata
