/*
 * Turns one frame's line amplitudes and pitch period into 16-bit samples in three ordered steps.
 * Gen_Phase gives each line a phase and leaves complex values in re_ and im_; Lspec_To_Pcm spreads
 * them over the spectrum, transforms it and adds the result into ola_; Post_Process filters the
 * first frame_shift_ samples of ola_ and clips them. The fundamental phase, last period, place in
 * the unvoiced table and filter memory carry over, so frames must come in time order. None of the
 * three shifts ola_ along.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "audio/cep_reconstruct.h"

namespace {

constexpr float kTwoPi = 6.2831855f;

size_t Ix(int i) { return static_cast<size_t>(i); }

// r close to previous / current from small whole-number ratios of the two
// periods (octave jumps and the like); 1 when nothing fits better.
float PitchRatio(float previous, float current) {
  // The first search divides the periods but not below 16 samples; the second multiplies them but
  // not above 160. For previous 100 and current 50 the direct miss is 0.5; halving previous gives
  // 50 against 50, so r becomes 2. The 0.0001 margin makes a tie keep the earlier find, 2/1 rather
  // than 4/2.
  float best = std::fabs(previous - current) / previous;
  float r = 1.0f;
  int pm = std::min(8, static_cast<int>(previous / 16));
  int cn = std::min(8, static_cast<int>(current / 16));
  for (int m = 0; m < pm; ++m)
    for (int n = 0; n < cn; ++n) {
      float x = previous / (m + 1), y = current / (n + 1);
      float miss = std::fabs(x - y) / x;
      if (miss + 0.0001f < best) {
        best = miss;
        r = static_cast<float>(m + 1) / static_cast<float>(n + 1);
      }
    }
  pm = std::min(8, static_cast<int>(160 / previous));
  cn = std::min(8, static_cast<int>(160 / current));
  for (int m = 0; m < pm; ++m)
    for (int n = 0; n < cn; ++n) {
      float x = previous * (m + 1), y = current * (n + 1);
      float miss = std::fabs(x - y) / x;
      if (miss + 0.0001f < best) {
        best = miss;
        r = static_cast<float>(n + 1) / static_cast<float>(m + 1);
      }
    }
  return r;
}

}  // namespace

void CepReconstruct::Gen_Phase(float period) {
  const int n = fft_size_;
  const int lines = line_count_;
  const float to8k = 8000.0f / static_cast<float>(sample_rate_);
  float current = (period == 0 ? static_cast<float>(n) : period) * to8k;
  // With a negative previous_pitch_ the present period stands in for the past one and r comes out
  // as 1. Period 0 is unvoiced and counts as fft_size_ samples, which keeps the divisions below
  // defined.
  float previous = previous_pitch_ < 0 ? period : previous_pitch_;
  previous = (previous == 0 ? static_cast<float>(n) : previous) * to8k;
  previous_pitch_ = period;

  const float r = PitchRatio(previous, current);
  // The periods are at 8 kHz here (the ratio search counts in those), so
  // the frame shift advances the phase in the same unit.
  const float shift = static_cast<float>(frame_shift_) * to8k;
  // Advances by the mean of the old and new frequency, the old one scaled by r: with periods 100
  // and 50 and r = 2 both terms are 0.02, one turn per 50 samples.
  float phi = static_cast<float>(std::numbers::pi) * shift * (r / previous + 1 / current) +
              r * fundamental_phase_;
  // Whole turns can be dropped because line i uses i * phi with a whole i.
  phi -= kTwoPi * static_cast<float>(static_cast<int>(phi / kTwoPi));
  fundamental_phase_ = phi;

  const bool voiced = period != 0;
  std::fill(voiced_phase_.begin(), voiced_phase_.begin() + lines, 0.0f);
  float amax = 0;
  for (int i = 0; i < lines; ++i) amax = std::max(amax, amp_[Ix(i)]);
  if (voiced && amax > 0 && lines > 1) {
    // Minimum phase of the line envelope through the folded real cepstrum.
    float* v = phase_.data();
    float vmax = 0;
    for (int i = 0; i < lines; ++i) {
      float x = amp_[Ix(i)] / amax;
      v[i] = std::pow(x, 2.7f) + 0.04f * x;
      vmax = std::max(vmax, v[i]);
    }
    for (int i = 0; i < lines; ++i)
      v[i] = (v[i] + 0.2f * vmax * std::exp(-18 * freq_[Ix(i)])) * std::exp(22 * freq_[Ix(i)]);
    // Lines 1 .. 5 of this frame only; fewer lines just use fewer.
    float low = 1e10f;
    for (int i = 1; i <= 5 && i < lines; ++i) low = std::min(low, v[i]);
    v[0] = low;
    vmax = 0;
    for (int i = 0; i < lines; ++i) vmax = std::max(vmax, v[i]);
    for (int i = 0; i < lines; ++i) v[i] = std::log(std::max(v[i], 0.00001f * vmax));

    const int half = n / 2;
    const int quarter = n / 4;
    const float f1 = freq_[1];
    for (int k = 0; k <= quarter; ++k) {
      float pos = static_cast<float>(k) / (half * f1);
      int i = static_cast<int>(pos);
      if (i >= lines - 1) {
        log_amp_[Ix(k)] = v[lines - 1];
      } else {
        float t = pos - i;
        log_amp_[Ix(k)] = v[i] + t * (v[i + 1] - v[i]);
      }
    }
    float* w = phase_fft_.work_buffer;
    for (int k = 0; k < quarter; ++k) {
      w[2 * k] = log_amp_[Ix(k)];
      w[2 * k + 1] = 0;
    }
    w[2 * quarter] = log_amp_[Ix(quarter)];
    w[2 * quarter + 1] = 0;
    phase_fft_.ifft_real();
    // Folding the second half of the cepstrum onto the first makes the sequence causal, so the
    // imaginary part of its transform is the minimum phase. Doubling entry quarter too does not
    // alter that phase: it contributes to the real part alone.
    for (int m = 1; m <= quarter; ++m) w[m] *= 2;
    for (int m = quarter + 1; m < half; ++m) w[m] = 0;
    phase_fft_.fft_real();
    for (int k = 0; k < quarter; ++k) grid_phase_[Ix(k)] = w[2 * k + 1];
    grid_phase_[Ix(quarter)] = 0;  // the Nyquist bin of a real sequence
    for (int i = 0; i < lines; ++i) {
      float pos = freq_[Ix(i)] * half;
      int k = static_cast<int>(pos);
      if (k >= quarter) {
        voiced_phase_[Ix(i)] = grid_phase_[Ix(quarter)];
      } else {
        float t = pos - k;
        voiced_phase_[Ix(i)] = grid_phase_[Ix(k)] + t * (grid_phase_[Ix(k + 1)] - grid_phase_[Ix(k)]);
      }
    }
  }

  const float* table = UnvoicedPhaseTable();
  for (int i = 0; i < lines; ++i) {
    float unvoiced = 0;
    if (i > 0) {
      unvoiced = table[unvoiced_pos_];
      if (++unvoiced_pos_ == kUnvoicedPhases) unvoiced_pos_ = 0;
    }
    float a = amp_[Ix(i)];
    float base = static_cast<float>(i) * phi;
    if (!voiced) {
      re_[Ix(i)] = a * std::cos(base + unvoiced);
      im_[Ix(i)] = a * std::sin(base + unvoiced);
    } else {
      float u = UnvoicedFraction(freq_[Ix(i)]);
      float pv = base + voiced_phase_[Ix(i)];
      float pu = base + unvoiced;
      re_[Ix(i)] = a * (u * std::cos(pu) + (1 - u) * std::cos(pv));
      im_[Ix(i)] = a * ((1 - u) * std::sin(pv) + u * std::sin(pu));
    }
  }
}

void CepReconstruct::Lspec_To_Pcm() {
  const int n = fft_size_;
  const int half = n / 2;
  const int kw = 2 * kernel_half_width_ + 1;
  float* x = synth_fft_.work_buffer;
  std::fill(x, x + synth_fft_.work_length, 0.0f);
  bool any = false;
  for (int i = 0; i < line_count_; ++i) {
    if (re_[Ix(i)] == 0 && im_[Ix(i)] == 0) continue;
    any = true;
    const float* kern = &kernel_[Ix(i * kw)];
    for (int t = 0; t < kw; ++t) {
      int bin = nearest_[Ix(i)] - kernel_half_width_ + t;
      if (bin < 0 || bin > half) continue;
      x[2 * bin] += kern[t] * re_[Ix(i)];
      x[2 * bin + 1] += kern[t] * im_[Ix(i)];
    }
  }
  if (!any) return;  // a silent frame adds nothing
  for (int k = 0; k <= half; ++k) {
    float re = x[2 * k], im = x[2 * k + 1];
    x[2 * k] = re * rot_cos_[Ix(k)] + im * rot_sin_[Ix(k)];
    x[2 * k + 1] = im * rot_cos_[Ix(k)] - re * rot_sin_[Ix(k)];
  }
  synth_fft_.ifft_real();
  const int w = window_size_;
  int out = 0;
  // The output is centred on sample 0 and wraps, so its first part lies at the end of x. With n =
  // 512 and w = 320 this takes 353 .. 511 and then 0 .. 160, 320 samples in all.
  for (int m = n - w / 2 + 1; m < n; ++m) ola_[Ix(out++)] += x[m];
  for (int m = 0; m <= w / 2 && out < static_cast<int>(ola_.size()); ++m) ola_[Ix(out++)] += x[m];
}

void CepReconstruct::Post_Process(int16_t* pcm) {
  const float a = post_a_, b = post_b_;
  const float g = (a + 1) / 2;
  for (int i = 0; i < frame_shift_; ++i) {
    float x = ola_[Ix(i)];
    // A zero at a and two poles, at g and b. The memory keeps y before clipping, so a clipped
    // sample does not disturb the ones after it.
    float y = (x - a * last_in_) / g + g * last_out_ + b * (last_out_ - g * last_out2_);
    last_in_ = x;
    last_out2_ = last_out_;
    last_out_ = y;
    int16_t sample;
    if (y > 32767.0f)
      sample = 32767;
    else if (y < -32768.0f)
      sample = -32768;
    else
      sample = static_cast<int16_t>(y);
    pcm[i] = sample;
  }
}
