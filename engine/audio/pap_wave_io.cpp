/*
 * Moves whole buffers through a descriptor and logs failures for the WAVE code; callers detect a
 * short transfer by comparing the returned count with the size they asked for.
 */
#include "audio/pap_wave_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/logfile.h"

namespace pap_wave_io {

long ReadFull(int fd, void* buffer, std::size_t size) {
  std::size_t got = 0;
  auto* p = static_cast<unsigned char*>(buffer);
  while (got < size) {
    const ssize_t n = read(fd, p + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    // End of file and a real error both end the loop, so the count alone cannot tell them apart.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long>(got);
}

long WriteFull(int fd, const void* buffer, std::size_t size) {
  std::size_t put = 0;
  const auto* p = static_cast<const unsigned char*>(buffer);
  while (put < size) {
    const ssize_t n = write(fd, p + put, size - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += static_cast<std::size_t>(n);
  }
  return static_cast<long>(put);
}

long long BytesLeft(int fd) {
  struct stat st;
  const off_t at = lseek(fd, 0, SEEK_CUR);
  // A position past the end also gives 0, so callers that compare a needed size with this refuse
  // it.
  if (at < 0 || fstat(fd, &st) != 0 || st.st_size < at) return 0;
  return static_cast<long long>(st.st_size - at);
}

void Fail(const char* tag, const char* message) {
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", tag, message);
  LoggerP->Flush();
}

void FailRc(const char* tag, const char* message, long rc) {
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %ld\n", tag, message, rc);
  LoggerP->Flush();
}

}  // namespace pap_wave_io
