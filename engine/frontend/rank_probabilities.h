#pragma once

// What the phone labeller asks of the acoustic match's rank tables: how
// many ranks a frame's labels carry, the probability given to a label that
// is not among them, and the probability of the label found at each rank.
// The decoder installs a view of the current session's loaded tables at
// start-up.
class RankProbabilities {
 public:
  virtual ~RankProbabilities() = default;

  // R, the number of ranks whose labels a frame carries.
  virtual int Ranks() const = 0;
  // Probability of a label that is not among a frame's R ranks.
  virtual float FloorProbability() const = 0;
  // 0 with *probabilities[r - 1] the probability of the label at rank r,
  // for r = 1 to *count; the list stays valid while the tables are loaded.
  // kNoRankTables when the session has none (outputs untouched).
  virtual int GetProbList(int* count, const float** probabilities) const = 0;

  static constexpr int kNoRankTables = -1;
};

// The installed rank tables (a seam: start-up must fill it).
RankProbabilities& Rank_Probabilities();
// Installs tables (null empties the seam); returns the previous ones. The
// caller keeps them alive while installed.
RankProbabilities* InstallRankProbabilities(RankProbabilities* tables);
