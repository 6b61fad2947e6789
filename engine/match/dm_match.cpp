/*
 * Runs the frame-by-frame search that scores a batch of records against the label window.
 * initMatch sets up a column of state scores per record; then computeResults prepares the output
 * scores of each frame, advances the active records and decides which of them stop. Frame 0 is the
 * point before the first label, so frame t consumes label group t - 1. A match that runs out of
 * labels is suspended with its state in the static members, and continueMatch takes it up again.
 * No other batch may start in between, since it would overwrite that state.
 */
#include <algorithm>
#include <cstring>

#include "foundation/logfile.h"
#include "frontend/label_buffer.h"
#include "match/dm.h"
#include "match/dm_buffers.h"
#include "match/phone_translator_view.h"
#include "match/rank_data.h"
#include "server/search_hooks.h"
#include "server/search_records.h"
#include "server/session.h"

matchRecord dm::match[kMaxRecords] = {};
int16_t dm::tail_vec[kMaxWindow] = {};
int32_t dm::startDist[100] = {};
int32_t dm::startDistLen = 0;
int32_t dm::global_max_profile = 0;
int32_t dm::logScale = 0;
int32_t dm::saveBsfs = 0;
int32_t dm::saveTime = 0;

namespace {

constexpr int16_t kNoArc = -1;

int Stride() { return detailedMatch::labelsPerFrame > 0 ? detailedMatch::labelsPerFrame : 1; }

}  // namespace

void dm::initMatch(const bndy* b, int records) {
  dm_buffers::Shared& shared = dm_buffers::Get();
  startDistLen = std::clamp(static_cast<int>(b->count), 1, static_cast<int>(bndy::kMaxScores));
  // Stored scores carry an offset that logScale records, and the true score is the stored one
  // minus logScale. With initialScale 2048, a start score of 100 is stored as -1948, and -1948 -
  // (-2048) gives 100 again.
  for (int i = 0; i < startDistLen; ++i) startDist[i] = b->score[i] - initialScale;
  logScale = -initialScale;
  if (ranks_ != nullptr && labels != nullptr && fen_vec_len > 0)
    ranks_->GetArcTails(kNoArc, labels, fen_vec_len, tail_vec);
  else
    std::fill(tail_vec, tail_vec + kMaxWindow, int16_t{0});
  shared.columnArea.reset();
  global_max_profile = startDist[0];
  for (int i = 0; i < records; ++i) {
    dmResStruct& r = res[i];
    matchRecord& m = match[i];
    r.status = dmResStruct::ACTIVE;
    const int n = r.alloarcs != nullptr ? r.alloarcs[-1] : 0;
    m.nArcs = static_cast<int16_t>(n);
    m.firstLive = 0;
    m.bestEndTime = 0;
    m.preSilenceFrame = 0;
    std::fill(std::begin(m.speechEnd), std::end(m.speechEnd), int16_t{0});
    m.lastTime = 0;
    m.countdown = -1;
    m.endScores[0] = kNoScore;
    m.bestEndScore = kNoScore;
    m.bestPreSilence = kNoScore;
    m.maxColumn = startDist[0];
    m.scale = logScale;
    if (mumbling != 0) {
      m.cutoff = mumbleCutoff;
    } else {
      // A word that begins with a silence phone gets its own cutoff, so it can be tuned to end
      // sooner or later than ordinary words.
      m.cutoff = matchCutoff;
      if (n > 0 && bsfTrans != nullptr && r.alloarcs[0] >= 0 && r.alloarcs[0] < bsfTrans->GetNumAlloarcs()) {
        const int16_t phone = bsfTrans->PhoneofAlloarc(r.alloarcs[0]);
        if (phone == bsfTrans->silence_phone || phone == bsfTrans->ddollar_phone) m.cutoff = silenceWordCutoff;
      }
    }
    if (n == 0 && mumbling == 0) {
      const int states = 3 * loopPhones;
      m.column = shared.columnArea.take(std::max(states, 1));
      for (int p = 0; p < loopPhones; ++p) {
        // The loop model gives each phone three states, and a path may begin in the first state of
        // any phone at the price of splitScale.
        m.column[3 * p] = splitScale + startDist[0];
        m.column[3 * p + 1] = kNoScore;
        m.column[3 * p + 2] = kNoScore;
      }
    } else {
      // One slot more than the arcs: column[n] is the word end.
      m.column = shared.columnArea.take(n + 1);
      m.column[0] = startDist[0];
      for (int k = 1; k <= n; ++k) m.column[k] = kNoScore;
    }
  }
  ResetSilenceMachine();
}

