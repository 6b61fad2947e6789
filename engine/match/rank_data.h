#pragma once

#include <cstdint>

#include "foundation/morvind.h"
#include "frontend/rank_probabilities.h"

class PhoneTranslatorView;
class Resolve;

// Acoustic match score of a probability: trunc(256 x log10 p), toward zero,
// computed in extended precision; 0 when p is not positive.
int16_t ProbabilityScore(double p);

// The rank statistics of one loaded acoustic model: the probability of each
// rank position of a frame's label list, the floors for ranks past it, one
// transition pair per arc and the rank-tail table over (previous arc,
// current arc), as floats and as 16-bit scores.
//
// Tables read from plain files are owned; tables that lie in a mapped
// package entry are used in place and stay the resolver's (it must outlive
// this object). The rank-tail scores are always owned.
class RankData : public Morvind, public RankProbabilities {
 public:
  // Transition pair of an arc: self-loop, then forward probability.
  struct TransPair {
    float self;
    float forward;
  };

  RankData() = default;
  ~RankData() override;
  RankData(const RankData&) = delete;
  RankData& operator=(const RankData&) = delete;

  // Reads the "Ranks" stanza and its three files through resolver. 0, at
  // once when already initialised; -1 with everything freed on failure.
  // The resolver's current stanza is restored.
  int Init(PhoneTranslatorView* translator, Resolve* resolver);

  // out[k] = tail score of (arc of frame k - 1's top label, arc of frame
  // k's), frame -1's arc being prevArc. A label outside 0 .. L - 1 counts
  // as no arc. Returns 0.
  int GetArcTails(int16_t prevArc, const int16_t* labels, int frames, int16_t* out) const;
  int GetArcTails(int16_t prevArc, const int16_t* labels, int frames, float* out) const;
  // out[k] = tail table[prev x columns + indices[k]], prev = first, then
  // indices[k - 1]. Unchecked.
  int GetTailList(int16_t first, int n, const int16_t* indices, float* out) const;
  // -1 before Init (outputs untouched), else 0.
  int GetProb(int position, float* out) const;
  int GetProbList(int* count, float** list) const;
  int GetMiscData(int* phones, int* perFrame) const;

  // The readers behind Init; 0 on success.
  int ReadTails(Resolve* resolver);
  int ReadTails(const char* path);
  int ReadRankProbs(Resolve* resolver);
  int ReadRankProbs(const char* path);
  int ReadTransProbs(Resolve* resolver);
  int ReadTransProbs(const char* path);
  // Row-count, then per row column-count and columns x itemSize bytes.
  int ReadMatrix(const char* path, void* buffer, int itemSize, int rows, int columns);

  // RankProbabilities (the phone labeller's view).
  int Ranks() const override;
  float FloorProbability() const override { return min_prob_dm; }
  int GetProbList(int* count, const float** probabilities) const override;

  bool initialised() const { return initialised_ != 0; }
  int32_t rows() const { return rows_; }
  int32_t columns() const { return columns_; }
  int32_t num_rank_probs() const { return num_rank_probs_; }
  const float* tail_table() const { return tails_; }
  const int16_t* tail_scores() const { return tail_scores_; }

  // Read directly by the matches.
  int32_t labels_per_frame = 0;
  int32_t num_phones = 0;
  const TransPair* trans = nullptr;
  int32_t num_arcs = 0;
  int32_t num_alloarcs = 0;
  float min_prob_dm = 0.0f;
  float min_prob_fm = 0.0f;

 private:
  void FreeTails();
  void FreeRankProbs();
  void FreeTrans();

  int16_t initialised_ = 0;
  const float* tails_ = nullptr;
  int16_t* tail_scores_ = nullptr;
  int32_t columns_ = 0;
  int32_t rows_ = 0;
  const float* rank_probs_ = nullptr;
  int32_t min_position_fm_ = 200;
  int32_t min_position_dm_ = 200;
  int32_t num_rank_probs_ = 0;
  int16_t tails_in_package_ = 0;
  int16_t probs_in_package_ = 0;
  int16_t trans_in_package_ = 0;
  PhoneTranslatorView* translator_ = nullptr;
};
