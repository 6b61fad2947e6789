#pragma once

#include <cstdint>
#include <span>

// RIFF/WAVE header reading over bytes already in memory. Pure: no I/O, no
// allocation, linear in the bytes given, never reads outside them.
namespace audlinux {

inline constexpr uint16_t kWavFormatPcm = 1;
inline constexpr uint16_t kWavFormatExtensible = 0xFFFE;

struct WavInfo {
  uint16_t format_tag = 0;  // an extensible header's subformat
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t block_align = 0;
  uint16_t bits = 0;
  uint64_t data_offset = 0;  // from the start of the file
  uint64_t data_length = 0;  // cut to what the file holds
};

enum class WavError {
  kNone,
  kNotRiff,        // no "RIFF" at the start
  kNotWave,        // RIFF of another form
  kTruncated,      // a chunk runs past the file, or past the bytes read
  kNoFmt,          // the chunks end without a "fmt " chunk
  kShortFmt,       // "fmt " of fewer than 16 bytes
  kBadExtensible,  // extensible header too short or of an unknown subformat
  kNoData,         // the chunks end without a "data" chunk
};

// head: the first bytes of a file of file_size bytes (all of them, or a
// prefix that holds every chunk header up to "fmt " and "data"). Walks the
// chunks (odd sizes padded) until both are found. A data chunk longer than
// the file is cut to the file; any other chunk running past it is kTruncated.
// info is written only on kNone.
WavError ReadWav(std::span<const uint8_t> head, uint64_t file_size, WavInfo* info);

const char* WavErrorText(WavError error);

}  // namespace audlinux
