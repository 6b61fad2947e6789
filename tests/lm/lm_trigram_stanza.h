#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acoustic_fixture/file_write.h"
#include "fake_search.h"
#include "fake_vocabularies.h"
#include "fixtures/temp_dir.h"
#include "fixtures/toy_trigram.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "lm/lm_list.h"
#include "lm/lm_trigram.h"

namespace lm_trigram_support {

// The toy trigram's files and a stanza naming them, which a test edits
// before defining a model from it.
class TrigramStanza {
 public:
  explicit TrigramStanza(int version = 5) : keys_(fixtures::WriteToyTrigram(dir_.path(), version)) {}

  // Replaces the key's value, or appends the key.
  void Set(const std::string& tag, const std::string& value) {
    for (auto& [t, v] : keys_) {
      if (t == tag) {
        v = value;
        return;
      }
    }
    keys_.emplace_back(tag, value);
  }
  void Remove(const std::string& tag) {
    std::erase_if(keys_, [&](const auto& kv) { return kv.first == tag; });
  }
  // Writes bytes beside the stanza and names them under tag.
  void SetFile(const std::string& tag, const std::string& name, const std::string& bytes) {
    EXPECT_TRUE(acoustic_fixture::WriteFileAtomic(dir_.file(name), bytes));
    Set(tag, name);
  }
  const fixtures::TempDir& dir() const { return dir_; }

  // Writes the stanza file and defines model from it.
  int Define(LM_Trigram& model, LM_List* list = nullptr, int vocabularySize = fixtures::kToyWords) {
    std::vector<acoustic_fixture::StanzaLine> lines;
    for (const auto& [t, v] : keys_) lines.push_back({"Vocabulary", t, v});
    const std::string path = dir_.file("vocab.ini");
    EXPECT_TRUE(acoustic_fixture::WriteFileAtomic(path, acoustic_fixture::StanzaText(lines)));
    Resolve resolve("vocab", 4, 1);
    EXPECT_EQ(resolve.open(path.c_str(), kStanzaReadOnly), 0);
    resolve.SetStanza("Vocabulary");
    return model.Define_Static(list, vocabularySize, &resolve, "toy");
  }

 private:
  fixtures::TempDir dir_;
  fixtures::StanzaKeys keys_;
};

// Vocabulary 0, a Dictation vocabulary of the toy words, and search paths
// built word by word.
class ToyScene {
 public:
  static constexpr int kPaths = 8;
  struct Step {
    int voc;
    int word;
  };

  ToyScene() {
    lm_fakes::FakeVocabulary& v = vocabularies.Add(0);
    v.type_bits = 0x1;
    v.words = {"???", "<silence>", "a", "bad", "cab", "dab"};
  }
  // Path slot (-1: none) whose words are steps, the first the oldest.
  sel* PathOf(int slot, const std::vector<Step>& steps) {
    sel* prev = nullptr;
    for (size_t i = 0; i < steps.size(); ++i) {
      sel& s = search.Add(i + 1 == steps.size() ? slot : -1, steps[i].voc);
      s.word = steps[i].word;
      s.from = prev;
      s.id = static_cast<int32_t>(i + 1);
      prev = &s;
    }
    return prev;
  }
  // The same with words of vocabulary 0.
  sel* Path(int slot, const std::vector<int>& words) {
    std::vector<Step> steps;
    for (int w : words) steps.push_back({0, w});
    return PathOf(slot, steps);
  }

  lm_fakes::FakeVocabularies vocabularies;
  lm_fakes::FakeSearch search{kPaths};
};

}  // namespace lm_trigram_support
