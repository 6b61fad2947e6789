#pragma once

#include <cstddef>
#include <cstdint>

// Block codec for cepstral vectors and a pitch track.
//
// A block of m frames (m = frames_per_block, the last block of a buffer may
// be shorter) is laid out as:
//   first frame     2d bytes: each coefficient rounded half away from zero
//                   to int16, high byte first; it starts the prediction
//   frames 2..m     (m - 1) frame codes of FrameCodeBytes(d) bytes: the
//                   difference from the running reconstruction through a
//                   tree-searched two-stage split vector quantiser
//   pitch           1 byte for frame 1 (0 unvoiced, else 1..255), then
//                   (m - 1) 5-bit window codes, least significant bit first
// Blocks decode independently. Only d = 13 and d = 24 are defined.
//
// Pitch values are periods in samples at 8000 Hz, 0 for unvoiced; the coded
// range is [kPitchLow, kPitchHigh].
//
// The codebook table comes from a file (default name "comp_tbl.vqf"), all
// little-endian: three ignored 32-bit words, a 32-bit book count (13), then
// per book a 32-bit entry count, a 32-bit dimension and entries x dimension
// int16 values. Books, in order: C1 2048x12, C2 2048x6, C3 2048x6,
// S 128x1 (ascending), C4 256x11, C5 256x5, C6 256x6, then the coarse books
// 32x12, 32x6, 32x6 (centroids of groups of 64 fine entries) and 16x11,
// 16x5, 16x6 (groups of 16).
//
// Not copyable; owns its table and prediction state.
class VKLCompress {
 public:
  static constexpr int kBookCount = 13;
  // int16 values of all books together.
  static constexpr int kTableValues = 56032;
  // Bytes of a well-formed table file (header, book headers, values).
  static constexpr int kFileBytes = 16 + kBookCount * 8 + 2 * kTableValues;
  static constexpr int kEntries[kBookCount] = {2048, 2048, 2048, 128, 256, 256, 256,
                                               32,   32,   32,   16,  16,  16};
  static constexpr int kDimensions[kBookCount] = {12, 6, 6, 1, 11, 5, 6, 12, 6, 6, 11, 5, 6};
  static constexpr float kPitchLow = 19.047619f;    // 8000 / 420
  static constexpr float kPitchHigh = 145.45454f;   // 8000 / 55
  static constexpr float kPitchStep = 0.49766505f;  // (high - low) / 254
  static constexpr float kPitchInverseStep = 2.0093837f;
  // Pitch codes of frames 2..m with a meaning of their own.
  static constexpr int kCodeHalf = 29;
  static constexpr int kCodeDouble = 30;
  static constexpr int kCodeUnvoiced = 31;

  VKLCompress() = default;
  ~VKLCompress();
  VKLCompress(const VKLCompress&) = delete;
  VKLCompress& operator=(const VKLCompress&) = delete;

  // Sets the dimension, allocates the prediction state and loads the table
  // from path. 0, or -1 when the dimension is neither 13 nor 24, the file
  // cannot be opened or read, or a book count, entry count or dimension
  // differs from the layout above. Reports nothing: callers do. The rate is
  // not used. May be called again.
  int Init(int dimension, int rate, const char* path);
  // The table part of Init, from bytes already read (size bytes; anything
  // after the layout is ignored). 0 or -1; on -1 the previous table stays.
  int LoadTable(const unsigned char* bytes, std::size_t size);

  // Codes frames vectors of d floats and frames pitch values into blocks of
  // frames_per_block frames; out must hold BufferBytes(d, n, frames).
  // Returns the bytes written (0 for frames <= 0 or n <= 0).
  int CompressCepsAndPitchBuffer(const float* cepstra, const float* pitch, unsigned char* out,
                                 int frames_per_block, int frames);
  // The inverse: writes frames x d cepstral values and frames pitch values
  // from in_size bytes of blocks of frames_per_block frames. 0, or -1
  // (outputs partly written) when in_size is smaller than
  // BufferBytes(d, n, frames), n <= 0 or frames < 0. Never reads past
  // in + in_size.
  int DecompressCepsAndPitchBuffer(float* cepstra, float* pitch, const unsigned char* in,
                                   std::size_t in_size, int frames_per_block, int frames);

  // Single-block forms of the same layout. CompressCepsBlock writes the
  // cepstral part of m frames and returns its bytes; the Uncompress forms
  // read it back (and the pitch area) and return the bytes consumed.
  int CompressCepsBlock(const float* cepstra, unsigned char* out, int m);
  int CompressPitchBlock(const float* pitch, unsigned char* out, int m);
  int UncompressCepsBlock(const unsigned char* in, float* cepstra, int m);
  int UncompressPitchBlock(const unsigned char* in, float* pitch, int m);

  // Layout sizes: a frame code (8 bytes for d 24, else 5), its bits (69 or
  // 45), the pitch area of m frames, a block of m frames, and frames coded
  // in blocks of n. All 0 for m or frames <= 0.
  static int FrameCodeBytes(int dimension) { return dimension == 24 ? 8 : 5; }
  static int FrameCodeBits(int dimension) { return dimension == 24 ? 69 : 45; }
  static int PitchBytes(int m) { return m <= 0 ? 0 : 1 + (5 * (m - 1) + 7) / 8; }
  static int BlockBytes(int dimension, int m);
  static long long BufferBytes(int dimension, int frames_per_block, int frames);

  // Frame code packing (i1, i2, i3 11 bits, i4 7 bits, i5..i7 8 bits; the
  // last three only when d is 24), most significant bit first.
  static void PackFrameCode(const int* indexes, int dimension, unsigned char* code);
  static void UnpackFrameCode(const unsigned char* code, int dimension, int* indexes);

  int dimension() const { return dimension_; }
  bool loaded() const { return table_ != nullptr; }
  // Running reconstruction of the block being coded or decoded (d values;
  // null before Init). After coding a block it is that block's last frame
  // as the decoder will output it.
  const int16_t* prediction() const { return state_; }

 private:
  const int16_t* Book(int index) const { return table_ + offsets_[index]; }
  int TreeSearch(int fine, int coarse, const float* x) const;
  int ScalarSearch(float x) const;
  void Apply(const int* indexes);
  int EncodeFirstPitch(float p);
  float DecodeFirstPitch(int byte);
  int EncodePitch(float p);
  float DecodePitch(int code);
  void Window(float* low, float* high) const;

  float current_pitch_ = 0;
  float previous_pitch_ = 0;
  int dimension_ = 0;
  int16_t* state_ = nullptr;
  int16_t* table_ = nullptr;
  int offsets_[kBookCount] = {};
};
