#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "acoustic_fixture/fuzz_seed.h"
#include "acoustic_fixture/prototype_set.h"

// Model and class-map files of the speech detector (little-endian 32-bit
// integers and floats in count-prefixed records):
//   model file:  G; G mixtures (M, M mean rows of count + values, M again,
//                M variance rows of count + values, M again, M priors);
//                then the PCA record (R, R rows of count Din + values)
//   class map:   one class byte per L3 prototype
//   phone map:   prototype count, one phone number per prototype
//   phone2class: K, then per class a flag count and the flags (flag j + 1
//                marks phone j)
namespace acoustic_fixture {

struct SpeechDetMixture {
  std::vector<std::vector<float>> means;  // M rows of the model dimension
  std::vector<std::vector<float>> vars;   // M rows
  std::vector<float> priors;              // M
};

struct SpeechDetFiles {
  std::vector<SpeechDetMixture> models;  // one per class: 0 non-speech, 1 speech
  std::vector<std::vector<float>> pca;   // R rows of Din
  std::vector<uint8_t> classes;          // class of every L3 prototype
  std::vector<int32_t> phones;           // phone of every L3 prototype
  std::vector<std::vector<int32_t>> phone_flags;  // K rows of flags
};

// G = K = 2, Din = 15, identity PCA, two-component mixtures (non-speech
// around 0, speech around 2, unit variances, priors 0.5); prototypes of
// label 0 (or of the given silence labels) are non-speech, the others
// speech, and every label is its phone.
SpeechDetFiles DefaultSpeechDet(const PrototypeSet& set);
SpeechDetFiles DefaultSpeechDet(const PrototypeSet& set, const std::vector<int32_t>& silence);
// The default files with a fixed verdict: the PCA maps all evidence to 0
// and only the winning class has its mean there, so every frame is speech
// (speech true) or every frame non-speech.
SpeechDetFiles FixedVerdictSpeechDet(const PrototypeSet& set, bool speech);

// The files' bytes, exactly as given (wrong sizes make wrong files).
std::string SpeechDetModelBytes(const SpeechDetFiles& files);
std::string SpeechDetClassMapBytes(const SpeechDetFiles& files);
std::string SpeechDetPhoneMapBytes(const SpeechDetFiles& files);
std::string SpeechDetPhoneClassBytes(const SpeechDetFiles& files);

// File names WriteSpeechDetFiles uses.
inline constexpr const char kSpeechDetModelName[] = "spdet.mod";
inline constexpr const char kSpeechDetClassMapName[] = "spdet.map";
inline constexpr const char kSpeechDetPhoneMapName[] = "spdet.p2p";
inline constexpr const char kSpeechDetPhoneClassName[] = "spdet.p2c";

// Writes the four files into dir; false when one cannot be written.
bool WriteSpeechDetFiles(const std::string& dir, const SpeechDetFiles& files);

// Seeds of the speech detector's fuzz target: "PKG1" packages whose entries
// "mod", "map", "p2p", "p2c" are used as package entries and "dmo", "dma",
// "dpp", "dpc" as plain files.
std::vector<FuzzSeed> SpeechDetFuzzSeeds();

}  // namespace acoustic_fixture
