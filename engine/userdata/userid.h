#pragma once

#include <string>

#include "foundation/morvind.h"

class StrLst;

// Removes an enrollment's stored adaptation data: (user, enrollment, -1, 0,
// null, 1) from Userid::Remove, whose result is not looked at. The request
// handlers own the routine and install it at start-up; until then removal
// of a user skips this step.
using DiscardAdaptationFn = int (*)(const char* user, const char* enrollment, int, int,
                                    unsigned int* list, unsigned int keep_enrollment_file);
// Installs fn (null: none); returns the previous one.
DiscardAdaptationFn SetDiscardAdaptation(DiscardAdaptationFn fn);

// Accessor of the speech users under the users root (SPCH_USERS): a user U
// is the directory <root>/<U> with its user file <root>/<U>/<U>.uid. Each
// operation opens the user file, reads or writes it and closes it again.
//
// Every operation refuses a user id that is not a valid path component
// (userdata/id_check.h), and a user directory that is a link or no
// directory, before it forms a path: with 90 where the result is a code,
// with 0 for the yes/no queries.
//
// Text results point into static buffers shared by all Userid objects:
// paths stay valid until the next Userid operation of any kind (and the
// Enrollid and Defaults operations, which form user paths); the name,
// description and information texts until the same operation runs again.
// Not reentrant.
class Userid : public Morvind {
 public:
  static constexpr const char* kDirectoryInfo = "tq_user_directory";
  static constexpr const char* kTrainedInfo = "tq_user_trained";

  // Copies the users root from SPCH_USERS.
  Userid();
  ~Userid() override;
  Userid(const Userid&) = delete;
  Userid& operator=(const Userid&) = delete;

  // <root>/<user> (it need not exist); 0, or 90 with *path null for a bad
  // id or a link (or other file) in place of the directory.
  int Map_To_Directory(const char* user, const char** path);
  // <root>/<user>/<user>.uid (the file need not exist); 0 or 90 as above.
  int Map_To_Udes_File(const char* user, const char** path);
  // 1 when the user file exists, else 0.
  int Exists(const char* user);
  // 1 when <root>/<user> is a directory itself (no link) without its user
  // file: no user, yet something a killed or damaged store left under the
  // id. Else 0.
  int Is_Leftover(const char* user);
  // 1 unless the user file cannot be read or its "User" "Display" is
  // exactly "False".
  int Displayable(const char* user);
  // Display name ("" when absent): 0, or -1 with KDZAE0004W when the user
  // file cannot be read.
  int Query_Name(const char* user, const char** text);
  // Description: 0; -1 when absent, or with KDZAE0004W when the user file
  // cannot be read.
  int Query_Description(const char* user, const char** text);
  // Every displayable user with a readable user file, in directory order:
  // ids, names and descriptions in step. The caller initialises the lists;
  // they are emptied first. 0, or 61 when a list cannot grow (all three
  // are then emptied).
  int List(StrLst* users, StrLst* names, StrLst* descriptions);
  // Makes the user directory (0775 less the umask) and a new user file
  // holding the name and description when not empty, "*" for the password
  // and the version. The password is never stored. The file is made in a
  // hidden directory that then takes the user's name (or, for a directory
  // already there, gives it the file), so nothing is left on failure. 0;
  // 130 when it could not be written (a full disk); -1 when a link or
  // another file is found in place of the directory or the root is
  // missing.
  int Create(const char* user, const char* name, const char* description, const char* password);
  // Discards the user's adaptation data, moves the user directory aside
  // under a hidden name (userdata/hidden_user_dirs.h), so the user goes at
  // once and whole, and deletes it there. The directory need not hold a
  // user file. 0; 61 when the directory is not there; 65 when it is a link
  // or no directory, is held by another engine, cannot be moved, or holds
  // a subdirectory (then it is back under its name, its files deleted).
  int Remove(const char* user);
  // Stores name = value in "Info" (a null value deletes it). -1 for the two
  // special names, a name or value that cannot be stored, a user file that
  // cannot be opened (KDZAE0004W); 130 when it cannot be written (a full
  // disk: the file stays as it was).
  int Set_Info(const char* user, const char* name, const char* value);
  // "Info" value of name; "tq_user_directory" gives the user directory
  // without reading anything. 0, or -1 when absent or the file cannot be
  // read (KDZAE0004W).
  int Query_Info(const char* user, const char* name, const char** text);
  // 0 for an administrator whose password is accepted, -2 when it is
  // refused, -1 otherwise.
  int Is_Sys_Admin(const char* user, const char* password);
  // The system has no user authentication: 1 for every user and password.
  int Verify_Password(const char* user, const char* password);
  // Passwords are not stored: 0, nothing changes.
  int Change_Password(const char* user, const char* old_password, const char* new_password);

  const char* Root() const { return root_.c_str(); }

 private:
  // Forms both path buffers: 0; 90 for a bad id or (with check_directory)
  // a user directory that is a link or no directory; -1 for a path that
  // does not fit. The buffers are empty on failure.
  int FormPaths(const char* user, bool check_directory = true);

  std::string root_;
};
