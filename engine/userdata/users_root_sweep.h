#pragma once

// Start-up sweep of what a killed engine left in the users root (SPCH_USERS).
// One engine at a time holds a users root (userdata/users_root_lock.h); all
// the same, only what no live process holds goes (foundation/held_entries.h).
namespace userdata {

struct UsersRootSweep {
  int hidden_directories = 0;  // restore staging and removed users put aside
  int temporaries = 0;         // file writers' temporaries
};

// Removes, never through a link:
// - the hidden directories of the root (userdata/hidden_user_dirs.h) that
//   no live engine holds, with what lies in them;
// - in the root and in each user directory, the file writers' temporaries
//   (foundation/file_replacement.h) that no live writer holds, and those of
//   earlier builds: "<file>.XXXXXX" beside the regular file <file> they
//   were to replace, "<file>~" and "<file>~cpXXXXXXXX" (regular files).
// A root that cannot be opened gives nothing removed.
UsersRootSweep Sweep_Users_Root(const char* root);

}  // namespace userdata
