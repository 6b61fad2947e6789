#include "frontend/host_features.h"

#include "frontend/sig_pro_host.h"

HostFeatures::HostFeatures(SigPro_Host& host) : host_(host) {}
HostFeatures::~HostFeatures() = default;

void HostFeatures::Init_Deltas(int) {}
int HostFeatures::Init_LDA(const char*, int) { return 0; }
int HostFeatures::Allocate_Buffers() { return 0; }
void HostFeatures::Free() {}
int HostFeatures::Length() const { return 0; }
float* HostFeatures::Make_Feature(float*, int* frame_ready, int, int, int, float*, int) {
  *frame_ready = 0;
  return nullptr;
}
void HostFeatures::Compute_Deltas(const float*, float*, int* frame_ready, int, int) { *frame_ready = 0; }
void HostFeatures::Compute_LDA(const float*, float*, int* frame_ready, int, int, float*) {
  *frame_ready = 0;
}
void HostFeatures::RestartHistory() {}
void HostFeatures::Compute_Ranks(const float*, int* frame_ready, int, float) { *frame_ready = 0; }
void HostFeatures::Buffer_Ranks(int*, int) {}
void HostFeatures::EmptyBatch() {}
void HostFeatures::ForgetPreviousModel() {}
int HostFeatures::merge_rank_lists(const int16_t*, const int16_t*, int16_t*, int) { return 0; }

int SigPro_Host::Load_Cepstra(float*, int, int, int) { return 0; }
int SigPro_Host::Load_Features(float*, int, int, int) { return 0; }
int SigPro_Host::Load_Features_Spdet(float*, float*, int, int, int) { return -1; }
int SigPro_Host::Cep_To_Ranks(float*, int, int16_t** labels, int* rows) {
  if (labels != nullptr) *labels = nullptr;
  if (rows != nullptr) *rows = 0;
  return 0;
}
int SigPro_Host::FV_dimension() { return features.Length(); }
