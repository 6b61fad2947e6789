/*
 * Turns cepstral frames back into samples by fitting a line spectrum to each frame's filter
 * amplitudes. Init builds the tables that depend only on the configuration and must come first;
 * until then the frame calls return -1. Reconstruct_Block paces input against output and calls
 * Cep_To_Pcm per output frame, which undoes the cepstral transform, places the lines, has
 * Bin_To_Lspec solve for their amplitudes, then runs the phase, synthesis and output steps. The
 * overlap buffer, phases and time position carry over between frames and calls until Reset.
 */
#include "audio/cep_reconstruct.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;
constexpr float kShapeFactor = 0.4f;
// Unvoiced share at each of the five band_edges_; UnvoicedFraction interpolates between
// neighbours.
constexpr float kUnvoicedAtEdge[5] = {0.0f, 0.35f, 0.45f, 0.5f, 0.5f};

// Hamming-type window spectrum: sin(W t / 2) / sin(t / 2), W at t = 0.
double Dirichlet(double theta, int w) {
  double s = std::sin(theta / 2);
  // At zero the quotient is 0/0, so the limit w is returned.
  if (std::fabs(s) < 1e-12) return w;
  return std::sin(w * theta / 2) / s;
}

size_t Z(int i) { return static_cast<size_t>(i); }

}  // namespace

