#include "frontend/host_frames.h"

#include "frontend/sig_pro_host.h"

HostFrames::HostFrames(SigPro_Host& host) : host_(host) {}
HostFrames::~HostFrames() = default;

void HostFrames::Init_SpeechDetection() {}

int SigPro_Host::Set_Source(int16_t, void*) { return 110; }
void SigPro_Host::setUsePlayFlag(int on) { frames.use_play_flag = on; }
int SigPro_Host::Set_Silence_Detection(int) { return kRefused; }
void SigPro_Host::Query_Silence_Detection(int* mode) {
  if (mode != nullptr) *mode = frames.pending_mode >= 0 ? frames.pending_mode : frames.silence_mode;
}
