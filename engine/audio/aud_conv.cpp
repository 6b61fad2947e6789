/*
 * Turns one call's worth of audio from one form into another, choosing between table-driven
 * mu-law, block ADPCM and the cepstra decoder by option bits. Initialize must come first: it
 * stores the options and block sizes and prepares what the format needs, and Convert_Audio later
 * works from that same state. Both test mu-law first, then ADPCM, then cepstra, so the first
 * matching format bit decides. A caller may pass null buffers, and the object's own, allocated on
 * first request, stand in.
 */
#include "audio/aud_conv.h"

#include <cstring>

#include "audio/cep_reconstruct.h"
#include "audio/vkl_compress.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"

namespace {

constexpr const char* kInitTag = "Aud_Conv::Initialize Error!";
constexpr const char* kInitRoutine = "Aud_Conv::Initialize";
constexpr const char* kConvTag = "Aud_Conv::Convert_Audio: Error!";
constexpr const char* kConvRoutine = "Aud_Conv::Convert_Audio";

// Reports twice: the message log names just the parameter, while the trace adds the caller's text
// and the option bits in hex. The caller still has to return -1 itself.
void InitOptionFailure(const char* text, int options) {
  LogMessage(KDZAE0003W, kInitRoutine, "Received invalid parameter for '%s'.", "options");
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %x\n", kInitTag, text, options);
}

}  // namespace

// Defined here rather than in the header because the unique_ptr members need the complete codec
// and reconstructor types, which the header merely forward-declares.
Aud_Conv::Aud_Conv() = default;

Aud_Conv::~Aud_Conv() { Terminate(); }

// Biases the magnitude by 132, takes the position of its top bit as the exponent and the next four
// bits as the mantissa, then inverts the whole byte. 1000 becomes 1132, exponent 3, mantissa 1, so
// 0x31 inverted gives 0xCE; MuLawValue turns that back into 988.
uint8_t Aud_Conv::MuLawCode(int16_t value) {
  int v = value;
  int sign = 0;
  if (v < 0) {
    sign = 0x80;
    // Negating in int keeps -32768 representable.
    v = -v;
  }
  // With the bias added the largest magnitude is 32767, so the top bit never passes 0x4000, the
  // bit tested for exponent 7.
  if (v > 32635) v = 32635;
  v += 132;
  int exponent = 7;
  while (exponent > 0 && !(v & (0x4000 >> (7 - exponent)))) --exponent;
  int mantissa = (v >> (exponent + 3)) & 0x0f;
  return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

int16_t Aud_Conv::MuLawValue(uint8_t code) {
  int u = static_cast<uint8_t>(~code);
  int e = (u >> 4) & 7;
  int m = u & 15;
  int value = 4 * (((2 * m + 33) << e) - 33);
  return static_cast<int16_t>(u & 0x80 ? -value : value);
}

int Aud_Conv::Initialize(int options, int rate, int source_block_bytes,
                         int destination_block_bytes, int dimension, int frames_per_block,
                         const char* codebook_path, int frame_shift, int fft_size,
                         int window_size, int filter_count, float bandwidth) {
  // Stored before any check, so a failed call has already replaced the previous options and sizes.
  options_ = options;
  source_block_ = source_block_bytes;
  dest_block_ = destination_block_bytes;
  const bool encode = options & kEncode, decode = options & kDecode;
  if (options & kMuLaw) {
    if (!encode && !decode) {
      InitOptionFailure("Invalid conversion option specified: ", options);
      return -1;
    }
    std::vector<int16_t>().swap(table_);
    if (encode) {
      // One entry per 16-bit pattern with the low three bits dropped. Negative samples fall in the
      // upper half: entry 4096 holds the code of -32768.
      table_.resize(8192);
      for (int i = 0; i < 8192; ++i)
        table_[static_cast<size_t>(i)] = MuLawCode(static_cast<int16_t>(static_cast<uint16_t>(i * 8)));
    } else {
      table_.resize(256);
      for (int i = 0; i < 256; ++i)
        table_[static_cast<size_t>(i)] = MuLawValue(static_cast<uint8_t>(i));
    }
    return 0;
  }
  if (options & kAdpcm) {
    if (!encode && !decode) {
      InitOptionFailure("Invalid conversion option - ", options);
      return -1;
    }
    // Each coded block starts with a 4-byte header, so an encoder's destination block needs more
    // than 4 bytes to hold any codes.
    if (source_block_bytes <= 0 || destination_block_bytes <= 4) {
      LogMessage(KDZAE0003W, kInitRoutine, "Received invalid parameter for '%s'.", "block size");
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", kInitTag, "Invalid ADPCM block size.");
      return -1;
    }
    // A new stream starts at the smallest step; later calls carry the index on.
    step_index_ = 0;
    return 0;
  }
  if (options & kCompressedCepstra) {
    // With both direction bits set this format decodes, whereas mu-law and ADPCM encode.
    if (encode && !decode) {
      LogMessage(KDZAE0006W, kInitRoutine, "Velko compression is not supported.");
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %x\n", kInitTag, "Velko compression not supported yet - ",
                options);
      return -1;
    }
    if (!decode) {
      InitOptionFailure("Invalid conversion format for Velko compress/decompress - ", options);
      return -1;
    }
    return InitCepstra(options, rate, dimension, frames_per_block, codebook_path, frame_shift,
                       fft_size, window_size, filter_count, bandwidth);
  }
  InitOptionFailure("Invalid conversion format - ", options);
  return -1;
}

