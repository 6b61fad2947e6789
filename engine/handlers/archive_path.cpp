/*
 * Decides where user archives live and turns a client's archive name into a real path there.
 * Resolve_Archive_Path makes the directory if asked, resolves both it and the name's parent
 * through symbolic links, and compares the two. The refusals share one return code, and their
 * cause goes to the trace stream.
 */
#include "handlers/archive_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/log_report.h"
#include "handlers/temp_archive.h"
#include "protocol/return_codes.h"
#include "server/server_records.h"
#include "userdata/userid.h"

namespace {

constexpr const char* kDefaultName = "archives";
constexpr mode_t kArchiveDirMode = 0775;

std::string WithoutTrailingSlashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Real path of an existing path; empty when it does not resolve.
std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The character after the prefix must be a slash: with base /srv/archives, /srv/archives/a passes
// but /srv/archives2 does not.
bool Inside(const std::string& real, const std::string& base) {
  if (real == base) return true;
  if (base == "/") return true;
  return real.size() > base.size() && real.compare(0, base.size(), base) == 0 &&
         real[base.size()] == '/';
}

}  // namespace

std::string Archive_Directory() {
  if (wsi_parms.archive_directory[0] != '\0') return wsi_parms.archive_directory;
  Userid users;
  std::string root = WithoutTrailingSlashes(users.Root());
  std::size_t slash = root.rfind('/');
  // A root of /var/users gives /var/archives, /users gives /archives, and a bare users gives
  // ./archives.
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : root.substr(0, slash);
  return WithoutTrailingSlashes(parent) + (parent == "/" ? "" : "/") + kDefaultName;
}

void Log_Archive_Refusal(const char* routine, const std::string& archive, const std::string& cause) {
  LoggerP->Print("%s: refused archive '%s': %s", routine, archive.c_str(), cause.c_str());
  LoggerP->Flush();
}

int Resolve_Archive_Path(const char* routine, const char* requested, bool create,
                         std::string* path) {
  path->clear();
  const std::string directory = Archive_Directory();
  const std::string given = requested ? requested : "";
  auto refuse = [&](const std::string& cause) {
    Log_Archive_Refusal(routine, given, cause);
    LogMessage(KDZAE0004W, routine, "Failed to open file '%s'.", AsFileName(requested));
    return TQ_RC_SERVER_FILE_OPEN_ERROR;
  };
  if (given.empty()) return refuse("no archive named");

  // Runs before RealPath, which needs an existing directory; finding one already there is no
  // error.
  if (create && ::mkdir(directory.c_str(), kArchiveDirMode) != 0 && errno != EEXIST) {
    // errno is turned into text first, since building the rest of the message may change it.
    const std::string why = std::strerror(errno);
    return refuse("cannot make the archive directory " + directory + ": " + why);
  }
  const std::string base = RealPath(directory);
  if (base.empty()) {
    const std::string why = std::strerror(errno);
    return refuse("the archive directory " + directory + " cannot be read: " + why);
  }

  std::string full = given[0] == '/' ? given : directory + "/" + given;
  // Both forms of full hold at least one slash, so rfind cannot miss.
  std::size_t slash = full.rfind('/');
  std::string name = full.substr(slash + 1);
  std::string parent = slash == 0 ? "/" : full.substr(0, slash);
  // The writers' temporary names stay theirs: start-up removes such files.
  if (name.empty() || name == "." || name == ".." || IsTempArchiveName(name.c_str()))
    return refuse("not a file name an archive can have");

  // Only the parent is resolved, as an archive about to be written may not exist yet. Links and
  // ".." in the parent are gone before Inside compares.
  const std::string real_parent = RealPath(parent);
  if (real_parent.empty()) {
    const std::string why = std::strerror(errno);
    return refuse(parent + ": " + why);
  }
  if (!Inside(real_parent, base)) return refuse("not inside the archive directory " + base);
  *path = real_parent + (real_parent == "/" ? "" : "/") + name;
  return 0;
}
