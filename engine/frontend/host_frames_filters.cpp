/*
 * Turns samples into frames: each sample goes through a high-pass into the PCM ring, while a
 * band-pass on the same sample builds the frame's band energy. Init_Filters and Allocate_Buffers
 * must both have run before FilterSample is called. CompleteFrame then files the sums in a slot
 * and moves the write position, and TakeFrame hands frames on in the same order from a separate
 * read position.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "foundation/log_report.h"
#include "foundation/message_ids.h"
#include "foundation/resolve.h"
#include "frontend/host_frames.h"
#include "frontend/sig_pro_host.h"

namespace {

template <typename T>
std::unique_ptr<T[]> AllocateFilter(int64_t count) {
  // A count below one still gives a one-element array, so a null result means that the allocation
  // failed. The trailing () zeroes the elements.
  if (count < 1) count = 1;
  return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(count)]());
}

bool FilterAllocated(const void* p, const char* what) {
  if (p != nullptr) return true;
  LogMessage(KDZAE0001W, "SigPro_Host::Initialize", "Failed to allocate storage for '%s'.", what);
  return false;
}

// The ratio that widens the band-pass around its centre frequency.
const double kBandWidth = std::sqrt(11.0 / 9.0);

}  // namespace

void HostFrames::Init_Filters() {
  float cutoff = 200.0f;
  float centre = 500.0f;
  float gain = 0.8f;
  float shift = 15.0f;
  if (Resolve* r = host_.resolver()) {
    r->Parameter("SigPro_Highpass_Cutoff_Frequency", cutoff, 200.0, -DBL_MAX, DBL_MAX);
    r->Parameter("SigPro_Bandpass_Center_Frequency", centre, 500.0, -DBL_MAX, DBL_MAX);
    r->Parameter("SigPro_Bandpass_Gain", gain, 0.8, -DBL_MAX, DBL_MAX);
    r->Parameter("SigPro_Bandpass_Shift", shift, 15.0, -DBL_MAX, DBL_MAX);
  }
  // An unset sample rate becomes 1 so that the divisions below stay defined.
  const double fs = host_.sample_rate > 0 ? host_.sample_rate : 1;
  // 6.2832 rather than a longer 2 pi keeps the filters as they were tuned.
  highpass = std::exp(-6.2832 * cutoff / fs);
  const double f = centre / fs;
  // With the default centre of 500 Hz the two low-pass corners lie near 452 and 553 Hz.
  band_low = std::exp(-6.2832 * f / kBandWidth);
  band_high = std::exp(-6.2832 * f * kBandWidth);
  band_gain = 10.0 * gain;
  // The default shift of 15 gives a factor of about 31.6.
  band_scale = std::pow(10.0, shift / 10.0);
}

bool HostFrames::FilterSample(int16_t sample) {
  const double x = sample;
  // The first sample acts as its own predecessor, so a constant offset in the input does not enter
  // the high-pass as a step.
  if (first_sample_) {
    x_prev_ = x;
    first_sample_ = false;
  }
  // The factor (highpass + 1) / 2 gives the high-pass unit gain at half the sample rate.
  const double y = highpass * y_prev_ + (x - x_prev_) * (highpass + 1.0) / 2.0;
  x_prev_ = x;
  y_prev_ = y;
  // The band-pass works on the raw sample, not on y. Its last output is fed back to sharpen it,
  // and the difference of the two low-passes keeps what lies between their corners.
  const double u = x + band_gain * b_prev_;
  low1_ = (low1_ - u) * band_low + u;
  low2_ = (low2_ - u) * band_high + u;
  const double b = low2_ - low1_;
  b_prev_ = b;

  const int spf = host_.samples_per_frame;
  pcm_[static_cast<std::size_t>(write_frame_) * spf + fill_] = static_cast<float>(y);
  acc_abs_ += std::fabs(y);
  acc_sq_ += b * b;
  if (++fill_ < spf) return false;
  CompleteFrame();
  return true;
}

void HostFrames::CompleteFrame() {
  const int spf = host_.samples_per_frame;
  last_slot_ = static_cast<int>(completed_ % slots_);
  sum_abs_[last_slot_] = static_cast<float>(acc_abs_);
  sum_sq_[last_slot_] = static_cast<float>(acc_sq_ * band_scale / spf);
  zcross_[last_slot_] = 0.0f;
  fill_ = 0;
  acc_abs_ = 0;
  acc_sq_ = 0;
  ++completed_;
  ++available_;
  if (++write_frame_ == ring_frames_) {
    // The frames still to be read keep their window: the newest lookback
    // frames move to the front and writing goes on behind them.
    const std::size_t n = static_cast<std::size_t>(lookback_) * spf;
    // With 5 ring frames and a lookback of 2, frames 3 and 4 move to places 0 and 1, and writing
    // goes on at 2.
    std::memmove(pcm_.get(), pcm_.get() + static_cast<std::size_t>(ring_frames_) * spf - n,
                 n * sizeof(float));
    write_frame_ = lookback_;
  }
}

const float* HostFrames::TakeFrame() {
  const float* frame = pcm_.get() + static_cast<std::size_t>(read_frame_) * host_.samples_per_frame;
  // Reading wraps lookback frames before the ring's end, because the frames from there on were
  // copied to the front. With 5 ring frames and a lookback of 2 the places read are 0, 1, 2, then
  // 0 again.
  if (++read_frame_ >= ring_frames_ - lookback_) read_frame_ = 0;
  --available_;
  return frame;
}

int HostFrames::Allocate_Buffers() {
  Free_Buffers();
  const int spf = std::max(1, host_.samples_per_frame);
  const int fpb = std::max(1, host_.frames_per_block);
  const int blocks = std::max(1, span);
  // For an FFT size of 512, 200 samples per frame and no oversampling, lookback is 2. With span 2,
  // 10 frames per block, lead 26 and lag 10 there are 30 slots and 37 delay entries, so the ring
  // gets 2 + 37 = 39 frames.
  lookback_ = host_.analysis.Query_fft_size() / spf + (host_.settings.oversample > 0 ? 1 : 0);
  slots_ = (blocks + 1) * fpb;
  delay_size_ = lead + lag + 1;
  ring_frames_ = lookback_ + std::max(slots_, delay_size_);
  // Block decisions wait both while held and while their frames are handed
  // on, so the ring has room for every block in flight.
  block_capacity_ = 2 * (blocks + 2);

  block_energies_ = AllocateFilter<int>(blocks);
  blocks_ = AllocateFilter<Block>(block_capacity_);
  delay_ = AllocateFilter<int>(delay_size_);
  if (!block_energies_ || !blocks_ || !delay_) {
    FilterAllocated(nullptr, "silence_rings");
    return -1;
  }
  pcm_ = AllocateFilter<float>(static_cast<int64_t>(ring_frames_) * spf);
  if (!FilterAllocated(pcm_.get(), "pcm_data")) return -1;
  sum_abs_ = AllocateFilter<float>(slots_);
  if (!FilterAllocated(sum_abs_.get(), "sum_abs")) return -1;
  sum_sq_ = AllocateFilter<float>(slots_);
  if (!FilterAllocated(sum_sq_.get(), "sum_sq")) return -1;
  zcross_ = AllocateFilter<float>(slots_);
  if (!FilterAllocated(zcross_.get(), "zcross_rate")) return -1;
  const int dimension = std::max(1, host_.n_channels);
  ceps_capacity_ = HostOutput::kMaxFrames * dimension;
  ceps_ = AllocateFilter<float>(ceps_capacity_);
  if (!FilterAllocated(ceps_.get(), "mel_buff")) return -1;
  cep_ = AllocateFilter<float>(std::max(dimension, host_.cep_dimension));
  if (!FilterAllocated(cep_.get(), "cepstrum")) return -1;
  return 0;
}

// The null PCM ring makes LoadBlock return kNotSupported, and the zero capacity makes SaveVector
// turn vectors away, until Allocate_Buffers runs again.
void HostFrames::Free_Buffers() {
  pcm_.reset();
  sum_abs_.reset();
  sum_sq_.reset();
  zcross_.reset();
  block_energies_.reset();
  blocks_.reset();
  delay_.reset();
  ceps_.reset();
  cep_.reset();
  ceps_capacity_ = 0;
  ceps_held_ = 0;
  ring_frames_ = 0;
}
