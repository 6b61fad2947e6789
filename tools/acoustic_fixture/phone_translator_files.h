#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "acoustic_fixture/file_write.h"

// Writer of an acoustic model's phone translator files and the stanza
// lines that name them.
namespace acoustic_fixture {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

struct TranslatorFiles {
  std::vector<std::string> phones;           // in phone-number order
  std::string phone_spellings;               // written instead of phones when not empty
  std::string spell_map;                     // Phone-SpellMap bytes; empty: names already sorted
  std::vector<int16_t> alloarc_arc;          // L entries
  std::vector<uint8_t> questions;            // Q x P, question-major
  std::vector<std::array<int32_t, 4>> tree;  // record 0: [min pos, max pos, Q, trees]
  std::vector<int32_t> roots;                // per arc; 0 = no tree
  std::vector<int16_t> phone_arcs;           // three groups per phone
  std::vector<int16_t> maps;                 // Phonology-Maps; empty: no tag
  KeyValues prototypes;                      // Language, Alphabet, Migratible-Alphabet
  KeyValues liaisons;
  KeyValues onset;
  KeyValues generate;
  KeyValues accept;
  KeyValues special_phones;
  std::vector<std::string> omitted_tags;  // "Files" tags left out
};

// Writes the files into dir (little-endian) and sets *stanza_text to the
// stanza-file text naming them relative to dir. False when a write fails.
bool WriteTranslatorFiles(const std::string& dir, const TranslatorFiles& files,
                          std::string* stanza_text);
// The same, appending the lines to *lines with file names prefix + name
// (for a description in another directory).
bool WriteTranslatorFiles(const std::string& dir, const TranslatorFiles& files,
                          const std::string& prefix, std::vector<StanzaLine>* lines);

// Phone arcs and phonology maps over files.phones: the first and last
// phones (the boundaries) have no arcs, each phone between gets the next
// three arc numbers; the second map is the identity.
void AddPlainPhoneArcs(TranslatorFiles& files);

// The toy model: phones "#", "D$", "X", "a" .. "u", "|"; three arcs for
// each phone from "D$" to "u" (A = 30); questions 0 (vowels) and 1
// (consonants); one leaf per arc, except labels - 30 arcs from the first
// arc of "a" on, whose trees ask whether the left phone is a vowel. labels
// (L) is kept within 30 .. 60.
TranslatorFiles ToyTranslatorFiles(int labels = 32);

}  // namespace acoustic_fixture
