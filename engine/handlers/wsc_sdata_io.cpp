/*
 * Reads and writes exact byte counts for the archive code, writes its trace lines and finds the
 * files of an utterance. ReadField works at a given offset and leaves the descriptor's position
 * alone, while WriteField moves it on. Failures are traced here and come back as false, null or an
 * empty name, so the caller picks the return code.
 */
#include "handlers/wsc_sdata_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "audio/pap_wave.h"
#include "foundation/fd_io.h"
#include "foundation/logfile.h"
#include "handlers/wsc_sdata_format.h"
#include "server/session.h"

namespace sdata {

PAP_Wave& WaveFile() {
  // Built at the first call and shared from then on, so a caller must finish with one file before
  // another starts.
  static PAP_Wave wave;
  return wave;
}

bool WriteField(int fd, const void* bytes, std::size_t count) {
  if (WriteAll(fd, bytes, count)) return true;
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d.\n", "WriteField: Error!",
            "Write failed, errno =", errno);
  return false;
}

bool ReadField(int fd, off_t offset, void* bytes, std::size_t count) {
  auto* p = static_cast<uint8_t*>(bytes);
  std::size_t got = 0;
  while (got < count) {
    // Asks only for what is still lacking: after 10 of 14 bytes, the next read wants 4 at offset +
    // 10.
    ssize_t n = ::pread(fd, p + got, count - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended early; it is traced as errno 0.
    if (n <= 0) {
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d.\n", "ReadField: Error!",
                "Read failed, errno =", n < 0 ? errno : 0);
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

void Trace(const char* step, const char* text, const char* value) {
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s.\n", step, text, value ? value : "");
}

void TraceCode(const char* step, const char* text, long long value) {
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %lld.\n", step, text, value);
}

void TraceSessionEnd(const std::string& archive, int rc) {
  if (rc == 0) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s.\n",
              "Read/WriteSession: Operation completed successfully for archive", archive.c_str());
  } else {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s, %s %d.\n",
              "Read/WriteSession: Operation unsuccessful for archive", archive.c_str(), "rc =", rc);
  }
}

std::unique_ptr<uint8_t[]> IoBuffer() {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[kIoPiece]);
}

std::string FileOf(Session* session, const char* kind, int utterance) {
  const char* name = session ? session->Recognition(kind, utterance) : nullptr;
  return name ? std::string(name) : std::string();
}

// Existence decides, not content: an empty "fes" still wins over "lbl". With neither there, the
// "fes" name is returned, so a name is no proof of a file.
std::string LabelFileOf(Session* session, int utterance) {
  std::string fes = FileOf(session, "fes", utterance);
  struct stat st;
  if (!fes.empty() && ::stat(fes.c_str(), &st) == 0) return fes;
  std::string lbl = FileOf(session, "lbl", utterance);
  if (!lbl.empty() && ::stat(lbl.c_str(), &st) == 0) return lbl;
  return fes;
}

}  // namespace sdata
