#pragma once

#include <vector>

#include "decoder/deco_parms.h"
#include "decoder/decoder_env.h"

namespace decoder_fakes {

// Fake clock, fixed memory figures and frames, recorded posts. Installed
// while alive; also resets the decoder's global state on both ends.
class FakeDecoderEnv final : public DecoderEnv {
 public:
  FakeDecoderEnv() : prev_(InstallDecoderEnv(this)) { ResetDecoderState(); }
  ~FakeDecoderEnv() override {
    ResetDecoderState();
    InstallDecoderEnv(prev_);
  }
  FakeDecoderEnv(const FakeDecoderEnv&) = delete;
  FakeDecoderEnv& operator=(const FakeDecoderEnv&) = delete;

  void ReadClock(time_model* reading) override { *reading = clock; }
  uint32_t ClientClockMs() override { return client_ms; }
  uint32_t PeakPrivateBytes() override { return peak_private; }
  uint32_t PeakSharedBytes() override { return peak_shared; }
  int UtteranceFrames() override { return frames; }
  int LabelAlarm() override { return alarm; }
  void PostStartIteration(int request) override { posts.push_back(request); }

  // Moves the clock on by ticks of 1/100 s.
  void Advance(int elapsed, int user, int system) {
    clock.elapsed = static_cast<int32_t>(static_cast<uint32_t>(clock.elapsed) + static_cast<uint32_t>(elapsed));
    clock.user += user;
    clock.system += system;
  }

  time_model clock{};
  uint32_t client_ms = 0;
  uint32_t peak_private = 0;
  uint32_t peak_shared = 0;
  int frames = 0;
  int alarm = 0;
  std::vector<int> posts;

 private:
  DecoderEnv* prev_;
};

}  // namespace decoder_fakes
