#include "lib_trace.h"

#include <cstdarg>

namespace audlinux {
namespace {

std::FILE* g_stream = nullptr;
int g_level = 0;

}  // namespace

void SetTrace(std::FILE* stream, int level) {
  g_stream = stream;
  g_level = level;
}

void Trace(const char* format, ...) {
  if (g_stream == nullptr || g_level < 2) return;
  std::fputs("audlinux: ", g_stream);
  va_list args;
  va_start(args, format);
  std::vfprintf(g_stream, format, args);
  va_end(args);
  std::fputc('\n', g_stream);
  std::fflush(g_stream);
}

}  // namespace audlinux
