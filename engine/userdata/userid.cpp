/*
 * Keeps the users of the store, each a directory below the users root with a stanza file
 * <user>/<user>.uid in it. FormPaths checks an id and fills g_user_dir and g_file, from which the
 * calling method then works, so a call for another user in between would change its paths. The
 * queries open the file each time and return pointers into static buffers. Create builds the user
 * file in a hidden directory and renames it into place, and Remove renames the directory to a
 * hidden name before it deletes, so both do their slow work away from the user's own name.
 */
#include "userdata/userid.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/codepage.h"
#include "foundation/fd_io.h"
#include "foundation/held_entries.h"
#include "foundation/file_list.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/stanza.h"
#include "foundation/str_list.h"
#include "foundation/sysvars.h"
#include "userdata/hidden_user_dirs.h"
#include "userdata/id_check.h"
#include "userdata/result_codes.h"
#include "userdata/store_text.h"

using namespace userdata;

namespace {

constexpr std::size_t kUserPathSize = 4096;
constexpr std::size_t kUserValueSize = 512;

// Refilled by each FormPaths call. The two Map_To methods hand out pointers to these buffers, so
// such a path lasts only until the next method that forms paths.
char g_user_dir[kUserPathSize];
char g_file[kUserPathSize];
char g_name[kUserValueSize];
char g_desc[kUserValueSize];
// Holds a whole directory path for "tq_user_directory".
char g_info[kUserPathSize];

// While this is null, Remove skips the discarding of adaptation data.
DiscardAdaptationFn g_discard = nullptr;

constexpr const char* kUserStanza = "User";
constexpr const char* kInfoStanza = "Info";

}  // namespace

// Returns the function set before, so that a caller can put it back; null turns the step off.
DiscardAdaptationFn SetDiscardAdaptation(DiscardAdaptationFn fn) {
  DiscardAdaptationFn old = g_discard;
  g_discard = fn;
  return old;
}

// The root is read once, so a later change of the setting does not reach this object.
Userid::Userid() : root_(sysvget(SPCH_USERS)) {}

Userid::~Userid() = default;

int Userid::FormPaths(const char* user, bool check_directory) {
  // Emptied before the id check, so that a refused id does not leave the paths of an earlier user
  // behind.
  g_user_dir[0] = '\0';
  g_file[0] = '\0';
  if (!IsValidId(user)) return kBadUserid;
  if (!FormPath(g_user_dir, sizeof g_user_dir, "%s/%s", root_.c_str(), user) ||
      !FormPath(g_file, sizeof g_file, "%s/%s/%s.uid", root_.c_str(), user, user))
    return kFailed;
  // A link in place of the user directory would take reads and writes
  // out of the users root.
  if (check_directory && CheckChildDirectory(root_.c_str(), user) == -2) {
    g_user_dir[0] = '\0';
    g_file[0] = '\0';
    return kBadUserid;
  }
  return kOk;
}

int Userid::Map_To_Directory(const char* user, const char** path) {
  int rc = FormPaths(user);
  *path = rc == kOk ? g_user_dir : nullptr;
  return rc;
}

int Userid::Map_To_Udes_File(const char* user, const char** path) {
  int rc = FormPaths(user);
  *path = rc == kOk ? g_file : nullptr;
  return rc;
}

int Userid::Exists(const char* user) {
  Morvind::Sequence(Trace, 3, "Userid Exists");
  if (FormPaths(user) != kOk) return 0;
  struct stat st;
  // The .uid file makes the user, not the directory: a directory without it gives 0, and
  // Is_Leftover recognises that case.
  return stat(g_file, &st) == 0 ? 1 : 0;
}

