/*
 * Opens, closes, renames and prunes the engine's logs. The API log is a single stream kept in
 * wsi_parms, set by Open_API_Log and cleared by Close_API_Log. Backups are made in the working
 * directory, while pruning looks in the run directory when one is set; neither reports a rename or
 * unlink that fails.
 */
#include "server/log_upkeep.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/file_list.h"
#include "foundation/log_report.h"
#include "foundation/morvind.h"
#include "server/server_records.h"

namespace {

// asctime's 24 characters, without its newline.
std::string LocalTimeText() {
  std::time_t now = std::time(nullptr);
  struct tm tm;
  char buf[64];
  if (!localtime_r(&now, &tm) || !asctime_r(&tm, buf)) return "";
  return std::string(buf, strnlen(buf, 24));
}

bool StartsWith(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

int Open_API_Log(const char* path, int append) {
  Morvind::Sequence(Trace, 1, "Open_API_Log");
  // Closed before the new file is tried, so a failed open leaves no API log at all.
  if (wsi_parms.api_log) Close_API_Log();
  // raw open: the API log the operator names, wherever it is.
  FILE* f = path ? std::fopen(path, append ? "a" : "w") : nullptr;
  if (!f) {
    LogMessage(KDZAE0004W, "Open_API_Log", "Failed to open file '%s'.", AsFileName(path));
    return -1;
  }
  wsi_parms.api_log = f;
  std::fprintf(f, "---- API Logging Enabled: %s ----\n", LocalTimeText().c_str());
  std::fflush(f);
  return 0;
}

int Close_API_Log() {
  Morvind::Sequence(Trace, 1, "Close_API_Log");
  if (!wsi_parms.api_log) return 0;
  std::fprintf(wsi_parms.api_log, "---- API Logging Disabled: %s ----\n",
               LocalTimeText().c_str());
  std::fclose(wsi_parms.api_log);
  wsi_parms.api_log = nullptr;
  return 0;
}

int Backup_Log_Files() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  std::time_t now = tv.tv_sec;
  char text[32];
  if (!ctime_r(&now, text)) return 0;
  char stamp[32];
  // ctime_r puts the time of day at offset 11, eight characters long. With 45678 microseconds the
  // division gives 45, printed as 045, so the stamp reads like 12:34:56.045.
  std::snprintf(stamp, sizeof stamp, "%.8s.%2.3d", text + 11, static_cast<int>(tv.tv_usec / 1000));
  for (const char* base : {"engine", "error"}) {
    std::string from = std::string(base) + ".log";
    std::string to = std::string(base) + stamp + ".log";
    std::rename(from.c_str(), to.c_str());
  }
  return 0;
}

int Delete_Backup_Logs(int days) {
  const char* dir = wsi_parms.run_directory ? wsi_parms.run_directory : ".";
  FileList list;
  if (list.Open(dir, FILELIST_FILES, "log") != 0) return 0;
  // Widened before multiplying, since 86400 seconds times 24856 days or more would overflow a
  // 32-bit int. Seven days give 604800, and a file exactly that old is kept.
  const int64_t limit = static_cast<int64_t>(days) * 86400;
  const std::time_t now = std::time(nullptr);
  char* name = nullptr;
  while (list.Next(&name) == 0) {
    if (!StartsWith(name, "engine") && !StartsWith(name, "error") && !StartsWith(name, "router"))
      continue;
    if (std::strcmp(name, "error.log") == 0 || std::strcmp(name, "engine.log") == 0) continue;
    std::string path = std::string(dir) + "/" + name;
    struct stat st;
    // lstat judges a symbolic link by its own age, matching unlink, which removes the link and not
    // its target.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (days == -1 || days == 0 || static_cast<int64_t>(now) - st.st_mtime > limit)
      ::unlink(path.c_str());
  }
  return 0;
}
