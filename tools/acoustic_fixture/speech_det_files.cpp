/*
 * Derives the speech detector's tables from a prototype set's labels, turns them into the bytes of
 * four files, and writes those to a directory or packs them as fuzz seeds. DefaultSpeechDet fills
 * a SpeechDetFiles, and FixedVerdictSpeechDet starts from that and replaces only the mixtures and
 * the PCA. The byte functions take every count from the vector at hand and check nothing against
 * the others.
 */
#include "acoustic_fixture/speech_det_files.h"

#include <algorithm>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/le_bytes.h"
#include "acoustic_fixture/package_writer.h"
#include "acoustic_fixture/vector_model.h"

namespace acoustic_fixture {

namespace {

constexpr int kClasses = 2;
// Comes to 15, the length of the PCA rows and of the default mean and variance rows; these must
// agree for the default files to fit together.
constexpr int kInput = 9 + 3 * kClasses;

// The two components sit at centre and centre + 0.5, so the speech mixture around 2 has its means
// at 2.0 and 2.5. The priors sum to 1.
SpeechDetMixture CentredMixture(float centre, int dim) {
  SpeechDetMixture m;
  for (int c = 0; c < 2; ++c) {
    m.means.emplace_back(static_cast<std::size_t>(dim), centre + 0.5f * static_cast<float>(c));
    m.vars.emplace_back(static_cast<std::size_t>(dim), 1.0f);
    m.priors.push_back(0.5f);
  }
  return m;
}

// Writes each row's own length before it; the number of rows is left to the caller.
void AppendRows(std::string* out, const std::vector<std::vector<float>>& rows) {
  for (const auto& row : rows) {
    AppendI32(out, static_cast<int32_t>(row.size()));
    AppendF32s(out, row);
  }
}

}  // namespace

// The braces make a list with the single label 0, not an empty list.
SpeechDetFiles DefaultSpeechDet(const PrototypeSet& set) { return DefaultSpeechDet(set, {0}); }

SpeechDetFiles DefaultSpeechDet(const PrototypeSet& set, const std::vector<int32_t>& silence) {
  auto silent = [&](int32_t label) {
    return std::find(silence.begin(), silence.end(), label) != silence.end();
  };
  SpeechDetFiles f;
  f.models = {CentredMixture(0.0f, kInput), CentredMixture(2.0f, kInput)};
  for (int r = 0; r < kInput; ++r) {
    f.pca.emplace_back(static_cast<std::size_t>(kInput), 0.0f);
    f.pca.back()[static_cast<std::size_t>(r)] = 1.0f;
  }
  // Ends as the highest label plus one: an l3map of 0, 3, 1 gives 4. Starting at 1 keeps a flag
  // for label 0 even when the map is empty.
  int labels = 1;
  for (int32_t label : set.l3map) {
    f.classes.push_back(silent(label) ? 0 : 1);
    f.phones.push_back(label);
    labels = std::max(labels, label + 1);
  }
  // One slot more than there are labels, because phone j is flagged at j + 1 and slot 0 stays 0.
  // With 4 labels and label 0 silent, the rows are 0 1 0 0 0 and 0 0 1 1 1, so each phone belongs
  // to exactly one class.
  f.phone_flags.assign(kClasses, std::vector<int32_t>(static_cast<std::size_t>(labels) + 1, 0));
  for (int phone = 0; phone < labels; ++phone)
    f.phone_flags[silent(phone) ? 0 : 1][static_cast<std::size_t>(phone) + 1] = 1;
  return f;
}

SpeechDetFiles FixedVerdictSpeechDet(const PrototypeSet& set, bool speech) {
  SpeechDetFiles f = DefaultSpeechDet(set);
  f.models.assign(2, {});
  for (int k = 0; k < 2; ++k) {
    // Class 1 wins when speech is true and class 0 when it is false.
    const bool wins = (k == 1) == speech;
    // With the evidence at 0 and unit variances, the winner's squared distance is 0 and the
    // loser's 25. The single value per mean matches the single PCA row below.
    f.models[static_cast<std::size_t>(k)].means = {{wins ? 0.0f : 5.0f}};
    f.models[static_cast<std::size_t>(k)].vars = {{1.0f}};
    f.models[static_cast<std::size_t>(k)].priors = {1.0f};
  }
  // Still takes 15 inputs but yields one output, always 0 for finite input.
  f.pca = {std::vector<float>(kInput, 0.0f)};
  return f;
}

std::string SpeechDetModelBytes(const SpeechDetFiles& files) {
  std::string out;
  AppendI32(&out, static_cast<int32_t>(files.models.size()));
  for (const SpeechDetMixture& m : files.models) {
    // The count is repeated before the means, variances and priors, each time from that vector's
    // own size.
    AppendI32(&out, static_cast<int32_t>(m.means.size()));
    AppendRows(&out, m.means);
    AppendI32(&out, static_cast<int32_t>(m.vars.size()));
    AppendRows(&out, m.vars);
    AppendI32(&out, static_cast<int32_t>(m.priors.size()));
    AppendF32s(&out, m.priors);
  }
  AppendI32(&out, static_cast<int32_t>(files.pca.size()));
  AppendRows(&out, files.pca);
  return out;
}

std::string SpeechDetClassMapBytes(const SpeechDetFiles& files) {
  // Has no count in front: the length of the file is the number of prototypes.
  return std::string(files.classes.begin(), files.classes.end());
}

std::string SpeechDetPhoneMapBytes(const SpeechDetFiles& files) {
  std::string out;
  AppendI32(&out, static_cast<int32_t>(files.phones.size()));
  AppendI32s(&out, files.phones);
  return out;
}

std::string SpeechDetPhoneClassBytes(const SpeechDetFiles& files) {
  std::string out;
  AppendI32(&out, static_cast<int32_t>(files.phone_flags.size()));
  for (const auto& row : files.phone_flags) {
    AppendI32(&out, static_cast<int32_t>(row.size()));
    AppendI32s(&out, row);
  }
  return out;
}

bool WriteSpeechDetFiles(const std::string& dir, const SpeechDetFiles& files) {
  // Stops at the first failure, leaving the files already written in place.
  return WriteFileAtomic(dir + "/" + kSpeechDetModelName, SpeechDetModelBytes(files)) &&
         WriteFileAtomic(dir + "/" + kSpeechDetClassMapName, SpeechDetClassMapBytes(files)) &&
         WriteFileAtomic(dir + "/" + kSpeechDetPhoneMapName, SpeechDetPhoneMapBytes(files)) &&
         WriteFileAtomic(dir + "/" + kSpeechDetPhoneClassName, SpeechDetPhoneClassBytes(files));
}

std::vector<FuzzSeed> SpeechDetFuzzSeeds() {
  // All seeds share these files and differ only in entry names and in how classes are given:
  // directly by the class map, or by the phone map together with the phone classes.
  const SpeechDetFiles f = DefaultSpeechDet(GenerateVectorSet(SmallVectorSetOptions()));
  const std::string mod = SpeechDetModelBytes(f);
  const std::string map = SpeechDetClassMapBytes(f);
  const std::string p2p = SpeechDetPhoneMapBytes(f);
  const std::string p2c = SpeechDetPhoneClassBytes(f);
  // An entry at an odd offset: the readers must not need alignment.
  return {
      {"single_map_package", PackageBytes({{"mod", mod}, {"map", map}})},
      {"single_map_disk", PackageBytes({{"dmo", mod}, {"dma", map}})},
      {"pair_package_unaligned", PackageBytes({{"x", "1"}, {"mod", mod}, {"p2p", p2p}, {"p2c", p2c}})},
      {"pair_disk", PackageBytes({{"mod", mod}, {"dpp", p2p}, {"dpc", p2c}})},
      {"pair_mixed", PackageBytes({{"dmo", mod}, {"p2p", p2p}, {"dpc", p2c}})},
  };
}

}  // namespace acoustic_fixture
