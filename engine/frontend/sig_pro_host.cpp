/*
 * Manages the lifetime and shared state of the live front end: its trainer, labeler and speech
 * detector, and the modes the stages read. The constructor binds to the current session and lends
 * it the trainer; InstallLabeler and DropLabeler keep the session's labeler name in step with the
 * labeler held here. Teardown runs from users to what they use, so the detector link and the
 * trainer go before the labeler. ResolveEnergyMode and TakeLabeler store derived values, which go
 * stale until they are called again.
 */
#include "frontend/sig_pro_host.h"

#include <algorithm>
#include <cstring>

#include "foundation/resolve.h"
#include "frontend/trainer.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/session_hooks.h"

// The stages receive *this before session_ and own_trainer_ are initialised, as those are declared
// later, so stage constructors must not call resolver() or trainer().
SigPro_Host::SigPro_Host() : frames(*this), norm(*this), features(*this) {
  Morvind::Sequence(Trace, 3, "SigPro_Host Constructor");
  speech_detect.Bind(this);
  session_ = sessionState();
  // The front end owns the trainer it makes; the session only lends it
  // out. A trainer another front end left in the session stays that one's.
  own_trainer_ = MakeTrainer();
  if (session_ != nullptr) session_->setTrainer(own_trainer_.get());
  RestoreConstructionDefaults();
  speech_state = 1;
  // A new audio session starts from the engine's time-outs: what a client
  // set for its own audio went with the session it set them in.
  wsi_parms.recognition_timeout = WsiParms{}.recognition_timeout;
  wsi_parms.no_input_timeout_frame = kNoInputTimeoutFrame;
}

// After Disconnect, FreeSpeakerData frees output, frames and features once more, so their free
// methods must bear a second call. The session's trainer is withdrawn only if it is this front
// end's own.
SigPro_Host::~SigPro_Host() {
  if (connected) Disconnect();
  FreeSpeakerData();
  // The trainer goes before the labeler it may hold.
  if (session_ != nullptr && session_->getTrainer() == own_trainer_.get())
    session_->setTrainer(nullptr);
  own_trainer_.reset();
  DropLabeler();
}

int SigPro_Host::Connect() {
  connected = 1;
  return 0;
}

// The trainer is released before the labeler it may hold is dropped. norm is not freed here, so
// normalisation state outlasts a disconnect.
int SigPro_Host::Disconnect() {
  output.Free();
  frames.Free_Buffers();
  features.Free();
  Trainer* t = trainer();
  // trainer() is whatever the session holds now, not necessarily own_trainer_. One with a negative
  // init_pending is left alone.
  if (t != nullptr && t->mode != Trainer::kOff && t->init_pending >= 0) {
    t->init_pending = Trainer::kReleased;
    t->release();
  }
  DropLabeler();
  analysis.End_LogFFT();
  connected = 0;
  return 0;
}

void SigPro_Host::Display(int) {}

// Also replaces the initial num_cepstra of HostSettings with the analysis maximum.
void SigPro_Host::RestoreConstructionDefaults() {
  window_size_ = 512;
  fft_size_ = 512;
  nfilters_ = LogFFTAnalysis::kFilters;
  mel_rescale_ = 1.4545f;
  settings.num_cepstra = LogFFTAnalysis::kMaxCepstra;
}

// The labeler itself survives this; only its link to the detector is cut.
void SigPro_Host::FreeSpeakerData() {
  // The labeler must not keep handing evidence to a detector that went.
  if (labeler != nullptr) labeler->access2SpeechDet(nullptr);
  speech_det.reset();
  output.Free();
  frames.Free_Buffers();
  features.Free();
  norm.Free();
}

// The session's entry is cleared only while it names this labeler, and before the reset, because
// the name is asked of the labeler.
void SigPro_Host::DropLabeler() {
  if (labeler == nullptr) return;
  if (session_ != nullptr && session_->getProtData().LabelerId == labeler->QueryName())
    session_->setLabelerId(nullptr);
  labeler.reset();
}

// The old labeler goes first, while the session still carries its name. A null next leaves the
// front end without a labeler.
void SigPro_Host::InstallLabeler(std::unique_ptr<RLabel3> next) {
  DropLabeler();
  labeler = std::move(next);
  if (labeler == nullptr) return;
  if (speech_det != nullptr) labeler->access2SpeechDet(speech_det->sink());
  if (session_ != nullptr) session_->setLabelerId(labeler->QueryName());
}

void SigPro_Host::Query_window_size(int* size) {
  if (size != nullptr) *size = window_size_;
}
void SigPro_Host::Query_fft_size(int* size) {
  if (size != nullptr) *size = fft_size_;
}
void SigPro_Host::Query_nfilters(int* filters) {
  if (filters != nullptr) *filters = nfilters_;
}
void SigPro_Host::Query_mel_rescale(float* rescale) {
  if (rescale != nullptr) *rescale = mel_rescale_;
}

Resolve* SigPro_Host::resolver() const {
  return session_ != nullptr ? session_->getResolve() : nullptr;
}

Trainer* SigPro_Host::trainer() const {
  return session_ != nullptr ? session_->getTrainer() : nullptr;
}

void SigPro_Host::ReinitialiseTrainer() {
  Trainer* t = trainer();
  if (t == nullptr || t->mode == Trainer::kOff) return;
  // When initialize fails, init_pending keeps its value and the caller is not told.
  if (t->initialize(labels_per_row, labeler.get()) == 0) t->init_pending = Trainer::kInitDone;
}

// Early normalisation wins over any configured value. With 0 configured, silence mode 2 gives 2 if
// a silence model is loaded and 1 if not; an unknown value such as 7 gives 1. Call it again after
// any of these inputs changes.
void SigPro_Host::ResolveEnergyMode() {
  const int configured = settings.energy_reference;
  if (early_configured_ != 0 || configured == 3) {
    energy_mode = 3;
  } else if (configured == 0) {
    const int mode = frames.silence_mode;
    energy_mode = (mode == 3 || (mode == 2 && sildet_loaded)) ? 2 : 1;
  } else if (configured == 1 || configured == 2) {
    energy_mode = configured;
  } else {
    energy_mode = 1;
  }
}

void SigPro_Host::TakeLabeler() {
  model_index = 0;
  if (labeler == nullptr) {
    cep_interpolation = 1;
    label_interpolation = 1;
    analysis.SetInterpolation(1);
    return;
  }
  // A labeler never tuned starts Balanced when the session has no knob.
  const SessionKnob* knob = session_ != nullptr ? session_->getKnob() : nullptr;
  // The session's knob comes first, then the labeler's last setting; a last setting of 0 means
  // untuned and becomes 1.
  const int value = knob != nullptr ? knob->Mode() : (labeler->last_knob() != 0 ? labeler->last_knob() : 1);
  if (value != labeler->last_knob()) labeler->twistKnob(value);
  // Read after the retune, so the factors describe the labeler as tuned. Anything other than 2
  // counts as 1, and the analysis gets the same factor as cep_interpolation.
  cep_interpolation = labeler->logfft_interpolation() == 2 ? 2 : 1;
  label_interpolation = labeler->label_interpolation() == 2 ? 2 : 1;
  analysis.SetInterpolation(cep_interpolation);
}

int SigPro_Host::CurrentOutputFrame() const {
  return std::max(output.frames_output, norm.CellFrameCount());
}

// Other bits do not matter: a mask of 0x00c gives true, 0x007 false.
bool SigPro_Host::DummyMode() { return (wsi_parms.services_mask & 0x008) != 0; }
