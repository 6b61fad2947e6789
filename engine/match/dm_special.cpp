/*
 * Finds pauses and runs the matches for silence, looped phones and mumbled speech.
 * runSilenceMachine and runBananaMatch each advance a model by one frame, adding scores from the
 * output probabilities that must already be in the shared dm_buffers. The silence machine keeps
 * its state in static members from frame to frame, so ResetSilenceMachine has to come before a new
 * run of frames. runSilenceMatch and runMumbleMatch instead drive whole matches through initMatch,
 * computeResults and saveResults.
 */
#include <algorithm>

#include "foundation/logfile.h"
#include "match/dm.h"
#include "match/dm_buffers.h"
#include "match/rank_data.h"
#include "match/phone_translator_view.h"
#include "server/search_hooks.h"
#include "server/search_records.h"

int32_t dm::silenceMachine[3] = {};
int32_t dm::priorSilenceProb = 0;
int32_t dm::priorSilenceDiff = 0;
int32_t dm::silenceState = 0;
int32_t dm::silenceCount = 0;
int32_t dm::mumbling = 0;

namespace {

constexpr int kFirstSmoothedFrame = 4;
constexpr int32_t kFallOff = -76;     // smoothed change that ends silence
constexpr int32_t kRise = 51;         // smoothed change that starts it
constexpr int32_t kSilentExit = 1280;  // exit score above which it may start
constexpr int kMumbleRest = 20;       // frames a mumble run needs

}  // namespace

void dm::ResetSilenceMachine() {
  const int32_t start = ProbabilityScore(1e-5);
  for (int32_t& s : silenceMachine) s = start;
  priorSilenceProb = 0;
  priorSilenceDiff = 0;
  silenceState = 0;
  silenceCount = 0;
}

int dm::runSilenceMachine(int t) {
  const int16_t* out = dm_buffers::Get().outputProbs.data();
  const uint8_t* index = dm_buffers::Get().probIndex.data();
  const int32_t cap = ProbabilityScore(1e10);
  int32_t o[3];
  int32_t self[3];
  int32_t fwd[3];
  for (int k = 0; k < 3; ++k) {
    // A silence model with fewer than three arcs repeats its last one: with silenceLen 2 the
    // states use arcs 0, 1 and 1. An arc outside the table scores as out[0].
    const int16_t a = silenceArcs[std::min(k, std::max(silenceLen - 1, 0))];
    o[k] = a >= 0 && a < numAlloarcs ? out[index[a]] : out[0];
    self[k] = selfTrans[silenceArcClasses[k]];
    fwd[k] = forwardTrans[silenceArcClasses[k]];
  }
  int32_t* S = silenceMachine;
  const int32_t s0 = S[0], s1 = S[1], s2 = S[2];
  // The floor of 0 lets the model start afresh at any frame, and the cap bounds the sums during a
  // long silence.
  S[0] = std::min(cap, std::max(0, o[0] + s0 + self[0]));
  S[1] = std::min(cap, std::max(o[0] + s0 + fwd[0], o[1] + s1 + self[1]));
  S[2] = std::min(cap, std::max(o[1] + s1 + fwd[1], o[2] + s2 + self[2]));
  const int32_t P = std::min(cap, o[2] + s2 + fwd[2]);
  int32_t D = priorSilenceDiff;
  // Frames 0 to 3 only record P, so the first difference is taken against frame 3 and not against
  // the reset value 0.
  if (t >= kFirstSmoothedFrame) {
    // A prior slope of 40 and a rise of 205 give 36 + 20.5, cut to 56, which passes kRise.
    D = static_cast<int32_t>(0.9 * priorSilenceDiff + 0.1 * (P - priorSilenceProb));
    priorSilenceDiff = D;
    // Between the two thresholds the state holds, so a slope that levels off inside a pause does
    // not end it. A frame outside silence puts the count back to 0.
    if (D < kFallOff)
      silenceState = 0;
    else if (P > kSilentExit && D > kRise)
      silenceState = 1;
    silenceCount = silenceState == 1 ? silenceCount + 1 : 0;
  }
  priorSilenceProb = P;
  const bool fire = silenceCount > silenceBuffer;
  KEL_TRACE(Logfile::DM, 2, "  SIL: T%-3d count=%d Prob=%+8.7f Diff=%+8.7f  %s\n", t, silenceCount, P / 256.0,
            D / 256.0, fire ? "FIRE" : "");
  return fire ? 1 : 0;
}

