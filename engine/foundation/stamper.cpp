/*
 * Writes event lines with a clock value and a label to a text file opened on first use. The state
 * decides what each call does: Event and Time_Zero open the file if needed, Continue only adds to
 * one already open, and Flush and Close return 0 when it is not open.
 */
#include "foundation/stamper.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

Stamper::~Stamper() {
  Close();
  std::free(path_);
  path_ = nullptr;
  stream_ = nullptr;
  state_ = kNeverOpened;
}

// A stream already open keeps writing to its old file; the new path counts from the next Open.
int Stamper::Use_File(const char* path) {
  std::free(path_);
  path_ = path ? strdup(path) : nullptr;
  return 0;
}

int Stamper::Open() {
  if (state_ == kOpen) return 0;
  if (!path_) return -1;
  // raw open: the stamping file the operator names.
  stream_ = std::fopen(path_, "we");
  if (!stream_) {
    std::fprintf(stderr, "Stamper: Unable to open stamping file [%s]\n", path_);
    std::fflush(stderr);
    state_ = kFailed;
    return -1;
  }
  state_ = kOpen;
  return 0;
}

// Adds no newline, so the caller's format must end the line, or leave it open for Continue.
int Stamper::Event(const char* label, const char* fmt, ...) {
  if (state_ != kOpen) {
    int rc = Open();
    if (rc != 0) return rc;
  }
  // The return value is elapsed clock ticks from an arbitrary start, so only differences between
  // stamps have meaning.
  clock_t now = times(&times_);
  std::fprintf(stream_, "%12lu %8s   ", static_cast<unsigned long>(now), label ? label : "");
  va_list ap;
  va_start(ap, fmt);
  int n = std::vfprintf(stream_, fmt, ap);
  va_end(ap);
  if (n < 0) state_ = kFailed;
  return n;
}

int Stamper::Continue(const char* fmt, ...) {
  if (state_ != kOpen) return -1;
  va_list ap;
  va_start(ap, fmt);
  int n = std::vfprintf(stream_, fmt, ap);
  va_end(ap);
  if (n < 0) state_ = kFailed;
  return n;
}

int Stamper::Time_Zero(const char* label, uint32_t time) {
  if (state_ != kOpen) {
    int rc = Open();
    if (rc != 0) return rc;
  }
  std::fprintf(stream_, "%12u %8s   %s\n", time, label ? label : "", "time zero");
  return 0;
}

int Stamper::Flush() {
  if (state_ != kOpen) return 0;
  int rc = std::fflush(stream_);
  if (rc != 0) state_ = kFailed;
  return rc;
}

int Stamper::Close() {
  if (state_ != kOpen) return 0;
  int rc = std::fclose(stream_);
  stream_ = nullptr;
  state_ = rc == 0 ? kClosed : kFailed;
  return rc;
}
