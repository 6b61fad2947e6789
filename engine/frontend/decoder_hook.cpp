#include "frontend/decoder_hook.h"

namespace {

class StandInHook : public DecoderHook {
 public:
  void dc_timechrg(int, int, int) override {}
  void SetPromptEndFrame(int frame) override { prompt_end_ = frame; }
  int PromptEndFrame() const override { return prompt_end_; }

 private:
  int prompt_end_ = 0;
};

StandInHook g_stand_in;
DecoderHook* g_hook = &g_stand_in;

}  // namespace

void InstallDecoderHook(DecoderHook* hook) { g_hook = hook != nullptr ? hook : &g_stand_in; }

DecoderHook& decoderHook() { return *g_hook; }