int dm::runBananaMatch(int t, int record, const int16_t* frameLabels, int entry) {
  const int16_t* out = dm_buffers::Get().outputProbs.data();
  const int states = 3 * loopPhones;
  for (int k = 0; k < states; ++k) loopScores[k] = out[0];
  const int ranked = std::min({ranksPerFrame, numRankProbs, static_cast<int>(kMaxRankPositions)});
  const int stride = labelsPerFrame > 0 ? labelsPerFrame : 1;
  // Goes from the worst rank to the best, so when two labels map to one arc the better rank's
  // score stays. Rank k reads out[k + 1]; out[0] serves ranks without a probability and states
  // that no label names.
  for (int k = std::min(ranksPerFrame, stride) - 1; k >= 0; --k) {
    const int16_t label = frameLabels[k];
    if (label < 0 || label >= numAlloarcs || bsfTrans == nullptr) continue;
    const int arc = bsfTrans->ArcofAlloarc(label);
    if (arc < 0 || arc >= states) continue;
    loopScores[arc] = out[k + 1 <= ranked ? k + 1 : 0];
  }
  const int32_t h = ProbabilityScore(0.5);
  const int32_t a = entry + splitScale;
  matchRecord& m = match[record];
  int32_t* col = m.column;
  int32_t bestExit = kNoScore;
  int32_t bestState = kNoScore;
  for (int p = 0; p < loopPhones; ++p) {
    const int x = 3 * p, y = x + 1, z = x + 2;
    // All three sums are taken from the previous frame's column before any of it is overwritten;
    // updating in place earlier would let a path cross several states in one frame.
    const int32_t sx = h + loopScores[x] + col[x];
    const int32_t sy = h + loopScores[y] + col[y];
    const int32_t sz = h + loopScores[z] + col[z];
    col[x] = std::max(a, sx);
    col[y] = std::max(sx, sy);
    col[z] = std::max(sy, sz);
    bestExit = std::max(bestExit, sz);
    bestState = std::max({bestState, col[x], col[y], col[z]});
  }
  m.endScores[t] = bestExit;
  // On a tie the later frame wins.
  if (bestExit >= m.bestPreSilence) {
    m.bestPreSilence = bestExit;
    m.preSilenceFrame = static_cast<int16_t>(t);
  }
  return std::max(bestExit, bestState);
}

int dm::runSilenceMatch(bndy* b) {
  KEL_TRACE(Logfile::DM, 2, "DM: :runSilenceMatch at %d\n", b->lb);
  ActiveSearchDecoder().SetAfterFirmup(false);
  initMatch(b, 1);
  match[0].cutoff = silenceCutoff;
  computeResults(b->lb, 1, 1, 1);
  saveResults(1, b->lb);
  return kOK;
}

// Steps a one-start copy of the boundary through the labels until a match reports silence or fewer
// than kMumbleRest frames remain. The caller's boundary is untouched, but the members labels and
// fen_vec_len stay where the last step left them.
int dm::runMumbleMatch(bndy* b) {
  bndy copy{};
  copy.lb = b->lb;
  copy.mlb = b->mlb;
  copy.count = 1;
  copy.score[0] = 0;
  int remaining = fen_vec_len;
  int limit = std::min(static_cast<int>(fen_vec_len), minMumble);
  dictation = 1;
  mumbling = 1;
  const int stride = labelsPerFrame > 0 ? labelsPerFrame : 1;
  bool bySilence = false;
  // The first run of the silence model that holds ends the mumble in that
  // pause. Waiting for a second one in a row would need a pause of two
  // windows, longer than a dictating speaker leaves between words, and the
  // mumble would swallow every word after the one it stands for.
  while (remaining >= kMumbleRest) {
    initMatch(&copy, 1);
    computeResults(copy.lb, 1, 1, 1);
    if (res[0].status == dmResStruct::SILENCE) {
      bySilence = true;
      break;
    }
    // At least one frame is consumed per pass, otherwise the loop might not end.
    const int d = std::max(static_cast<int>(match[0].lastTime), 1);
    limit -= d;
    // limit never exceeds remaining, so the window stays within the labels left. With 100 frames,
    // minMumble 60 and steps of 30, the window goes 100, 30, 20.
    fen_vec_len = static_cast<int16_t>(std::max(limit, kMumbleRest));
    copy.lb += d;
    remaining -= d;
    labels += static_cast<ptrdiff_t>(d) * stride;
  }
  mumbling = 0;
  dmResStruct& r = res[0];
  if (bySilence) {
    saveResults(1, copy.lb);
    KEL_TRACE(Logfile::DM, 2, "dm: mumbled from %d to %d\n", b->mlb, copy.lb);
    return kOK;
  }
  KEL_TRACE(Logfile::DM, 2, "dm: Mumbled up to %d. Need to mumble some more\n", copy.lb);
  r.bestEnd = copy.lb;
  // Without the end of the labels the caller has to come back with more; with it, the mumble is
  // closed on the last frame as a silence result with a one-entry profile of score 0.
  if (labelStatus != 1) return kNEED;
  r.bestEnd = copy.lb + remaining - 1;
  KEL_TRACE(Logfile::DM, 2, "dm: No more available to mumble through\n");
  r.firstEnd = r.wordEnd = r.bestEnd;
  r.profileLen = 1;
  dm_buffers::Shared& shared = dm_buffers::Get();
  shared.probArea.reset();
  r.profile = shared.probArea.take(1);
  r.profile[0] = 0;
  r.score = 0;
  r.status = dmResStruct::SILENCE;
  return kOK;
}