// Values out of range are replaced or clamped rather than refused. It may be called again at any
// time, since it first releases the earlier tables; all running state is then lost.
int CepReconstruct::Init(int sample_rate, int frame_shift, int fft_size, int window_size,
                         int filter_count, int cepstrum_count, float a, float b,
                         float bandwidth) {
  Deinit();
  sample_rate_ = sample_rate > 0 ? sample_rate : 8000;
  frame_shift_ = frame_shift > 0 ? frame_shift : 1;
  fft_size_ = fft_size >= 8 ? fft_size : 8;
  // The lower bound of 2 keeps the later division by window_size_ - 1 from being by zero.
  window_size_ = std::clamp(window_size, 2, fft_size_);
  filter_count_ = std::clamp(filter_count, 1, kMaxFilters);
  cepstrum_count_ = std::max(cepstrum_count, 0);
  post_a_ = a;
  post_b_ = b;
  bandwidth_ = bandwidth > 0 ? bandwidth : 1.0f;
  const int n = fft_size_;
  const int f = filter_count_;
  const double sr = sample_rate_;
  line_bins_ = static_cast<int>(n * 0.5 * bandwidth_);
  // About 100 Hz expressed in bins, rounded and capped at 6: 256 points at 8000 Hz give 3.2, so 3
  // bins on each side of a line.
  kernel_half_width_ = std::min(6, static_cast<int>(n / sr * 100 + 0.5));
  // Window table entries per FFT bin, matching the angle step used to fill window_table_: 256
  // points at 8000 Hz give 80.
  table_step_ = static_cast<float>(2.56 * sr / n);
  // Edges are in cycles per sample, so at low rates they pass 0.5 and stop ascending: at 8000 Hz
  // they are 0, 0.375, 0.6875, 1 and 0.5. UnvoicedFraction allows for this.
  band_edges_[0] = 0;
  band_edges_[1] = static_cast<float>(3000 / sr);
  band_edges_[2] = static_cast<float>(5500 / sr);
  band_edges_[3] = static_cast<float>(8000 / sr);
  band_edges_[4] = 0.5f;

  // Row k is the inverse cosine transform for cepstrum k + 1; the energy term is added separately
  // in Cep_To_Pcm.
  dct_.assign(Z(cepstrum_count_ * f), 0);
  for (int k = 0; k < cepstrum_count_; ++k) {
    float theta = static_cast<float>(kPi * (k + 1) / f);
    for (int j = 0; j < f; ++j)
      dct_[Z(k * f + j)] = static_cast<float>(2.0 / f * std::cos((j + 0.5) * theta));
  }

  // Mel filter edges and each bin's pair of filters.
  std::vector<double> edge(Z(f + 2), 0.0);
  // The top edge is set one bin beyond half the FFT, so the last line bin lies below it and has an
  // upper edge to be weighted against.
  double mel_top = 2595 * std::log10(1 + bandwidth_ * (n / 2 + 1) * sr / (700.0 * n));
  for (int i = 1; i <= f + 1; ++i) edge[Z(i)] = i * mel_top / (f + 1);
  bin_filter_.assign(Z(std::max(line_bins_, 1)), -1);
  bin_weight_.assign(Z(std::max(line_bins_, 1)), 0);
  int i = 1;
  for (int bin = 0; bin < line_bins_; ++bin) {
    double m = 2595 * std::log10(1 + bin * sr / (700.0 * n));
    while (i <= f && edge[Z(i)] < m) ++i;
    // Filter j peaks at edge j + 1, so a bin between edges i - 1 and i lies between filters i - 2
    // and i - 1. The stored weight belongs to the lower one and the upper gets the rest: a quarter
    // of the way up gives 0.75 and 0.25. Below the first peak the lower filter is -1; above the
    // last, the upper is filter_count_. Users must skip both.
    bin_filter_[Z(bin)] = i - 2;
    double span = edge[Z(i)] - edge[Z(i - 1)];
    bin_weight_[Z(bin)] = span > 0 ? static_cast<float>((edge[Z(i)] - m) / span) : 0.0f;
  }

  window_table_.assign(kWindowTableSize, 0);
  const double omega = 2 * kPi / (window_size_ - 1);
  for (int t = 0; t < kWindowTableSize; ++t) {
    double th = t * 2 * kPi / (2.56 * sr);
    window_table_[Z(t)] = static_cast<float>(
        0.54 * Dirichlet(th, window_size_) +
        0.23 * (Dirichlet(th - omega, window_size_) + Dirichlet(th + omega, window_size_)));
  }
  // Scales the peak to 1. The divisor is copied first because the loop changes element 0 as well.
  const float t0 = window_table_[0];
  for (float& v : window_table_) v /= t0;

  rot_cos_.assign(Z(n / 2 + 1), 0);
  rot_sin_.assign(Z(n / 2 + 1), 0);
  for (int k = 0; k <= n / 2; ++k) {
    rot_cos_[Z(k)] = static_cast<float>(std::cos(k * kPi / n));
    rot_sin_[Z(k)] = static_cast<float>(std::sin(k * kPi / n));
  }

  // Periods are at most fft_size_, so harmonics lie at least one bin apart and line_bins_ slots
  // suffice; one is spare.
  max_lines_ = std::max(line_bins_, 1) + 1;
  const int kw = 2 * kernel_half_width_ + 1;
  for (auto* v : {&freq_, &amp_, &phase_, &re_, &im_, &voiced_phase_}) v->assign(Z(max_lines_), 0);
  nearest_.assign(Z(max_lines_), 0);
  kernel_.assign(Z(max_lines_ * kw), 0);
  basis_w_.assign(Z(f * max_lines_), 0);
  basis_first_.assign(Z(f), 0);
  basis_last_.assign(Z(f), -1);
  response_.assign(Z(f * f), 0);
  solution_.assign(Z(f), 0);
  residual_.assign(Z(f), 0);
  active_.assign(Z(f), 0);
  log_amp_.assign(Z(n / 4 + 1), 0);
  grid_phase_.assign(Z(n / 4 + 1), 0);
  synth_fft_.fft_init(n);
  phase_fft_.fft_init(n / 2);
  // Never shorter than a frame shift, or the buffer move at the end of Cep_To_Pcm would run past
  // its start.
  ola_.assign(Z(std::max(window_size_, frame_shift_)), 0);
  ready_ = true;
  Reset();
  return 0;
}

// Clears only what carries over between frames; tables stay. The previous pitch of -1 means no
// previous frame, as Cep_To_Pcm accepts no negative period.
void CepReconstruct::Reset() {
  std::fill(ola_.begin(), ola_.end(), 0.0f);
  consumed_ = 0;
  position_ = 0;
  previous_pitch_ = -1;
  fundamental_phase_ = 0;
  unvoiced_pos_ = 0;
  last_in_ = last_out_ = last_out2_ = 0;
}

