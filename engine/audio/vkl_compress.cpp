/*
 * Turns cepstral vectors and a pitch track into compact blocks and back, by coding each frame as a
 * difference from what the decoder will already have rebuilt. Init or LoadTable must first supply
 * the codebooks. Within a block, state_ carries the rebuilt vector from frame to frame, and the
 * encoder and decoder both advance it through Apply, so the encoder measures differences from the
 * decoder's values. The pitch coder works the same way with current_pitch_ and previous_pitch_,
 * from which Window derives the range that a 5-bit code divides. The first frame of a block resets
 * both predictions, so frames must be handled in order inside a block but not across blocks.
 */
#include "audio/vkl_compress.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "foundation/stored_file.h"
#include "frontend/le_bytes.h"

namespace {

// The order is that of the books in the table file: each value indexes kEntries, kDimensions and
// offsets_, so moving a name here makes the code read another book. kS has no coarse partner
// because ScalarSearch needs none.
enum Book { kC1, kC2, kC3, kS, kC4, kC5, kC6, kC1Coarse, kC2Coarse, kC3Coarse, kC4Coarse, kC5Coarse, kC6Coarse };

// 2^32, the starting bound of the searches. If no entry comes closer than this, the first index of
// the searched range is the answer.
constexpr float kFarDistance = 4294967296.0f;

using le_bytes::LoadLe32;

// Reduces modulo 65536, so 40000 becomes -25536. Encoder and decoder both add through it, so a sum
// that leaves the int16 range wraps alike on both sides.
int16_t Wrap16(int value) { return static_cast<int16_t>(static_cast<uint16_t>(value)); }

// Round half away from zero; values beyond int16 are outside the format
// and are held at its ends rather than converted out of range.
int16_t RoundToShort(float x) {
  // NaN compares unequal to itself and would pass both range tests below, so it is turned into 0
  // before the cast.
  if (!(x == x)) return 0;
  // The cast truncates toward zero, so adding half with the sign of x gives 2.5 -> 3 and -2.5 ->
  // -3.
  const float r = x >= 0 ? x + 0.5f : x - 0.5f;
  if (r >= 32767.0f) return 32767;
  if (r <= -32768.0f) return -32768;
  return static_cast<int16_t>(static_cast<int>(r));
}

float Clamp(float v, float low, float high) { return v < low ? low : (v > high ? high : v); }

}  // namespace

VKLCompress::~VKLCompress() {
  delete[] state_;
  delete[] table_;
}

// For d = 13 and m = 4 this is 26 bytes for the first frame, 3 * 5 for the frame codes and 3 for
// the pitch area, 44 in all.
int VKLCompress::BlockBytes(int dimension, int m) {
  if (m <= 0) return 0;
  return 2 * dimension + (m - 1) * FrameCodeBytes(dimension) + PitchBytes(m);
}

// The remainder forms one shorter block and adds 0 when the division is even. With d = 13, 10
// frames in blocks of 4 take 2 * 44 + 33 = 121 bytes.
long long VKLCompress::BufferBytes(int dimension, int frames_per_block, int frames) {
  if (frames <= 0 || frames_per_block <= 0) return 0;
  const long long whole = frames / frames_per_block;
  return whole * BlockBytes(dimension, frames_per_block) +
         BlockBytes(dimension, frames % frames_per_block);
}

