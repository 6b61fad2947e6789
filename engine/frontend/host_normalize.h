#pragma once

#include <cfloat>
#include <cstdint>
#include <memory>
#include <string>

class RLabel3;
class SigPro_Host;

// Mean normalisation settings ("Parameters"); thresholds as configured,
// the scaled copies live in the normaliser.
struct MeanNormOptions {
  float silence_threshold = 800.0f;    // "SigPro_MeanNorm_Silence_Threshold"
  float silence_alpha = 1.0f;          // "SigPro_MeanNorm_Silence_Alpha"
  float nonsilence_alpha = 0.9995f;    // "SigPro_MeanNorm_Nonsilence_Alpha"
  float disable_threshold = 1050.0f;   // "SigPro_MeanNorm_Alpha_Disable_Threshold"
  int disable_frames = 150;            // "SigPro_MeanNorm_Alpha_Disable_Frames"
  float energy_floor = 1800.0f;        // "SigPro_MeanNorm_Energy_Floor"
  int minimum_speech_frames = 500;     // "SigPro_Minimum_Speech_Frames"
  int cell_on = 0;                     // "SigPro_Cell_Normalization_Application"
  int cell_size = 150;                 // "SigPro_Cell_Size"
  float cell_alpha = 0.9995f;          // "SigPro_MeanNorm_Cell_Alpha" (default: nonsilence alpha)
  int cell_coasting = 10;              // "SigPro_MeanNorm_Cell_Coasting"
  int cell_time_const = 0;             // "SigPro_MeanNorm_Cell_Time_Const"
  int reverse_adapt = 0;               // "SigPro_MeanNorm_Rev_MNR_Adapt"
  int use_default = 0;                 // "SigPro_MeanNorm_Use_Default": never write the mean file
};

// Early energy normalisation settings; three defaults differ with
// "SigPro_Use_Frame_Energy".
struct EarlyNormOptions {
  double track_rate = 0.1;     // "SigPro_Early_Track_Rate_Const"
  double energy_rate = 0.1;    // "SigPro_Early_Energy_Rate_Const"
  double smooth_rate = 0.002;  // "SigPro_Early_Smooth_Rate_Const"
  double scale_max = 2800.0;   // "SigPro_Early_Scale_Max" (115 with frame energy)
  double scale_min = 0.0;      // "SigPro_Early_Scale_Min"
  double adjust_scale = -200.0;  // "SigPro_Early_Adjust_Scale" (-10 with frame energy)
  double energy_target = 2100.0;  // "SigPro_Early_Energy_Target" (90 with frame energy)
  double contrast = 4.0;       // "SigPro_Early_Contrast"
};

// Fast adaptation settings.
struct FastAdaptOptions {
  int enable = 0;               // "SigPro_Enable_Fast_Adaptation"
  int history_frames = 1000;    // "SigPro_FastAdapt_History_Frames", H
  int update_interval = 100;    // "SigPro_FastAdapt_Update_Interval"
  int histogram_bins = 100;     // "SigPro_FastAdapt_Histogram_Bins", B
  float min_energy = 500.0f;    // "SigPro_FastAdapt_Min_Histogram_Energy"
  float max_energy = 3000.0f;   // "SigPro_FastAdapt_Max_Histogram_Energy"
  float energy_weight = 1.0f;   // "SigPro_FastAdapt_Energy_Difference_Weight"
  float mean_weight = 10.0f;    // "SigPro_FastAdapt_Mean_Difference_Weight"
  float threshold[5] = {500, 400, 300, 200, 100};  // "SigPro_FastAdapt_Update_Threshold_1".."_5"
  float weight[5] = {1.0f, 0.75f, 0.5f, 0.25f, 0.1f};  // "SigPro_FastAdapt_Update_Weight_1".."_5"
};

// The live front end's normalisation: running cepstral means and the
// energy reference, early energy normalisation, cell normalisation, fast
// adaptation, noise normalisation through the host's CDCN2, and the
// per-user mean file. The SigPro operations on means and pitch state
// (Set_Mnr_Value, Query_Mnr_Value, Write_Mnr, savePitchState,
// restorePitchState) are defined in its files.
class HostNormalizer {
 public:
  // Entries of the cell normaliser's rings.
  static constexpr int kCellRing = 300;
  static constexpr float kEnergyScale = 0.04f;
  static constexpr float kFloorOffset = 50.0f;
  // The background is the quietest frame energy of the utterance's last two
  // blocks of kBackgroundBlock frames; a frame within kBackgroundMargin of
  // it (about 10 dB) is a pause, whatever the room's level.
  static constexpr int kBackgroundBlock = 75;
  static constexpr float kBackgroundMargin = 200.0f;

