/*
 * Hands out the installed audio side, or a do-nothing one, so callers need no null check.
 */
#include "server/absent_audio.h"

namespace {

class NoAudio final : public AudioSide {
 public:
  void Initialize(Stanza&) override {}
  void Terminate() override {}
  void OnSignal(int) override {}
  void Close_Session() override {}
  void Process_Audio() override {}
  int Process_Errors() override { return 0; }
  // Writes 0 so that the caller's variable is set even with no audio side.
  void Stop_Processing(unsigned* off_time) override {
    if (off_time) *off_time = 0;
  }
};

NoAudio g_no_audio;
AudioSide* g_audio = nullptr;

}  // namespace

AudioSide& PAP_Side() { return g_audio ? *g_audio : g_no_audio; }

AudioSide* InstallAudioSide(AudioSide* side) {
  AudioSide* previous = g_audio;
  g_audio = side;
  return previous;
}
