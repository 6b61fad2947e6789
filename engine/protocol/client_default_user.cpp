/*
 * Keeps a default user name in a small text file, read by one call and written by the other. Both
 * try the path from SPCH_DUF first and then the one under HOME, moving on when the first cannot be
 * opened. The writer ends the name with a newline, which the reader takes off again.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/sysvars.h"
#include "protocol/client_half.h"
#include "protocol/return_codes.h"

static_assert(kTqDefaultUserNoFile == TQ_RC_SERVER_FILE_OPEN_ERROR &&
              kTqDefaultUserNotWritten == TQ_RC_SERVER_FILE_WRITE_ERROR &&
              kTqDefaultUserEmpty == TQ_RC_SERVER_FILE_READ_ERROR);

namespace {

constexpr char kHomeFile[] = "/.parlantorc";

// The two places of the file, in the order they are tried.
std::string DufPath() { return sysvget(SPCH_DUF); }
// An unset or empty HOME gives an empty path, which both open helpers refuse.
std::string HomePath() {
  const char* home = std::getenv("HOME");
  return home != nullptr && *home != '\0' ? std::string(home) + kHomeFile : std::string();
}

// A regular file opened for reading; -1 for anything else.
int OpenForReading(const std::string& path) {
  if (path.empty()) return -1;
  // raw open: the client library, in the client's process, not the engine.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  // A directory can be opened for reading too, so the type is checked on the open descriptor.
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

FILE* OpenForWriting(const std::string& path) {
  // raw open: the client library, in the client's process, not the engine.
  return path.empty() ? nullptr : std::fopen(path.c_str(), "we");
}

}  // namespace

int spch_query_default_user(char* buffer) {
  if (buffer == nullptr) return TQ_RC_EINVAL;
  // The caller's buffer must hold kTqDefaultUserMax + 1 bytes; the read loop leaves the last one
  // for the NUL.
  std::memset(buffer, 0, kTqDefaultUserMax + 1);
  int fd = OpenForReading(DufPath());
  if (fd < 0) fd = OpenForReading(HomePath());
  if (fd < 0) return TQ_RC_SERVER_FILE_OPEN_ERROR;
  std::size_t got = 0;
  while (got < static_cast<std::size_t>(kTqDefaultUserMax)) {
    ssize_t n = read(fd, buffer + got, kTqDefaultUserMax - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  std::size_t length = strnlen(buffer, got);
  // "ann" and a newline are 4 bytes and become length 3; a lone newline becomes 0 and is reported
  // as a read error.
  if (length > 0 && buffer[length - 1] == '\n') --length;
  buffer[length] = '\0';
  return length == 0 ? TQ_RC_SERVER_FILE_READ_ERROR : TQ_RC_OK;
}

int spch_set_default_user(const char* user) {
  // No name is not an error: the file stays as it is.
  if (user == nullptr || *user == '\0') return TQ_RC_OK;
  std::size_t length = std::strlen(user);
  if (length > static_cast<std::size_t>(kTqDefaultUserMax)) return TQ_RC_SERVER_FILE_WRITE_ERROR;
  FILE* f = OpenForWriting(DufPath());
  if (f == nullptr) f = OpenForWriting(HomePath());
  if (f == nullptr) return TQ_RC_SERVER_FILE_OPEN_ERROR;
  bool ok = std::fwrite(user, 1, length, f) == length && std::fputc('\n', f) != EOF;
  // Buffered bytes may reach the file only now, so a failing close counts as a failed write.
  if (std::fclose(f) != 0) ok = false;
  return ok ? TQ_RC_OK : TQ_RC_SERVER_FILE_WRITE_ERROR;
}
