#include "server/session_dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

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

constexpr const char* kDataTypes[] = {"pcm", "wav", "fes", "alt", "tag", "cep", "ccp", "bsf"};

// Names of the files of the open directory dir whose names end in "." and
// type, as the file lister takes them: not beginning with ".", and not a
// directory (a link counts by what it points at; the link is what goes).
std::vector<std::string> FilesOfType(int dir, const char* type) {
  std::vector<std::string> names;
  int fd = ::dup(dir);
  if (fd < 0) return names;
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    ::close(fd);
    return names;
  }
  // The copy shares its reading position with dir: start from the top.
  ::rewinddir(stream);
  const std::size_t tail = std::strlen(type) + 1;
  while (struct dirent* e = ::readdir(stream)) {
    const char* name = e->d_name;
    std::size_t n = std::strlen(name);
    if (name[0] == '.' || n <= tail || name[n - tail] != '.' ||
        std::strcmp(name + n - tail + 1, type) != 0)
      continue;
    struct stat st;
    if (::fstatat(dir, name, &st, 0) != 0 || S_ISDIR(st.st_mode)) continue;
    names.emplace_back(name);
  }
  ::closedir(stream);
  return names;
}

// Removes the data files of the open directory dir.
void CleanAt(int dir) {
  for (const char* type : kDataTypes)
    for (const std::string& name : FilesOfType(dir, type)) ::unlinkat(dir, name.c_str(), 0);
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

// The number a directory name is, or -1 for a name that is not digits alone.
int NumberName(const char* name) {
  std::size_t n = std::strlen(name);
  if (n == 0 || n > 9) return -1;
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    value = value * 10 + (name[i] - '0');
  }
  return value;
}

// Calls each(name) for every subdirectory of the open directory dir, links
// left out; dir is closed.
template <typename Each>
void ForEachSubdirectory(int dir, Each each) {
  DIR* stream = ::fdopendir(dir);
  if (stream == nullptr) {
    ::close(dir);
    return;
  }
  while (struct dirent* e = ::readdir(stream)) {
    if (e->d_name[0] == '.') continue;
    struct stat st;
    if (::fstatat(::dirfd(stream), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode))
      continue;
    each(::dirfd(stream), e->d_name);
  }
  ::closedir(stream);
}

}  // namespace

int Highest_Session_Directory_Number() {
  int highest = 0;
  const int run = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (run < 0) return 0;
  ForEachSubdirectory(run, [&](int parent, const char* user) {
    const int fd = ::openat(parent, user, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    ForEachSubdirectory(fd, [&](int, const char* name) {
      const int n = NumberName(name);
      if (n > highest) highest = n;
    });
  });
  return highest;
}

int Create_Session_Directory(const char* user, const char* name, char* path_out,
                             std::size_t path_size, bool shared) {
  constexpr const char* kRoutine = "Create_Session_Directory";
  constexpr const char* kWhat = "Unable to create session directory";
  std::string user_dir = std::string("./") + (user ? user : "");
  std::string path = user_dir + "/" + (name ? name : "");
  if (!userdata::IsValidId(user) || !userdata::IsValidId(name))
    return Refuse(kRoutine, kWhat, path, EINVAL);
  if (!path_out || path.size() >= path_size) return Refuse(kRoutine, kWhat, path, ENAMETOOLONG);
  // Both levels are opened without following a link: one planted in the
  // run directory would otherwise have data files deleted where it points.
  int err = MakeDirectory(user_dir);
  int user_fd = -1;
  if (err == 0) {
    user_fd = ::open(user_dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (user_fd < 0) err = errno;
  }
  int session_fd = -1;
  if (err == 0) {
    if (::mkdirat(user_fd, name, 0775) != 0 && errno != EEXIST && errno != EACCES) err = errno;
    if (err == 0) {
      session_fd = ::openat(user_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // One that may not be read has nothing this engine could clean.
      if (session_fd < 0 && errno != EACCES) err = errno;
    }
  }
  if (user_fd >= 0) ::close(user_fd);
  if (err != 0) return Refuse(kRoutine, kWhat, path, err);
  if (session_fd >= 0) {
    if (!shared) CleanAt(session_fd);
    ::close(session_fd);
  }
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
  int fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  CleanAt(fd);
  ::close(fd);
  return 0;
}

int Erase_Recognition_Session() {
  Session* s = sessionState();
  if (!s || !s->getSessionPath()) return 0;
  std::string path = s->getSessionPath();
  Clean_Session_Directory(path.c_str());
  return Release_Recognition_Session();
}

int Release_Recognition_Session() {
  Session* s = sessionState();
  if (!s || !s->getSessionPath()) return 0;
  const std::string path = s->getSessionPath();
  // rmdir takes only an empty directory, and never one through a link.
  if (::rmdir(path.c_str()) != 0) return 0;
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) (void)::rmdir(path.substr(0, slash).c_str());
  return 0;
}

int Erase_Recognition_Files(int utterance) {
  static const char* const kTypes[] = {"pcm", "wav", "cep", "ccp",  "fes",
                                       "alt", "bsf", "tag", nullptr};
  RemoveAll(&Session::Recognition, kTypes, utterance);
  return 0;
}

int Erase_Enrollment_Files(int utterance) {
  // "tmp" is a recording that never became its "cep" file.
  static const char* const kTypes[] = {"pcm", "wav", "cep", "tmp",  "fes",
                                       "alt", "bsf", "tag", nullptr};
  RemoveAll(&Session::Enrollment, kTypes, utterance);
  return 0;
}
