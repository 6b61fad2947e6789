#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "frontend/audio_echo.h"
#include "frontend/cdcn.h"
#include "frontend/host_features.h"
#include "frontend/host_frames.h"
#include "frontend/host_normalize.h"
#include "frontend/host_output.h"
#include "frontend/log_fft.h"
#include "frontend/log_pitch.h"
#include "frontend/phonetics.h"
#include "frontend/rlabel.h"
#include "frontend/sig_pro.h"
#include "frontend/sil_det3.h"
#include "frontend/sildet.h"
#include "frontend/speech_det.h"
// ---- speech detector additions
#include "frontend/host_speech_detect.h"

class Resolve;
class Session;
class Trainer;

// General settings of the live front end, read by Initialize.
struct HostSettings {
  int silence_detection = 1;        // "SigPro_Enable_Silence_Detection", 0..3
  int energy_reference = 0;         // "SigPro_Enable_Energy_Reference" as configured
  int num_cepstra = 12;             // "SigPro_Num_Cepstra"
  int use_frame_energy = 0;         // "SigPro_Use_Frame_Energy"
  int reset_at_utt_end = 0;         // "SigPro_Reset_At_UttEnd"
  int compute_pitch = 0;            // "SigPro_Compute_Pitch"
  int ranks_per_frame = 100;        // "RLabel_Ranks_Per_Frame", W
  int oversample = 0;               // "SigPro_Cep_OverSample"
  int lda_enable = 0;               // "LDA Enable" (geometry: a feature vector of its own length)
  int speech_detection = 0;         // "SigPro_Enable_Speech_Detection"
  int precalc_cell_norm = 1;        // "SigPro_Speech_Detection_Precalc_CellNorm"
  int pitch_training = 0;           // "SigPro_Pitch_Training"
};

// The live front end: PCM (or stored cepstra, features) of a session's
// audio to ranked label rows, energies, silence runs and speech-state
// events. Made by the audio driver for one session (the current one at
// construction), which it keeps; it creates the session's trainer and
// deletes it again.
//
// The work is split by stage; each stage is a member object that reaches
// the others and the shared state below through the host:
//   frames   (HostFrames)     input filters, framing, the PCM ring, silence
//                             and speech decisions, source settings
//   norm     (HostNormalizer) means, energy reference, cell and fast
//                             adaptation, noise normalisation, the mean file
//   features (HostFeatures)   deltas, LDA, labeling batches, output rows
// The SigPro operations are defined in the file of the stage they belong to.
class SigPro_Host : public SigPro {
 public:
  static constexpr int kIdSize = 129;
  static constexpr int kNoInputTimeoutFrame = 12000;

  SigPro_Host();
  ~SigPro_Host() override;

  int Connect() override;
  int Disconnect() override;
  int Initialize(const char* user, const char* enrollment, int& labels_per_frame, int& max_frames,
                 CepstraWriter* writer) override;
  void Display(int what) override;

  // Source settings and detection modes (sig_pro_host_source).
  int Set_Source(int16_t length, void* text) override;
  void setUsePlayFlag(int on) override;
  int Set_Silence_Detection(int mode) override;
  void Query_Silence_Detection(int* mode) override;

  // Frame loop and outputs (host_frames).
  int Start_Labeling(int save_mode) override;
  int Load_PCM(const char* pcm, int bytes, int* speech_seen, int freeze, int* speech_start,
               int no_prompt, int external_silence) override;
  int Frame_Is_Available(int* frames) override;
  int Get_Labels(int16_t** labels, int16_t** modes, uint32_t** energies) override;
  int Get_Ceps(float* buffer, int bytes) override;
  int Stop_Labeling(int format) override;

  // Normalisation state (host_normalize).
  int Set_Mnr_Value(int16_t length, void* means) override;
  int Query_Mnr_Value(int16_t* length, void** means) override;
  void Write_Mnr() override;
  int savePitchState(int16_t* length, void** state) override;
  int restorePitchState(int16_t length, void* state) override;

  // Stored inputs (host_features).
  int Load_Cepstra(float* ceps, int count, int freeze, int extra) override;
  int Load_Features(float* features, int count, int freeze, int extra) override;
  int Load_Features_Spdet(float* features, float* detector_data, int count, int freeze,
                          int extra) override;
  int Cep_To_Ranks(float* ceps, int count, int16_t** labels, int* rows) override;
  int FV_dimension() override;

  // Prototypes and adaptation hooks (sig_pro_host_prototypes).
  int Load_Prototypes(const char* acoustic_id) override;
  int Reload_Acoustics(int16_t reload, int flags) override;
  void setMllr(int on) override;

