// Copies of training files, made in process: no shell ever sees a path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "foundation/log_report.h"
#include "foundation/message_ids.h"
#include "foundation/stored_file.h"
#include "handlers/wsc_adpt.h"

namespace {

constexpr char kCopyRoutine[] = "SaveAdaptation";

// write may take only part of the data, so the rest is offered again from where it stopped, and an
// interrupted call is repeated. A return of 0 counts as failure, or the loop might never end.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Streams source into the open temporary file and gives it the source's
// mode, times and (as root) owner.
bool Fill(int source, const struct stat& st, int target) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(source, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!WriteAll(target, buffer, static_cast<std::size_t>(n))) return false;
  }
  // The order matters: changing the owner can clear set-id mode bits, so the mode follows it, and
  // the times come last because writing sets them anew.
  if (::geteuid() == 0 && ::fchown(target, st.st_uid, st.st_gid) != 0) return false;
  if (::fchmod(target, st.st_mode & 07777) != 0) return false;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  return ::futimens(target, times) == 0;
}

bool Copy(const char* from, const char* to) {
  const int source = OpenStoredFile(from, O_RDONLY, StoredLinks::kRefuse);
  if (source < 0) return false;
  struct stat st;
  // Checks the opened descriptor, not the path, so the file tested is the one copied.
  if (::fstat(source, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(source);
    return false;
  }
  // Lies beside the target, so the rename stays in one directory and replaces the old file in one
  // step. mkostemp writes the real name into this string.
  std::string temporary = std::string(to) + ".XXXXXX";
  const int target = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (target < 0) {
    ::close(source);
    return false;
  }
  const bool filled = Fill(source, st, target);
  ::close(source);
  // The result counts because close can report a write error late.
  const bool closed = ::close(target) == 0;
  if (filled && closed && ::rename(temporary.c_str(), to) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace

bool CopyTrainingFile(const char* from, const char* to) {
  if (from != nullptr && to != nullptr && Copy(from, to)) return true;
  LogMessage(KDZAE0019W, kCopyRoutine, "Failed to write file '%s'.", AsFileName(to ? to : ""));
  return false;
}