void dm::PrepareFrame(int t) {
  dm_buffers::Shared& shared = dm_buffers::Get();
  int16_t* out = shared.outputProbs.data();
  // The tail belongs to the frame and is added to every rank's score once here, instead of in each
  // state of each record.
  const int tail = tailScale + tail_vec[t - 1];
  for (int r = 0; r <= numRankProbs; ++r) out[r] = static_cast<int16_t>(tail + rankProb[r]);
  uint8_t* index = shared.probIndex.data();
  std::memset(index, 0, shared.probIndex.size());
  // Ranks past the probability list (or past 8 bits) keep the floor.
  const int ranked = std::min({ranksPerFrame, numRankProbs, static_cast<int>(kMaxRankPositions)});
  const int16_t* frame = labels + static_cast<ptrdiff_t>(t - 1) * Stride();
  // Runs from the worst rank to the best so that a label listed twice keeps its better position:
  // at k = 3 and k = 0 it is first given 4, then 1.
  for (int k = std::min(ranksPerFrame, Stride()) - 1; k >= 0; --k) {
    const int16_t label = frame[k];
    if (label < 0 || label >= numAlloarcs) continue;
    index[label] = k + 1 <= ranked ? static_cast<uint8_t>(k + 1) : 0;
  }
}

int32_t dm::StepRecord(int i, int t, int entry, int32_t* end) {
  dm_buffers::Shared& shared = dm_buffers::Get();
  const int16_t* out = shared.outputProbs.data();
  const uint8_t* index = shared.probIndex.data();
  dmResStruct& r = res[i];
  matchRecord& m = match[i];
  const int16_t* a = r.alloarcs;
  const uint8_t* arc = r.arcs;
  int32_t* col = m.column;
  const int n = m.nArcs;
  // A path advances at most one state per frame, so states beyond t cannot have been reached yet.
  const int last = std::min(n, t);
  int32_t u = kNoScore;
  int j = m.firstLive;
  // l is the score arriving from the state before. The start score enters at firstLive, which is
  // still 0 while start scores last.
  int32_t l = entry;
  if (r.sharedPrefix > j) {
    // Record i - 1 has already finished this frame, so its column holds the new scores. They are
    // valid here only if it is still active and has dropped the same leading states. Once that
    // fails, sharing stays off for the rest of the match.
    if (i > 0 && res[i - 1].status == dmResStruct::ACTIVE && match[i - 1].firstLive == m.firstLive) {
      // The trailing-silence states are never copied: their speech-end
      // frames belong to the record's own word end.
      const int p = std::min({last, static_cast<int>(r.sharedPrefix), n - 3}) - 1;
      if (p >= j) {
        // Taken from this record's own old col[p], so it must be computed before the copy below
        // overwrites that state.
        l = out[index[a[p]]] + col[p] + forwardTrans[arc[p]];
        const int32_t* prev = match[i - 1].column;
        for (int k = j; k <= p; ++k) {
          col[k] = prev[k];
          u = std::max(u, col[k]);
        }
        j = p + 1;
      }
    } else {
      r.sharedPrefix = 0;
    }
  }
  const int speech = std::min(last, n - 3);
  for (; j < speech; ++j) {
    // The column is updated in place: s keeps the old score of state j, which both the self loop
    // and the step to j + 1 need.
    const int32_t s = out[index[a[j]]] + col[j];
    col[j] = std::max(l, s + selfTrans[arc[j]]);
    u = std::max(u, col[j]);
    l = s + forwardTrans[arc[j]];
  }
  // The trailing silence: each state also carries the frame at which its
  // best path left the speech, a path entering state n - 3 leaving it now.
  const int base = n - 3;
  // entered carries the old speech-end frame of the state before, as l carries its old score. With
  // n = 9, a path that enters state 6 at frame 20 and then moves on every frame hands 20 through
  // states 7 and 8 to the word end at frame 23.
  int16_t entered = static_cast<int16_t>(t);
  for (; j < last; ++j) {
    const int32_t s = out[index[a[j]]] + col[j];
    const int32_t stay = s + selfTrans[arc[j]];
    int16_t& frame = m.speechEnd[j - base];
    const int16_t before = frame;
    // On a tie the path that stayed keeps its frame.
    if (l > stay) frame = entered;
    col[j] = std::max(l, stay);
    u = std::max(u, col[j]);
    l = s + forwardTrans[arc[j]];
    entered = before;
  }
  // The word end has no self loop, so it is replaced each frame instead of being kept as a
  // maximum.
  col[last] = l;
  u = std::max(u, l);
  if (last >= base && last > 0) m.speechEnd[last - base] = j == base ? static_cast<int16_t>(t) : entered;

  m.endScores[t] = col[n];
  const int32_t q = n > 3 ? col[n - 3] : col[n];
  if (q >= m.bestPreSilence) m.bestPreSilence = q;
  // Leading states are dropped only after the last start score has entered; before that, a start
  // score would land in the wrong state.
  if (t >= startDistLen) {
    int live = m.firstLive;
    while (live < n && col[live] <= u - rowFactor) ++live;
    // With implicitXX the trailing-silence states are kept: for n = 9 firstLive stops at 6.
    if (implicitXX != 0) live = std::min(live, std::max(n - 3, 1));
    m.firstLive = static_cast<int16_t>(std::max(live, static_cast<int>(m.firstLive)));
  }
  *end = m.endScores[t];
  return u;
}

