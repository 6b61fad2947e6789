#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "acoustic_fixture/fuzz_seed.h"

// Seed inputs of the add-word fuzz targets: "PKG1" packages
// (acoustic_fixture/package_writer.h) of the fixture's data.
namespace addword_fixture {

// Letter-to-sound data target: entries "lo" (letter outputs), "lsq",
// "lol", "acr", "t1", "p1", "t2", "p2", "big" (the files of
// addword_set.h), "set" (the settings below) and "spl" (spellings, one a
// line).
struct DataFuzzSettings {
  int16_t letter_outputs = 0;
  int16_t acronym_outputs = 0;
  int16_t map_size = 0;
  uint8_t tree_format = 0;
  uint8_t trees = 1;
  uint8_t bigrams = 0;
  uint8_t phone_count = 12;  // the translator's phones, for the bigram rows
  std::string separators;    // the separator characters themselves
};
inline constexpr int kDataFuzzSettingsBytes = 10;  // then the separators
std::string DataFuzzSettingsBytes(const DataFuzzSettings& s);
// Reads bytes written by DataFuzzSettingsBytes (missing bytes read as 0).
DataFuzzSettings ParseDataFuzzSettings(const uint8_t* bytes, std::size_t size);
std::vector<acoustic_fixture::FuzzSeed> DataFuzzSeeds();

// Rules target: entries "phn", "rul", "cls", "glt" (stanza-file texts of
// the phone, rules, classes and glottals files; each named only when
// present) and "str" (phone strings to rewrite, 0-separated).
std::vector<acoustic_fixture::FuzzSeed> RulesFuzzSeeds();

}  // namespace addword_fixture