// Swapping with an empty vector releases the memory, which clear() would not. The ready_ test
// makes a second call harmless, such as the destructor's after an explicit Deinit.
void CepReconstruct::Deinit() {
  if (!ready_) return;
  ready_ = false;
  for (auto* v : {&dct_, &bin_weight_, &window_table_, &rot_cos_, &rot_sin_, &freq_, &amp_,
                  &phase_, &re_, &im_, &kernel_, &basis_w_, &response_, &solution_, &residual_,
                  &log_amp_, &voiced_phase_, &grid_phase_, &ola_})
    std::vector<float>().swap(*v);
  for (auto* v : {&bin_filter_, &nearest_, &basis_first_, &basis_last_})
    std::vector<int>().swap(*v);
  std::vector<char>().swap(active_);
  synth_fft_.fft_end();
  phase_fft_.fft_end();
  line_count_ = 0;
}

// Clipped at both ends of the spectrum: with a half width of 3, a line nearest bin 1 covers bins 0
// to 4, so 5.
int CepReconstruct::line_kernel_bins(int i) const {
  int lo = std::max(nearest_[Z(i)] - kernel_half_width_, 0);
  int hi = std::min(nearest_[Z(i)] + kernel_half_width_, fft_size_ / 2);
  return hi - lo + 1;
}

int CepReconstruct::Reconstruct_Block(const float* cepstra, const float* pitch, int16_t* pcm,
                                      int frames, float step, int reset) {
  if (!ready_ || cepstra == nullptr || pitch == nullptr || pcm == nullptr || frames < 0 ||
      !(step > 0))
    return -1;
  if (reset) Reset();
  const int dim = cepstrum_count_ + 1;
  int taken = 0;
  int written = 0;
  const float* cep = nullptr;
  float period = 0;
  // Input frames are consumed at whole positions, outputs made every step.
  for (;;) {
    // Takes input until the frame at the output position is held, then makes output from it. With
    // step 0.5 one frame serves positions 0 and 0.5, giving two outputs. With step 2 and four
    // frames, the first and third are used and the others passed over.
    if (static_cast<double>(consumed_) <= std::floor(position_)) {
      if (taken == frames) break;
      cep = cepstra + static_cast<size_t>(taken) * Z(dim);
      period = pitch[taken];
      ++taken;
      ++consumed_;
      continue;
    }
    if (cep == nullptr) break;  // a call always ends with its input taken
    if (Cep_To_Pcm(cep, period, pcm + static_cast<size_t>(written) * Z(frame_shift_)) != 0)
      return -1;
    ++written;
    position_ += step;
  }
  return written;
}

float CepReconstruct::UnvoicedFraction(float f) const {
  for (int k = 0; k < 4; ++k) {
    float lo = band_edges_[k], hi = band_edges_[k + 1];
    // Stops where the edges no longer ascend, which also avoids dividing by zero: at 16000 Hz the
    // last two edges are both 0.5.
    if (hi <= lo) break;
    if (f <= hi)
      return kUnvoicedAtEdge[k] + (f - lo) / (hi - lo) * (kUnvoicedAtEdge[k + 1] - kUnvoicedAtEdge[k]);
  }
  return 0.5f;
}

