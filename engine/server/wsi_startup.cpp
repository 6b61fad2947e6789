/*
 * Turns the command line, the environment and the configuration into what the engine starts from,
 * and makes its log and run directories. Nothing here writes to a log: problems come back as text
 * for the caller to show, and an empty string means there is none. Configuration_Path builds the
 * kind of absolute path that Configuration_Problem tests.
 */
#include "server/wsi_startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/morvind.h"
#include "foundation/stanza.h"

namespace {

constexpr mode_t kDirectoryMode = 0775;

bool Made(const char* directory) {
  // A directory that exists, or one that permission denies, counts as made. A missing parent
  // (ENOENT) does not, and that is what sends Make_Run_Directory on to rw.
  return mkdir(directory, kDirectoryMode) == 0 || errno == EEXIST || errno == EACCES;
}

std::string Failure(const char* which, const char* directory, int error_number) {
  char text[4200];
  std::snprintf(text, sizeof text, "Severe Error! Failed to create %s directory %s, errno %d\n",
                which, directory, error_number);
  return text;
}

}  // namespace

EngineArgs Parse_Engine_Args(int argc, const char* const* argv) {
  EngineArgs a;
  if (argc > 1 && argv[1]) a.run_directory = argv[1];
  if (argc > 2 && argv[2] && *argv[2]) a.config_file = argv[2];
  const std::size_t port_len = std::strlen(kPortPrefix);
  const std::size_t autostart_len = std::strlen(kAutostartPortPrefix);
  bool autostart = false;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && std::strncmp(argv[i], kAutostartPortPrefix, autostart_len) == 0) {
      a.autostart_port = std::atoi(argv[i] + autostart_len);
      autostart = true;
    }
  }
  if (!autostart) {
    // Reached only without an autostart port, so "SPCH_PORT=" is ignored beside one. atoi gives 0
    // for text that is no number, and CreateMailbox treats port 0 as a request for a port from the
    // system.
    for (int i = 1; i < argc; ++i)
      if (argv[i] && std::strncmp(argv[i], kPortPrefix, port_len) == 0)
        a.listening_port = std::atoi(argv[i] + port_len);
  }
  return a;
}

EngineOptions Check_Engine_Options(int argc, const char* const* argv, int* at) {
  EngineOptions found = EngineOptions::kNone;
  // Going from last to first leaves the lowest unknown index in *at. For "-x --help -y", "-y" sets
  // *at to 3 and then "--help" returns kHelp, so *at means something only with kUnknown.
  for (int i = argc - 1; i >= 1; --i) {
    if (argv[i] == nullptr || argv[i][0] != '-') continue;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
      return EngineOptions::kHelp;
    found = EngineOptions::kUnknown;
    *at = i;
  }
  return found;
}

std::string Configuration_Path(const char* program, const std::string& config_file,
                               const std::string& cwd) {
  std::string path;
  if (!config_file.empty()) {
    path = config_file;
  } else {
    std::string p = program ? program : "";
    std::size_t slash = p.rfind('/');
    // "/opt/asr/kelmond" gives "/opt/asr/engine.cfg"; a bare "kelmond" gives "engine.cfg", which
    // the next step puts below cwd.
    path = slash == std::string::npos ? std::string(kConfigFileName)
                                      : p.substr(0, slash) + "/" + kConfigFileName;
  }
  if (path.empty() || path[0] != '/') path = cwd + "/" + path;
  return path;
}

std::string Configuration_Problem(const std::string& path, bool given) {
  struct stat st {};
  std::string what;
  // stat follows symbolic links, so a link to a regular file is accepted.
  if (::stat(path.c_str(), &st) != 0) {
    what =
        errno == ENOENT ? "does not exist" : std::string("cannot be read: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    what = "is not a file";
  } else if (::access(path.c_str(), R_OK) != 0) {
    what = std::string("cannot be read: ") + std::strerror(errno);
  } else {
    return {};
  }
  if (given)
    return "kelmond: the configuration " + path + " " + what +
           "; nothing was started. Pass the engine's configuration file (the demo's is "
           "build/demo-run/engine.cfg).\n";
  return "kelmond: no configuration was given, and " + path + " beside the program " + what +
         ". Pass the run directory and the configuration, e.g.\n"
         "  kelmond build/demo-run/run build/demo-run/engine.cfg\n";
}

void Make_Log_Directory(const char* log) {
  if (log != nullptr && *log != '\0') (void)Made(log);
}

int Make_Run_Directory(const char* run, const char* rw, std::string* failure) {
  if (Made(run)) return 0;
  // mkdir makes one level only: for "/a/rw/run" with "/a/rw" missing, the first try fails, rw is
  // made and the second try can succeed.
  if (!Made(rw)) {
    *failure = Failure("SPCH_RW", rw, errno);
    return -1;
  }
  if (!Made(run)) {
    *failure = Failure("SPCH_RUN", run, errno);
    return -1;
  }
  return 0;
}

std::string Missing_Variable(Stanza& config) {
  for (const char* name : kRequiredVariables) {
    const char* from_environment = getreg(name);
    // An empty value counts as not given, so a variable set to nothing in the environment still
    // falls through to the file.
    if (from_environment != nullptr && *from_environment != '\0') continue;
    const char* from_file = config.Get("Variables", name);
    if (from_file == nullptr || *from_file == '\0') return name;
  }
  return {};
}
