#pragma once

#include <sys/times.h>

#include <cstdint>
#include <cstdio>

#include "foundation/morvind.h"

// Writes time-stamped event lines to a file of its own, for components that
// want an event time line. Every operation returns 0 or a negative code.
class Stamper : public Morvind {
 public:
  Stamper() = default;
  ~Stamper() override;
  Stamper(const Stamper&) = delete;
  Stamper& operator=(const Stamper&) = delete;

  int Use_File(const char* path);  // keeps a copy
  int Open();
  int Event(const char* label, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  int Continue(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  int Time_Zero(const char* label, uint32_t time);
  int Flush();
  int Close();
  FILE* Stream() const { return stream_; }

  enum State { kNeverOpened = 0, kOpen = 1, kFailed = 2, kClosed = 3 };
  int state() const { return state_; }

 private:
  char* path_ = nullptr;
  FILE* stream_ = nullptr;
  struct tms times_ {};
  int state_ = kNeverOpened;
};
