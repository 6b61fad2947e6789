#include "frontend/host_frames.h"

#include "frontend/sig_pro_host.h"

HostFrames::HostFrames(SigPro_Host& host) : host_(host) {}
HostFrames::~HostFrames() = default;

void HostFrames::Init_Filters() {}
void HostFrames::Init_Quality_Audio(const char*, const char*) {}
void HostFrames::Init_Silence() {}
void HostFrames::Init_Silence3() {}
int HostFrames::Allocate_Buffers() { return 0; }
void HostFrames::Free_Buffers() {}
void HostFrames::Init_Silence2(const char*) {}
void HostFrames::Init_SpeechDetection() {}

int SigPro_Host::Start_Labeling(int) { return 0; }
int SigPro_Host::Load_PCM(const char*, int, int*, int, int*, int, int) { return 0; }
int SigPro_Host::Frame_Is_Available(int* count) {
  if (count != nullptr) *count = output.ready;
  return output.ready > 0 ? 1 : 0;
}
int SigPro_Host::Get_Labels(int16_t**, int16_t**, uint32_t**) { return 0; }
int SigPro_Host::Get_Ceps(float*, int) { return 0; }
int SigPro_Host::Stop_Labeling(int) { return 0; }
void SigPro_Host::Save_Cepstrum(const float*, int) {}
