#pragma once

#include <cstdint>

namespace userdata {
class TrainingMonitor;
}

// Small utilities of the server on files, disks and the training child.

// Sum of the sizes of the files of directory (a file that cannot be sized
// counts 0), saturated at the largest 32-bit value. 0, or -1 when the
// directory cannot be listed.
int Get_Directory_Size(const char* directory, uint32_t* total);
// Removes a file: 0, or -1 with errno set.
int Kill_File(const char* path);
// 1 while the training program of wsi_parms runs (the engine's child, or
// one a killed engine left and this one adopted at start-up), else 0. A
// child that has ended is reaped here; an ended program is forgotten (its
// process id cleared, its record removed). name is not used.
int Training_Is_Running(const char* name);
// What the user data store learns of the engine (userdata/enrollid_hooks.h):
// a training is in progress while the training flag of wsi_parms is set;
// the training program runs as Training_Is_Running says; the session's task
// is the current session's while the engine is in a recognizer or
// enrollment session (wsi_status.init_state 2 or 3), else none. The object
// lives for the whole process.
userdata::TrainingMonitor* Server_Training_Monitor();
// Installs Server_Training_Monitor() into the store; main does it once.
void Install_Training_Monitor();
// Skips leading and cuts trailing blanks and tabs (never the first
// character), lower-cases the rest in place and points *text at it.
void StripLower(char** text);
// Free bytes of the file system holding path ("." when null, and again "."
// when path cannot be queried), saturated at the largest 32-bit value; 0
// when neither can be queried.
uint32_t GetFreeDiskSpace(const char* path);
// Clears the save-audio bits of the current session that the engine's audio
// type cannot supply: value 2 for a "cep" type, values 2 and 8 for "fes".
void VerifyAudioSaving();
