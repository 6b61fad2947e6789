#pragma once

#include <cstddef>

// Session data directories and enrollment training directories.
//
// A session's data directory is ./<user>/<name> below the working
// directory (the run directory). An enrollment's training directory is
// <SPCH_TRN>/<user>/<enrollid>, with "cep", "bsf" and "tag" below it.
// User and enrollment ids must be valid path components
// (userdata/id_check.h); they are checked before anything is made.
// Cleaning and erasing stay inside the directory they are given.

// Makes ./<user> and ./<user>/<name> (mode 0775; one that exists, or that
// cannot be made for lack of permission, counts as made), empties the
// session directory of data files (unless shared: another session still
// writes there) and copies its path into path_out (path_size bytes). 0, or
// -1 with KDZAE0143W, also when either is a link or no directory.
int Create_Session_Directory(const char* user, const char* name, char* path_out,
                             std::size_t path_size, bool shared = false);
// The highest <n> of the session directories ./<user>/<n> in the working
// directory (links not followed); 0 when there is none. A restarted engine
// numbers its sessions past them, so that no new session takes, and
// empties, a directory an earlier run kept.
int Highest_Session_Directory_Number();
// Makes the training directory of the enrollment (with <number> below it
// when type is 4) and its "cep", "bsf" and "tag" subdirectories, and sets
// the current session's CepDirectory, BsfDirectory and TagDirectory to
// them. 0, or -1 with KDZAE0143W at the first failure.
int Make_Enroll_Directory(const char* user, const char* enrollid, int type, int number);
// Removes the data files ("pcm", "wav", "fes", "alt", "tag", "cep", "ccp",
// "bsf") of directory; other files stay, and so does everything when
// directory itself is a link. 0.
int Clean_Session_Directory(const char* directory);
// Cleans the current session's SessionPath and removes it when empty, and
// ./<user> above it when that is empty then. 0.
int Erase_Recognition_Session();
// Removes the current session's SessionPath when it holds nothing, and
// ./<user> above it when that is empty then; data files stay. For a
// session that ends keeping its data: an empty directory is all that is
// left of most. 0.
int Release_Recognition_Session();
// Removes the recognition data files of an utterance of the current
// session; missing files are no error. 0.
int Erase_Recognition_Files(int utterance);
// The same for the enrollment data files of an utterance. 0.
int Erase_Enrollment_Files(int utterance);
