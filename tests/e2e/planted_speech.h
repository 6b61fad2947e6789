#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "fixtures/planted_labels.h"
#include "fixtures/static_vocab_files.h"
#include "fixtures/toy_acoustic_data.h"
#include "server/session.h"

// Labels planted for toy words, as the audio side stores them, for the
// running engine to replay ("fes;audlinux.so;;<file>" with NRANKS at
// kRanks).
namespace planted_speech {

// Ranks per frame of the demo model.
constexpr int kRanks = 20;
constexpr int kLeadSilence = 30;
constexpr int kTrailSilence = 60;
// Every frame labelled: no silence runs.
constexpr int kHangover = -1;

// Words given as phone names (one letter a phone, as the toy translator
// names them) or, with by_spelling, as toy-pool spellings; planted between
// silences with gap frames of silence between two and written to path.
// False when a word has no phones or the file is not written.
inline bool WritePlanted(const std::string& tree, const std::vector<std::string>& words,
                         bool by_spelling, int gap, const std::string& path) {
  Session session;
  fixtures::ToyAcousticData data;
  if (data.Load(session, tree + "/ro/langs/en_US/models/vec39.aid") != 0) return false;
  const fixtures::StaticPool pool = fixtures::toy_text::Pool();
  // Phones no toy word uses fill the lower ranks.
  std::vector<int16_t> fillers;
  for (int p = fixtures::toy_text::kD + 1; p < fixtures::toy_text::kPhones; ++p)
    fillers.push_back(static_cast<int16_t>(p));
  fixtures::PlantedLabels planted(data.trans(), kRanks, fillers);
  planted.Silence(kLeadSilence);
  for (std::size_t w = 0; w < words.size(); ++w) {
    std::vector<int16_t> phones;
    if (by_spelling) {
      for (std::size_t i = 0; i < pool.spellings.size() && phones.empty(); ++i)
        if (pool.spellings[i] == words[w])
          for (unsigned char phone : pool.baseforms[i]) phones.push_back(phone);
    } else {
      for (char c : words[w]) {
        const char name[2] = {c, '\0'};
        const int phone = data.trans().Phone(name);
        if (phone < 0) return false;
        phones.push_back(static_cast<int16_t>(phone));
      }
    }
    if (phones.empty()) return false;
    if (w > 0 && gap > 0) planted.Silence(gap);
    planted.Phones(phones);
  }
  planted.Silence(kTrailSilence);
  std::ofstream out(path, std::ios::binary);
  const std::string bytes = planted.StoredLabels(kHangover);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Toy-pool words, as WritePlanted plants them.
inline bool WritePlantedWords(const std::string& tree, const std::vector<std::string>& words,
                              int gap, const std::string& path) {
  return WritePlanted(tree, words, true, gap, path);
}

}  // namespace planted_speech
