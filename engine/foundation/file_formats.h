#pragma once

#include <cstdint>

// Constants that are part of on-disk formats. Changing any of them makes
// existing files unreadable: they must never change.

// Starting seed of the file scrambler for scrambled stanza files, used for
// both reading and writing.
constexpr uint32_t kStanzaScrambleSeed = 0x4B454C31u;

namespace file_formats_detail {
constexpr uint32_t FirstKeyByte(uint32_t seed) {
  return ((seed * 1103515245u + 12345u) >> 16) & 0xFFu;
}
}  // namespace file_formats_detail

// A scrambled stanza file is recognised by bit 7 of its first stored byte, so
// the first key byte must turn any ASCII first character into a byte >= 0x80.
static_assert(file_formats_detail::FirstKeyByte(kStanzaScrambleSeed) & 0x80u,
              "stanza scramble seed must set bit 7 of an ASCII first byte");

// Starting seed of the file scrambler for scrambled word-list buffers.
constexpr uint32_t kWordListScrambleSeed = 0x4B454C57u;

// Starting seed of the file scrambler for scrambled grammar files (version
// text in lower case), from byte 16 up to the end of the engine data.
constexpr uint32_t kGrammarScrambleSeed = 0x4B454C47u;

// Seed text of the CRC polynomial of the engine state package (its first
// eight characters go to new_poly), for the writer and the reader alike.
inline constexpr char kStatePackageCrcSeed[] = "KELSTATE";
static_assert(sizeof kStatePackageCrcSeed == 9, "the seed text holds eight characters");
