#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frontend/fft_ranks.h"

// Rebuilds 16-bit PCM from mel cepstra and a pitch track. Each frame becomes
// a line spectrum (harmonics of the pitch, or every FFT bin when unvoiced)
// whose amplitudes reproduce the frame's mel filter amplitudes; phases mix a
// minimum-phase model with a fixed random sequence band by band, a running
// fundamental phase keeps frames coherent, and frames join by overlap-add.
//
// Init allocates everything; a frame allocates nothing. Results: 0 or the
// frames written, -1 for a frame that cannot be rebuilt.
class CepReconstruct {
 public:
  static constexpr int kMaxFilters = 30;
  static constexpr int kWindowTableSize = 770;
  static constexpr int kUnvoicedPhases = 1226;
  static constexpr float kKernelGain = 52.004261f;

  CepReconstruct() = default;
  ~CepReconstruct() { Deinit(); }
  CepReconstruct(const CepReconstruct&) = delete;
  CepReconstruct& operator=(const CepReconstruct&) = delete;

  // fft_size a power of two, window_size <= fft_size, filter_count at most
  // kMaxFilters (more are cut), cepstrum_count cepstra besides the energy.
  // Returns 0.
  int Init(int sample_rate, int frame_shift, int fft_size, int window_size, int filter_count,
           int cepstrum_count, float a, float b, float bandwidth);
  void Reset();
  // cepstra: frames x (Q + 1) floats (c1..cQ, then c0); pitch: one period
  // per frame in samples at 8000 Hz, 0 unvoiced. Output frames go to pcm,
  // frame_shift samples each; the caller sizes pcm for ceil(frames / step)
  // frames plus one. step > 0 changes the rate (0.5 doubles). Returns the
  // frames written, or -1 (frames written so far stay in pcm).
  int Reconstruct_Block(const float* cepstra, const float* pitch, int16_t* pcm, int frames,
                        float step, int reset);
  // One frame in, frame_shift samples out. 0, or -1 for a period longer
  // than the FFT or a solve that does not settle.
  int Cep_To_Pcm(const float* cepstrum, float pitch, int16_t* pcm);
  void Deinit();

  // Configuration and tables, readable for tests.
  int line_bins() const { return line_bins_; }
  int kernel_half_width() const { return kernel_half_width_; }
  int line_count() const { return line_count_; }
  float line_amplitude(int i) const { return amp_[static_cast<size_t>(i)]; }
  float line_frequency(int i) const { return freq_[static_cast<size_t>(i)]; }
  // Bins a line's kernel touches inside 0 .. N/2.
  int line_kernel_bins(int i) const;
  const float* overlap_buffer() const { return ola_.data(); }
  static const float* UnvoicedPhaseTable();
  const float* window_table() const { return window_table_.data(); }

 private:
  int Bin_To_Lspec(const float* targets);
  void Gen_Phase(float pitch_period);
  void Lspec_To_Pcm();
  void Post_Process(int16_t* pcm);
  float UnvoicedFraction(float f) const;

  bool ready_ = false;
  int sample_rate_ = 0;
  int frame_shift_ = 0;
  int fft_size_ = 0;
  int window_size_ = 0;
  int filter_count_ = 0;
  int cepstrum_count_ = 0;
  float post_a_ = 0;
  float post_b_ = 0;
  float bandwidth_ = 1;
  int line_bins_ = 0;
  int kernel_half_width_ = 0;
  float table_step_ = 0;
  float band_edges_[5] = {};

  std::vector<float> dct_;           // Q x F
  std::vector<int> bin_filter_;      // lower filter per bin, -1 none
  std::vector<float> bin_weight_;    // its weight
  std::vector<float> window_table_;  // kWindowTableSize
  std::vector<float> rot_cos_, rot_sin_;

  // Lines of the current frame.
  int line_count_ = 0;
  int max_lines_ = 0;
  std::vector<float> freq_, amp_, phase_, re_, im_;
  std::vector<int> nearest_;
  std::vector<float> kernel_;  // max_lines_ x (2K + 1)
  // Bases: per filter, weights over lines and the response over filters.
  std::vector<float> basis_w_;     // F x max_lines_
  std::vector<int> basis_first_, basis_last_;
  std::vector<float> response_;    // F x F
  std::vector<float> solution_, residual_;
  std::vector<char> active_;
  // Minimum-phase work.
  std::vector<float> log_amp_, voiced_phase_, grid_phase_;

  FFTRanks synth_fft_;
  FFTRanks phase_fft_;

  // Running state.
  std::vector<float> ola_;
  long consumed_ = 0;
  double position_ = 0;
  float previous_pitch_ = -1;
  float fundamental_phase_ = 0;
  int unvoiced_pos_ = 0;
  float last_in_ = 0, last_out_ = 0, last_out2_ = 0;
};
