#pragma once

#include <cstdint>
#include <memory>

#include "frontend/fft_ranks.h"

class LogPitch;
class PitchDetect;
class Resolve;

// Settings of the log-FFT analysis, each with its configuration key and
// default. Read through the acoustic model's resolver ("Parameters"); none
// is required and none is clamped.
struct LogFFTOptions {
  int window_size = 256;        // "SigPro_Window_Size", W samples
  int fft_size = 256;           // "SigPro_FFT_Size", N
  float mel_rescale = 1.4545f;  // "SigPro_LogFFT_Mel_Rescale", r
  int n_filters_max = 24;       // "SigPro_N_Filters_Max"
  int adjust_mel_range = 0;     // "SigPro_Adjust_Mel_Range"
  float lower_cutoff = 0.0f;    // "SigPro_Lower_Cutoff_Freq", Hz
  float upper_cutoff = 0.0f;    // "SigPro_Upper_Cutoff_Freq", Hz; default half the rate
  int vtln_warp = 0;            // "SigPro_VTLN_Warp"
  int compute_vkl_pitch = 0;    // "SigPro_Compute_VKL_Pitch": spectral pitch detector
  float c0_floor = 700.0f;      // "SigPro_c0_floor"
};

// What the live front end that owns the analysis hands it at set-up: its
// geometry and the values of its other stages that the analysis reads.
struct LogFFTHost {
  int samples_per_frame = 110;
  int sample_rate = 11025;
  int cep_dimension = 13;        // Q cepstra and the energy
  int oversample = 0;            // K analyses per frame ("SigPro_Cep_OverSample"), 0 off
  int use_frame_energy = 0;      // "SigPro_Use_Frame_Energy"
  int compute_pitch = 0;         // "SigPro_Compute_Pitch": log pitch through log_pitch
  float preemphasis = 0.0f;      // the input high-pass coefficient
  float silence_threshold = 800.0f;  // "SigPro_MeanNorm_Silence_Threshold", unscaled
  // The running mean vector (cep_dimension values, the energy reference
  // last) and the log-pitch tracker; both owned by the front end and valid
  // while the analysis is used. Null means: zero means, no log pitch.
  const float* means = nullptr;
  LogPitch* log_pitch = nullptr;
};

// The live front end's cepstral analysis: per frame, pre-emphasis and a
// Hamming window, a real FFT, magnitudes pooled by triangular mel filters,
// filter outputs in decibels, a cosine transform to Q cepstra and the frame
// energy in the last place. Frames too weak to analyse take a channel
// cepstrum kept from earlier frames (or drawn around a two-level mean
// table). It owns its FFT and, when configured, the spectral pitch
// detector; every table is built by Init_LogFFT, and a frame allocates
// nothing. Not copyable; one thread.
class LogFFTAnalysis {
 public:
  static constexpr int kFilters = 24;
  static constexpr int kMaxCepstra = 23;
  static constexpr float kFloorDb = -50.0f;
  static constexpr int kFftRefused = -1;       // after KDZAE0211W
  static constexpr int kGeometryRefused = -2;  // sizes the analysis cannot work with
  static constexpr int kNotReady = -3;

  LogFFTAnalysis();
  ~LogFFTAnalysis();
  LogFFTAnalysis(const LogFFTAnalysis&) = delete;
  LogFFTAnalysis& operator=(const LogFFTAnalysis&) = delete;

  // Reads the settings through resolve (null reads as an empty
  // configuration) and builds the window, the FFT, the filter layout, the
  // cosine table for cepstra Q and the two-level mean table. filters is the
  // number of mel filters (kFilters). Returns 0; kFftRefused when the FFT
  // does not take the size (nothing more is set up); kGeometryRefused when
  // the window is not within 2..N, cepstra is not within 0..kMaxCepstra,
  // cep_dimension is not cepstra + 1, or the rate, frame size or
  // oversampling leave no frame step. A spectral pitch detector that does
  // not start is reported and switched off; the analysis goes on.
  int Init_LogFFT(Resolve* resolve, const LogFFTHost& host, int filters, int cepstra);
  // Frees the tables, the pitch detector and the FFT.
  void End_LogFFT();

  // The labeler's cepstral interpolation factor, 1 or 2 (default 1).
  void SetInterpolation(int factor) { interpolation_ = factor == 2 ? 2 : 1; }

