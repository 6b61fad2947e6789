/*
 * Formats printf-style messages and routes them: Error throws, Warning depends on the global
 * warnings value, and printed text goes through EmitOut, which picks the innermost capture or a
 * process stream. Trace level, warning mode, message buffer and capture pointer are plain globals
 * shared by all callers. A capture must end before the one it was created inside, since its
 * destructor puts the earlier pointer back.
 */
#include "grammar/grammar_diag.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace grammar {

int dbglevel = 0;
int warnings = 0;
char ZvMsgBuf[kZvMsgBufSize] = {};

namespace {

GrammarOutputCapture* g_capture = nullptr;

constexpr std::size_t kErrorBufSize = 1000;
constexpr std::size_t kWarningBufSize = 1000;

std::string FormatV(const char* format, va_list args) {
  // The measuring pass consumes its argument list, so it works on a copy and leaves args for the
  // second pass.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

}  // namespace

void ResetGrammarDiagnostics() {
  dbglevel = 0;
  warnings = 0;
  ZvMsgBuf[0] = '\0';
}

GrammarOutputCapture::GrammarOutputCapture() : previous_(g_capture) { g_capture = this; }

GrammarOutputCapture::~GrammarOutputCapture() { g_capture = previous_; }

void EmitOut(const std::string& text, bool to_err) {
  if (g_capture != nullptr) {
    (to_err ? g_capture->err_ : g_capture->out_) += text;
    return;
  }
  FILE* stream = to_err ? stderr : stdout;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void Error(const char* format, ...) {
  char buffer[kErrorBufSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  throw GrammarError(buffer);
}

void Warning(const char* format, ...) {
  if (warnings == 0) return;
  char buffer[kWarningBufSize];
  buffer[0] = '\t';
  va_list args;
  va_start(args, format);
  // Leaves room for the newline and terminator: at most 997 bytes follow the tab, so n is at most
  // 998.
  std::vsnprintf(buffer + 1, sizeof buffer - 2, format, args);
  va_end(args);
  std::size_t n = std::strlen(buffer);
  buffer[n] = '\n';
  buffer[n + 1] = '\0';
  if (warnings < 0) {
    EmitOut(std::string("Warning: ") + buffer, false);
    return;
  }
  std::size_t have = std::strlen(ZvMsgBuf);
  // A warning that does not fit is dropped whole, so the buffer stays terminated and holds no
  // partial line.
  if (have + n + 1 <= kZvMsgBufSize - 1) std::memcpy(ZvMsgBuf + have, buffer, n + 2);
}

void Debug(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  EmitOut(text, false);
}

void Out(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  EmitOut(text, false);
}

void ErrOut(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  EmitOut(text, true);
}

}  // namespace grammar
