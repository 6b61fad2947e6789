#pragma once

#include <cstdint>
#include <vector>

#include "match/fm_class.h"

class FM_Item;
class RankData;

// One level of the search's path stack: the score distribution over end
// frames after the level's phone.
struct FM_Level {
  int32_t score = 0;     // best path score so far
  int32_t leftover = 0;  // frames beyond the last one kept, summarised
  int16_t first = 0;     // frames first .. last are stored
  int16_t last = 0;
  int16_t cutoff_frame = 0;  // where this level's cutoff is read
  int16_t first_slot = 0;    // in the distribution pool
  int16_t last_slot = 0;
};

// The search's shared state: matches run one at a time on the engine's
// thread, so every fast match uses one set of work areas.
struct FM_SearchState {
  static constexpr int kPool = 4800;
  // Candidate paths of the add-word builder run to depth 127.
  static constexpr int kLevels = 130;
  static constexpr int kOutDist = 204;
  static constexpr int32_t kNone = -32768;

  std::vector<int32_t> out_probs;  // (phones + 1) rows of kMaxWindow
  int32_t out_rows = 0;
  int32_t dists[kPool] = {};
  int32_t out_dist[kOutDist] = {};
  FM_Level stk[kLevels] = {};

  int32_t static_loop_cutoff = 0, dynamic_loop_cutoff = 0, output_truncation = 0, overflow_scale = 0;
  int32_t loop_cutoff = 0, overflow_offset = 0, leftover_comp = 0, ld_comp = 0, out_sum = 0;
  int16_t static_path_cutoff = 0, dynamic_path_cutoff = 0, tail_scale_exp = 0, list_threshold = 0;
  int16_t bad_best_score = 0, rematch_delta = 0, relative_cutoff_delta = 0, min_path_cutoff = 0;
  int32_t last_ext_frame = 0, phones_extended = 0, total_extended = 0;
  uint8_t liaisonActive = 0, personalActive = 0, embeddedActive = 0;
  int32_t voc_count = -1;
  int32_t saveVocs[FM_Workspace::kMaxVocabs] = {};
  int32_t reusable = 0;
  int32_t last_best = kNone;  // peak of the last extension
  bool last_copied = false;   // the last extension copied its parent

  // Result list.
  int32_t matched = 0, num_pruned = 0, lvl_pruned = 0, hist_shift = 6;
  int16_t min_path_prob = 0, best_score = 0, worst_score = 0;
  int32_t list_vocabs = 0;  // vocabularies of the current match walked so far
  int32_t silence_count[FM_Workspace::kMaxVocabs] = {};
};

// The fast match: scores every phone of the label window, walks the
// vocabularies' phone trees and lists the words whose paths survive.
class FM_Host : public FM_Class {
 public:
  static constexpr int kBins = 120;
  static constexpr int16_t kSilenceScore = 0x7f00;
  static constexpr int kNotPrepared = 4;

  FM_Host(Resolve* resolve, PhoneTranslatorView* translator, RankData* ranks);
  ~FM_Host() override;

  int Run_Match(int count, int* vocabularies, bndy* boundary, int paced) override;
  int Init_Bsfgen(bndy* boundary, int frames) override;
  int Run_Tree(unsigned short* entries) override;
  int Wait_Tree(FM_ScoreStruct** scores, short** ends) override;
  int Close_Bsfgen() override;

  // Steps of a match, open to tests.
  void Phone_Scores();
  void Init_Match();
  int16_t Path_Score(int phone, int level);
  void Normalize(int level);
  void Search_Tree(int count, const int* vocabularies);
  void Add_Leaf(int16_t score, int lexeme, int level);
  void PruneList();
  void ResetList();
  void AddSilenceWords(int index, const FM_Item& tree);
  void EndSearch();

  static FM_SearchState& State();
  // Back to a fresh process's state (tests).
  static void ResetState();

  int16_t histogram[kBins] = {};
  int16_t cutoff[kMaxWindow] = {};
  int32_t state_zero_used = 0;
  int32_t state_zero_start[FM_Workspace::kMaxVocabs] = {};
  int32_t regrouped[FM_Workspace::kMaxVocabs + 1] = {};
  int32_t* result_vocab = nullptr;
  FM_ScoreStruct* result_copy = nullptr;
  int32_t labels_per_frame = 0;
  int16_t floor_score = 0;
  std::vector<int16_t> rank_scores;
  int32_t loop_cutoffs[4] = {};  // static loop, dynamic loop, output truncation, overflow scale
  int16_t list_scores[4] = {};   // tail scale exponent, list threshold, bad best, rematch delta

 private:
  int16_t Cutoff(int frame) const;
  void CopyMatchValues();
  void ListAll(int count, const int* vocabularies);
  // True when the last search listed a word beyond the silence words.
  bool ListsAWord() const;
  void WalkTree(const FM_Item& tree, int start, int shift);
  // pos at a position whose bit is clear; false when it ran off the tree.
  void Scan_Forward(const FM_Item& tree, int32_t& pos, int shift);
  void Regroup(int count, const int* vocabularies);
  void ListLeaves(const FM_Item& tree, int32_t& pos, int16_t score, int level);

  PhoneTranslatorView* translator_;
  RankData* ranks_;
  bool bsfgen_ready_ = false;
  int32_t path_[FM_SearchState::kLevels] = {};  // recorded nodes of Scan_Forward
};

// The fast match of a loaded acoustic model.
FM_Class* createFM(Resolve* resolve, PhoneTranslatorView* translator, RankData* ranks);
