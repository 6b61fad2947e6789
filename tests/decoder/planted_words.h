#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dc_session_fixture.h"
#include "decoder/dc_search.h"
#include "fixtures/planted_labels.h"
#include "protocol/tq_scratch.h"
#include "protocol/word_records.h"
#include "server/search_records.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"
#include "vocab/voc_direct.h"

// Words of the toy task as the decoder tests plant them: a phone a letter
// between silences, and command vocabularies of the task's client.
namespace planted_words {

using dc_session_fixture::kClient;
using dc_session_fixture::ToyTask;

// The dictated word sequences of the toy task's accuracy runs: 3 to 8
// words, repeats and the one-phone "a" included.
inline const std::vector<std::vector<std::string>>& DictationSequences() {
  static const std::vector<std::vector<std::string>> sequences = {
      {"cab", "a", "dab"},
      {"bad", "bad", "cab"},
      {"a", "cab", "a", "dab", "bad"},
      {"dab", "dab", "a", "cab", "bad", "a"},
      {"cab", "a", "bad", "a", "dab", "a", "cab"},
      {"bad", "a", "cab", "dab", "a", "bad", "cab", "a"},
  };
  return sequences;
}

// Frames of silence planted before the first word and after the last.
constexpr int kLeadSilence = 30;
constexpr int kTrailSilence = 40;
// A vowel ranks right below a planted phone, then the consonants, the
// silence phone last.
constexpr char kFillers[] = "edbiou#";

inline int16_t Phone(ToyTask& task, char name) {
  const char text[2] = {name, '\0'};
  return static_cast<int16_t>(task.session.getProtData().ProtBsfTrans->Phone(text));
}

// Label rows with the filler phones ranked below a planted one, in order.
inline fixtures::PlantedLabels Planter(ToyTask& task, const std::string& fillers = kFillers) {
  std::vector<int16_t> phones;
  for (char c : fillers) phones.push_back(Phone(task, c));
  return fixtures::PlantedLabels(*task.session.getProtData().ProtBsfTrans, task.labels.numRanks(), phones);
}

// Silence, the words with gap frames of silence between two, silence.
// starts and ends, when given, get each word's first frame and the frame
// after it.
inline fixtures::PlantedLabels Plant(ToyTask& task, const std::vector<std::string>& words, int gap,
                                     std::vector<int>* starts, std::vector<int>* ends,
                                     const std::string& fillers = kFillers) {
  fixtures::PlantedLabels p = Planter(task, fillers);
  p.Silence(kLeadSilence);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0 && gap > 0) p.Silence(gap);
    if (starts != nullptr) starts->push_back(p.frames());
    std::vector<int16_t> phones;
    for (char c : words[i]) phones.push_back(Phone(task, c));
    p.Phones(phones);
    if (ends != nullptr) ends->push_back(p.frames());
  }
  p.Silence(kTrailSilence);
  return p;
}

// The whole utterance in the session's label buffer, as the audio pass
// leaves it.
inline void WriteUtterance(ToyTask& task, const fixtures::PlantedLabels& p) {
  task.labels.startUtterance();
  std::vector<uint32_t> energies(static_cast<std::size_t>(p.frames()), 100);
  ASSERT_EQ(task.labels.writeLabels(p.rows().data(), p.frames(), 0, energies.data()), p.frames());
  task.labels.stopUtterance();
}

// Word records of the spellings; they point into words.
inline std::vector<_TQ_VOCWORD> Records(const std::vector<const char*>& words) {
  std::vector<_TQ_VOCWORD> records;
  for (const char* w : words) {
    _TQ_VOCWORD r{};
    r.spelling = w;
    r.spelling_len = static_cast<int16_t>(std::strlen(w) + 1);
    records.push_back(r);
  }
  return records;
}

// A command vocabulary of the client with the given words, enabled;
// missing_count gets the count of words it could not define.
inline DC_Vocab* Command(const char* name, const std::vector<const char*>& words, int* missing_count) {
  std::vector<_TQ_VOCWORD> records = Records(words);
  *missing_count = -1;
  _TQ_VOCWORD* missing = nullptr;
  const int rc = VOC_Dir.Define_Vocab(kClient, name, static_cast<int>(records.size()), records.data(),
                                      missing_count, &missing);
  tq_delete(missing);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Vocab_List.SetState(name, kClient, 100), 0);
  return Vocab_List.Find(name, kClient, 0);
}

// The spelling of the spoken words of the path ending at s, oldest first:
// no context entries, silence, mumble or entries without acoustics.
inline std::vector<std::string> SpokenWords(const sel* s) {
  std::vector<std::string> out;
  for (; s != nullptr; s = s->from) {
    if ((s->flags & (kNotSpoken | sel::kSilenceWord | sel::kMumbleWord)) != 0 || s->bsf == -1) continue;
    DC_Vocab* v = Vocab_List.Get(s->voc);
    const char* spelling = v != nullptr ? v->Spelling(s->word) : nullptr;
    out.insert(out.begin(), spelling != nullptr ? spelling : "?");
  }
  return out;
}

}  // namespace planted_words
