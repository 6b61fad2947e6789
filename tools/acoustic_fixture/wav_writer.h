#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Mono 16-bit PCM WAVE files, written with the canonical 44-byte RIFF header ("fmt "
// chunk of 16 bytes, format 1) followed by the "data" chunk, everything
// little-endian.
namespace acoustic_fixture {

constexpr int kWavHeaderBytes = 44;

std::string WavBytes(const std::vector<int16_t>& samples, int32_t rate);
// Through a temporary file renamed over path; false on failure.
bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, int32_t rate);
// A mono 16-bit PCM WAVE file's samples and rate (chunks in any order);
// false when the file is not one.
bool ReadWav(const std::string& path, std::vector<int16_t>* samples, int32_t* rate);

}  // namespace acoustic_fixture
