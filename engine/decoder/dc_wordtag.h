#pragma once

#include <cstdint>
#include <vector>

struct sel;

// Word tags and baseform sequences of delivered firm words. For each firm
// word, save_word_times writes one stanza of the utterance's tag map
// (Tag_Setter) and, while dc_files.bsfsq_file is open, appends the word's
// allophone arcs in the context of the words delivered before it.
//
// Baseform-sequence record: a 16-bit little-endian count n, then n 16-bit
// little-endian arc ids; no header. The tag's "arc_info" gives the record's
// offset (in 16-bit units) and n.
struct WordTagState {
  static constexpr int kContext = 150;
  static constexpr int kArcs = 512;  // arcs the buffer holds at least

  int32_t tag = 0;            // last tag written in this utterance
  int32_t context[kContext];  // baseform ids of the words delivered so far
  int32_t context_index = 0;
  int32_t alloarc_offset = 0; // next record's offset, in 16-bit units
  // One word's arcs: sized before each rendering from the model's most
  // arcs per phone, which the model's data sets.
  std::vector<int16_t> alloarcs;
};

extern WordTagState dc_wordtags;

// Start of an utterance (part of the delivery reset): tag and context
// counts back to 0.
void ResetWordTags();

// Tags w (spelling and vocabulary name as delivered, score the return
// score) and records its arcs. A word whose stack or predecessor's stack is
// missing is reported and not tagged. A failed write closes the
// baseform-sequence file for the rest of the utterance.
void save_word_times(sel* w, const char* spelling, const char* vocabulary, short score);
