// Per-frame work of the log-FFT analysis.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "frontend/log_fft.h"
#include "frontend/log_pitch.h"
#include "frontend/pitch_detect.h"

// Draws from the shared rand() sequence, so results depend on its seed and on other callers. A u1
// of 0 is drawn again because its logarithm is infinite. For example, u1 = 2^30 and u2 = 0 give
// sqrt(2 ln 2) = 1.177.
double LogFFTAnalysis::gdist() {
  constexpr double kRange = 2147483648.0;  // 2^31
  constexpr double kTwoPi = 6.283185307179586;
  int u1;
  do {
    u1 = std::rand();
  } while (u1 == 0);
  const int u2 = std::rand();
  return std::sqrt(-2.0 * std::log(u1 / kRange)) * std::cos(kTwoPi * u2 / kRange);
}

// Seeds the channel cepstrum from the table means, else the running means, else zeros. The energy
// is held to 25 below the silence threshold (775 for 800); only a table energy can escape this,
// when cap_table_energy is false.
void LogFFTAnalysis::FirstFrameReset(bool cap_table_energy) {
  previous_sample_ = 0;
  have_remembered_ = false;
  repeat_next_ = false;
  const int dim = host_.cep_dimension;
  const float* source = two_level_ ? table_means_.get() : host_.means;
  for (int i = 0; i < dim - 1; ++i) channel_[i] = source ? source[i] : 0.0f;
  float energy = source ? source[dim - 1] : 0.0f;
  const float cap = host_.silence_threshold - 25.0f;
  if ((!two_level_ || cap_table_energy) && energy > cap) energy = cap;
  channel_[dim - 1] = energy;
}

int LogFFTAnalysis::Compute_LogFFT(const float* frame, float* cep, int frame_ready, int first) {
  if (!ready_) return kNotReady;
  if (first) FirstFrameReset(true);
  if (!frame_ready || frame == nullptr || cep == nullptr) return 0;
  const int dim = host_.cep_dimension;
  // With factor 2, analysed frames valued 10 and 20 come out as 10, 10, 15, 20: each result is
  // first averaged with the one before, then given alone on the next call. A repeated frame is not
  // analysed and leaves the channel cepstrum alone.
  if (interpolation_ == 2 && repeat_next_) {
    // Every other frame repeats the last computed one.
    std::copy(remembered_.get(), remembered_.get() + dim, cep);
    repeat_next_ = false;
    return 0;
  }
  Analyse(frame, cep);
  if (interpolation_ == 2) {
    if (have_remembered_) {
      for (int i = 0; i < dim; ++i) {
        // The unaveraged value is what must be remembered; storing the average would blend in all
        // earlier frames.
        const float own = cep[i];
        cep[i] = (own + remembered_[i]) / 2;
        remembered_[i] = own;
      }
    } else {
      std::copy(cep, cep + dim, remembered_.get());
      have_remembered_ = true;
    }
    repeat_next_ = true;
  }
  UpdateChannelCep(cep);
  return 0;
}

