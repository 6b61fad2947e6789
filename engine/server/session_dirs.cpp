#include "server/session_dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/file_list.h"
#include "foundation/log_report.h"
#include "foundation/sysvars.h"
#include "server/session.h"
#include "userdata/id_check.h"

namespace {

// 0, or the errno of a failure that counts.
int MakeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0775) == 0) return 0;
  int err = errno;
  return (err == EEXIST || err == EACCES) ? 0 : err;
}

int Refuse(const char* routine, const char* what, const std::string& path, int err) {
  LogMessage(KDZAE0143W, routine, "Failed to create directory '%s'.", AsFileName(path.c_str()));
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s: %s, %s: %d\n", "Error!", what, path.c_str(), "errno",
            err);
  LoggerP->Flush();
  return -1;
}

void RemoveAll(const char* (Session::*name)(const char*, int), const char* const* types,
               int utterance) {
  Session* s = sessionState();
  if (!s) return;
  for (const char* const* t = types; *t; ++t) {
    const char* path = (s->*name)(*t, utterance);
    if (path) ::unlink(path);
  }
}

}  // namespace

int Create_Session_Directory(const char* user, const char* name, char* path_out,
                             std::size_t path_size) {
  constexpr const char* kRoutine = "Create_Session_Directory";
  constexpr const char* kWhat = "Unable to create session directory";
  std::string user_dir = std::string("./") + (user ? user : "");
  std::string path = user_dir + "/" + (name ? name : "");
  if (!userdata::IsValidId(user) || !userdata::IsValidId(name))
    return Refuse(kRoutine, kWhat, path, EINVAL);
  if (!path_out || path.size() >= path_size) return Refuse(kRoutine, kWhat, path, ENAMETOOLONG);
  int err = MakeDirectory(user_dir);
  if (err == 0) err = MakeDirectory(path);
  if (err != 0) return Refuse(kRoutine, kWhat, path, err);
  Clean_Session_Directory(path.c_str());
  std::memcpy(path_out, path.c_str(), path.size() + 1);
  return 0;
}

int Make_Enroll_Directory(const char* user, const char* enrollid, int type, int number) {
  constexpr const char* kRoutine = "Make_Enroll_Directory";
  std::string trn = sysvget(SPCH_TRN);
  std::string user_dir = trn + "/" + (user ? user : "");
  std::string enroll_dir = user_dir + "/" + (enrollid ? enrollid : "");
  if (!userdata::IsValidId(user))
    return Refuse(kRoutine, "Unable to create enroll directory", user_dir, EINVAL);
  if (!userdata::IsValidId(enrollid))
    return Refuse(kRoutine, "Unable to create enroll directory", enroll_dir, EINVAL);

  if (int err = MakeDirectory(trn))
    return Refuse(kRoutine, "Unable to create $SPCH_TRN directory", trn, err);
  if (int err = MakeDirectory(user_dir))
    return Refuse(kRoutine, "Unable to create enroll directory", user_dir, err);
  if (int err = MakeDirectory(enroll_dir))
    return Refuse(kRoutine, "Unable to create enroll directory", enroll_dir, err);
  if (type == 4) {
    enroll_dir += "/" + std::to_string(number);
    if (int err = MakeDirectory(enroll_dir))
      return Refuse(kRoutine, "Unable to create enroll directory", enroll_dir, err);
  }

  Session* s = sessionState();
  struct Sub {
    const char* name;
    int (Session::*set)(const char*);
    const char* what;
  };
  const Sub subs[] = {
      {"cep", &Session::setCepDirectory, "Unable to create cep directory"},
      {"bsf", &Session::setBsfDirectory, "Unable to create bsf directory"},
      {"tag", &Session::setTagDirectory, "Unable to create tag directory"},
  };
  for (const Sub& sub : subs) {
    std::string dir = enroll_dir + "/" + sub.name;
    if (s && (s->*sub.set)(dir.c_str()) != 0) return Refuse(kRoutine, sub.what, dir, ENAMETOOLONG);
    if (int err = MakeDirectory(dir)) return Refuse(kRoutine, sub.what, dir, err);
  }
  return 0;
}

int Clean_Session_Directory(const char* directory) {
  if (!directory) return 0;
  for (const char* type : {"pcm", "wav", "fes", "alt", "tag", "cep", "ccp", "bsf"}) {
    // Listed afresh after each removal; a type is left when neither of the
    // first two files listed can be removed.
    for (;;) {
      FileList list;
      if (list.Open(directory, FILELIST_FULL_PATHS, type) != 0) break;
      char* path = nullptr;
      if (list.Next(&path) != 0) break;
      if (::unlink(path) == 0) continue;
      if (list.Next(&path) != 0 || ::unlink(path) != 0) break;
    }
  }
  return 0;
}

int Erase_Recognition_Session() {
  Session* s = sessionState();
  if (!s || !s->getSessionPath()) return 0;
  std::string path = s->getSessionPath();
  Clean_Session_Directory(path.c_str());
  ::rmdir(path.c_str());
  return 0;
}

int Erase_Recognition_Files(int utterance) {
  static const char* const kTypes[] = {"pcm", "wav", "cep", "ccp", "fes", "alt", "bsf", "tag",
                                       nullptr};
  RemoveAll(&Session::Recognition, kTypes, utterance);
  return 0;
}

int Erase_Enrollment_Files(int utterance) {
  static const char* const kTypes[] = {"pcm", "wav", "cep", "fes", "alt", "bsf", "tag", nullptr};
  RemoveAll(&Session::Enrollment, kTypes, utterance);
  return 0;
}