int VKLCompress::Init(int dimension, int /*rate*/, const char* path) {
  if ((dimension != 13 && dimension != 24) || path == nullptr) return -1;
  // Allocated before the old state is freed, so a failure here leaves the object as it was. A
  // failure further down leaves the new dimension and a zeroed state beside the earlier table,
  // which holds the books for both dimensions.
  int16_t* state = new (std::nothrow) int16_t[dimension]();
  if (state == nullptr) return -1;
  delete[] state_;
  state_ = state;
  dimension_ = dimension;

  const int fd = OpenStoredFile(path, O_RDONLY, StoredLinks::kFollow);
  if (fd < 0) return -1;
  unsigned char* bytes = new (std::nothrow) unsigned char[kFileBytes];
  if (bytes == nullptr) {
    close(fd);
    return -1;
  }
  std::size_t got = 0;
  // read may return less than asked or be interrupted, so it is repeated until the layout is
  // complete. An error or early end just leaves got short, and LoadTable then refuses the data.
  while (got < static_cast<std::size_t>(kFileBytes)) {
    const ssize_t n = read(fd, bytes + got, kFileBytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  const int rc = LoadTable(bytes, got);
  delete[] bytes;
  return rc;
}

int VKLCompress::LoadTable(const unsigned char* bytes, std::size_t size) {
  if (bytes == nullptr || size < 16 || LoadLe32(bytes + 12) != kBookCount) return -1;
  int16_t* table = new (std::nothrow) int16_t[kTableValues];
  if (table == nullptr) return -1;
  std::size_t at = 16;
  int offsets[kBookCount];
  int value_at = 0;
  for (int b = 0; b < kBookCount; ++b) {
    // at never passes size, so the unsigned subtraction cannot wrap. Insisting on the exact counts
    // and dimensions also keeps value_at within kTableValues.
    if (size - at < 8 || LoadLe32(bytes + at) != static_cast<uint32_t>(kEntries[b]) ||
        LoadLe32(bytes + at + 4) != static_cast<uint32_t>(kDimensions[b])) {
      delete[] table;
      return -1;
    }
    at += 8;
    const int count = kEntries[b] * kDimensions[b];
    if (size - at < static_cast<std::size_t>(2 * count)) {
      delete[] table;
      return -1;
    }
    offsets[b] = value_at;
    for (int i = 0; i < count; ++i, at += 2) {
      // Low byte first: FE FF gives 65534, which Wrap16 turns into -2.
      table[value_at++] = Wrap16(bytes[at] | bytes[at + 1] << 8);
    }
  }
  // Table and offsets are replaced together, after every book has been read, so a rejected file
  // never leaves a mixture of old and new.
  delete[] table_;
  table_ = table;
  std::memcpy(offsets_, offsets, sizeof offsets_);
  return 0;
}

// Finds the nearest coarse entry, then compares x only with the fine entries of that group. For C1
// a group is 2048 / 32 = 64 entries, so coarse entry 5 leads to fine entries 320..383. That costs
// 96 comparisons instead of 2048, but the result is the nearest of the group and not necessarily
// of the whole book. x must hold as many values as the books have dimensions.
int VKLCompress::TreeSearch(int fine, int coarse, const float* x) const {
  const int dim = kDimensions[fine];
  const int group = kEntries[fine] / kEntries[coarse];
  auto nearest = [&](const int16_t* book, int first, int count) {
    float best = kFarDistance;
    int best_index = first;
    for (int e = first; e < first + count; ++e) {
      const int16_t* entry = book + e * dim;
      float distance = 0;
      for (int k = 0; k < dim; ++k) {
        const float diff = x[k] - static_cast<float>(entry[k]);
        distance += diff * diff;
      }
      // Strictly less, so the lowest index wins a tie.
      if (distance < best) {
        best = distance;
        best_index = e;
      }
    }
    return best_index;
  };
  const int c = nearest(Book(coarse), 0, kEntries[coarse]);
  return nearest(Book(fine), c * group, group);
}

// The book is ascending, so comparing x with the middle entry s[64] tells which half holds the
// nearest value. The halves overlap at 63 and 64, which keeps both neighbours of the split within
// reach.
int VKLCompress::ScalarSearch(float x) const {
  const int16_t* s = Book(kS);
  const int first = x >= static_cast<float>(s[64]) ? 63 : 0;
  const int last = x >= static_cast<float>(s[64]) ? 127 : 64;
  float best = kFarDistance;
  int best_index = first;
  for (int e = first; e <= last; ++e) {
    const float diff = x - static_cast<float>(s[e]);
    if (diff * diff < best) {
      best = diff * diff;
      best_index = e;
    }
  }
  return best_index;
}

// Adds the chosen entries to state_. C1 covers coefficients 0..11, with C2 refining 0..5 and C3
// 6..11; for d = 24, C4 covers 12..22, with C5 refining 12..16 and C6 17..22. The last
// coefficient, which no other book touches, comes from S. The indexes are not checked here:
// TreeSearch and ScalarSearch stay inside the books, and the bit widths in UnpackFrameCode do too.
void VKLCompress::Apply(const int* ix) {
  const int16_t* c1 = Book(kC1) + ix[0] * 12;
  const int16_t* c2 = Book(kC2) + ix[1] * 6;
  const int16_t* c3 = Book(kC3) + ix[2] * 6;
  for (int k = 0; k < 6; ++k) state_[k] = Wrap16(state_[k] + c1[k] + c2[k]);
  for (int k = 0; k < 6; ++k) state_[6 + k] = Wrap16(state_[6 + k] + c1[6 + k] + c3[k]);
  if (dimension_ == 24) {
    const int16_t* c4 = Book(kC4) + ix[4] * 11;
    const int16_t* c5 = Book(kC5) + ix[5] * 5;
    const int16_t* c6 = Book(kC6) + ix[6] * 6;
    for (int k = 0; k < 5; ++k) state_[12 + k] = Wrap16(state_[12 + k] + c4[k] + c5[k]);
    for (int k = 0; k < 6; ++k) state_[17 + k] = Wrap16(state_[17 + k] + c4[5 + k] + c6[k]);
  }
  state_[dimension_ - 1] = Wrap16(state_[dimension_ - 1] + Book(kS)[ix[3]]);
}

// Three 11-bit indexes and one of 7 bits fill exactly 40 bits. The casts drop bits already stored
// in the byte before: indexes 1029, 70, 515, 5 give bytes 128, 161, 25, 1, 133, where 515 >> 1 =
// 257 is cut to 1 because its top two bits went into code[2].
void VKLCompress::PackFrameCode(const int* ix, int dimension, unsigned char* code) {
  code[0] = static_cast<unsigned char>(ix[0] >> 3);
  code[1] = static_cast<unsigned char>((ix[0] & 7) << 5 | ix[1] >> 6);
  code[2] = static_cast<unsigned char>((ix[1] & 63) << 2 | ix[2] >> 9);
  code[3] = static_cast<unsigned char>(ix[2] >> 1);
  code[4] = static_cast<unsigned char>((ix[2] & 1) << 7 | ix[3]);
  if (dimension == 24) {
    code[5] = static_cast<unsigned char>(ix[4]);
    code[6] = static_cast<unsigned char>(ix[5]);
    code[7] = static_cast<unsigned char>(ix[6]);
  }
}

// Inverse of PackFrameCode: bytes 128 and 161 give 128 * 8 + 5 = 1029. For d = 13 the last three
// indexes are left untouched.
void VKLCompress::UnpackFrameCode(const unsigned char* code, int dimension, int* ix) {
  ix[0] = code[0] * 8 + (code[1] >> 5);
  ix[1] = (code[1] & 31) * 64 + (code[2] >> 2);
  ix[2] = (code[2] & 3) * 512 + code[3] * 2 + (code[4] >> 7);
  ix[3] = code[4] & 127;
  if (dimension == 24) {
    ix[4] = code[5];
    ix[5] = code[6];
    ix[6] = code[7];
  }
}

int VKLCompress::CompressCepsBlock(const float* cepstra, unsigned char* out, int m) {
  const int d = dimension_;
  if (m <= 0 || table_ == nullptr) return 0;
  unsigned char* at = out;
  for (int k = 0; k < d; ++k) {
    // Prediction starts from the rounded value, not the input, because the rounded value is all
    // the decoder receives.
    state_[k] = RoundToShort(cepstra[k]);
    *at++ = static_cast<unsigned char>(static_cast<uint16_t>(state_[k]) >> 8);
    *at++ = static_cast<unsigned char>(state_[k] & 0xff);
  }
  float r[24];
  float e[12];
  float f[11];
  int ix[7] = {};
  for (int j = 1; j < m; ++j) {
    const float* x = cepstra + static_cast<std::size_t>(j) * d;
    // The difference is taken from the reconstruction rather than from the previous input frame,
    // so the quantisation error of one frame enters the next difference instead of piling up.
    for (int k = 0; k < d; ++k) r[k] = x[k] - static_cast<float>(state_[k]);
    ix[0] = TreeSearch(kC1, kC1Coarse, r);
    const int16_t* c1 = Book(kC1) + ix[0] * 12;
    // The second stage codes what C1 left over, so C1 has to be chosen before C2 and C3 can be
    // searched.
    for (int k = 0; k < 12; ++k) e[k] = r[k] - static_cast<float>(c1[k]);
    ix[1] = TreeSearch(kC2, kC2Coarse, e);
    ix[2] = TreeSearch(kC3, kC3Coarse, e + 6);
    ix[3] = ScalarSearch(r[d - 1]);
    if (d == 24) {
      ix[4] = TreeSearch(kC4, kC4Coarse, r + 12);
      const int16_t* c4 = Book(kC4) + ix[4] * 11;
      for (int k = 0; k < 11; ++k) f[k] = r[12 + k] - static_cast<float>(c4[k]);
      ix[5] = TreeSearch(kC5, kC5Coarse, f);
      ix[6] = TreeSearch(kC6, kC6Coarse, f + 5);
    }
    // Must run before the next frame's difference is taken, since that is measured from the state
    // the decoder will have by then.
    Apply(ix);
    PackFrameCode(ix, d, at);
    at += FrameCodeBytes(d);
  }
  return static_cast<int>(at - out);
}

// Does not check the input length; in must hold the whole cepstral part of m frames.
// DecompressCepsAndPitchBuffer makes sure of that before calling.
int VKLCompress::UncompressCepsBlock(const unsigned char* in, float* cepstra, int m) {
  const int d = dimension_;
  if (m <= 0 || table_ == nullptr) return 0;
  const unsigned char* at = in;
  for (int k = 0; k < d; ++k, at += 2) {
    state_[k] = Wrap16(at[0] << 8 | at[1]);
    cepstra[k] = state_[k];
  }
  int ix[7] = {};
  for (int j = 1; j < m; ++j) {
    UnpackFrameCode(at, d, ix);
    at += FrameCodeBytes(d);
    Apply(ix);
    float* x = cepstra + static_cast<std::size_t>(j) * d;
    for (int k = 0; k < d; ++k) x[k] = state_[k];
  }
  return static_cast<int>(at - in);
}

void VKLCompress::Window(float* low, float* high) const {
  const float c = current_pitch_;
  const float q = previous_pitch_;
  if (c == 0) {
    *low = kPitchLow;
    *high = kPitchHigh;
    return;
  }
  float h = 0.4f * c;
  if (q != 0) {
    const float jump = 3.0f * std::fabs(c - q);
    h = 0.05f * c > jump ? 0.05f * c : jump;
  }
  *low = c - h > kPitchLow ? c - h : kPitchLow;
  *high = c + h < kPitchHigh ? c + h : kPitchHigh;
}

int VKLCompress::EncodeFirstPitch(float p) {
  previous_pitch_ = 0;
  if (p == 0) {
    current_pitch_ = 0;
    return 0;
  }
  // The 1 skips byte 0, which means unvoiced, and the 0.5 rounds to the nearest step. For p = 100,
  // x is about 164.16, so the byte is 164 and stands for about 100.17.
  const float x = (p - kPitchLow) * kPitchInverseStep + 1.5f;
  int byte;
  if (x >= 255.0f) {
    byte = 255;
  } else if (!(x >= 1.0f)) {
    // The negated test also catches NaN, which must not reach the cast below.
    byte = 1;
  } else {
    byte = static_cast<int>(x);
  }
  // Keeps the value the byte stands for, not p, because the decoder will build its next window
  // from that.
  current_pitch_ = static_cast<float>(byte - 1) * kPitchStep + kPitchLow;
  return byte;
}

float VKLCompress::DecodeFirstPitch(int byte) {
  previous_pitch_ = 0;
  current_pitch_ = byte == 0 ? 0.0f : static_cast<float>(byte - 1) * kPitchStep + kPitchLow;
  return current_pitch_;
}

// Codes 0..28 are equal slices of the window, each standing for its middle. With c = 100 after an
// unvoiced frame the window is 60..140 and a slice about 2.76 wide, so 104 gets code 15, standing
// for about 102.76. Pitches outside the window fall into the first or last slice unless double or
// half the last value is closer.
int VKLCompress::EncodePitch(float p) {
  const float c = current_pitch_;
  if (p == 0) {
    previous_pitch_ = c;
    current_pitch_ = 0;
    return kCodeUnvoiced;
  }
  float low;
  float high;
  Window(&low, &high);
  const float s = (high - low) * (1.0f / 29.0f);
  // Set only after Window, which still needs the older value.
  previous_pitch_ = c;
  int code;
  float value;
  if (p < low + s) {
    code = 0;
    value = low + s / 2;
  } else {
    float t = low + s;
    code = 1;
    while (code < 28 && p >= t + s) {
      t += s;
      ++code;
    }
    value = t + s / 2;
  }
  // Catches octave jumps a narrow window can't reach: with c and q both 50 the window is
  // 47.5..52.5, so 101 would become about 52.4, while 2 * c gives 100.
  if ((value - p) * (value - p) > (2 * c - p) * (2 * c - p)) {
    code = kCodeDouble;
    value = 2 * c;
  } else if ((c / 2 - p) * (c / 2 - p) < (value - p) * (value - p)) {
    code = kCodeHalf;
    value = c / 2;
  }
  // Doubling or halving can leave the coded range, for example 2 * 100 = 200. The decoder clamps
  // in the same way.
  current_pitch_ = Clamp(value, kPitchLow, kPitchHigh);
  return code;
}

float VKLCompress::DecodePitch(int code) {
  const float c = current_pitch_;
  if (code == kCodeUnvoiced) {
    previous_pitch_ = c;
    current_pitch_ = 0;
    return 0;
  }
  float value;
  if (code == kCodeDouble || code == kCodeHalf) {
    value = code == kCodeDouble ? 2 * c : c / 2;
  } else {
    float low;
    float high;
    Window(&low, &high);
    const float s = (high - low) * (1.0f / 29.0f);
    value = low + static_cast<float>(code) * s + s / 2;
  }
  previous_pitch_ = c;
  current_pitch_ = Clamp(value, kPitchLow, kPitchHigh);
  return current_pitch_;
}

int VKLCompress::CompressPitchBlock(const float* pitch, unsigned char* out, int m) {
  if (m <= 0) return 0;
  out[0] = static_cast<unsigned char>(EncodeFirstPitch(pitch[0]));
  unsigned char* area = out + 1;
  // Codes are ORed in below, so the area has to start at zero.
  std::memset(area, 0, static_cast<std::size_t>(PitchBytes(m) - 1));
  for (int j = 1; j < m; ++j) {
    const int code = EncodePitch(pitch[j]);
    const int bit = 5 * (j - 1);
    // A code may straddle two bytes. For j = 2 it starts at bit 5: code 20 becomes 640 = 0x280,
    // putting 0x80 in the first byte and 2 in the second. The next byte is touched only when bits
    // spill into it, so the last code never writes past the area.
    const int value = code << (bit & 7);
    area[bit >> 3] = static_cast<unsigned char>(area[bit >> 3] | (value & 0xff));
    if (value > 0xff) area[(bit >> 3) + 1] = static_cast<unsigned char>(area[(bit >> 3) + 1] | value >> 8);
  }
  return PitchBytes(m);
}

int VKLCompress::UncompressPitchBlock(const unsigned char* in, float* pitch, int m) {
  if (m <= 0) return 0;
  pitch[0] = DecodeFirstPitch(in[0]);
  const unsigned char* area = in + 1;
  const int area_bytes = PitchBytes(m) - 1;
  for (int j = 1; j < m; ++j) {
    const int bit = 5 * (j - 1);
    const int at = bit >> 3;
    int bits = area[at];
    // The last code may end inside the last byte, so the following byte is read only if it belongs
    // to the area.
    if (at + 1 < area_bytes) bits |= area[at + 1] << 8;
    pitch[j] = DecodePitch((bits >> (bit & 7)) & 31);
  }
  return PitchBytes(m);
}

int VKLCompress::CompressCepsAndPitchBuffer(const float* cepstra, const float* pitch,
                                            unsigned char* out, int frames_per_block, int frames) {
  if (frames <= 0 || frames_per_block <= 0 || table_ == nullptr) return 0;
  unsigned char* at = out;
  for (int first = 0; first < frames; first += frames_per_block) {
    const int m = frames - first < frames_per_block ? frames - first : frames_per_block;
    at += CompressCepsBlock(cepstra + static_cast<std::size_t>(first) * dimension_, at, m);
    at += CompressPitchBlock(pitch + first, at, m);
  }
  return static_cast<int>(at - out);
}

int VKLCompress::DecompressCepsAndPitchBuffer(float* cepstra, float* pitch,
                                              const unsigned char* in, std::size_t in_size,
                                              int frames_per_block, int frames) {
  if (frames < 0 || frames_per_block <= 0 || table_ == nullptr) return -1;
  // One check covers the whole buffer, since the block functions do no checking of their own. Data
  // that is too short is refused before anything is read or written.
  if (static_cast<unsigned long long>(BufferBytes(dimension_, frames_per_block, frames)) > in_size) {
    return -1;
  }
  const unsigned char* at = in;
  for (int first = 0; first < frames; first += frames_per_block) {
    const int m = frames - first < frames_per_block ? frames - first : frames_per_block;
    at += UncompressCepsBlock(at, cepstra + static_cast<std::size_t>(first) * dimension_, m);
    at += UncompressPitchBlock(at, pitch + first, m);
  }
  return 0;
}
