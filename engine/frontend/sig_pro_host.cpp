#include "frontend/sig_pro_host.h"

#include "frontend/trainer.h"
#include "server/server_records.h"
#include "server/session.h"

SigPro_Host::SigPro_Host() : frames(*this), norm(*this), features(*this) {
  session_ = sessionState();
  if (session_ != nullptr) session_->setTrainer(MakeTrainer().release());
  wsi_parms.no_input_timeout_frame = kNoInputTimeoutFrame;
}

SigPro_Host::~SigPro_Host() {
  if (connected) Disconnect();
  FreeSpeakerData();
  if (session_ != nullptr) delete session_->setTrainer(nullptr);
}

int SigPro_Host::Connect() {
  connected = 1;
  return 0;
}

int SigPro_Host::Disconnect() {
  connected = 0;
  return 0;
}

int SigPro_Host::Initialize(const char* user_id, const char* enrollment_id, int& labels_per_frame,
                            int& max_frames, CepstraWriter* cepstra_writer) {
  (void)user_id;
  (void)enrollment_id;
  (void)cepstra_writer;
  labels_per_frame = 0;
  max_frames = 0;
  return -1;
}

void SigPro_Host::Display(int) {}

void SigPro_Host::Query_window_size(int* size) {
  if (size != nullptr) *size = analysis.Query_window_size();
}
void SigPro_Host::Query_fft_size(int* size) {
  if (size != nullptr) *size = analysis.Query_fft_size();
}
void SigPro_Host::Query_nfilters(int* filters) {
  if (filters != nullptr) *filters = analysis.Query_nfilters();
}
void SigPro_Host::Query_mel_rescale(float* rescale) {
  if (rescale != nullptr) *rescale = analysis.Query_mel_rescale();
}

Resolve* SigPro_Host::resolver() const {
  return session_ != nullptr ? session_->getResolve() : nullptr;
}

Trainer* SigPro_Host::trainer() const {
  return session_ != nullptr ? session_->getTrainer() : nullptr;
}

void SigPro_Host::ReinitialiseTrainer() {}
void SigPro_Host::ResolveEnergyMode() {}
void SigPro_Host::TakeLabeler() {}
int SigPro_Host::CurrentOutputFrame() const { return output.frames_output; }
void SigPro_Host::FreeSpeakerData() {}

bool SigPro_Host::DummyMode() { return (wsi_parms.services_mask & 0x008) != 0; }