void LogFFTAnalysis::Analyse(const float* frame, float* cep) {
  const int w = options_.window_size;
  const int n = options_.fft_size;
  const int dim = host_.cep_dimension;
  const float a = host_.preemphasis;
  float* buffer = fft_.work_buffer;

  // The sample before the frame start is out of reach here, so it comes from the previous
  // analysis, or is 0 after a reset.
  buffer[0] = (frame[0] - a * previous_sample_) * window_[0];
  int m = 1;
#if defined(__SSE2__)
  // Four samples per register, the same float operations as below.
  const __m128 factor = _mm_set1_ps(a);
  // Starts at 1 because each block also loads the sample before it. With W = 256 the blocks end at
  // sample 252 and the loop below does the last three.
  for (; m + 4 <= w; m += 4) {
    const __m128 emphasised =
        _mm_sub_ps(_mm_loadu_ps(frame + m), _mm_mul_ps(factor, _mm_loadu_ps(frame + m - 1)));
    _mm_storeu_ps(buffer + m, _mm_mul_ps(emphasised, _mm_loadu_ps(window_.get() + m)));
  }
#endif
  for (; m < w; ++m) buffer[m] = (frame[m] - a * frame[m - 1]) * window_[m];
  std::fill(buffer + w, buffer + n, 0.0f);
  double power = 0;
  // Frame energy comes from the samples as handed in, before pre-emphasis and window.
  if (host_.use_frame_energy) {
    // Four partial sums: one long chain of dependent adds is the slow part.
    double p[4] = {0, 0, 0, 0};
    int i = 0;
    for (; i + 4 <= w; i += 4)
      for (int l = 0; l < 4; ++l) p[l] += static_cast<double>(frame[i + l]) * frame[i + l];
    for (; i < w; ++i) p[0] += static_cast<double>(frame[i]) * frame[i];
    power = (p[0] + p[1]) + (p[2] + p[3]);
  }
  // The next analysis starts slide_ samples on, so this is the sample just before it.
  previous_sample_ = frame[slide_ - 1];

  fft_.fft_real();
  // Has to run between the transform and fft_mag, which puts magnitudes in the work buffer.
  if (pitch_detect_)
    pitch_detect_->Compute_Pitch(&fft_, &pitch_value_);
  else
    pitch_value_ = 0;
  fft_.fft_mag(buffer, magnitudes_);

  // Triangular filters: each bin splits between its two filters; the part
  // below the first one is dropped. Bins come in filter order, so the sums
  // of one filter pair stay in registers until the pair changes (the order
  // is not relied on for the result).
  const int f = filters_;
  // Slot j + 1 belongs to filter j. A bin of filter 3 with weight 0.25 and magnitude 8 adds 2 to
  // slot 4 and 6 to slot 5. Slot 0 and slot f + 1 catch the shares outside the filters and are not
  // read.
  std::fill(pooled_, pooled_ + f + 2, 0.0f);
  int current = -1;
  float lower = 0, upper = 0;
  for (int k = lo_; k < hi_; ++k) {
    const int j = filter_of_[k];
    if (j != current) {
      // Bins marked f lie past the last filter; storing their pair would write beyond the slots in
      // use.
      if (current < f) {
        pooled_[current + 1] += lower;
        pooled_[current + 2] += upper;
      }
      lower = upper = 0;
      current = j;
    }
    if (j >= f) continue;
    const float m = buffer[k];
    lower += weight_of_[k] * m;
    upper += (1.0f - weight_of_[k]) * m;
  }
  if (current < f) {
    pooled_[current + 1] += lower;
    pooled_[current + 2] += upper;
  }
  for (int j = 0; j < f; ++j) {
    const float v = pooled_[j + 1];
    decibels_[j] = v > 0 ? 20.0f * std::log10(v) : kFloorDb;
  }

  // n_filters_max is not clamped, so the layout can leave a negative count.
  const int used = std::max(used_, 0);
  for (int i = 0; i < cepstra_; ++i) {
    float c = 0;
    for (int j = 0; j < used; ++j) c += cosines_[i][j] * decibels_[j];
    cep[i] = c;
  }
  float energy;
  if (!host_.use_frame_energy) {
    float sum = 0;
    for (int j = 0; j < used; ++j) sum += decibels_[j];
    energy = sum;
    // The floor applies to the sum of decibels: with 24 filters, 700 means an average of about
    // 29.2 dB.
    if (energy < options_.c0_floor) {
      // Too weak to analyse: the channel stands in.
      for (int i = 0; i < dim - 1; ++i) cep[i] = channel_[i];
      energy = channel_[dim - 1];
      const float cap = host_.silence_threshold - 25.0f;
      if (!two_level_ && energy > cap) energy = cap;
    }
  } else {
    energy = power > 0 ? static_cast<float>(10.0 * std::log10(power)) : kFloorDb;
  }
  cep[cepstra_] = energy;
}

void LogFFTAnalysis::UpdateChannelCep(const float* cep) {
  if (channel_ == nullptr || cep == nullptr) return;
  const int dim = host_.cep_dimension;
  if (two_level_) {
    // With a table, cep is ignored and a new vector is drawn at a quarter of the deviation: mean
    // 10, deviation 4 and a draw of 1.177 give about 11.18.
    for (int i = 0; i < dim; ++i)
      channel_[i] = static_cast<float>(table_means_[i] + 0.25 * table_deviations_[i] * gdist());
  } else {
    std::copy(cep, cep + dim, channel_.get());
  }
}

// Runs each analysis through Compute_LogFFT, so interpolation and channel updates happen per
// analysis, not per frame. With two analyses of 110-sample frames they start at samples 0 and 55.
// If the frame is not ready, cep is left at zeros.
int LogFFTAnalysis::Build_Oversampled_Cep(const float* frame, float* cep, int frame_ready,
                                          int first) {
  if (!ready_) return kNotReady;
  const int dim = host_.cep_dimension;
  if (cep != nullptr) std::fill(cep, cep + dim, 0.0f);
  int inner_first = first;
  if (first && frame_ready) {
    // Resets here to keep the table energy uncapped, then clears the flag so that Compute_LogFFT
    // does not reset again with the cap.
    FirstFrameReset(false);
    inner_first = 0;
  }
  const int k = host_.oversample > 0 ? host_.oversample : 1;
  const bool analyse = frame_ready && frame != nullptr && cep != nullptr;
  for (int i = 0; i < k; ++i) {
    Compute_LogFFT(analyse ? frame + i * slide_ : nullptr, sub_.get(), analyse,
                   i == 0 ? inner_first : 0);
    if (analyse)
      for (int e = 0; e < dim; ++e) cep[e] += sub_[e];
  }
  if (analyse)
    for (int e = 0; e < dim; ++e) cep[e] /= static_cast<float>(k);
  return 0;
}

// Analyse also writes pitch_value_, so this call has to come after Compute_LogFFT for its value to
// last. At 11025 Hz a lag of 100 is 110.25 Hz, stored as about 72.56; a lag of 0 stores 0.
int LogFFTAnalysis::Compute_Pitch(const float* frame, float* log_pitch, int frame_ready) {
  if (!host_.compute_pitch || !frame_ready || host_.log_pitch == nullptr || frame == nullptr)
    return 0;
  float lag = 0;
  float value = 0;
  host_.log_pitch->Compute_Pitch(frame, &value, &lag);
  if (log_pitch) *log_pitch = value;
  // A lag of m samples is fs / m Hz, 8000 m / fs samples at 8 kHz.
  const double frequency = lag > 0 ? host_.sample_rate / static_cast<double>(lag) : 0.0;
  pitch_value_ = frequency > 0 ? static_cast<float>(8000.0 / frequency) : 0.0f;
  return 0;
}