int dm::computeResults(int lb, int records, int t, int oneShot) {
  bool alive = true;
  bool silent = false;
  const bool watch = ActiveSearchDecoder().AfterFirmup();
  for (; t < fen_vec_len && alive; ++t) {
    alive = false;
    silent = false;
    // Fills the shared tables StepRecord reads, so it has to come before the first record of the
    // frame.
    PrepareFrame(t);
    int entry = kNoScore;
    if (t < startDistLen) {
      entry = startDist[t];
    } else if (watch && labelStatus != 1) {
      silent = runSilenceMachine(t) != 0;
    }
    // Records must be stepped in ascending order, because each may copy from the one before.
    for (int i = 0; i < records; ++i) {
      dmResStruct& r = res[i];
      matchRecord& m = match[i];
      if (r.status != dmResStruct::ACTIVE) continue;
      int32_t u = kNoScore;
      int32_t end = kNoScore;
      const int n = m.nArcs;
      if (n == 0) {
        if (t > kBananaFrames) {
          r.status = dmResStruct::DONE;
          continue;
        }
        u = runBananaMatch(t, i, labels + static_cast<ptrdiff_t>(t - 1) * Stride(), entry);
        end = m.endScores[t];
      } else {
        u = StepRecord(i, t, entry, &end);
      }
      if (end >= m.bestEndScore) {
        m.bestEndScore = end;
        m.bestEndTime = static_cast<int16_t>(t);
        // The word proper ends where the best end's path left the speech
        // (the single-phone model keeps its own).
        if (n > 3) m.preSilenceFrame = m.speechEnd[3];
        else if (n > 0) m.preSilenceFrame = static_cast<int16_t>(t);
      }
      m.lastTime = static_cast<int16_t>(t);
      if (u > rescaleStep) {
        // Lowers the scores of the active records together. The local copies u and end have to
        // follow, or the tests below would mix two scales.
        scaleDown(records, t);
        u -= rescaleStep;
        end = m.endScores[t];
      }
      if (u >= m.maxColumn) {
        m.maxColumn = u;
        global_max_profile = std::max(global_max_profile, u);
      }
      // While start scores are still coming in, no record is tested for ending.
      if (t < startDistLen) {
        alive = true;
        continue;
      }
      if (silent) {
        r.status = dmResStruct::SILENCE;
      } else if (implicitXX != 0 && n > 0 && dictation == 0 && oneShot == 0 &&
                 (end - pacedCutoff > m.bestPreSilence || m.firstLive >= n - 3)) {
        // The word end has outdone the best score before the trailing silence by more than
        // pacedCutoff, or only trailing states are left. With a cutoff of 6400 and a best of 1000,
        // the end must exceed 7400.
        r.status = dmResStruct::SILENCE;
      } else if (m.countdown == 0) {
        // The countdown is set to 15 and loses one per frame, so the record stops 16 frames after
        // it fell below its cutoff. A later recovery does not cancel it.
        r.status = dmResStruct::DONE;
      } else if (m.countdown > 0) {
        --m.countdown;
      } else if (u < global_max_profile - relativeFactor) {
        r.status = dmResStruct::FAILED;
      } else if (u < m.maxColumn - m.cutoff) {
        if (dictation != 0)
          r.status = dmResStruct::DONE;
        else
          m.countdown = 15;
      }
      if (r.status == dmResStruct::ACTIVE) alive = true;
    }
  }
  int active = 0;
  for (int i = 0; i < records; ++i)
    if (res[i].status == dmResStruct::ACTIVE) ++active;
  KEL_TRACE(Logfile::DM, 1, "DM: Used %d of %d frames%s\n", t, static_cast<int>(fen_vec_len),
            silent ? " ending in silence" : "");
  if (active == 0) return kOK;
  KEL_TRACE(Logfile::DM, 1, "DM: Match ended at %d%s with %d of %d still alive\n", lb + t - 1,
            labelStatus == 1 ? " (EOU)" : "", active, records);
  if (oneShot != 0) {
    res[0].status = dmResStruct::SILENCE;
    return kOK;
  }
  // More labels may still come: t is the first frame not yet processed, so resuming there repeats
  // and skips nothing.
  if (fen_vec_len < kMaxWindow && labelStatus != 1) {
    Session* s = sessionState();
    auto* buffer = s != nullptr ? static_cast<labelBuffer*>(s->getlabelBuf()) : nullptr;
    if (buffer != nullptr) buffer->setAlarm(lb + fen_vec_len + 10);
    saveTime = t;
    saveBsfs = records;
    dmState = 3;
    return kINCOMP;
  }
  // The window is full or the labels have ended, so the records still running are closed as they
  // stand.
  for (int i = 0; i < records; ++i)
    if (res[i].status == dmResStruct::ACTIVE) res[i].status = dmResStruct::END;
  return kOK;
}

void dm::scaleDown(int records, int t) {
  logScale -= rescaleStep;
  global_max_profile -= rescaleStep;
  for (int k = t; k < startDistLen; ++k) startDist[k] -= rescaleStep;
  for (int i = 0; i < records; ++i) {
    // Stopped records keep the scale they ended with, which is why each record stores its own.
    if (res[i].status != dmResStruct::ACTIVE) continue;
    matchRecord& m = match[i];
    m.scale = logScale;
    m.bestEndScore -= rescaleStep;
    m.maxColumn -= rescaleStep;
    // Kept in the column's scale: the word end follows it.
    m.bestPreSilence -= rescaleStep;
    // Past end scores move too, so that saveResults can compare all frames of a record on one
    // scale.
    for (int k = 0; k <= t; ++k) m.endScores[k] -= rescaleStep;
    const int end = m.nArcs > 0 ? m.nArcs : 3 * loopPhones;
    // The word end of a record with arcs is left out because the next frame computes it afresh
    // from the states before it.
    for (int k = m.firstLive; k < end; ++k) m.column[k] -= rescaleStep;
  }
}