  explicit HostNormalizer(SigPro_Host& host);
  ~HostNormalizer();
  HostNormalizer(const HostNormalizer&) = delete;
  HostNormalizer& operator=(const HostNormalizer&) = delete;

  // Makes the mean vector (dimension floats, zero) before the analysis is
  // set up; Init_Normalize fills it.
  void PrepareMeans(int dimension);
  // The mean vector (cep_dimension floats, energy reference last), stable
  // from PrepareMeans to Free; null before.
  const float* Means() const;

  // Set-up steps of Initialize.
  void Init_CDCN();
  void Init_Fast_Adaptation();
  // Mean normalisation settings and the mean file: 0, or -1.
  int Init_Normalize();
  void Init_Early_Normalization();
  // Frees everything the set-up made.
  void Free();

  // Per frame, as the frame loop orders them.
  void Early_Energy_Norm(float* cepstrum, int silence, int frame_ready, int first, int last,
                         int freeze);
  // May hold the frame back (frame_ready cleared) or replace it in place by
  // an older held one (cepstrum and silence rewritten).
  void Cell_Norm(float* cepstrum, int* silence, int* frame_ready, int first, int last, int freeze);
  void Compute_CDCN(float* cepstrum);
  void Normalize_Features(float* vector, int frame_ready, int freeze, int first, int last);
  void Update_Energy_Reference(int freeze);

  // Cell normalisation, for the speech-detector hand-off and the output
  // frame.
  bool CellOn() const;
  int CellFrameCount() const;
  void StartCellPhase();
  bool CellPhaseEnded() const;
  bool CellWaitingForSpeech() const;

  // "SigPro_PreNorm_Cepstra".
  int pre_norm_cepstra = 0;
  // "SigPro_Early_Energy_Normalization" as read by Init_Early_Normalization.
  int early_normalization = 0;

  // The SigPro operations on the means and the pitch state (defined in
  // host_normalize_file.cpp), reached through SigPro_Host.
  int SetMeans(int16_t length, const void* data);
  int QueryMeans(int16_t* length, void** data);
  void WriteMeans();

  // State open to the host's stages and to tests.
  const MeanNormOptions& Options() const { return options_; }
  const EarlyNormOptions& EarlyOptions() const { return early_; }
  const FastAdaptOptions& FastOptions() const { return fast_; }
  const std::string& MeanFilePath() const { return mean_path_; }
  const float* SavedMeans() const { return saved_.get(); }
  float EnergyReference() const { return energy_ref_; }
  float EnergyFloor() const { return floor_; }
  // Whether a frame whose normalised energy (a feature's last element) is
  // feature_energy is a pause over the background; true before any frame.
  bool IsPause(float feature_energy) const;
  float MaxEnergy() const { return max_energy_; }
  int SpeechFrames() const { return speech_frames_; }
  double EarlyReference() const { return r3_; }
  int CellSize() const { return cell_size_; }
  bool FastAdaptationOn() const { return fast_on_; }
  // Writable for tests that set a state by hand.
  void SetEnergyReference(float r) { energy_ref_ = r; }
  void SetMaxEnergy(float e) { max_energy_ = e; }
  float* MutableMeans() { return means_.get(); }

 private:
  enum class CellPhase { kInCell, kReplay, kDone };

  // The user directory ("" when it cannot be mapped).
  std::string UserDirectory() const;
  // Loading order of the mean file: 0, or -1.
  int LoadMeans();
  // Means and reference from the saved vector.
  void TakeSavedMeans();
  // The session's mean restore, once per utterance by whichever stage
  // meets the flag first; true when it ran.
  bool RestoreSessionMeans();
  // R3, G and H restarted from a reference value.
  void RestartEarly(double reference);
  // F0 from R (or from the offset in mode 3).
  void SetFloor();
  void TraceMeans(const float* m) const;

  // Fast adaptation.
  void Store_Means_And_Energy_History(const float* vector);
  void Check_And_Adjust_Means();
  int Bin(float energy) const;

