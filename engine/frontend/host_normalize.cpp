#include "frontend/host_normalize.h"

#include "frontend/sig_pro_host.h"

HostNormalizer::HostNormalizer(SigPro_Host& host) : host_(host) {}
HostNormalizer::~HostNormalizer() = default;

void HostNormalizer::PrepareMeans(int) {}
const float* HostNormalizer::Means() const { return nullptr; }
void HostNormalizer::Init_CDCN() {}
void HostNormalizer::Init_Fast_Adaptation() {}
int HostNormalizer::Init_Normalize() { return 0; }
void HostNormalizer::Init_Early_Normalization() {}
void HostNormalizer::Free() {}
void HostNormalizer::Early_Energy_Norm(float*, int, int, int, int, int) {}
void HostNormalizer::Cell_Norm(float*, int*, int*, int, int, int) {}
void HostNormalizer::Compute_CDCN(float*) {}
void HostNormalizer::Normalize_Features(float*, int, int, int, int) {}
void HostNormalizer::Update_Energy_Reference(int) {}
bool HostNormalizer::CellOn() const { return false; }
int HostNormalizer::CellFrameCount() const { return 0; }
void HostNormalizer::StartCellPhase() {}
bool HostNormalizer::CellPhaseEnded() const { return true; }
bool HostNormalizer::CellWaitingForSpeech() const { return false; }

int SigPro_Host::Set_Mnr_Value(int16_t, void*) { return kRefused; }
int SigPro_Host::Query_Mnr_Value(int16_t* length, void** means) {
  if (length != nullptr) *length = 0;
  if (means != nullptr) *means = nullptr;
  return 0;
}
void SigPro_Host::Write_Mnr() {}
int SigPro_Host::savePitchState(int16_t*, void**) { return 1; }
int SigPro_Host::restorePitchState(int16_t, void*) { return 1; }