int CepReconstruct::Cep_To_Pcm(const float* cepstrum, float pitch, int16_t* pcm) {
  if (!ready_) return -1;
  const int n = fft_size_;
  const int f = filter_count_;
  // Pitch comes in samples at 8000 Hz: 80 becomes 160 at 16000 Hz.
  float period = pitch * static_cast<float>(sample_rate_) / 8000.0f;
  // Written as a negated comparison so that NaN is refused along with negative periods.
  if (period > n || !(period >= 0)) return -1;

  float targets[kMaxFilters];
  const float c0 = cepstrum[cepstrum_count_];
  // The cepstral sum is a level in decibels, turned into an amplitude by 10^(sum / 20): a sum of
  // 20 gives 10.
  for (int j = 0; j < f; ++j) {
    float sum = c0 / f;
    for (int k = 0; k < cepstrum_count_; ++k) sum += dct_[Z(k * f + j)] * cepstrum[k];
    targets[j] = std::pow(10.0f, sum * 0.05f);
  }

  // Lines at the harmonics (every bin when unvoiced) and their kernels.
  const float p = period == 0 ? static_cast<float>(n) : period;
  const int kw = 2 * kernel_half_width_ + 1;
  line_count_ = 0;
  for (int i = 0; line_count_ < max_lines_; ++i) {
    float q = i * n / p;
    if (q > line_bins_ - 1) break;
    freq_[Z(i)] = i / p;
    int nearest = static_cast<int>(q + 0.5f);
    nearest_[Z(i)] = nearest;
    float* kern = &kernel_[Z(i * kw)];
    for (int t = 0; t < kw; ++t) {
      float d = static_cast<float>(nearest - kernel_half_width_ + t) - q;
      float x = std::fabs(d) * table_step_;
      int index = d < 0 ? static_cast<int>(x + 0.5f) : static_cast<int>(x);
      // Keeps index + 1 inside the table for the interpolation.
      if (index > kWindowTableSize - 2) index = kWindowTableSize - 2;
      float frac = x - index;
      float v = window_table_[Z(index)] +
                frac * (window_table_[Z(index + 1)] - window_table_[Z(index)]);
      kern[t] = v * kKernelGain;
    }
    ++line_count_;
  }

  // A failed solve returns before the phases and overlap buffer are touched, so the running state
  // stays as the last good frame left it.
  if (Bin_To_Lspec(targets) != 0) return -1;
  // Lines above half the sample rate take part in the solve but must not reach the synthesis.
  if (bandwidth_ > 1) {
    while (line_count_ > 0 && freq_[Z(line_count_ - 1)] > 0.5f) --line_count_;
  }
  Gen_Phase(period);
  Lspec_To_Pcm();
  Post_Process(pcm);
  // Move the overlap-add buffer on by one frame.
  const int w = static_cast<int>(ola_.size());
  std::copy(ola_.begin() + frame_shift_, ola_.end(), ola_.begin());
  std::fill(ola_.begin() + (w - frame_shift_), ola_.end(), 0.0f);
  return 0;
}

