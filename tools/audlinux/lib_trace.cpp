/*
 * Writes prefixed lines to the stream that SetTrace stores in a global. Until one is set, both
 * writers return without formatting anything.
 */
#include "lib_trace.h"

#include <cstdarg>

namespace audlinux {
namespace {

std::FILE* g_stream = nullptr;
int g_level = 0;

// Takes g_stream as non-null, so callers test it first.
void Line(const char* format, va_list args) {
  std::fputs("audlinux: ", g_stream);
  std::vfprintf(g_stream, format, args);
  std::fputc('\n', g_stream);
  std::fflush(g_stream);
}

}  // namespace

void SetTrace(std::FILE* stream, int level) {
  g_stream = stream;
  g_level = level;
}

void Trace(const char* format, ...) {
  if (g_stream == nullptr || g_level < 2) return;
  va_list args;
  va_start(args, format);
  Line(format, args);
  va_end(args);
}

void Report(const char* format, ...) {
  if (g_stream == nullptr) return;
  va_list args;
  va_start(args, format);
  Line(format, args);
  va_end(args);
}

}  // namespace audlinux
