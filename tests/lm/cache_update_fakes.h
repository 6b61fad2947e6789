/*
 * Stands in for the vocabulary table and the cache models, so that a test can see which word
 * sequences a cache is asked to learn. While a Vocabularies object lives, it is the installed
 * table and RecordingCache is the constructor for cache models. Add defines a mixture in LM whose
 * cache writes each Adapt call to the shared log behind Adapted(), where tests compare it. Making
 * or destroying a Vocabularies clears that log, so calls must be checked while the object is
 * alive.
 */
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lm/lm_base.h"
#include "lm/lm_caller.h"
#include "lm/lm_models.h"
#include "lm/lm_vocabulary.h"
#include "lm_list_fixture.h"

namespace cache_update_fakes {

// What one Adapt call gave a cache model.
struct AdaptCall {
  int increment;
  std::vector<int> words;
  std::vector<int> vocabularies;  // numbers, -1 for none; empty when no array
  bool operator==(const AdaptCall&) const = default;
};

// Lets gtest print a mismatch readably, as in {1 [ 2 3 8 ] [ 3 3 3 ]}. It has to stay in the
// namespace of AdaptCall to be found by argument-dependent lookup.
inline std::ostream& operator<<(std::ostream& os, const AdaptCall& c) {
  os << "{" << c.increment << " [";
  for (int w : c.words) os << " " << w;
  os << " ] [";
  for (int v : c.vocabularies) os << " " << v;
  return os << " ]}";
}

// Shared by every recording cache: the calls and the answer to increment 0.
struct AdaptLog {
  std::vector<AdaptCall> calls;
  int all_cached = 0;
};
inline AdaptLog& Adapted() {
  // A static inside an inline function is one object for the whole program, whichever source files
  // include this header.
  static AdaptLog log;
  return log;
}

// A cache model that records what it is asked to learn.
class RecordingCache final : public LM_Base {
 public:
  explicit RecordingCache(int) { type_ = kLmCache; }
  int Define_Static(LM_List*, int, Resolve*, const char*) override { return 0; }
  int Fetch(LM_List*, pathx*, int, int) override { return 1; }
  int Lookup(LM_List*, int, short, int, int*, short, short*) override { return 0; }
  int Adapt(LM_List*, int count, LmVocabulary** vocabularies, int* words,
            int increment) override {
    // The log outlives the call, so words and vocabulary numbers are copied and no pointer is
    // kept.
    AdaptCall c{increment, std::vector<int>(words, words + count), {}};
    if (vocabularies != nullptr)
      for (int i = 0; i < count; ++i)
        c.vocabularies.push_back(vocabularies[i] ? vocabularies[i]->Number() : -1);
    Adapted().calls.push_back(c);
    return increment == 0 ? Adapted().all_cached : 0;
  }
  static std::unique_ptr<LM_Base> Make(int argument) {
    return std::make_unique<RecordingCache>(argument);
  }
};

// A vocabulary with a name, seen by every client or by one.
struct NamedVocabulary final : LmVocabulary {
  std::string name;
  int number = 0;
  int owner = 0;
  int expanse = 0;
  int client = 0;  // 0: every client sees it
  // A word's number is its index, so the first word given to Add becomes 1.
  std::vector<std::string> words{""};  // word 0 stands for none

  uint32_t TypeBits() const override { return 1; }
  bool Suspended() const override { return false; }
  int Expanse() const override { return expanse; }
  int Owner() const override { return owner; }
  int Number() const override { return number; }
  int WordCount() const override { return static_cast<int>(words.size()); }
  int ExternalCount() const override { return 0; }
  const int* ExternalSlots() const override { return nullptr; }
  const int* ExternalWords() const override { return nullptr; }
  int TopicWord(int) const override { return -1; }
  const char* Spelling(int word) const override {
    return word >= 0 && word < WordCount() ? words[word].c_str() : nullptr;
  }
  void SetWordActive(int, bool) override {}
  int UpdateGrammar() override { return 0; }
  // Starts at 1, so 0 can mean not found; a null spelling also gives 0. With duplicates the lowest
  // number wins.
  int Find(const char* spelling) const {
    for (int w = 1; spelling != nullptr && w < WordCount(); ++w)
      if (words[w] == spelling) return w;
    return 0;
  }
};

// A vocabulary table installed while alive, with one mixture of a
// recording cache per vocabulary in the front door.
class Vocabularies final : public LmVocabularies {
 public:
  // old_ is declared after mix_ and table_, so both are built before this object is installed and
  // can be called.
  Vocabularies() : old_(InstallLmVocabularies(this)) {
    old_cache_ = RegisterLmConstructor(kLmCache, RecordingCache::Make);
    Adapted() = AdaptLog{};
  }
  ~Vocabularies() override {
    // Add defines a mixture just for owners, so those are discarded here, while the table is still
    // installed and its map intact.
    for (const auto& [number, v] : table_)
      if (number == v.owner) LM.Discard_Vocab(number);
    RegisterLmConstructor(kLmCache, old_cache_);
    InstallLmVocabularies(old_);
    Adapted() = AdaptLog{};
  }
  Vocabularies(const Vocabularies&) = delete;
  Vocabularies& operator=(const Vocabularies&) = delete;

  // A vocabulary of its own family with a mixture whose boundary word is
  // boundary, or one sharing owner's mixture.
  NamedVocabulary& Add(int number, const std::string& name, std::vector<std::string> words,
                       int owner = -1, int expanse = 0, int boundary = 0) {
    // std::map keeps references valid as more vocabularies are added, so a test may hold on to the
    // result. Adding a number again appends to its words.
    NamedVocabulary& v = table_[number];
    v.name = name;
    v.number = number;
    v.owner = owner < 0 ? number : owner;
    v.expanse = expanse;
    for (auto& w : words) v.words.push_back(std::move(w));
    if (v.owner == number) {
      mix_.get()->SetStanza("Mix");
      EXPECT_EQ(LM.Define_Vocab(number, name.c_str(), 100, mix_.get(), nullptr), 0);
      if (LM_List* list = LM.Mixture(number)) list->Set_Sent_Bndy(boundary);
    }
    return v;
  }
  LmVocabulary* ByNumber(int number) override {
    auto it = table_.find(number);
    return it == table_.end() ? nullptr : &it->second;
  }
  // -1 means no such vocabulary, 0 a vocabulary without the word.
  int FindWord(int number, const char* spelling) override {
    auto it = table_.find(number);
    return it == table_.end() ? -1 : it->second.Find(spelling);
  }
  int FindNamedWord(const char* name, int client, const char* spelling, int& number) override {
    number = -1;
    for (const auto& [n, v] : table_) {
      if (v.name != name || (v.client != 0 && v.client != client)) continue;
      // Remembers the first visible vocabulary of that name for when none has the word. If 3 and 5
      // share a name and the word is in 5 alone, number is 5; if it is in neither, number is 3 and
      // the result 0.
      if (number < 0) number = n;
      if (const int w = v.Find(spelling); w > 0) {
        number = n;
        return w;
      }
    }
    return 0;
  }

 private:
  // The mixture has one model, Cac, of type Cache, which is how the registered RecordingCache
  // comes into it.
  lm_fakes::StanzaResolver mix_{{{"Mix", "Number-Language-Models", "1"},
                                 {"Mix", "Language-Models", "Cac"},
                                 {"Cac", "Language-Model-Type", "Cache"}}};
  std::map<int, NamedVocabulary> table_;
  LmVocabularies* old_;
  LmConstructor old_cache_;
};

}  // namespace cache_update_fakes
