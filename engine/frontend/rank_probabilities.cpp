#include "frontend/rank_probabilities.h"

namespace {

// No acoustic match yet: no rank tables, so the phone labeller processes
// no frame.
class NoRankTables : public RankProbabilities {
 public:
  int Ranks() const override { return 0; }
  float FloorProbability() const override { return 0.0f; }
  int GetProbList(int*, const float**) const override { return kNoRankTables; }
};

NoRankTables g_no_tables;
RankProbabilities* g_tables = nullptr;

}  // namespace

RankProbabilities& Rank_Probabilities() { return g_tables ? *g_tables : g_no_tables; }

RankProbabilities* InstallRankProbabilities(RankProbabilities* tables) {
  RankProbabilities* previous = g_tables;
  g_tables = tables;
  return previous;
}
