/*
 * Keeps the three process-wide hooks of the enrollment accessor in plain globals; each setter
 * returns the value it replaces, so a caller can put it back.
 */
#include "userdata/enrollid_hooks.h"

#include <unistd.h>

namespace userdata {

namespace {

TrainingMonitor* g_monitor = nullptr;

void SleepPause(unsigned seconds) {
  // sleep returns the seconds left when a signal ends it early, so the loop waits those out too.
  unsigned left = seconds;
  while (left > 0) left = ::sleep(left);
}

RetryPauseFn g_pause = &SleepPause;
StatusReadHook g_status_read = nullptr;

}  // namespace

TrainingMonitor* SetTrainingMonitor(TrainingMonitor* monitor) {
  TrainingMonitor* old = g_monitor;
  g_monitor = monitor;
  return old;
}

TrainingMonitor* CurrentTrainingMonitor() { return g_monitor; }

RetryPauseFn SetRetryPause(RetryPauseFn fn) {
  RetryPauseFn old = g_pause;
  // Null brings back the default, so g_pause is never null and RetryPause calls it unchecked.
  g_pause = fn ? fn : &SleepPause;
  return old;
}

void RetryPause(unsigned seconds) { g_pause(seconds); }

StatusReadHook SetStatusReadHook(StatusReadHook hook) {
  StatusReadHook old = g_status_read;
  g_status_read = hook;
  return old;
}

void BeforeStatusRead(const char* path) {
  if (g_status_read) g_status_read(path);
}

}  // namespace userdata
