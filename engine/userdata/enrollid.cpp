#include "userdata/enrollid.h"

#include <sys/stat.h>

#include <cstring>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "userdata/enrollid_files.h"
#include "userdata/enrollid_hooks.h"
#include "userdata/id_check.h"
#include "userdata/result_codes.h"
#include "userdata/store_text.h"
#include "userdata/userid.h"

using namespace userdata;
using namespace userdata::enroll_detail;

Enrollid::Enrollid() : edes_("Enrollid") {}

Enrollid::~Enrollid() = default;

int Enrollid::UserDirectory(const char* user, const char* enrollment, const char** dir) {
  *dir = nullptr;
  Userid users;
  if (users.Map_To_Directory(user, dir) != kOk) return kBadUserid;
  if (enrollment != nullptr && !IsValidId(IdKind::kEnrollment, enrollment)) {
    *dir = nullptr;
    return kBadEnrollid;
  }
  return kOk;
}

int Enrollid::FormEdes(const char* user, const char* enrollment) {
  g_edes_path[0] = '\0';
  const char* dir = nullptr;
  int rc = UserDirectory(user, enrollment, &dir);
  if (rc != kOk) return rc;
  return FormPath(g_edes_path, sizeof g_edes_path, "%s/%s.eid", dir, enrollment) ? kOk : kFailed;
}

int Enrollid::FormTrn(const char* user, const char* enrollment) {
  g_trn_path[0] = '\0';
  const char* dir = nullptr;
  int rc = UserDirectory(user, enrollment, &dir);
  if (rc != kOk) return rc;
  return FormPath(g_trn_path, sizeof g_trn_path, "%s/%s.sta", dir, enrollment) ? kOk : kFailed;
}

int Enrollid::Map_To_Edes_File(const char* user, const char* enrollment, const char** path) {
  int rc = FormEdes(user, enrollment);
  *path = rc == kOk ? g_edes_path : nullptr;
  return rc;
}

int Enrollid::Map_To_Trn_File(const char* user, const char* enrollment, const char** path) {
  int rc = FormTrn(user, enrollment);
  *path = rc == kOk ? g_trn_path : nullptr;
  return rc;
}

int Enrollid::Exists(const char* user, const char* enrollment) {
  Morvind::Sequence(Trace, 3, "Enrollid Exists");
  if (FormEdes(user, enrollment) != kOk) return 0;
  struct stat st;
  return stat(g_edes_path, &st) == 0 ? 1 : 0;
}

int Enrollid::Persistent_Open_File(Stanza* file, const char* path, int mode, int /*unused*/,
                                   int attempts) {
  if (attempts < 1) attempts = 1;
  for (int i = 0; i < attempts; ++i) {
    if (i > 0) RetryPause(1);
    if (file->open(path, mode) == 0) return kOk;
    // What is there and not a regular file does not become one by waiting.
    struct stat st;
    if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) break;
  }
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s %s %d %s.\n",
            "Enrollid::Persistent_Open_File: Warning!", "Failed to open stanza file", path, "after",
            attempts, "attempts");
  LoggerP->Flush();
  return kFileOpenError;
}

int Enrollid::Open(const char* user, const char* enrollment, int mode, int attempts) {
  Morvind::Sequence(Trace, 3, "Enrollid Open");
  int rc = FormEdes(user, enrollment);
  if (rc != kOk) return rc;
  if (Persistent_Open_File(&edes_, g_edes_path, mode, 0, attempts) != kOk) {
    hold_ = 0;
    LogMessage(KDZAE0004W, "Enrollid::Open", "Failed to open file '%s'.", AsFileName(g_edes_path));
    return kFileOpenError;
  }
  hold_ = 1;
  hold_mode_ = mode & ~(kStanzaTruncate | kStanzaCreate);
  return kOk;
}

int Enrollid::Close() {
  Morvind::Sequence(Trace, 3, "Enrollid Close");
  hold_ = 0;
  return edes_.close() == 0 ? kOk : kFileWriteError;
}

Stanza* Enrollid::Access::Choose(const char* path) {
  held_ = false;
  if (owner_->hold_) {
    const char* name = owner_->edes_.FileName();
    if (name != nullptr && std::strcmp(name, path) == 0) {
      held_ = true;
      return &owner_->edes_;
    }
    // Another file than the held one: leave the held one alone.
    return &local_;
  }
  return &owner_->edes_;
}

int Enrollid::Access::Direct(const char* path, int mode) {
  file_ = Choose(path);
  if (held_) return kOk;
  return file_->open(path, mode) == 0 ? kOk : kFailed;
}

int Enrollid::Access::Persistent(const char* path, int mode, int attempts) {
  file_ = Choose(path);
  // Re-reading the held file keeps it writable for the setters that follow.
  if (held_) mode = owner_->hold_mode_;
  return owner_->Persistent_Open_File(file_, path, mode, 0, attempts);
}

int Enrollid::Access::Finish() {
  if (file_ == nullptr || held_) return kOk;
  Stanza* f = file_;
  file_ = nullptr;
  return f->close();
}
