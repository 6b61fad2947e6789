/*
 * Builds the path names of a session's data files and, in Find, opens them. The recognition and
 * enrollment callers pick a directory and a file name form by the type string, and the names are
 * formatted by Name into the session's single buffer, so a returned path lasts only until the next
 * name is made. Ids are checked before they become part of a path. A null result means that no
 * name could be made or, from Find, that the file could not be opened or measured.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/logfile.h"
#include "foundation/stored_file.h"
#include "foundation/sysvars.h"
#include "server/server_records.h"
#include "server/session.h"
#include "userdata/id_check.h"

namespace {

bool Is(const char* type, const char* name) { return std::strcmp(type, name) == 0; }

// A traced run keeps its data beside its trace.
bool KeepBesideTrace() {
  return LoggerP->Enabled(Logfile::AUD, 2) || LoggerP->Enabled(Logfile::TRN, 1);
}

void TraceName(const char* label, const char* name) {
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", label, name);
}

}  // namespace

const char* Session::Name(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(name_buf_, sizeof name_buf_, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length it needed without the terminator, so a result equal to the buffer
  // size is already cut short. The buffer is emptied so that no truncated path can be taken for
  // another file.
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof name_buf_) {
    name_buf_[0] = '\0';
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", "Error!", "Data file name too long");
    return nullptr;
  }
  return name_buf_;
}

const char* Session::LogDirectoryName(const char* type, int utterance) {
  if (KeepBesideTrace()) {
    const char* log_dir = sysvget(SPCH_LOG);
    const std::string& call = wsi_current.second_option;
    if (!call.empty()) {
      // With an id "abc", utterance 12 and type "fes" the name ends in "/abc.12.ep.fes"; without
      // an id it is "/12.ep.fes".
      if (!userdata::IsValidId(call.c_str())) return nullptr;
      return Name("%s/%s.%d.ep.%s", log_dir, call.c_str(), utterance, type);
    }
    return Name("%s/%d.ep.%s", log_dir, utterance, type);
  }
  if (!session_path_) return nullptr;
  return Name("%s/%d.%s", session_path_, utterance, type);
}

const char* Session::Recognition(const char* type, int utterance) {
  if (!type) return nullptr;
  return LogDirectoryName(type, utterance);
}

const char* Session::Enrollment(const char* type, int utterance) {
  if (!type) return nullptr;
  if (Is(type, "fes") || Is(type, "alt")) return LogDirectoryName(type, utterance);

  const bool audio = Is(type, "pcm") || Is(type, "wav");
  const char* dir = nullptr;
  if (audio)
    dir = session_path_;
  else if (Is(type, "cep") || Is(type, "tmp"))
    dir = cep_directory_;
  else if (Is(type, "tag"))
    dir = tag_directory_;
  else if (Is(type, "bsf"))
    dir = bsf_directory_;
  else
    return nullptr;
  if (!dir || !userdata::IsValidId(enroll_id_)) return nullptr;

  if (audio) {
    if (!userdata::IsValidId(script_id_)) return nullptr;
    // Proposed enrollment ids start with three characters of the user's
    // names; a shorter id is used whole.
    std::size_t len = std::strlen(enroll_id_);
    // Script id "S1", enrollment id "abcd01" and utterance 7 give "S1d01.007".
    const char* tail = len >= 3 ? enroll_id_ + 3 : enroll_id_;
    return Name("%s/%s%s.%03d", dir, script_id_, tail, utterance);
  }
  // The "tmp" name carries no utterance number, so an enrollment has one such file for all its
  // utterances.
  if (Is(type, "tmp")) return Name("%s/%s.%s", dir, enroll_id_, "tmp");
  return Name("%s/%s.%03d", dir, enroll_id_, utterance);
}

const char* Session::Find(const char* type, const char* label, int* fd, int* size) {
  if (!type) return nullptr;
  const char* id = (Is(type, "adw") || Is(type, "adp")) ? language_ : enroll_id_;
  if (!user_path_ || !id || !userdata::IsValidId(id)) return nullptr;
  const char* name = Name("%s/%s.%s", user_path_, id, type);
  if (!name) return nullptr;
  if (label) TraceName(label, name);
  // Without fd only the name is wanted, and the file need not exist.
  if (!fd) return name;

  *fd = OpenStoredFile(name, O_RDONLY, StoredLinks::kFollow);
  if (*fd < 0) {
    TraceName("", "*MISSING*");
    return nullptr;
  }
  if (size) {
    struct stat st;
    // On failure the descriptor is closed and set to -1, so the caller owns one only when a name
    // comes back.
    if (::fstat(*fd, &st) != 0) {
      ::close(*fd);
      *fd = -1;
      return nullptr;
    }
    *size = st.st_size > INT_MAX ? INT_MAX : static_cast<int>(st.st_size);
  }
  return name;
}

const char* Session::Path(const char* label) {
  if (label && user_path_) TraceName(label, user_path_);
  return user_path_;
}
