#pragma once

class FM_Item;

// What the fast match reads of a vocabulary number: its trees and whether a
// grammar selects its words. The vocabulary table implements it; the match
// never links the vocabularies.
class MatchVocabularies {
 public:
  struct Entry {
    FM_Item* own = nullptr;         // null: no such vocabulary
    FM_Item* personal = nullptr;    // tree of its personal words, if any
    FM_Item* state_zero = nullptr;  // its state-zero tree, if any
    bool grammar = false;
  };

  virtual ~MatchVocabularies() = default;
  // The vocabulary's trees; own is null for a number with no vocabulary.
  virtual Entry Get(int vocabulary) const = 0;
  // Spelling of a word for traces; null when unknown.
  virtual const char* Spelling(int /*vocabulary*/, int /*word*/) const { return nullptr; }
};

// The installed table (a seam: the vocabularies' table fills it when it is
// made).
MatchVocabularies& ActiveMatchVocabularies();
// Installs table (null empties the seam); returns the previous one. The
// caller keeps table alive while installed.
MatchVocabularies* InstallMatchVocabularies(MatchVocabularies* table);