int Aud_Conv::Convert_Audio(const void* source, int source_bytes, void* destination,
                            int* destination_bytes, void** destination_used) {
  if (destination_bytes) *destination_bytes = 0;
  if (source == nullptr) {
    void* own = nullptr;
    Get_Source_Buffer(&own);
    source = own;
    // The own source buffer holds one block, so a longer count would read past it.
    if (source_bytes > source_block_) source_bytes = source_block_;
  }
  if (destination == nullptr) {
    Get_Dest_Buffer(&destination);
    // The own buffer holds one block: convert no more than fits.
    if (source_block_ > 0 && source_bytes > source_block_) source_bytes = source_block_;
  }
  // Set before the checks below, so the caller gets the pointer even when nothing is converted.
  if (destination_used) *destination_used = destination;
  if (source == nullptr || destination == nullptr || source_bytes <= 0) return 0;
  const auto* src = static_cast<const uint8_t*>(source);
  auto* dst = static_cast<uint8_t*>(destination);
  const bool encode = options_ & kEncode, decode = options_ & kDecode;

  if (options_ & kMuLaw) {
    // The table size shows which direction was prepared; after Terminate the table is empty and
    // neither branch runs.
    if (encode && table_.size() == 8192) {
      // Two source bytes make one code, and an odd last byte is dropped.
      const int samples = source_bytes / 2;
      for (int i = 0; i < samples; ++i) {
        // Assembled low byte first, so neither host byte order nor source alignment matters. The
        // shift by 3 matches the table's spacing: 1003 uses entry 125, the code of 1000.
        uint16_t s = static_cast<uint16_t>(src[2 * i] | (src[2 * i + 1] << 8));
        dst[i] = static_cast<uint8_t>(table_[s >> 3]);
      }
      if (destination_bytes) *destination_bytes = samples;
    } else if (decode && table_.size() == 256) {
      for (int i = 0; i < source_bytes; ++i) {
        auto v = static_cast<uint16_t>(table_[src[i]]);
        dst[2 * i] = static_cast<uint8_t>(v);
        dst[2 * i + 1] = static_cast<uint8_t>(v >> 8);
      }
      if (destination_bytes) *destination_bytes = 2 * source_bytes;
    }
    return 0;
  }
  if (options_ & kAdpcm) {
    KEL_TRACE(Logfile::AUD, 3, "    %-24s %x %s %d %s\n", "Aud_Conv::Convert_Audio:", options_,
              "Converting", source_bytes, "bytes ...");
    // Sizes are kept even when Initialize rejects them, and the coders divide by the source block.
    if (source_block_ <= 0 || dest_block_ <= 4) return 0;
    // A partial block is traced but not refused: the coders round down to whole blocks and ignore
    // the tail.
    if (source_bytes % source_block_ != 0)
      KEL_TRACE(Logfile::AUD, 1, "    %-24s %d %s %d\n",
                encode ? "Aud_Conv::Convert_Audio: compress partial block"
                       : "Aud_Conv::Convert_Audio: decompress partial block",
                source_bytes, "not a multiple of", source_block_);
    int produced = 0;
    if (encode)
      EncodeAdpcm(src, source_bytes, dst, &produced);
    else if (decode)
      DecodeAdpcm(src, source_bytes, dst, &produced);
    if (destination_bytes) *destination_bytes = produced;
    return 0;
  }
  if (options_ & kCompressedCepstra) {
    if (encode && !decode) {
      LogMessage(KDZAE0006W, kConvRoutine, "Velko compression is not supported.");
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d\n", kConvTag,
                "Not Supporting Velko Compression from Audconv yet - ", options_);
      return -1;
    }
    if (!decode) {
      LogMessage(KDZAE0003W, kConvRoutine, "Received invalid parameter for '%s'.", "options");
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d\n", kConvTag, "Invalid format for Velko conversion:",
                options_);
      return -1;
    }
    return DecodeCepstra(src, source_bytes, dst, destination_bytes);
  }
  return 0;
}

// Swapping with an empty vector gives the memory back, which clear() need not do. Options and
// block sizes stay, and repeated calls do no harm.
int Aud_Conv::Terminate() {
  std::vector<int16_t>().swap(table_);
  std::vector<uint8_t>().swap(source_buffer_);
  std::vector<uint8_t>().swap(dest_buffer_);
  codec_.reset();
  reconstruct_.reset();
  return 0;
}

// Allocates zeroed storage on the first request and hands out the same storage until Terminate.
// With no storage and no positive block size the caller gets null, which Convert_Audio treats as
// nothing to convert.
int Aud_Conv::Get_Source_Buffer(void** buffer) {
  if (source_buffer_.empty() && source_block_ > 0) source_buffer_.assign(static_cast<size_t>(source_block_), 0);
  if (buffer) *buffer = source_buffer_.empty() ? nullptr : source_buffer_.data();
  return 0;
}

int Aud_Conv::Get_Dest_Buffer(void** buffer) {
  if (dest_buffer_.empty() && dest_block_ > 0) dest_buffer_.assign(static_cast<size_t>(dest_block_), 0);
  if (buffer) *buffer = dest_buffer_.empty() ? nullptr : dest_buffer_.data();
  return 0;
}

int Aud_Conv::Get_Source_Size(int* bytes) const {
  if (bytes) *bytes = source_block_;
  return 0;
}

int Aud_Conv::Get_Dest_Size(int* bytes) const {
  if (bytes) *bytes = dest_block_;
  return 0;
}
