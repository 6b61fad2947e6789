/*
 * Routes both functions through one seam, constant-initialised so that it exists before any
 * dynamic initialiser in another source file can install or fetch tables.
 */
#include "frontend/rank_probabilities.h"

#include "foundation/seam.h"

namespace {
constinit Seam<RankProbabilities> g_rank_probabilities_seam("phone labeller's rank tables (RankProbabilities)");
const SeamEntry g_rank_probabilities_entry(g_rank_probabilities_seam);
}  // namespace

RankProbabilities& Rank_Probabilities() { return g_rank_probabilities_seam.Get(); }

RankProbabilities* InstallRankProbabilities(RankProbabilities* tables) {
  return g_rank_probabilities_seam.Install(tables);
}
