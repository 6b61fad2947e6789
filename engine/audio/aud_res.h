#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/morvind.h"

// Raises the rate of 16-bit mono PCM with a polyphase FIR filter: 8000 Hz by
// 11/4, 8011 Hz by 11/8 and 11025 Hz by 2. An object that is never
// initialised holds no memory.
class Aud_Res : public Morvind {
 public:
  static constexpr int kMode8000 = 1;
  static constexpr int kMode11025 = 2;
  static constexpr int kMode8011 = 3;

  Aud_Res() = default;
  ~Aud_Res() override = default;
  Aud_Res(const Aud_Res&) = delete;
  Aud_Res& operator=(const Aud_Res&) = delete;

  // Chooses the filter for rate (8000, 8011 or 11025 Hz) and sizes the
  // output buffer for one input block of block_bytes bytes. 0, or -1 for any
  // other rate (traced).
  int Initialize(int rate, int block_bytes);
  // Resamples count samples. *output points into the object's buffer, valid
  // until the next call; *output_count outputs. A call larger than the block
  // of Initialize grows the buffer. Without Initialize: no output. Returns 0.
  int Resample_Audio(const int16_t* input, int count, int16_t** output, int* output_count);
  // Frees the buffer and the phase tables; Initialize may follow. Returns 0.
  int Terminate();

  int mode() const { return mode_; }
  int phases() const { return phases_; }
  int taps_per_phase() const { return taps_; }
  // Tap t of phase p (both in range), as the filter applies it.
  int16_t tap(int p, int t) const { return coef_[static_cast<size_t>(p * taps_ + t)]; }
  // Bytes held by the object's buffers (0 before Initialize).
  size_t held_bytes() const {
    return coef_.capacity() * sizeof(int16_t) + history_.capacity() * sizeof(int16_t) +
           out_.capacity() * sizeof(int16_t);
  }

  // The symmetric low-pass prototypes the phases are cut from.
  static constexpr int kTaps8to22 = 127;
  static constexpr int kTaps11to22 = 15;
  static const int16_t* Coef8to22();
  static const int16_t* Coef11to22();

 private:
  int mode_ = 0;
  int first_call_ = 1;
  int phases_ = 0;
  int taps_ = 0;
  int phase_ = 0;
  int write_index_ = 0;
  std::vector<int16_t> coef_;     // phases_ x taps_
  std::vector<int16_t> history_;  // taps_ samples, a ring
  std::vector<int16_t> out_;
};
