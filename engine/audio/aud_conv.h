#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/morvind.h"

class CepReconstruct;
class VKLCompress;

// Converts blocks of audio between 16-bit linear PCM and the stored forms:
// G.711 mu-law both ways, IMA ADPCM both ways, and compressed cepstra one
// way, into cepstra and pitch or, resynthesised, into PCM. The only state
// kept between blocks is the ADPCM step index, which the encoder carries
// on (and the resynthesiser's overlap and phase, which join the blocks).
class Aud_Conv : public Morvind {
 public:
  // Option bits.
  static constexpr int kEncode = 1;
  static constexpr int kDecode = 2;
  static constexpr int kMuLaw = 4;
  static constexpr int kAdpcm = 8;
  static constexpr int kCompressedCepstra = 16;
  static constexpr int kResynthesis = 32;

  Aud_Conv();
  ~Aud_Conv() override;
  Aud_Conv(const Aud_Conv&) = delete;
  Aud_Conv& operator=(const Aud_Conv&) = delete;

  // Stores options and the two block sizes, then prepares the conversion
  // the options name. 0, or -1 after reporting the failure.
  // Compressed cepstra (decode only): dimension (13 or 24) and
  // frames_per_block describe the coded blocks, whose size must be the
  // source block; the codebook comes from codebook_path. The destination
  // block must hold one decoded block: frames_per_block x (dimension + 1)
  // floats, or with resynthesis frames_per_block x frame_shift samples.
  // Resynthesis runs at rate with the given FFT, window, filters and
  // bandwidth.
  int Initialize(int options, int rate, int source_block_bytes, int destination_block_bytes,
                 int dimension, int frames_per_block, const char* codebook_path, int frame_shift,
                 int fft_size, int window_size, int filter_count, float bandwidth);
  // Converts source_bytes of source into destination. Null source or
  // destination: the converter's own block buffer. *destination_bytes: the
  // bytes produced; *destination_used: the destination written. The caller
  // sizes the destination for the whole conversion (a block of the
  // destination side per source block). 0, also when the options name no
  // conversion, or -1 after reporting.
  // Compressed cepstra decode only whole source blocks. Without
  // resynthesis each frame gives its cepstra then its pitch as host floats
  // and *destination_bytes stays 0 (the caller knows the frames from the
  // blocks); with it, 16-bit little-endian PCM and *destination_bytes =
  // frames made x destination block / frames_per_block.
  int Convert_Audio(const void* source, int source_bytes, void* destination,
                    int* destination_bytes, void** destination_used);
  // Releases the buffers, the table, the codec and the resynthesiser; the
  // step index stays. Returns 0.
  int Terminate();

  int Get_Source_Buffer(void** buffer);
  int Get_Dest_Buffer(void** buffer);
  int Get_Source_Size(int* bytes) const;
  int Get_Dest_Size(int* bytes) const;

  int16_t step_index() const { return step_index_; }
  void set_step_index(int16_t index) { step_index_ = index; }

  // The G.711 code of a 16-bit value and the value of a code.
  static uint8_t MuLawCode(int16_t value);
  static int16_t MuLawValue(uint8_t code);

 private:
  int EncodeAdpcm(const uint8_t* src, int source_bytes, uint8_t* dst, int* produced);
  int DecodeAdpcm(const uint8_t* src, int source_bytes, uint8_t* dst, int* produced);
  int InitCepstra(int options, int rate, int dimension, int frames_per_block,
                  const char* codebook_path, int frame_shift, int fft_size, int window_size,
                  int filter_count, float bandwidth);
  int DecodeCepstra(const uint8_t* src, int source_bytes, uint8_t* dst, int* destination_bytes);

  int options_ = 0;
  int source_block_ = 0;
  int dest_block_ = 0;
  std::vector<int16_t> table_;
  std::vector<uint8_t> source_buffer_;
  std::vector<uint8_t> dest_buffer_;
  int16_t step_index_ = 0;
  std::unique_ptr<VKLCompress> codec_;
  std::unique_ptr<CepReconstruct> reconstruct_;
  int dimension_ = 0;
  int frames_per_block_ = 0;
  int frame_shift_ = 0;
};
