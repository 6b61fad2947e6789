#pragma once

#include <cstdint>

// Byte layout of the n-gram index and data files, shared by the reader and
// the test writers. All numbers are little-endian.
namespace ngram_layout {

// Index header words.
inline constexpr int kVersionWord = 0;
inline constexpr int kExpectedSizeWord = 4;
inline constexpr int kUnigramOffsetWord = 8;
inline constexpr int kUnigramLengthWord = 12;
inline constexpr int kHeaderBytes = 16;
// Class index entry: block offset, block length.
inline constexpr int kIndexEntryBytes = 8;

// Class blocks are arrays of 8-byte entries; lists hold 4-byte entries.
inline constexpr int kBlockEntryBytes = 8;
inline constexpr int kListEntryBytes = 4;

// Oldest and newest layouts the block reader knows.
inline constexpr int kFirst16BitVersion = 3;
inline constexpr int kPackedVersion = 5;

// Packed layout (version 5).
inline constexpr uint32_t kClassMask = 0xFFFFF;  // low 20 bits
inline constexpr uint32_t kEndMask = 0xFFFFFFF;  // low 28 bits
inline constexpr int kKeyHighShift = 28;         // top 4 bits: key bits 12-15
inline constexpr int kKeyLowShift = 20;          // top 12 bits: key bits 0-11
inline constexpr int kScoreCodeShift = 20;
inline constexpr int kScoreCodeBias = 4095;  // score = code - 4095

inline constexpr int16_t kLogZero = -32768;  // 0x8000 unigram score

inline uint32_t LoadLe32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline int32_t LoadI32(const unsigned char* p) { return static_cast<int32_t>(LoadLe32(p)); }
inline uint16_t LoadLe16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline int16_t LoadI16(const unsigned char* p) { return static_cast<int16_t>(LoadLe16(p)); }

// Key bits 12-15 from the top of the first word, 0-11 from the top of the second.
inline uint16_t PackedKey(uint32_t first, uint32_t second) {
  return static_cast<uint16_t>((first >> kKeyHighShift) << 12 | (second >> kKeyLowShift));
}

}  // namespace ngram_layout