int Userid::Displayable(const char* user) {
  Morvind::Sequence(Trace, 3, "Userid Displayable");
  if (FormPaths(user) != kOk) return 0;
  Stanza file("Userid");
  if (file.open(g_file, kStanzaReadOnly) != 0) return 0;
  const char* display = file.Get(kUserStanza, "Display");
  // A missing key or any text but "False" leaves the user shown.
  return display != nullptr && std::strcmp(display, "False") == 0 ? 0 : 1;
}

int Userid::Query_Name(const char* user, const char** text) {
  Morvind::Sequence(Trace, 3, "Userid Query_Name");
  // Done before the checks, so that a failure gives "" and not the name of the user asked for
  // last.
  g_name[0] = '\0';
  *text = g_name;
  int rc = FormPaths(user);
  if (rc != kOk) return rc;
  Stanza file("Userid");
  if (file.open(g_file, kStanzaReadOnly) != 0) {
    LogMessage(KDZAE0004W, "Userid::Query_Name", "Failed to open file '%s'.", AsFileName(g_file));
    return kFailed;
  }
  // A user without a name is no failure: the result is 0 with "".
  if (const char* name = file.Get(kUserStanza, "Name")) CopyValue(g_name, sizeof g_name, name);
  return kOk;
}

int Userid::Query_Description(const char* user, const char** text) {
  Morvind::Sequence(Trace, 3, "Userid Query_Description");
  g_desc[0] = '\0';
  *text = g_desc;
  int rc = FormPaths(user);
  if (rc != kOk) return rc;
  Stanza file("Userid");
  if (file.open(g_file, kStanzaReadOnly) != 0) {
    LogMessage(KDZAE0004W, "Userid::Query_Description", "Failed to open file '%s'.",
               AsFileName(g_file));
    return kFailed;
  }
  const char* desc = file.Get(kUserStanza, "Description");
  // Unlike a missing name, a missing description is reported as a failure, though *text is a valid
  // "" by then.
  if (desc == nullptr) return kFailed;
  CopyValue(g_desc, sizeof g_desc, desc);
  return kOk;
}

int Userid::List(StrLst* users, StrLst* names, StrLst* descriptions) {
  Morvind::Sequence(Trace, 3, "Userid List");
  if (!users || !names || !descriptions) return kNoStorage;
  users->Clear();
  names->Clear();
  descriptions->Clear();

  std::vector<std::string> dirs;
  {
    FileList listing("Userid");
    // A root that cannot be opened gives three empty lists and 0, not an error.
    if (listing.Open(root_.c_str(), FILELIST_SUBDIRS, "*") != 0) return kOk;
    char* entry = nullptr;
    while (listing.Next(&entry) == 0) dirs.emplace_back(entry);
  }

  for (const std::string& id : dirs) {
    const char* name = nullptr;
    // Leaves out subdirectories that are not valid ids or have no readable user file.
    if (Query_Name(id.c_str(), &name) != kOk) continue;
    // The result can be ignored, since desc is set to "" before anything can fail; a user without
    // a description is listed with an empty one.
    const char* desc = nullptr;
    (void)Query_Description(id.c_str(), &desc);
    // name and desc still hold this user's texts after the call, because Displayable writes to
    // neither of their buffers.
    if (!Displayable(id.c_str())) continue;

    const char* list_name = nullptr;
    const char* detail = nullptr;
    if (users->Add(id.c_str()) != 0) {
      list_name = "user_list";
      detail = "Unable to grow user list";
    } else if (names->Add(name) != 0) {
      list_name = "name_list";
      detail = "Unable to grow name list";
    } else if (descriptions->Add(desc) != 0) {
      list_name = "desc_list";
      detail = "Unable to grow description list";
    }
    if (list_name) {
      LogMessage(KDZAE0001W, "Userid::List", "Failed to allocate storage for '%s'.", list_name);
      TraceDetail("Userid::List: Error!", detail);
      // All three lists are emptied, since the one that failed is shorter than those filled before
      // it and the indexes would no longer match.
      users->Clear();
      names->Clear();
      descriptions->Clear();
      return kNoStorage;
    }
  }
  return kOk;
}

