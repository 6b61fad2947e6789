/*
 * Codes and decodes whole ADPCM blocks for Convert_Audio, which has already checked the block
 * sizes. Each 4-bit code moves a predicted sample by a fraction of the current step, then changes
 * the step for the next code. Encoder and decoder share the same helpers, so both follow the same
 * predictor and index. A block opens with its first sample and step index, which lets the decoder
 * start at any block boundary.
 */
#include <cstdint>

#include "audio/aud_conv.h"
#include "foundation/logfile.h"

namespace {

constexpr int16_t kStepSize[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by a code's three magnitude bits: small moves shrink the step, large ones grow it.
constexpr int kIndexAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

int16_t LoadSample(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

void StoreSample(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(static_cast<unsigned>(v) >> 8);
}

int Clamp16(int v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : v; }

// Keeps the index within the 89 steps: from 87, code 7 would give 95 and is held at 88.
int NextIndex(int index, int code) {
  index += kIndexAdjust[code & 7];
  return index < 0 ? 0 : index > 88 ? 88 : index;
}

// Predictor moved by one code at step.
int Apply(int predictor, int step, int code) {
  // The extra eighth of a step puts the result near the middle of the code's range. With step 16,
  // a difference of 21 is coded as 5 and moves the predictor by 2 + 16 + 4 = 22.
  int diff = step >> 3;
  if (code & 4) diff += step;
  if (code & 2) diff += step >> 1;
  if (code & 1) diff += step >> 2;
  return Clamp16(code & 8 ? predictor - diff : predictor + diff);
}

}  // namespace

int Aud_Conv::EncodeAdpcm(const uint8_t* src, int source_bytes, uint8_t* dst, int* produced) {
  const int samples_per_block = source_block_ / 2;
  const int blocks = source_bytes / source_block_;
  // set_step_index accepts any value, so one outside the table restarts at 0.
  int index = step_index_ < 0 || step_index_ > 88 ? 0 : step_index_;
  for (int b = 0; b < blocks; ++b) {
    const uint8_t* in = src + static_cast<size_t>(b) * static_cast<size_t>(source_block_);
    uint8_t* out = dst + static_cast<size_t>(b) * static_cast<size_t>(dest_block_);
    int predictor = LoadSample(in);
    StoreSample(out, predictor);
    // The index is at most 88 and fits one byte; the zero after it completes the 16-bit field the
    // decoder reads.
    out[2] = static_cast<uint8_t>(index);
    out[3] = 0;
    const int code_bytes = dest_block_ - 4;
    for (int k = 0; k < code_bytes; ++k) {
      uint8_t pair = 0;
      for (int half = 0; half < 2; ++half) {
        // Sample 0 is in the header, so code byte 0 carries samples 1 and 2, the earlier in the
        // low four bits.
        int s = 1 + 2 * k + half;
        int code = 0;
        // Past the last source sample the codes are 0 padding and leave predictor and index alone.
        if (s < samples_per_block) {
          int step = kStepSize[index];
          int d = LoadSample(in + 2 * s) - predictor;
          if (d < 0) {
            code = 8;
            d = -d;
          }
          if (d >= step) {
            code |= 4;
            d -= step;
          }
          if (d >= step >> 1) {
            code |= 2;
            d -= step >> 1;
          }
          if (d >= step >> 2) code |= 1;
          // Predicts from the decoded value, not the true sample, so coding errors do not pile up.
          predictor = Apply(predictor, step, code);
          index = NextIndex(index, code);
        }
        pair = static_cast<uint8_t>(pair | (code << (4 * half)));
      }
      out[4 + k] = pair;
    }
    *produced += dest_block_;
  }
  step_index_ = static_cast<int16_t>(index);
  return 0;
}

// Takes its state from each block's header and neither reads nor changes step_index_.
int Aud_Conv::DecodeAdpcm(const uint8_t* src, int source_bytes, uint8_t* dst, int* produced) {
  const int blocks = source_bytes / source_block_;
  const int samples_per_block = dest_block_ / 2;
  for (int b = 0; b < blocks; ++b) {
    const uint8_t* in = src + static_cast<size_t>(b) * static_cast<size_t>(source_block_);
    uint8_t* out = dst + static_cast<size_t>(b) * static_cast<size_t>(dest_block_);
    int predictor = LoadSample(in);
    int written = 0;
    if (samples_per_block > 0) StoreSample(out, predictor);
    written = 1;
    auto header_index = static_cast<uint16_t>(in[2] | (in[3] << 8));
    int index = header_index;
    // An index beyond 88 would read past the step table. The header's sample has already been
    // written; the reset applies to the codes that follow.
    if (header_index > 88) {
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d %s\n", "Aud_Conv::Convert_Audio: Warning!",
                "ADPCM decode got bad qindex", index, "resetting to 0");
      index = 0;
      predictor = 0;
    }
    // Ends when either the codes or the output block runs out, so an unused last code is dropped.
    for (int k = 4; k < source_block_ && written < samples_per_block; ++k) {
      for (int half = 0; half < 2 && written < samples_per_block; ++half) {
        int code = (in[k] >> (4 * half)) & 15;
        predictor = Apply(predictor, kStepSize[index], code);
        index = NextIndex(index, code);
        StoreSample(out + 2 * written, predictor);
        ++written;
      }
    }
    *produced += dest_block_;
  }
  return 0;
}
