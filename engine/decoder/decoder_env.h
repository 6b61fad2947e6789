#pragma once

#include <cstdint>

// Process clock reading in ticks of 1/100 s: elapsed, user, system. Readings
// wrap; only differences between two readings are used.
struct time_model {
  int32_t elapsed;
  int32_t user;
  int32_t system;
};

// What the decoder reads of its surroundings and how it posts its next step.
// Tests and benchmarks install their own (fake clock, recorded posts).
class DecoderEnv {
 public:
  virtual ~DecoderEnv() = default;
  virtual void ReadClock(time_model* reading) = 0;
  // Milliseconds of the clock the microphone-on time base and client times
  // count in (wraps; only differences count).
  virtual uint32_t ClientClockMs() = 0;
  // The process's largest private and shared memory use in bytes.
  virtual uint32_t PeakPrivateBytes() = 0;
  virtual uint32_t PeakSharedBytes() = 0;
  // Frames of the current utterance in the session's label buffer.
  virtual int UtteranceFrames() = 0;
  // 1 while the label buffer's alarm is set (the decoder waits for labels).
  virtual int LabelAlarm() = 0;
  // Posts a start-iteration message carrying request on the loop-back
  // connection.
  virtual void PostStartIteration(int request) = 0;
};

// The installed environment, else the production one.
DecoderEnv& decoderEnv();
// Installs env (borrowed; null: back to production); returns the previous
// one (null for production).
DecoderEnv* InstallDecoderEnv(DecoderEnv* env);
