#pragma once

#include <cstdint>

// What the language models read of a recognition vocabulary. The
// vocabularies implement it; the models never see their classes.
class LmVocabulary {
 public:
  static constexpr uint32_t kTopic = 0x1000;  // type bit of a topic vocabulary

  virtual ~LmVocabulary() = default;
  virtual uint32_t TypeBits() const = 0;
  virtual bool Suspended() const = 0;
  // Word-number space within the owner family: 0 base, 1 personal words,
  // else a topic number.
  virtual int Expanse() const = 0;
  // Number of the vocabulary whose word numbers this one shares (its own
  // number by default).
  virtual int Owner() const = 0;
  virtual int Number() const = 0;
  virtual int WordCount() const = 0;
  // The vocabularies the words listed by ExternalWords stand for, in the
  // same order; both arrays hold ExternalCount() entries and stay valid
  // while the vocabulary lives.
  virtual int ExternalCount() const = 0;
  virtual const int* ExternalSlots() const = 0;
  virtual const int* ExternalWords() const = 0;
  // Topic vocabularies: this vocabulary's number of the owner's word, -1
  // when there is none.
  virtual int TopicWord(int ownerWord) const = 0;
  // The word's spelling, null when it has none. Valid until the word list
  // changes.
  virtual const char* Spelling(int word) const = 0;
  // Switches the fast-match lexemes of the word on or off.
  virtual void SetWordActive(int word, bool on) = 0;
  // Rebuilds a pending select grammar: 0 when nothing was pending.
  virtual int UpdateGrammar() = 0;
  // True when this vocabulary's start-state words are served by its
  // owner's state-zero tree rather than its own.
  virtual bool SharesStateZero() const { return false; }
};

// The table of vocabularies by number.
class LmVocabularies {
 public:
  virtual ~LmVocabularies() = default;
  // The vocabulary of this number, null when there is none.
  virtual LmVocabulary* ByNumber(int number) = 0;
  // Finds the spelling among the words of vocabulary number: its word
  // number, -1 when absent.
  virtual int FindWord(int number, const char* spelling) = 0;
  // Looks the spelling up in the vocabularies of this name that client
  // sees: the word number, 0 when none holds it (or spelling is null). number
  // gets the vocabulary holding it, else the first one of the name, else -1.
  virtual int FindNamedWord(const char* name, int client, const char* spelling, int& number);
};

// The installed vocabulary table (a seam: the vocabularies' table fills it
// when it is made).
LmVocabularies& ActiveLmVocabularies();
// Installs table (null empties the seam); returns the previous one. The
// caller keeps table alive while installed.
LmVocabularies* InstallLmVocabularies(LmVocabularies* table);
