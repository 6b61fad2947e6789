#pragma once

#include <cstdint>
#include <string>

// The cepstrum codec's codebook table ("comp_tbl.vqf"): 13 books of int16
// entries, fine books trained by k-means on seeded synthetic cepstral
// residuals (first stage on the frame-to-frame residual, second stage on
// what the first leaves), each coarse entry the mean of a group of 64
// (or 16) consecutive fine entries, and the scalar book ascending.
// Deterministic for a seed on every platform.
namespace acoustic_fixture {

// Total bytes of the file CodebookBytes makes.
constexpr int kCodebookFileBytes = 112184;

// The whole file, little-endian (three zero words, the count 13, then each
// book's entry count, dimension and values).
std::string CodebookBytes(uint64_t seed = 22);

// The same bytes with the entry count of one book replaced (its values are
// left as they are): a file the codec must refuse.
std::string CodebookBytesWithEntries(int book, uint32_t entries, uint64_t seed = 22);

// Writes CodebookBytes(seed) to path (directories made, temporary file
// renamed into place). False on failure.
bool WriteCodebook(const std::string& path, uint64_t seed = 22);

}  // namespace acoustic_fixture
