/*
 * Finds the format and the sample data of a WAV by walking its chunks. ReadWav checks the outer
 * form, steps from chunk to chunk by their stated sizes and hands the first "fmt " body to
 * ReadFmt. Results gather in a local WavInfo, which reaches the caller once both chunks were seen,
 * in either order. Offsets are 64-bit, so adding a 32-bit chunk size cannot wrap.
 */
#include "wav_reader.h"

#include <algorithm>
#include <cstring>

namespace audlinux {
namespace {

constexpr uint64_t kRiffHeaderBytes = 12;
constexpr uint64_t kChunkHeaderBytes = 8;
constexpr uint64_t kFmtMinBytes = 16;
constexpr uint64_t kFmtExtensibleBytes = 40;
constexpr uint64_t kSubformatAt = 24;
// The GUID of an extensible header's subformat after its leading tag.
constexpr uint8_t kSubformatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Built byte by byte, so neither the host's byte order nor the pointer's alignment matters.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  // Widened before the shift: a top byte of 0x80 or more would not fit a signed int.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
bool IsId(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// On an error info may be partly filled, so the caller passes a scratch one.
WavError ReadFmt(const uint8_t* body, uint64_t size, WavInfo* info) {
  if (size < kFmtMinBytes) return WavError::kShortFmt;
  info->format_tag = Le16(body);
  info->channels = Le16(body + 2);
  info->rate = Le32(body + 4);
  info->block_align = Le16(body + 12);
  info->bits = Le16(body + 14);
  if (info->format_tag != kWavFormatExtensible) return WavError::kNone;
  // The subformat takes 2 + 14 bytes from offset 24, so 40 bytes cover the compare below.
  if (size < kFmtExtensibleBytes) return WavError::kBadExtensible;
  if (std::memcmp(body + kSubformatAt + 2, kSubformatTail, sizeof kSubformatTail) != 0) {
    return WavError::kBadExtensible;
  }
  info->format_tag = Le16(body + kSubformatAt);
  // A subformat cannot itself be extensible.
  if (info->format_tag == kWavFormatExtensible) return WavError::kBadExtensible;
  return WavError::kNone;
}

}  // namespace

WavError ReadWav(std::span<const uint8_t> head, uint64_t file_size, WavInfo* info) {
  const uint8_t* bytes = head.data();
  const uint64_t have = std::min<uint64_t>(head.size(), file_size);
  if (have < kRiffHeaderBytes || !IsId(bytes, "RIFF")) return WavError::kNotRiff;
  if (!IsId(bytes + 8, "WAVE")) return WavError::kNotWave;
  WavInfo found;
  bool have_fmt = false;
  bool have_data = false;
  // The RIFF size is not trusted: writers that stream get it wrong.
  uint64_t at = kRiffHeaderBytes;
  // Fewer than 8 bytes left at the end cannot hold a chunk header and end the walk without an
  // error.
  while (!(have_fmt && have_data) && at + kChunkHeaderBytes <= file_size) {
    if (at + kChunkHeaderBytes > have) return WavError::kTruncated;
    const uint8_t* chunk = bytes + at;
    const uint64_t size = Le32(chunk + 4);
    const uint64_t body = at + kChunkHeaderBytes;
    if (IsId(chunk, "data")) {
      if (!have_data) {
        found.data_offset = body;
        // The loop condition keeps body within file_size, so the subtraction cannot wrap. With a
        // file of 1000 bytes, body at 44 and a stated size of 0xFFFFFFFF, the length is 956.
        found.data_length = std::min(size, file_size - body);
        have_data = true;
      }
    } else if (body + size > file_size) {
      return WavError::kTruncated;
    } else if (IsId(chunk, "fmt ") && !have_fmt) {
      // Only this body must be in memory; other chunks are stepped over by size alone.
      if (body + size > have) return WavError::kTruncated;
      WavInfo format;
      const WavError error = ReadFmt(bytes + body, size, &format);
      if (error != WavError::kNone) return error;
      found.format_tag = format.format_tag;
      found.channels = format.channels;
      found.rate = format.rate;
      found.block_align = format.block_align;
      found.bits = format.bits;
      have_fmt = true;
    }
    // A chunk at 12 with size 5 has its body at 20 and the next chunk at 26. An overlong data
    // chunk puts at past the file, which ends the loop.
    at = body + size + (size & 1);
  }
  if (!have_fmt) return WavError::kNoFmt;
  if (!have_data) return WavError::kNoData;
  *info = found;
  return WavError::kNone;
}

const char* WavErrorText(WavError error) {
  switch (error) {
    case WavError::kNone: return "no error";
    case WavError::kNotRiff: return "not a RIFF file";
    case WavError::kNotWave: return "not a WAVE file";
    case WavError::kTruncated: return "a chunk runs past the end";
    case WavError::kNoFmt: return "no fmt chunk";
    case WavError::kShortFmt: return "fmt chunk too short";
    case WavError::kBadExtensible: return "unknown extensible format";
    case WavError::kNoData: return "no data chunk";
  }
  return "unknown error";
}

}  // namespace audlinux