  // One frame: frame points at the high-pass filtered samples from the
  // frame start, max(W, samples_per_frame) of them readable; cep receives
  // cep_dimension values. first restarts the per-utterance state; without
  // frame_ready only that happens. Returns 0, or kNotReady before a
  // successful Init_LogFFT.
  int Compute_LogFFT(const float* frame, float* cep, int frame_ready, int first);
  // K analyses Slide() samples apart, averaged; (K - 1) * Slide() + W
  // samples readable. Otherwise as Compute_LogFFT.
  int Build_Oversampled_Cep(const float* frame, float* cep, int frame_ready, int first);
  // The channel cepstrum after a frame whose output is cep.
  void UpdateChannelCep(const float* cep);
  // Log pitch of a ready frame into *log_pitch (with "SigPro_Compute_Pitch");
  // the pitch value becomes the period in samples at 8000 Hz. Returns 0.
  int Compute_Pitch(const float* frame, float* log_pitch, int frame_ready);

  // Mel value of an FFT bin (fractional bins allowed).
  double Mel(double bin) const;

  int Query_window_size() const { return options_.window_size; }
  int Query_fft_size() const { return options_.fft_size; }
  int Query_nfilters() const { return filters_; }
  float Query_mel_rescale() const { return options_.mel_rescale; }
  int Cep_dimension() const { return host_.cep_dimension; }

  // The pitch value of the last frame for the compressed-cepstra writer.
  float Pitch_Value() const { return pitch_value_; }
  // Frames of samples a frame's window reaches beyond its start.
  int Lookback() const { return lookback_; }
  int Slide() const { return slide_; }
  const LogFFTOptions& Options() const { return options_; }
  FFTRanks& Fft() { return fft_; }
  PitchDetect* Pitch_Detector() { return pitch_detect_.get(); }

  // The filter layout, for the trace and the tests.
  int FirstBin() const { return lo_; }
  int EndBin() const { return hi_; }  // one past the last pooled bin
  int UsedFilters() const { return used_; }
  double MelFactor() const { return mel_factor_; }
  // Edge i for i = -1 .. filters (edge -1 is the lower end of the band).
  double Edge(int i) const { return edges_[i + 1]; }
  // Filter receiving the weight of bin k (-1 .. filters - 1), and the weight.
  int FilterOf(int k) const { return filter_of_[k]; }
  float WeightOf(int k) const { return weight_of_[k]; }
  // Filter outputs in decibels of the last analysed frame (filters values).
  const float* FilterDecibels() const { return decibels_; }
  bool HasTwoLevelTable() const { return two_level_; }
  const float* ChannelCep() const { return channel_.get(); }

  // Standard Gaussian deviate from rand() (Box-Muller).
  static double gdist();

 private:
  void ReadOptions(Resolve* resolve, bool geometry);
  bool CheckGeometry(int filters, int cepstra) const;
  bool BuildTables();
  void BuildDefaultLayout();
  void BuildAdjustedLayout();
  void AssignBins(double lower_edge);
  void LoadTwoLevelTable(Resolve* resolve);
  void FirstFrameReset(bool cap_table_energy);
  // Steps of one analysis into cep, before interpolation.
  void Analyse(const float* frame, float* cep);

  LogFFTOptions options_;
  LogFFTHost host_;
  int filters_ = kFilters;
  int cepstra_ = 12;
  int lookback_ = 0;
  int slide_ = 0;
  bool ready_ = false;

  FFTRanks fft_;
  std::unique_ptr<PitchDetect> pitch_detect_;
  float pitch_value_ = 0;

  std::unique_ptr<float[]> window_;
  double mel_factor_ = 0;
  int lo_ = 0;
  int hi_ = 0;
  int magnitudes_ = 0;
  int used_ = 0;
  double edges_[kFilters + 2] = {};
  std::unique_ptr<int16_t[]> filter_of_;
  std::unique_ptr<float[]> weight_of_;
  float cosines_[kMaxCepstra][kFilters] = {};
  float pooled_[kFilters + 2] = {};
  float decibels_[kFilters] = {};

  std::unique_ptr<float[]> channel_;
  std::unique_ptr<float[]> remembered_;
  std::unique_ptr<float[]> sub_;
  bool have_remembered_ = false;
  bool repeat_next_ = false;
  int interpolation_ = 1;
  float previous_sample_ = 0;

  bool two_level_ = false;
  std::unique_ptr<float[]> table_means_;
  std::unique_ptr<float[]> table_deviations_;
};
