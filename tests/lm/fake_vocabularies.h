/*
 * Gives the language models a vocabulary table whose answers a test can set. Creating a
 * FakeVocabularies installs it and destroying it puts the previous table back, so nested ones have
 * to end in reverse order. Tests change the plain fields of the entries that Add returns, and the
 * models see those values through the LmVocabulary calls.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "lm/lm_vocabulary.h"

namespace lm_fakes {

// A vocabulary whose answers are plain fields.
struct FakeVocabulary final : LmVocabulary {
  uint32_t type_bits = 0;
  bool suspended = false;
  int expanse = 0;
  int owner = 0;
  int number = 0;
  std::vector<std::string> words;
  std::vector<int> external_slots;
  std::vector<int> external_words;
  std::vector<int> word_map;
  std::vector<int> active_words;
  int grammar_updates = 0;
  bool shares_state_zero = false;

  uint32_t TypeBits() const override { return type_bits; }
  bool Suspended() const override { return suspended; }
  int Expanse() const override { return expanse; }
  int Owner() const override { return owner; }
  int Number() const override { return number; }
  int WordCount() const override { return static_cast<int>(words.size()); }
  // Counts the slots alone, so external_words needs as many entries as external_slots.
  int ExternalCount() const override { return static_cast<int>(external_slots.size()); }
  const int* ExternalSlots() const override { return external_slots.data(); }
  const int* ExternalWords() const override { return external_words.data(); }
  int TopicWord(int ownerWord) const override {
    return ownerWord >= 0 && ownerWord < static_cast<int>(word_map.size()) ? word_map[ownerWord] : -1;
  }
  const char* Spelling(int word) const override {
    return word >= 0 && word < WordCount() ? words[word].c_str() : nullptr;
  }
  // Logs the call instead of keeping a state: switching word 3 on logs 3 and switching it off logs
  // -1 - 3 = -4, so even word 0 has two distinct entries.
  void SetWordActive(int word, bool on) override { active_words.push_back(on ? word : -1 - word); }
  int UpdateGrammar() override { return ++grammar_updates, 0; }
  bool SharesStateZero() const override { return shares_state_zero; }
};

// A vocabulary table installed while alive.
class FakeVocabularies final : public LmVocabularies {
 public:
  FakeVocabularies() : old_(InstallLmVocabularies(this)) {}
  ~FakeVocabularies() override { InstallLmVocabularies(old_); }
  FakeVocabularies(const FakeVocabularies&) = delete;
  FakeVocabularies& operator=(const FakeVocabularies&) = delete;

  // Vocabulary number, made on first use with its owner set to itself.
  FakeVocabulary& Add(int number) {
    // A map keeps its entries in place, so references from earlier calls stay valid. Calling Add
    // again for a number keeps the other fields but sets owner back to the number itself.
    FakeVocabulary& v = table_[number];
    v.number = number;
    v.owner = number;
    return v;
  }
  LmVocabulary* ByNumber(int number) override {
    auto it = table_.find(number);
    return it == table_.end() ? nullptr : &it->second;
  }
  int FindWord(int number, const char* spelling) override {
    LmVocabulary* v = ByNumber(number);
    // An unknown number ends the loop at once, and of equal spellings the lowest index wins.
    for (int w = 0; v != nullptr && w < v->WordCount(); ++w) {
      if (std::string(v->Spelling(w)) == spelling) return w;
    }
    return -1;
  }

 private:
  std::map<int, FakeVocabulary> table_;
  LmVocabularies* old_;
};

}  // namespace lm_fakes
