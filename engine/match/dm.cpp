/*
 * Sets up the detailed-match engine: it reads the tuning parameters, converts them to the integer
 * log scale and builds the score tables from the rank data. The tables are indexed by rank
 * position and by arc, so matching only adds integers. Work buffers are shared between engines and
 * counted, and the destructor of the last engine releases them. The parameters are read before the
 * tables are built, and createDM supplies the session's rank data.
 */
#include "match/dm.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "foundation/log_report.h"
#include "foundation/message_ids.h"
#include "foundation/resolve.h"
#include "match/dm_buffers.h"
#include "match/phone_translator_view.h"
#include "match/rank_data.h"
#include "server/session.h"

namespace dm_buffers {

Shared& Get() {
  static Shared shared;
  return shared;
}

}  // namespace dm_buffers

namespace {

struct ScoreKey {
  const char* key;
  double def;
  int32_t dm::*field;
};

}  // namespace

int32_t dm::ParameterScore(double x) {
  // Written as a negated test so that NaN also takes this branch.
  if (!(x > 0.0)) return kNoProbability;
  // Scores are 256 times the base-10 logarithm: 1e8 becomes 2048 and 1e70 becomes 17920. Beyond
  // the 16-bit range, as with 1e130 at 33280, the value is cut to an integer here instead of going
  // through ProbabilityScore.
  const long double s = 256.0L * std::log10(static_cast<long double>(x));
  if (s > -32768.0L && s < 32768.0L) return ProbabilityScore(x);
  return static_cast<int32_t>(static_cast<long long>(s));
}

dm::dm(Resolve* resolve, PhoneTranslatorView* trans, const RankData* ranks)
    : detailedMatch(resolve, trans), ranks_(ranks) {
  MATCH_NORMALIZATION = 5.0f;
  ReadParameters(resolve);
  BuildTables();
  ++dm_buffers::Get().engines;
}

dm::~dm() {
  dm_buffers::Shared& shared = dm_buffers::Get();
  if (--shared.engines == 0) {
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<uint8_t>().swap(shared.probIndex);
    std::vector<int16_t>().swap(shared.outputProbs);
  }
}

void dm::ReadParameters(Resolve* resolve) {
  double x = 0.5;
  if (resolve != nullptr) resolve->Parameter("DM_Tail_Scale", x, 0.5, -DBL_MAX, DBL_MAX);
  // A linear factor, not a logarithm: 0.5 is stored as 128.
  tailScale = static_cast<int16_t>(static_cast<long long>(256.0L * x));

  auto real = [&](const char* key, double def) {
    double v = def;
    if (resolve != nullptr) resolve->Parameter(key, v, def, -DBL_MAX, DBL_MAX);
    return v;
  };
  initialScale = ParameterScore(real("DM_Initial_Scale", 1e8));
  const double split = real("DM_Split_Scale", 1e-13);
  // splitScale has 16 bits and cannot hold kNoProbability, so a value that is not positive becomes
  // 0.
  splitScale = split > 0.0 ? ProbabilityScore(split) : 0;
  rowFactor = ParameterScore(real("DM_Row_Factor", 1e8));
  relativeFactor = ParameterScore(real("DM_Relative_Factor", 1e70));
  rescaleStep = ParameterScore(real("DM_Rescale", 1e60));
  const double match = real("DM_Match_Cutoff", 1e50);
  matchCutoff = ParameterScore(match);
  // Falls back to the value just read for DM_Match_Cutoff, so changing that key alone moves both
  // cutoffs.
  silenceWordCutoff = ParameterScore(real("DM_Silence_Word_Cutoff", match));
  mumbleCutoff = ParameterScore(real("DM_Mumble_Cutoff", 1e10));
  pacedCutoff = ParameterScore(real("DM_Paced_Cutoff", 1e25));
  silenceCutoff = ParameterScore(real("DM_Silence_Cutoff", 1e30));
  int v = 0;
  if (resolve != nullptr) resolve->Parameter("DM_Min_Mumble", v, 0, -INT_MAX, INT_MAX);
  minMumble = v;
  v = 15;
  if (resolve != nullptr) resolve->Parameter("DM_Silence_Buffer", v, 15, -INT_MAX, INT_MAX);
  silenceBuffer = v;
  truncDelta = ParameterScore(real("DM_Trunc", 1e10));
}

void dm::BuildTables() {
  const float* list = nullptr;
  int count = 0;
  if (ranks_ != nullptr && ranks_->GetProbList(&count, &list) == 0) {
    ranksPerFrame = ranks_->labels_per_frame;
    numAlloarcs = ranks_->num_alloarcs;
  } else {
    count = 0;
    list = nullptr;
  }
  numRankProbs = count;
  if (numRankProbs > kMaxRankPositions)
    LogMessage(KDZAE0082W, "DM_HOST::DM_HOST", "Exceeded rank limit of %d.", kMaxRankPositions);
  const int arcs = bsfTrans != nullptr ? bsfTrans->GetNumArcs() : 0;
  loopPhones = arcs / 3;

  rankProb = std::make_unique<int16_t[]>(static_cast<size_t>(numRankProbs) + 1);
  // Slot 0 is the floor for labels without a usable rank; rank r of the list, counted from 1, sits
  // in slot r.
  rankProb[0] = ranks_ != nullptr ? ProbabilityScore(ranks_->min_prob_dm) : 0;
  for (int r = 1; r <= numRankProbs; ++r) rankProb[r] = ProbabilityScore(list[r - 1]);

  selfTrans = std::make_unique<int16_t[]>(static_cast<size_t>(arcs) + 1);
  forwardTrans = std::make_unique<int16_t[]>(static_cast<size_t>(arcs) + 1);
  // Arcs without transition data keep the 0 that make_unique gave them.
  const int known = ranks_ != nullptr && ranks_->trans != nullptr ? std::min(arcs, ranks_->num_arcs) : 0;
  for (int k = 0; k < known; ++k) {
    selfTrans[k] = ProbabilityScore(ranks_->trans[k].self);
    forwardTrans[k] = ProbabilityScore(ranks_->trans[k].forward);
  }
  // The extra slot after the real arcs holds the fudge transition, which FormBatch selects by
  // using the arc count as an arc number.
  selfTrans[arcs] = ProbabilityScore(fudgeTrans);
  forwardTrans[arcs] = ProbabilityScore(1.0 - fudgeTrans);

  dm_buffers::Shared& shared = dm_buffers::Get();
  // The shared buffers grow but do not shrink here, because another engine may rely on the larger
  // size.
  if (static_cast<int>(shared.probIndex.size()) < numAlloarcs)
    shared.probIndex.resize(static_cast<size_t>(numAlloarcs));
  if (static_cast<int>(shared.outputProbs.size()) < numRankProbs + 1)
    shared.outputProbs.resize(static_cast<size_t>(numRankProbs) + 1);
  loopScores = std::make_unique<int16_t[]>(static_cast<size_t>(3 * loopPhones) + 1);
}

int16_t dm::getRankProb(int16_t rank) {
  return rank >= 1 && rank <= numRankProbs ? rankProb[rank] : rankProb[0];
}

detailedMatch* createDM(Resolve* resolve, PhoneTranslatorView* trans) {
  Session* s = sessionState();
  // The caller owns the engine. Without a session it gets no rank data, and BuildTables then works
  // with an empty probability list.
  return new dm(resolve, trans, s != nullptr ? s->getRankData() : nullptr);
}
