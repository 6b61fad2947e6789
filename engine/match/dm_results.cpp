/*
 * Turns finished match records into results and drives a match from start to end or from where it
 * was suspended. runMatch and continueMatch both go through computeResults and save results only
 * when it does not return a negative code. A result holds the best end, a score freed of its
 * scaling and a profile of end scores around the best frame.
 */
#include <algorithm>

#include "match/dm.h"
#include "match/dm_buffers.h"
#include "match/rank_data.h"
#include "match/phone_translator_view.h"
#include "server/search_records.h"

namespace {

// Below this a record's score has no meaning left.
constexpr int32_t kLowestScore = -32512;
constexpr int kProfileReach = 100;  // frames before the best end looked at
constexpr int kProfileHalf = 49;    // half of a cut-down profile

}  // namespace

void dm::saveResults(int records, int lb) {
  dm_buffers::Shared& shared = dm_buffers::Get();
  // Profiles live in this arena, so those of the previous batch must be used before the next call.
  shared.probArea.reset();
  for (int i = 0; i < records; ++i) {
    dmResStruct& r = res[i];
    const matchRecord& m = match[i];
    const int T = m.bestEndTime;
    const int32_t best = m.endScores[T];
    if (best == kNoScore || m.bestEndScore - m.scale < kLowestScore) r.status = dmResStruct::FAILED;
    const int32_t floor = best - truncDelta;
    int lo = std::max(T - kProfileReach, 0);
    int hi = std::max(static_cast<int>(m.lastTime), lo);
    while (lo < hi && m.endScores[lo] <= floor) ++lo;
    while (hi > lo && m.endScores[hi] <= floor) --hi;
    // A long profile is cut to 99 frames around T. With T = 120, the range 60 to 165 becomes 67 to
    // 165, 80 to 200 becomes 80 to 178, and 30 to 200 becomes 71 to 169.
    if (hi - lo + 1 > kProfileReach) {
      if (hi < T + kProfileHalf) {
        lo = hi - 2 * kProfileHalf;
      } else if (lo > T - kProfileHalf) {
        hi = lo + 2 * kProfileHalf;
      } else {
        lo = T - kProfileHalf;
        hi = T + kProfileHalf;
      }
    }
    r.bestEnd = lb + T;
    r.firstEnd = lb + lo;
    r.wordEnd = implicitXX != 0 ? lb + std::min(static_cast<int>(m.preSilenceFrame), T) : lb + T;
    r.profileLen = static_cast<int16_t>(hi - lo + 1);
    r.score = m.bestEndScore - m.scale;
    r.profile = shared.probArea.take(r.profileLen);
    for (int f = lo; f <= hi; ++f) {
      // Relative to the best end, so the entry for frame T is 0 whatever the scale.
      const int32_t d = m.endScores[f] - best;
      r.profile[f - lo] = static_cast<int16_t>(std::clamp(d, -32768, 32767));
    }
  }
}

int dm::runMatch(bndy* b, int records) {
  initMatch(b, records);
  // Starts at frame 1, because initMatch has already set up the column for frame 0.
  const int rc = computeResults(b->lb, records, 1, 0);
  if (rc < 0) return rc;
  saveResults(records, b->lb);
  return kOK;
}

int dm::continueMatch(bndy* b) {
  const int old = fen_vec_len;
  const int rc = getLabels(b->lb, kMaxWindow, std::min(old + fesLowLimit, static_cast<int>(kMaxWindow)), old + 1);
  // No further labels will extend the window, so the scores reached so far become the result.
  if (rc == kNONE) {
    for (int i = 0; i < saveBsfs; ++i)
      if (res[i].status == dmResStruct::ACTIVE) res[i].status = dmResStruct::END;
    saveResults(saveBsfs, b->lb);
    return kOK;
  }
  if (rc < 0) return rc;
  const int stride = labelsPerFrame > 0 ? labelsPerFrame : 1;
  if (ranks_ != nullptr && fen_vec_len > saveTime && saveTime >= 1) {
    const int16_t top = labels[static_cast<ptrdiff_t>(saveTime - 1) * stride];
    // The tails continue from the top label of the last frame already covered, so the earlier part
    // of tail_vec stays valid and is not computed again.
    const int16_t prevArc =
        bsfTrans != nullptr && top >= 0 && top < bsfTrans->GetNumAlloarcs() ? bsfTrans->ArcofAlloarc(top) : -1;
    ranks_->GetArcTails(prevArc, labels + static_cast<ptrdiff_t>(saveTime) * stride, fen_vec_len - saveTime,
                        tail_vec + saveTime);
  }
  const int r = computeResults(b->lb, saveBsfs, saveTime, 0);
  if (r < 0) return r;
  saveResults(saveBsfs, b->lb);
  return kOK;
}
