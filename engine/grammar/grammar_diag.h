#pragma once

// Diagnostics of the grammar compiler: failures raised as texts, warnings
// collected for the flat interface, and the trace and listing output, which
// goes to standard output (not the engine log) unless a capture is active.

#include <exception>
#include <string>

namespace grammar {

// The failure raised by Error; the flat interface turns it into its
// failure result and copies the text into ZvMsgBuf.
class GrammarError : public std::exception {
 public:
  explicit GrammarError(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

inline constexpr int kZvMsgBufSize = 2000;

// Trace level of the passes (0 none).
extern int dbglevel;
// 0 drops warnings, negative prints them, positive collects them in ZvMsgBuf.
extern int warnings;
// Collected warning texts, terminated.
extern char ZvMsgBuf[kZvMsgBufSize];

// Back to the start-up values: dbglevel 0, warnings 0, ZvMsgBuf empty.
void ResetGrammarDiagnostics();

// Formats a message (at most 999 bytes) and throws it as a GrammarError.
[[noreturn]] void Error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Trace text to standard output, flushed.
void Debug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Listing output: standard output and standard error, or the active capture.
void Out(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ErrOut(const char* format, ...) __attribute__((format(printf, 1, 2)));

// While alive, Out/Debug/printed warnings go to out() and ErrOut to err()
// instead of the process streams. Captures nest; the innermost receives.
class GrammarOutputCapture {
 public:
  GrammarOutputCapture();
  ~GrammarOutputCapture();
  GrammarOutputCapture(const GrammarOutputCapture&) = delete;
  GrammarOutputCapture& operator=(const GrammarOutputCapture&) = delete;

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  void clear() {
    out_.clear();
    err_.clear();
  }

 private:
  friend void EmitOut(const std::string& text, bool to_err);
  std::string out_;
  std::string err_;
  GrammarOutputCapture* previous_;
};

// Writes text to the capture or the process stream (flushed).
void EmitOut(const std::string& text, bool to_err);

}  // namespace grammar
