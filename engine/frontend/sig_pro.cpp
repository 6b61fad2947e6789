/*
 * Gives the front end its base behaviour: Initialize loads the geometry fields, some queries
 * report them, and the remaining operations answer with fixed codes or do nothing. Geometry
 * queries made before Initialize see the field initialisers from the class. FrontEndOf is the way
 * from a session back to this interface.
 */
#include "frontend/sig_pro.h"

#include <climits>

#include "foundation/resolve.h"
#include "server/session.h"

namespace {

// The geometry keys are read over the whole int range, none required.
constexpr int kLowest = -INT_MAX;
constexpr int kHighest = INT_MAX;

}  // namespace

int SigPro::Initialize(const char*, const char*, int&, int&, CepstraWriter*) {
  Morvind::Sequence(Trace, 3, "SigPro Initialize");
  Session* session = sessionState();
  Resolve* resolve = session ? session->getResolve() : nullptr;
  if (resolve) {
    // The field is its own default, so a rate set earlier stands when the key is absent, unlike
    // the fixed defaults of 16 and 13 below.
    resolve->Parameter("SigPro_Sample_Rate", sample_rate, sample_rate, kLowest, kHighest);
    resolve->Parameter("SigPro_FramesPerBlock", frames_per_block, 16, kLowest, kHighest);
    // Read after the sample rate because the default is a hundredth of it, truncated: 11025 gives
    // 110.
    resolve->Parameter("SigPro_SamplesPerFrame", samples_per_frame,
                       static_cast<int>(sample_rate * 0.01), kLowest, kHighest);
    resolve->Parameter("SigPro_Num_LogFFT_Chan", cep_dimension, 13, kLowest, kHighest);
  } else {
    // These repeat the defaults passed to the resolver above; change both together. sample_rate
    // keeps its value.
    frames_per_block = 16;
    samples_per_frame = static_cast<int>(sample_rate * 0.01);
    cep_dimension = 13;
  }
  n_channels = cep_dimension;
  // The pointers are dropped without freeing, since the rows belong to the implementation.
  label_rows = nullptr;
  mode_row = nullptr;
  return 0;
}

int SigPro::Set_Source(int16_t, void*) { return kNotSupported; }
int SigPro::Query_Source(int16_t*, void**) { return kNotSupported; }
int SigPro::Set_Mnr_Value(int16_t, void*) { return 0; }

// The two pointers are tested separately, so a caller may ask for one answer alone.
int SigPro::Query_Mnr_Value(int16_t* length, void** means) {
  if (length) *length = 0;
  if (means) *means = nullptr;
  return 0;
}

int SigPro::restorePitchState(int16_t, void*) { return 0; }

int SigPro::savePitchState(int16_t* length, void** state) {
  if (length) *length = 0;
  if (state) *state = nullptr;
  return 0;
}

void SigPro::setMllr(int) {}
void SigPro::setUsePlayFlag(int) {}
int SigPro::Set_Silence_Detection(int) { return kRefused; }

// Reports mode 0, in keeping with Set_Silence_Detection refusing any change.
void SigPro::Query_Silence_Detection(int* mode) {
  if (mode) *mode = 0;
}
void SigPro::Query_framesPblock(int* frames) {
  if (frames) *frames = frames_per_block;
}
void SigPro::Query_n_channels(int* channels) {
  if (channels) *channels = n_channels;
}
void SigPro::Query_samples_per_frame(int* samples) {
  if (samples) *samples = samples_per_frame;
}
void SigPro::Query_sample_rate(int* rate) {
  if (rate) *rate = sample_rate;
}
// The method returns void, so "not supported" arrives as the value -1; callers must test it before
// using it as a size. The FFT size, filter count and mel rescale queries do the same.
void SigPro::Query_window_size(int* size) {
  if (size) *size = kNotSupported;
}
void SigPro::Query_fft_size(int* size) {
  if (size) *size = kNotSupported;
}
void SigPro::Query_nfilters(int* filters) {
  if (filters) *filters = kNotSupported;
}
void SigPro::Query_mel_rescale(float* rescale) {
  if (rescale) *rescale = -1.0f;
}
void SigPro::Query_byte_order(int* order) {
  if (order) *order = kLowByteFirst;
}

int SigPro::Start_Labeling(int) { return kNotSupported; }
int SigPro::Load_PCM(const char*, int, int*, int, int*, int, int) { return kNotSupported; }
int SigPro::Load_Cepstra(float*, int, int, int) { return kNotSupported; }
int SigPro::Load_Features(float*, int, int, int) { return kNotSupported; }
int SigPro::Load_Features_Spdet(float*, float*, int, int, int) { return kNotSupported; }
int SigPro::Cep_To_Ranks(float*, int, int16_t**, int*) { return kNotSupported; }
int SigPro::Frame_Is_Available(int*) { return kNotSupported; }
int SigPro::Get_Labels(int16_t**, int16_t**, uint32_t**) { return kNotSupported; }
int SigPro::Get_Ceps(float*, int) { return kNotSupported; }
int SigPro::Stop_Labeling(int) { return kNotSupported; }
int SigPro::Load_Prototypes(const char*) { return 0; }
int SigPro::Reload_Acoustics(int16_t, int) { return 0; }
void SigPro::Display(int) {}
int SigPro::FV_dimension() { return kNotSupported; }
// Answers -1 even though the cep_dimension field is set; Query_n_channels reports the count that
// Initialize copied from it.
int SigPro::Cep_dimension() { return kNotSupported; }

// A label source of another type, or none at all, makes the cast yield null. The result is
// borrowed from the session.
SigPro* FrontEndOf(Session* session) {
  if (session == nullptr) return nullptr;
  return dynamic_cast<SigPro*>(session->getLabel_Source());
}
