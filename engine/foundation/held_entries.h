#pragma once

#include <string>

// Temporary files and directories that their maker holds with an exclusive
// flock for as long as it uses them. The kernel drops the lock of a killed
// process, so a start-up sweep that takes the lock without waiting removes
// exactly what no live process (this engine or another sharing the
// directory) still holds. Every sweep checks, with the lock taken, that the
// name still is the locked file before it removes the name.
//
// Descriptors returned here are the caller's; closing one drops the lock.

// Makes a fresh file from the mkostemp pattern *path (ending in "XXXXXX"),
// locked; *path becomes its name. The descriptor (read-write, close on
// exec, mode 0600), or -1 with errno set.
int MakeHeldFile(std::string* path);

// Makes a fresh empty directory dir_fd/<prefix><six letters or digits>
// (mode 0700), opened and locked; *name becomes its name. The directory's
// descriptor, or -1 with errno set.
int MakeHeldDirectory(int dir_fd, const std::string& prefix, std::string* name);

// Opens dir_fd/name, a directory itself (a link is refused), and locks it
// without waiting. The descriptor, or -1 (gone, no directory, or held by
// another).
int HoldDirectory(int dir_fd, const char* name);

// Removes dir_fd/name when it is a regular file (not a link) that no one
// holds. True when it was removed.
bool RemoveUnheldFile(int dir_fd, const char* name);

// Removes dir_fd/name, the directory held through held_fd: first what lies
// directly in it (files and links, never followed, and with
// empty_subdirectories its empty subdirectories), then the directory. True
// when the name is gone; a directory that still holds something stays.
bool RemoveHeldDirectory(int dir_fd, const char* name, int held_fd, bool empty_subdirectories);

// HoldDirectory, then RemoveHeldDirectory; false when it is held elsewhere
// or could not be removed.
bool RemoveUnheldDirectory(int dir_fd, const char* name, bool empty_subdirectories);