// Finds line amplitudes whose spectrum, seen through the filters, comes closest to targets. Each
// filter contributes one fixed shape over the lines, so only filter_count_ non-negative weights
// are unknown, however many lines there are. Needs nearest_, kernel_ and line_count_ set for this
// frame.
int CepReconstruct::Bin_To_Lspec(const float* targets) {
  const int f = filter_count_;
  const int lines = line_count_;
  const int kw = 2 * kernel_half_width_ + 1;
  // Bends the triangular weight while keeping 0 and 1 fixed: 0.5 becomes 0.2 + 0.15 = 0.35.
  auto s = [](float w) { return kShapeFactor * w + (1 - kShapeFactor) * w * w; };

  std::fill(basis_w_.begin(), basis_w_.end(), 0.0f);
  // These starting values make the min and max in touch work, and leave last at -1 for a filter no
  // line reaches, which is then skipped.
  std::fill(basis_first_.begin(), basis_first_.end(), lines);
  std::fill(basis_last_.begin(), basis_last_.end(), -1);
  auto touch = [&](int j, int line, float w) {
    if (j < 0 || j >= f) return;
    basis_w_[Z(j * max_lines_ + line)] = w;
    basis_first_[Z(j)] = std::min(basis_first_[Z(j)], line);
    basis_last_[Z(j)] = std::max(basis_last_[Z(j)], line);
  };
  for (int i = 0; i < lines; ++i) {
    int bin = std::min(nearest_[Z(i)], line_bins_ - 1);
    int j = bin_filter_[Z(bin)];
    float w = bin_weight_[Z(bin)];
    touch(j, i, s(w));
    touch(j + 1, i, s(1 - w));
  }
  for (int j = 0; j < f; ++j) {
    if (basis_last_[Z(j)] < 0) continue;
    basis_first_[Z(j)] = std::max(basis_first_[Z(j)] - 1, 0);
    basis_last_[Z(j)] = std::min(basis_last_[Z(j)] + 1, lines - 1);
  }

  // Each basis seen through the filter bank.
  std::fill(response_.begin(), response_.end(), 0.0f);
  for (int j = 0; j < f; ++j) {
    float* resp = &response_[Z(j * f)];
    for (int i = basis_first_[Z(j)]; i <= basis_last_[Z(j)]; ++i) {
      float u = basis_w_[Z(j * max_lines_ + i)];
      if (u == 0) continue;
      const float* kern = &kernel_[Z(i * kw)];
      // Spreads each line over its neighbouring bins, then shares every bin between its two
      // filters. resp[k] ends as what filter k sees when this basis has weight 1.
      for (int t = 0; t < kw; ++t) {
        int bin = nearest_[Z(i)] - kernel_half_width_ + t;
        if (bin < 0 || bin >= line_bins_) continue;
        float v = u * kern[t];
        int lower = bin_filter_[Z(bin)];
        float wb = bin_weight_[Z(bin)];
        if (lower >= 0) resp[lower] += wb * v;
        if (lower + 1 < f) resp[lower + 1] += (1 - wb) * v;
      }
    }
  }

  // Non-negative least squares by coordinate descent.
  float e0 = 0;
  for (int j = 0; j < f; ++j) e0 += targets[j] * targets[j];
  std::fill(solution_.begin(), solution_.end(), 0.0f);
  // A nearly silent frame skips the solve; all weights stay zero and so do the amplitudes.
  if (e0 >= 0.00001f) {
    for (int j = 0; j < f; ++j) {
      residual_[Z(j)] = targets[j];
      float rr = 0;
      for (int k = 0; k < f; ++k) rr += response_[Z(j * f + k)] * response_[Z(j * f + k)];
      // A basis with no response is left out, since its rr of zero would be a divisor below.
      active_[Z(j)] = rr > 0;
    }
    int quiet = 0;
    bool settled = false;
    for (int sweep = 0; sweep < 100 && !settled; ++sweep) {
      bool any = false;
      for (int j = 0; j < f && !settled; ++j) {
        if (!active_[Z(j)]) continue;
        any = true;
        const float* resp = &response_[Z(j * f)];
        float rr = 0, dot = 0;
        for (int k = 0; k < f; ++k) {
          rr += resp[k] * resp[k];
          dot += residual_[Z(k)] * resp[k];
        }
        // The best step for this weight with the others held. For targets (2, 1) and response (1,
        // 0.5), dot is 2.5 and rr 1.25, so g is 2 and the residual drops to zero.
        float g = dot / rr;
        // A weight that would reach zero or below is set to exactly zero and stays out of later
        // sweeps: 0.2 with a step of -0.5 moves by only -0.2.
        if (solution_[Z(j)] + g <= 0) {
          g = -solution_[Z(j)];
          active_[Z(j)] = 0;
        }
        // The squared error falls by 2 g (r.resp) - g^2 (resp.resp).
        float gain = 2 * g * dot - g * g * rr;
        solution_[Z(j)] += g;
        for (int k = 0; k < f; ++k) residual_[Z(k)] -= g * resp[k];
        // Counts consecutive steps that each gain under a thousandth of the target energy.
        // filter_count_ of them in a row ends the solve; one larger gain restarts the count.
        quiet = gain < 0.001f * e0 ? quiet + 1 : 0;
        if (quiet >= f) settled = true;
      }
      // With every weight held at zero nothing more can change, so this counts as settled, not as
      // a failure.
      if (!any) settled = true;
    }
    if (!settled) return -1;
  }
  // Each amplitude is the weighted sum of the bases at that line; no term is negative, so neither
  // is the result.
  for (int i = 0; i < line_count_; ++i) {
    float a = 0;
    for (int j = 0; j < f; ++j)
      if (solution_[Z(j)] != 0) a += solution_[Z(j)] * basis_w_[Z(j * max_lines_ + i)];
    amp_[Z(i)] = a;
  }
  return 0;
}
