#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "acoustic_fixture/file_write.h"

// A seeded, deterministic writer of the add-word builder's data for the toy
// phone model (acoustic_fixture/toy_phone_model.h):
//   <dir>/addword.adw     the task's "Addword" resolver file: stanzas
//                         "Acoustic Baseform Builder", "Added At Buildtime",
//                         "Phonetic Baseform Builder", "Testree Control"
//   <dir>/phones.phn      phone file: the toy phones but "#", Phone k
//                         numbered k as the translator numbers them
//   <dir>/letters.lo      letter outputs: counted phone strings (letters
//                         a-z, a null output, acronym outputs last)
//   <dir>/letters.lsq     letter sequence per byte ("a"-"z", "_" the
//                         separator, -1 for the rest)
//   <dir>/letters.lol     letter-output list per letter sequence
//   <dir>/letters.acr     acronym table
//   <dir>/tree1.cmp, tree2.cmp, prob1.cmp, prob2.cmp   decision trees and leaf
//                         distributions (the second pair with two trees)
//   <dir>/bigrams.big     phone successions, all allowed
//   <dir>/rules.rul, classes.cls, glottals.glt   phonological rules
//   <dir>/transitions.trn A x A arc transition scores
// The same options always give the same bytes.
namespace addword_fixture {

using acoustic_fixture::StanzaLine;

struct AddwordSetOptions {
  uint64_t seed = 61;
  int tree_format = 0;  // "Tree Format"
  int trees = 1;        // "Number Of Trees"
  bool bigrams = true;
  bool rules = true;        // rules, classes and glottals files
  bool transitions = true;  // "Transition File"
  int arcs = 30;            // A of the transition scores: the toy model's arcs
  int allow_auto_addword = 1;
  // Lines of the "Addword" file put in place of the writer's (same stanza
  // and tag) or added; then the tags left out.
  std::vector<StanzaLine> overrides;
  std::vector<std::pair<std::string, std::string>> omitted;  // stanza, tag
};

// The letter-to-sound data in memory, for tests that damage one part.
struct LtsData {
  std::vector<std::string> phone_names;   // phone k at k - 1
  std::vector<std::string> phone_shapes;  // "Shape" texts
  int map_size = 0;
  std::vector<int16_t> lseq;                  // 256 values
  std::vector<std::vector<uint8_t>> outputs;  // phone numbers: letter outputs, then acronym outputs
  int letter_outputs = 0;
  int acronym_outputs = 0;
  int max_outputs_per_letter = 0;
  std::vector<std::vector<int16_t>> lists;  // output numbers per letter sequence
  std::vector<std::vector<std::pair<int16_t, int16_t>>>
      acronyms;  // (log probability, output) per letter
  std::string tree[2];
  std::string prob[2];
  std::string bigrams;
  std::vector<StanzaLine> rules;
  std::vector<StanzaLine> classes;
  std::vector<StanzaLine> glottals;
  std::vector<int32_t> transitions;
};

struct AddwordSetLayout {
  std::string addword;
  std::string phones;
  std::string letter_outputs;
  std::string lseq;
  std::string output_list;
  std::string acronyms;
  std::string tree1, tree2, prob1, prob2;
  std::string bigrams;
  std::string rules, classes, glottals;
  std::string transitions;
};

// Byte forms of the files.
std::string LetterOutputsBytes(const std::vector<std::vector<uint8_t>>& outputs);
std::string Int16Bytes(const std::vector<int16_t>& values);
std::string Int32Bytes(const std::vector<int32_t>& values);
// Per letter sequence: its count, then its output numbers.
std::vector<int16_t> LetterOutputListValues(const std::vector<std::vector<int16_t>>& lists);
// map_size + 1 offsets, then the log probabilities and the output numbers,
// each letter's run ended by 0.
std::vector<int16_t> AcronymValues(
    int map_size, const std::vector<std::vector<std::pair<int16_t, int16_t>>>& acronyms);

// Bytes of a tree node: yes and no offsets, question, then the answer set
// over values 0..255 (most significant bit first).
std::string TreeNodeBytes(int32_t yes, int32_t no, int question,
                          const std::vector<int>& yes_values);
// Bytes one node takes.
constexpr int kTreeNodeBytes = 9 + 32;

// The toy data for the options.
LtsData ToyLtsData(const AddwordSetOptions& options);
AddwordSetLayout AddwordSetPaths(const std::string& dir);
// The "Addword" file's lines for data written at layout.
std::vector<StanzaLine> AddwordSettings(const AddwordSetLayout& layout, const LtsData& data,
                                        const AddwordSetOptions& options);
// Writes every file of data; false when one could not be written.
bool WriteAddwordData(const std::string& dir, const LtsData& data, const AddwordSetOptions& options,
                      AddwordSetLayout* layout);
bool WriteAddwordSet(const std::string& dir, const AddwordSetOptions& options,
                     AddwordSetLayout* layout);

}  // namespace addword_fixture
