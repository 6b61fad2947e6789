/*
 * Resamples by keeping the latest input samples in a ring and weighting them with one row of
 * filter taps per output. Initialize picks the rate's mode, cuts the prototype filter into rows
 * and clears the position. Resample_Audio then steps through the rows, and a bit mask tells after
 * which of them a new input sample is due. Ring, phase and write position persist between calls,
 * so a stream may be split anywhere.
 */
#include "audio/aud_res.h"

#include <cstdint>

#include "foundation/logfile.h"

namespace {

// Phases after which the next input sample enters the history.
constexpr uint32_t kConsume8000 = (1u << 0) | (1u << 2) | (1u << 5) | (1u << 8);
// One of two phases takes an input, giving two outputs per input.
constexpr uint32_t kConsume11025 = 1u << 0;
// Eight of eleven phases take an input, so 8 inputs give 11 outputs. The mask belongs with the
// step of 2 in Resample_Audio.
constexpr uint32_t kConsume8011 = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 4) | (1u << 5) |
                                  (1u << 7) | (1u << 8) | (1u << 10);

uint32_t ConsumingPhases(int mode) {
  switch (mode) {
    case Aud_Res::kMode8000: return kConsume8000;
    case Aud_Res::kMode11025: return kConsume11025;
    default: return kConsume8011;
  }
}

}  // namespace

int Aud_Res::Initialize(int rate, int block_bytes) {
  first_call_ = 1;
  write_index_ = 0;
  phase_ = 0;
  int out_samples = 0;
  if (rate == 8000 || rate == 8011) {
    mode_ = rate == 8000 ? kMode8000 : kMode8011;
    phases_ = 11;
    taps_ = 12;
    // Two bytes per sample and 11/4 outputs per sample make 11/8 per byte: 1600 bytes give 2200.
    // At 8011 Hz half of that is enough.
    out_samples = block_bytes > 0 ? static_cast<int>(int64_t{block_bytes} * 11 / 8) : 0;
  } else if (rate == 11025) {
    mode_ = kMode11025;
    phases_ = 2;
    taps_ = 8;
    out_samples = block_bytes > 0 ? block_bytes : 0;
  } else {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d.\n", "Aud_Res::Initialize: Error!",
              "File sample rate not supported: ", rate);
    return -1;
  }
  // Zero filling matters: 127 taps do not divide evenly by 11, so rows starting at 6 or later have
  // 11 taps and a zero twelfth.
  coef_.assign(static_cast<size_t>(phases_ * taps_), 0);
  if (mode_ == kMode11025) {
    const int16_t* c = Coef11to22();
    for (int p = 0; p < 2; ++p)
      for (int t = 0; p + 2 * t < kTaps11to22; ++t)
        coef_[static_cast<size_t>(p * taps_ + t)] = c[p + 2 * t];
  } else {
    const int16_t* c = Coef8to22();
    for (int p = 0; p < phases_; ++p) {
      // Each phase starts 4 prototype taps earlier, wrapping at 11: 0, 7, 3, 10 and so on. At 8000
      // Hz each wrap is where the next input is due, which the consuming mask must match.
      int start = (44 - 4 * p) % 11;  // (-4p) mod 11
      for (int t = 0; start + 11 * t < kTaps8to22; ++t)
        coef_[static_cast<size_t>(p * taps_ + t)] = c[start + 11 * t];
    }
  }
  history_.assign(static_cast<size_t>(taps_), 0);
  out_.assign(static_cast<size_t>(out_samples), 0);
  return 0;
}

int Aud_Res::Resample_Audio(const int16_t* input, int count, int16_t** output, int* output_count) {
  if (output_count) *output_count = 0;
  if (output) *output = out_.data();
  // Terminate leaves mode_ set, so the empty table is what stops a call after it.
  if (mode_ == 0 || coef_.empty() || input == nullptr || count <= 0) return 0;
  int next = 0;
  // The first taps_ samples after Initialize only fill the history.
  while (first_call_ && next < count) {
    history_[static_cast<size_t>(write_index_)] = input[next++];
    if (++write_index_ == taps_) {
      write_index_ = 0;
      first_call_ = 0;
    }
  }
  if (next == count) return 0;
  // Each input gives at most phases_ outputs; one more for the phase that
  // finishes a previous call's last input.
  size_t bound = static_cast<size_t>(count - next + 1) * static_cast<size_t>(phases_);
  if (out_.size() < bound) out_.resize(bound);
  const uint32_t consuming = ConsumingPhases(mode_);
  const int step = mode_ == kMode8011 ? 2 : 1;
  int produced = 0;
  while (next < count) {
    const int16_t* taps = &coef_[static_cast<size_t>(phase_ * taps_)];
    int32_t acc = 0;
    // The next slot to be overwritten holds the oldest sample, so the sum runs from oldest to
    // newest.
    int h = write_index_;
    for (int t = 0; t < taps_; ++t) {
      acc += int32_t{history_[static_cast<size_t>(h)]} * taps[t];
      if (++h == taps_) h = 0;
    }
    // Multiplying by the phase count makes up for each row holding just a share of the filter's
    // gain. A steady 1000 through 11-phase taps summing to 2877 gives 11 * 2877000 / 32768, cut to
    // 965.
    int64_t y = int64_t{phases_} * acc / 32768;
    if (y > 32767) y = 32767;
    if (y < -32768) y = -32768;
    out_[static_cast<size_t>(produced++)] = static_cast<int16_t>(y);
    if (consuming & (1u << phase_)) {
      history_[static_cast<size_t>(write_index_)] = input[next++];
      if (++write_index_ == taps_) write_index_ = 0;
    }
    // At 8011 Hz the even phases come first, then 10 + 2 wraps to 1 and the odd ones follow.
    phase_ = (phase_ + step) % phases_;
  }
  // Set again because growing the buffer may have moved it.
  if (output) *output = out_.data();
  if (output_count) *output_count = produced;
  return 0;
}

int Aud_Res::Terminate() {
  std::vector<int16_t>().swap(out_);
  std::vector<int16_t>().swap(coef_);
  std::vector<int16_t>().swap(history_);
  first_call_ = 1;
  return 0;
}