  // Geometry queries answered by the analysis.
  void Query_window_size(int* size) override;
  void Query_fft_size(int* size) override;
  void Query_nfilters(int* filters) override;
  void Query_mel_rescale(float* rescale) override;

  // ---- Shared by the stages ----

  // Stores a vector for Get_Ceps (save modes 1 to 3; the first vector of
  // an utterance three times); frame_ready 0 stores nothing.
  void Save_Cepstrum(const float* vector, int frame_ready);

  Session* session() const { return session_; }
  // The session's resolver, null without one.
  Resolve* resolver() const;
  // The session's trainer, null without one.
  Trainer* trainer() const;
  // True when the server runs in dummy mode (parameters flag 8).
  static bool DummyMode();
  // The trainer is in an adaptation mode and its re-initialisation for W
  // labels and the current labeler succeeds: clears its pending flag.
  void ReinitialiseTrainer();

  HostSettings settings;
  char user[kIdSize] = {};
  char enrollment[kIdSize] = {};
  std::string enroll_version;  // the enrollment's version; "0" for base prototypes

  // Members constructed with the front end.
  SilDet3 sil_det3;
  Sildet sildet;
  bool sildet_loaded = false;
  LogFFTAnalysis analysis;  // holds the FFT and the spectral pitch detector
  LogPitch log_pitch;
  CDCN2 cdcn;
  bool cdcn_on = false;
  Phonetics phonetics;
  AudioEcho echo;

  // Made when configured.
  std::unique_ptr<SpeechDet> speech_det;
  std::unique_ptr<RLabel3> labeler;  // the current labeler; model index always 0
  int cluster = -1;
  std::string cluster_suffix;  // "%d" of the cluster for clustered models
  int lda_on = 0;              // per-model LDA switch ("LDA Enable" at Load_Prototypes)
  bool clustered = false;
  std::string prototype_location;
  std::string prototype_name;

  CepstraWriter* writer = nullptr;  // borrowed from the audio driver
  int pitch_slot = -1;              // index of the log pitch in a cepstral vector, -1 none
  int window_slide = 0;             // oversampling sub-frame step, 0 off
  int labels_per_row = 100;         // W

  // Energy-reference mode after resolution: 1 running maximum, 2 per
  // utterance, 3 early normalisation.
  int energy_mode = 1;
  // Resolves energy_mode from the configured value, the silence mode and
  // whether a silence model is loaded.
  void ResolveEnergyMode();

  // Utterance state.
  int save_mode = 0;
  int first_frame = 1;
  int frame_time = 0;
  int speech_state = 1;  // 0 no speech yet, 2 start reported, 1 end reported
  int model_index = 0;
  int cep_interpolation = 1;
  int label_interpolation = 1;
  // Takes the labeler in use and its interpolation factors; retunes it to
  // the session's knob when that changed.
  void TakeLabeler();

  HostOutput output;
  // The current output frame: frames output, or the cell normaliser's
  // frame count when that is larger.
  int CurrentOutputFrame() const;

  HostFrames frames;
  HostNormalizer norm;
  HostFeatures features;

  // The speech-detector hand-off and the prompt marks of the source
  // settings; bound to this host by its set-up (HostSpeechDetect::Bind).
  HostSpeechDetect speech_detect;

 private:
  // Frees everything Initialize made.
  void FreeSpeakerData();
  // Construction values of the analysis geometry and the cepstra.
  void RestoreConstructionDefaults();
  // Steps of Initialize (sig_pro_host_init.cpp); each 0 or -1.
  void ReadGeneralSettings(Resolve* resolve);
  int CheckCepstralGeometry() const;
  int InitAnalysis(Resolve* resolve);
  void InitPitch(Resolve* resolve);
  int AllocateBuffers();
  // Deletes the labeler; the session forgets its name when it is this one's.
  void DropLabeler();
  // Makes next the current labeler (linked to the speech detector) and
  // names it to the session.
  void InstallLabeler(std::unique_ptr<RLabel3> next);
  // Prototype loads (sig_pro_host_prototypes.cpp).
  void ReleaseTrainerForLoad();
  void HandTrainerOver(const char* alias, const char* location, const char* name);

  Session* session_ = nullptr;
  std::unique_ptr<Trainer> own_trainer_;
  int early_configured_ = 0;  // "SigPro_Early_Energy_Normalization"
  // Geometry answered before the analysis is set up.
  int window_size_ = 512;
  int fft_size_ = 512;
  int nfilters_ = 24;
  float mel_rescale_ = 1.4545f;
};