  // Cell normalisation.
  void StoreInCell(const float* cepstrum, int silence);
  void Finalize_Cell();
  void Det_Time_Const_MNR(float* m);
  // Step 4 of the cell phase for one frame; true when it ends the cell.
  bool TakeIntoCell(const float* cepstrum, int silence, int freeze);
  // The stored cepstrum of a running total (rings wrap after kCellRing).
  float* Cell_Norm_Find_Cepstrum(int total) const;
  static int Check_Wrap(int total) { return total % kCellRing; }
  int Held() const { return flags_written_ - flags_read_; }
  void Append(const float* cepstrum, int silence);
  void Replay(float* cepstrum, int* silence, int* frame_ready, bool appended);

  SigPro_Host& host_;
  MeanNormOptions options_;
  EarlyNormOptions early_;
  FastAdaptOptions fast_;

  // Means.
  int dim_ = 0;
  std::unique_ptr<float[]> means_;
  std::unique_ptr<float[]> saved_;
  std::string mean_path_;
  float silence_scaled_ = 800.0f * kEnergyScale;
  float disable_scaled_ = 1050.0f * kEnergyScale;

  // Energy reference.
  float energy_ref_ = 0;
  float floor_ = 0;
  float max_energy_ = 0;
  int speech_frames_ = 0;
  int low_frames_ = 0;

  // Background tracking: the lowest energy of the block in progress and
  // of the one before (FLT_MAX: none yet), frames in the current block.
  float block_low_ = FLT_MAX;
  float previous_low_ = FLT_MAX;
  int block_frames_ = 0;
  void ForgetBackground();
  // The labeler's cluster at the end of the last utterance (-1: none, a
  // new session).
  int last_cluster_ = -1;
  // The session's room, held across utterances (RLabel3::HoldCluster; -1:
  // none). Near the quiet room's floor one utterance's pauses, read against
  // the last utterance's loudest frame, fall either way as the speaker's
  // level varies; the quiet room's cluster heard a weak phone's onset over
  // the noise as other tones. A cluster other than the initial one is held
  // once an utterance's pauses chose it by kHoldMargin a pause frame, and
  // goes when the initial one wins despite the labeler's bias toward it.
  int held_cluster_ = -1;
  static constexpr float kHoldMargin = 60.0f;
  // The cluster to hold after an utterance the labeler heard.
  int HeldNext(const RLabel3& l) const;
  // The labeler hears through a cluster other than the one it starts in:
  // the running means are those of the room it starts in, and the other
  // rooms' prototypes were trained with a new session's means held. Their
  // frames are normalised with those (the saved means) and move nothing:
  // under a steady noise the running means walked to the noise, where no
  // prototype was trained.
  bool HeldByCluster() const;
  void TrackBackground(float e);

  // Early normalisation.
  double t_ = 1.0, s_ = 1.0, l_ = 2100.0, g_ = 0, h_ = 0.1, r3_ = 0;
  double k_ = 0, offset_ = 0;

  // Fast adaptation.
  bool fast_on_ = false;
  float bin_width_ = 0;
  std::unique_ptr<float[]> energy_history_;
  std::unique_ptr<float[]> cep_history_;  // dim - 1 rows of H
  std::unique_ptr<double[]> cep_sums_;
  double energy_sum_ = 0;
  std::unique_ptr<int16_t[]> histogram_;
  int ring_index_ = 0;
  bool history_full_ = false;
  int fast_frames_ = 0;

  // Cell normalisation.
  int cell_size_ = 0;
  std::unique_ptr<float[]> cell_mean_;
  std::unique_ptr<float[]> tc_mean_;
  std::unique_ptr<int[]> flag_ring_;
  std::unique_ptr<float[]> cep_ring_;
  std::unique_ptr<float[]> cell_swap_;  // one cepstrum handed on while its slot refills
  // Totals written and read; ring positions are these modulo kCellRing.
  int flags_written_ = 0;
  int flags_read_ = 0;
  int ceps_written_ = 0;
  int ceps_read_ = 0;
  int cell_ceps_first_ = 0;  // first stored cepstrum of the cell (after the two copies)
  float cell_max_energy_ = 0;
  int cell_frames_ = 0;
  int cell_speech_ = 0;
  int coasting_ = 0;
  bool waiting_for_speech_ = true;
  CellPhase phase_ = CellPhase::kDone;

  // Noise normalisation scratch (one frame in, one out).
  std::unique_ptr<float[]> cdcn_in_;
  std::unique_ptr<float[]> cdcn_out_;
};