int Userid::Create(const char* user, const char* name, const char* description,
                   const char* /*password*/) {
  Morvind::Sequence(Trace, 3, "Userid Create");
  // The directory check is left out because Create makes a stricter one below and logs its
  // failure.
  int rc = FormPaths(user, false);
  if (rc != kOk) return rc;
  // A line break in a value would add keys of its own to the user file.
  if (!IsStanzaSafeValue(name) || !IsStanzaSafeValue(description)) return kFailed;

  // The user file is made whole in a hidden directory and then takes its
  // place: a full disk or a kill leaves no user directory and no empty
  // user file behind.
  ScopedFd root(open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  // Not following links makes a link count as existing even when its target is missing; otherwise
  // the name would be taken as free.
  const bool exists = root.get() >= 0 && fstatat(root.get(), user, &st, AT_SYMLINK_NOFOLLOW) == 0;
  // Found, the user directory must be a directory itself: a link there
  // would have the user file written wherever it points.
  if (root.get() < 0 || (exists && CheckChildDirectory(root_.c_str(), user) != 0)) {
    LogMessage(KDZAE0143W, "Userid::Create", "Failed to create directory '%s'.", AsFileName(g_user_dir));
    return kFailed;
  }
  const std::string file_name = std::string(user) + ".uid";
  // Nor is a link or another file in place of the user file replaced.
  if (exists && lstat(g_file, &st) == 0 && !S_ISREG(st.st_mode)) {
    LogMessage(KDZAE0004W, "Userid::Create", "Failed to open file '%s'.", AsFileName(g_file));
    return kFailed;
  }
  std::string stage;
  ScopedFd stage_fd(MakeHiddenUserDir(root.get(), &stage));
  if (stage_fd.get() < 0) {
    // errno is read before LogMessage, which may change it. A full disk or an exhausted quota gets
    // its own result, kNotWritten.
    const bool full = errno == ENOSPC || errno == EDQUOT;
    LogMessage(KDZAE0143W, "Userid::Create", "Failed to create directory '%s'.", AsFileName(g_user_dir));
    return full ? kNotWritten : kFailed;
  }
  // A new user's directory gets the mode a plain mkdir would give it.
  const mode_t mask = umask(0);
  // The mask can only be read by setting it, so it is put back at once.
  umask(mask);
  // With a mask of 022 a new directory gets 0775 & ~022 = 0755. For an existing user only the file
  // leaves the hidden directory, so the mode does not matter.
  bool ok = exists || fchmod(stage_fd.get(), 0775 & ~mask) == 0;
  const std::string staged_file = root_ + "/" + stage + "/" + file_name;
  {
    Stanza file("Userid");
    // After the first failure ok stays false and the remaining steps are skipped.
    ok = ok && file.open(staged_file.c_str(), kStanzaReadWrite | kStanzaCreate) == 0;
    // The keys are padded to the width of "Description"; reading drops the
    // blanks again.
    if (ok && name && *name) ok = file.Set(kUserStanza, "Name       ", name) == 0;
    if (ok && description && *description) ok = file.Set(kUserStanza, "Description", description) == 0;
    ok = ok && file.Set(kUserStanza, "Password   ", "*") == 0 && file.Set(kInfoStanza, "Version", "10.0") == 0;
    // close stands first so that it runs even when ok is already false, and its own failure counts
    // as a failed write.
    ok = file.close() == 0 && ok;
  }
  // Puts the entry of the new file on disk before a rename makes it visible.
  ok = ok && fsync(stage_fd.get()) == 0;
  bool moved = false;
  if (ok && !exists) {
    // The flag makes the rename fail if the user has appeared since the check above; a plain
    // rename would replace an empty directory of that name.
    moved = renameat2(root.get(), stage.c_str(), root.get(), user, RENAME_NOREPLACE) == 0;
    // A file system without the flag: the name was free just before.
    if (!moved && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) &&
        fstatat(root.get(), user, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
      moved = renameat(root.get(), stage.c_str(), root.get(), user) == 0;
  } else if (ok) {
    // An existing directory keeps everything but its user file.
    ScopedFd dir(openat(root.get(), user, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The rename swaps the user file in one step, so a reader opens either the old or the new one,
    // and the fsync makes the swap last.
    ok = dir.get() >= 0 &&
         renameat(stage_fd.get(), file_name.c_str(), dir.get(), file_name.c_str()) == 0 &&
         fsync(dir.get()) == 0;
  }
  // After a move the hidden directory is the user's directory and must stay. In the other cases it
  // is removed: after a failure with what it holds, for an existing user once its file has been
  // taken out.
  if (!moved && !RemoveHeldDirectory(root.get(), stage.c_str(), stage_fd.get(), true))
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s/%s\n", "Userid::Create: Error!",
              "Unable to remove directory:", root_.c_str(), stage.c_str());
  // The new name is an entry of the root, hence this fsync. Its failure is not reported, as the
  // user is already in place.
  if (moved) (void)fsync(root.get());
  // A new user needs the move to have worked; for an existing one ok already includes the rename
  // of the file.
  ok = ok && (exists || moved);
  if (!ok) {
    LogMessage(KDZAE0019W, "Userid::Create", "Failed to write file '%s'.", AsFileName(g_file));
    return kNotWritten;
  }
  return kOk;
}

int Userid::Is_Leftover(const char* user) {
  Morvind::Sequence(Trace, 3, "Userid Is_Leftover");
  if (FormPaths(user, false) != kOk) return 0;
  if (CheckChildDirectory(root_.c_str(), user) != 0) return 0;
  struct stat st;
  // Only ENOENT shows that the file is missing; after another error the directory is not called a
  // leftover. A link in the file's place counts as present, even a dangling one.
  return lstat(g_file, &st) != 0 && errno == ENOENT ? 1 : 0;
}

int Userid::Remove(const char* user) {
  Morvind::Sequence(Trace, 3, "Userid Remove");
  // Remove makes its own check of the directory below.
  int rc = FormPaths(user, false);
  if (rc != kOk) return rc;

  const int root_fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // kNoStorage stands here for a root that cannot be opened, and below for a user that has no
  // entry in it.
  if (root_fd < 0) return kNoStorage;
  struct stat st;
  if (fstatat(root_fd, user, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    close(root_fd);
    return kNoStorage;
  }
  // Held from here on: another engine's sweep or removal leaves it alone.
  const int dir_fd = S_ISDIR(st.st_mode) ? HoldDirectory(root_fd, user) : -1;
  if (dir_fd < 0) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s\n", "Userid::Remove: Error!",
              S_ISDIR(st.st_mode) ? "User directory unreadable or held by another engine:"
                                  : "Not a user directory below the users root:",
              g_user_dir);
    close(root_fd);
    return kFileCloseError;
  }

  // The function is given the user's id and not a descriptor, so it runs while the directory still
  // has its name. A failure of it does not stop the removal.
  if (g_discard) {
    const std::string id(user);
    for (const std::string& e : EnrollmentIdsIn(dir_fd))
      (void)g_discard(id.c_str(), e.c_str(), -1, 0, nullptr, 1);
  }
  // Under a hidden name the user is gone at once and whole; what a kill
  // leaves there the next start-up removes.
  std::string aside;
  rc = kOk;
  if (!MoveUserDirAside(root_fd, user, &aside)) {
    rc = kFileCloseError;
  } else if (!RemoveHeldDirectory(root_fd, aside.c_str(), dir_fd, false)) {
    // Something in it could not go (a subdirectory): the directory comes
    // back under its name, without its files, as it always did.
    if (renameat2(root_fd, aside.c_str(), root_fd, user, RENAME_NOREPLACE) != 0)
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s/%s\n", "Userid::Remove: Error!",
                "Unable to remove directory:", root_.c_str(), aside.c_str());
    // The removal was not completed, so this is the result whether or not the directory got its
    // name back.
    rc = kFileCloseError;
  }
  // Kept open until here because RemoveHeldDirectory works with it after the directory has changed
  // its name.
  close(dir_fd);
  close(root_fd);
  return rc;
}

int Userid::Set_Info(const char* user, const char* name, const char* value) {
  Morvind::Sequence(Trace, 3, "Userid Set_Info");
  int rc = FormPaths(user);
  if (rc != kOk) return rc;
  // Query_Info works out the directory entry itself, so a stored value under that name would not
  // be seen.
  if (name == nullptr || std::strcmp(name, kDirectoryInfo) == 0 ||
      std::strcmp(name, kTrainedInfo) == 0)
    return kFailed;
  // The tag is checked as well as the value, since it comes from the caller, whereas Create writes
  // fixed keys.
  if (!IsStanzaSafeTag(name) || !IsStanzaSafeValue(value)) return kFailed;

  Stanza file("Userid");
  // Opened without kStanzaCreate, since setting an entry is not meant to make a user.
  if (file.open(g_file, kStanzaReadWrite) != 0) {
    LogMessage(KDZAE0004W, "Userid::Set_Info", "Failed to open file '%s'.", AsFileName(g_file));
    return kFailed;
  }
  if (file.Set(kInfoStanza, name, value) != 0) return kFailed;
  // A failed close means that the change may not be in the file, so it is reported as not written.
  return file.close() == 0 ? kOk : kNotWritten;
}

int Userid::Query_Info(const char* user, const char* name, const char** text) {
  Morvind::Sequence(Trace, 3, "Userid Query_Info");
  g_info[0] = '\0';
  *text = g_info;
  int rc = FormPaths(user);
  if (rc != kOk) return rc;
  if (name == nullptr) return kFailed;
  // Answered without opening the user file, so it also works while that file is missing. The copy
  // keeps the answer when the next FormPaths refills g_user_dir.
  if (std::strcmp(name, kDirectoryInfo) == 0) {
    CopyValue(g_info, sizeof g_info, g_user_dir);
    return kOk;
  }
  Stanza file("Userid");
  if (file.open(g_file, kStanzaReadOnly) != 0) {
    LogMessage(KDZAE0004W, "Userid::Query_Info", "Failed to open file '%s'.", AsFileName(g_file));
    return kFailed;
  }
  const char* value = file.Get(kInfoStanza, name);
  if (value == nullptr) return kFailed;
  // The limit is 512 although g_info holds 4096: stored values are cut at 511 bytes as names and
  // descriptions are, and only the directory may use the whole buffer.
  CopyValue(g_info, kUserValueSize, value);
  return kOk;
}

int Userid::Is_Sys_Admin(const char* user, const char* password) {
  Morvind::Sequence(Trace, 3, "Userid Is_Sys_Admin");
  if (!IsValidId(user)) return kBadUserid;
  // This call also fills g_file for the user, which the open below depends on.
  if (Exists(user) != 1) return kFailed;
  Stanza file("Userid");
  if (file.open(g_file, kStanzaReadOnly) != 0) return kFailed;
  const char* value = file.Get(kUserStanza, "Administrator");
  if (value == nullptr) return kFailed;
  int n = static_cast<int>(std::strlen(value));
  if (n > 4) n = 4;
  if (zv_strnicmp(value, "true", n) != 0) return kFailed;
  return Verify_Password(user, password) ? kOk : kPasswordRefused;
}

int Userid::Verify_Password(const char* /*user*/, const char* /*password*/) { return 1; }

int Userid::Change_Password(const char* /*user*/, const char* /*old_password*/,
                            const char* /*new_password*/) {
  return kOk;
}
