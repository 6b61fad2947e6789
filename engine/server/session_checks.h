#pragma once

#include <string>

class BsfCloud;
class Session;

// The checks and set-up shared by the initialisation requests.

// Result codes (the client protocol's return codes).
enum : int {
  kInitOk = 0,
  kInitNoSession = -1,  // no current session to define
  kInitAudioMismatch = 14,
  kInitNoStorage = 61,
  kInitBadUser = 90,
  kInitBadEnrollment = 91,
  kInitBadTask = 93,
  kInitLanguageMismatch = 103,
  kInitTextTooLong = 111,  // a text longer than the session can hold
};

// Checks the request against the user data store, splits the audio string
// and makes the session directory ./<user>/<dirnum>, then defines the
// current session (with full set-up always; otherwise only when it has no
// user yet). With full set-up the audio type and library become the
// engine's (wsi_current); without, they must equal the engine's. The user
// id is checked before any directory is made. 0, kInitNoSession, 14, a
// code of ValidateUser, or kInitTextTooLong when the session refuses a text
// (the session directory may then already exist).
int CheckInitRequest(const char* user, const char* enrollid, const char* task, const char* topics,
                     const char* audio, int dirnum, int kind, int full);

// Makes the session's directory (./<user>/<name>) again when it is gone,
// cleaning nothing: a client joins a session whose first client's
// terminate removed it.
void Remake_Session_Directory(const Session& session);

// 0 when the user and the enrollment exist and the task exists in the
// enrollment's language with that language; then *language (the task's),
// *alphabet and *taskpath are set, valid until the next task query.
// Otherwise 90, 91, 93 or 103, each with its warning.
int ValidateUser(const char* user, const char* enrollid, const char* task, const char** language,
                 const char** alphabet, const char** taskpath);

// Why the enrollment file of an existing enrollment gives no language: what
// lies there in place of a regular file, an empty file, or one without
// "Enroll" "Language" (garbled or of another kind). Names the file.
std::string Enrollment_File_Fault(const char* user, const char* enrollid);

// Splits "type;library;options1;options2" (null or empty fields take the
// defaults "pcm" and "audlinux.so"). The library must be a bare file name
// (letters, digits, ".", "_", "-", not ".."); it is taken from the SPCH_BIN
// directory. options1 and options2 are optional. The texts live in
// process-wide buffers until the next call. 0, or 14 with KDZAE0264W (a
// library that is not a bare name, or a string that does not fit) or
// KDZAE0263W (a type longer than 7 bytes).
int ParseAudioString(const char* audio, const char** type, const char** library,
                     const char** options1, const char** options2);

// Loads the enrollment's rejection threshold (5 when it has none) into the
// current session's decoder settings and its optimisation mode (3, dynamic,
// when it has none) into the session's knob.
void SetRecoParms(const char* user, const char* enrollid);

// Sets up a session for the client record at index client without the
// checks of CheckInitRequest: makes ./<user>/"enroll" (kind not 0) or
// ./<user>/<current session's directory number> into the record's session
// path, then takes the pooled session of (task, user, enrollid), makes it
// current and defines it with the enrollment's language and the task's
// directory and alphabet. pools become its pronunciation pools and
// acousticid (when given) its acoustic id. 0; -1 when the directory cannot
// be made; 90, 91 or 93 for an id that is not a valid name (nothing made);
// kInitTextTooLong when the session would refuse a text (no session is
// taken from the pool then).
int Create_New_Session(const char* user, const char* enrollid, const char* task, const char* topics,
                       const char* audio, int client, int kind, const char* acousticid,
                       BsfCloud* pools);

// The first user in listing order who has a default enrollment. 0 with
// *user set; 61 when the lists cannot be set up; 90 when there is none.
int Find_Default_Userid(std::string* user);
