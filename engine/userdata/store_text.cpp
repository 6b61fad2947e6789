/*
 * Formats paths and copies values into buffers whose size the caller gives, and writes the trace
 * line that follows a warning.
 */
#include "userdata/store_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/logfile.h"

namespace userdata {

bool FormPath(char* buf, std::size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length it wanted, without the terminator. A result of exactly size
  // characters has already lost its last one, so it counts as too long.
  if (n < 0 || static_cast<std::size_t>(n) >= size) {
    if (size > 0) buf[0] = '\0';
    return false;
  }
  return true;
}

char* CopyValue(char* buf, std::size_t size, const char* text) {
  if (size == 0) return buf;
  std::size_t n = text ? std::strlen(text) : 0;
  if (n >= size) n = size - 1;
  if (n > 0) std::memcpy(buf, text, n);
  buf[n] = '\0';
  return buf;
}

void TraceDetail(const char* routine_error, const char* text, const char* extra) {
  if (!LoggerP->Enabled(Logfile::ENG, 1)) return;
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::ENG);
  if (extra)
    LoggerP->Log("    %-24s %s %s\n", routine_error, text, extra);
  else
    LoggerP->Log("    %-24s %s\n", routine_error, text);
  LoggerP->Flush();
  LoggerP->Unlock();
}

}  // namespace userdata
