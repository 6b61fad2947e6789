#pragma once

// What the enrollment accessor asks of the rest of the engine. The server
// core installs its own answers at start-up; tests install fakes.
namespace userdata {

// The engine's view of the outside training program and of the current
// session.
class TrainingMonitor {
 public:
  virtual ~TrainingMonitor() = default;
  // The training-in-progress flag: a training program that this engine
  // started has not been seen to end.
  virtual bool TrainingInProgress() = 0;
  // The training program that this engine started last is still alive.
  virtual bool TrainingIsRunning(const char* user) = 0;
  // Task id of the current recognizer or enrollment session; null when the
  // engine is in neither.
  virtual const char* SessionTask() = 0;
};

// Installs monitor (null: none, read as no training and no session);
// returns the previous one. Not owned: it must outlive its installation.
TrainingMonitor* SetTrainingMonitor(TrainingMonitor* monitor);
TrainingMonitor* CurrentTrainingMonitor();

// Waits between the attempts of a persistent open. The default sleeps.
using RetryPauseFn = void (*)(unsigned seconds);
// Installs fn (null: the default); returns the previous one.
RetryPauseFn SetRetryPause(RetryPauseFn fn);
void RetryPause(unsigned seconds);

// Test seam: called with the path before each reading of a training status
// file, which the training program may rewrite at any moment.
using StatusReadHook = void (*)(const char* path);
// Installs hook (null: none); returns the previous one.
StatusReadHook SetStatusReadHook(StatusReadHook hook);
void BeforeStatusRead(const char* path);

}  // namespace userdata
