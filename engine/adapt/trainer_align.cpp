#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "adapt/bin_counts.h"
#include "adapt/trainer.h"
#include "adapt/transform_likelihood.h"
#include "foundation/logfile.h"
#include "frontend/label_buffer.h"
#include "match/detailed_match.h"

namespace adapt {

namespace {

constexpr int kInitialArcs = 12;
constexpr int kPrune = -4096;
constexpr int kExtend = -4095;
constexpr int kTooLow = -2048;
constexpr int kMaxFrames = 399;

// pre_State of a first arc entered from the lead-in.
constexpr int32_t kFromLead = -2;

int16_t Clamped(int v) { return static_cast<int16_t>(std::clamp(v, Trainer::kLogZero, 32767)); }

}  // namespace

// One state of the alignment trellis: an arc of the phrase in one frame.
struct TrellisState {
  int16_t prob;  // 0 for the column's best
  int16_t alloarcId;
  int32_t alloarcIndex;
  int32_t pre_State;  // index in the previous column, -1 none, kFromLead
  int16_t onPath;
  int16_t rankProb;
  int16_t rank;  // 1-based; nRanks + 1 when the arc is not ranked
};

// Column 0 holds the start state; each later column the states of one
// labelled frame, in arc order (frames of a pause have none).
struct Trellis {
  struct Column {
    int32_t first;  // in states
    int32_t numStates;
    int32_t bestState;  // in the column, -1 none
    int32_t time;       // the column's frame; the start's is before the first
  };
  std::vector<TrellisState> states;
  std::vector<Column> columns;

  TrellisState* at(int c, int i) { return &states[static_cast<std::size_t>(columns[c].first + i)]; }
  const TrellisState* at(int c, int i) const {
    return &states[static_cast<std::size_t>(columns[c].first + i)];
  }
};

void Trainer::printColumn(const Trellis& trellis, int c, int frame) {
  if (!LoggerP->Enabled(Logfile::TRN, 1) || c < 0 || c >= static_cast<int>(trellis.columns.size()))
    return;
  const Trellis::Column& column = trellis.columns[static_cast<std::size_t>(c)];
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::TRN);
  LoggerP->Log("Column %d frameTime %d: numStates=%d, \n", c, frame, column.numStates);
  LoggerP->Log("State  alloarcId, alloarcIndex, prob, rankProb, pre_StateIndex, onPath\n");
  for (int i = 0; i < column.numStates; ++i) {
    const TrellisState& s = *trellis.at(c, i);
    if (c == 0) {
      LoggerP->Log("%6d: %8d, %8d, %8d %4d\n", i, s.alloarcId, s.alloarcIndex, s.prob, s.onPath);
      continue;
    }
    if (s.pre_State >= 0)
      LoggerP->Log("%6d: %8d, %8d, %8d, %8d, %8d", i, s.alloarcId, s.alloarcIndex, s.prob,
                   s.rankProb, s.pre_State);
    else
      LoggerP->Log("%6d: %8d, %8d, %8d, %8d,     NULL", i, s.alloarcId, s.alloarcIndex, s.prob,
                   s.rankProb);
    if (s.onPath != 0)
      LoggerP->Log(" %4d\n", 1);
    else
      LoggerP->Log("\n");
  }
  LoggerP->Unlock();
}

void Trainer::Abort(const char* why) {
  if (why != nullptr) {
    skippedPhrases += 1;
    lastSkipped = why;
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s (%s), %s %d.\n", "Trainer::viterbi", "Phrase skipped",
              why, "skipped", skippedPhrases);
  }
  newPhrase();
}

void Trainer::viterbi() {
  KEL_TRACE(Logfile::TRN, 2, "    %-24s %s %d, %s %d, %s %d, %s %d, %s %d.\n", "Trainer::viterbi",
            "startBsfIndex", startBsfIndex, "startSilNum", startSilNum, "endBsfIndex", endBsfIndex,
            "endSilNum", endSilNum, "nonSilence", nonSilence);
  if (dataValid == 0 || startBsfIndex < 0 || endBsfIndex < 0) {
    KEL_TRACE(Logfile::TRN, 1, "    %-24s %d, %s %d, %s %d.\n",
              "Trainer::viterbi Nothing done - dataValid", dataValid, "startBsfIndex",
              startBsfIndex, "endBsfIndex", endBsfIndex);
    Abort();
    return;
  }
  if (nonSilence == 0) {
    KEL_TRACE(Logfile::TRN, 1, "    %-24s %s %d--%d, %s.\n", "Trainer::viterbi",
              "Got a silence phrase", startBsfIndex, endBsfIndex,
              "probably because we broke up phrase before");
    Abort();
    return;
  }
  if (endBsfIndex >= baseforms.size() || startBsfIndex > endBsfIndex) {
    Abort("its word records are out of range");
    return;
  }

  const int S = baseforms[startBsfIndex].startTime;
  int E = baseforms[endBsfIndex].endTime;
  const int Q = baseforms[startBsfIndex].firstAlloarcIndex;
  const int R = baseforms[endBsfIndex].lastAlloarcIndex;
  KEL_TRACE(Logfile::TRN, 1, "    %-24s %s %d to %d.\n", "Trainer::viterbi",
            "Try to run alignment from time", S, E);
  labelBuffer* buffer = labels();
  detailedMatch* dm = match();
  // Nothing to align against: no arcs, no frames, or no labels at all.
  if (Q < 0 || R < Q || R >= alloarcs.size() || E < S || buffer == nullptr || dm == nullptr) {
    if (buffer == nullptr || dm == nullptr)
      KEL_TRACE(Logfile::TRN, 1, "    %-24s %s %d.\n", "Trainer::viterbi",
                "Can't get enough labels for baseform", baseforms[startBsfIndex].baseform);
    Abort(buffer == nullptr || dm == nullptr ? "no labels to align with"
          : E < S                            ? "no frames"
                                             : "no allophone arcs");
    return;
  }
  const int stride = buffer->numRanks();
  const int searched = std::min(nRanks, stride);

  Trellis trellis;
  trellis.columns.reserve(static_cast<std::size_t>(std::min<int64_t>(int64_t{E} - S + 2, 1 << 16)));
  {
    TrellisState start{};
    start.prob = 0;
    start.alloarcId = alloarcs[Q].alloarcId;
    start.alloarcIndex = Q;
    start.pre_State = -1;
    trellis.states.push_back(start);
    trellis.columns.push_back({0, 1, 0, S - 1});
  }
  int lo = Q;
  int hi = R - Q + 1 > kInitialArcs ? Q + kInitialArcs - 1 : R;
  // The first word's time starts where the utterance or the pause before
  // it does, but its arcs begin with speech: the pause is a lead-in, held
  // as the pause after a word (the first word's last arc) and left
  // unlabelled. Without it the first arcs took the pause's frames, and a
  // path from an unreached state skipped a whole word instead.
  // A first word without arcs of its own has none.
  const int L = baseforms[startBsfIndex].lastAlloarcIndex;
  const bool leadable = L >= Q && L <= R;
  const AlloarcRecord& leadArc = alloarcs[leadable ? L : Q];
  int lead = leadable ? 0 : kLogZero;

  int word = startBsfIndex - 1;  // the word whose labels were read last
  bool continuing = false;       // its labels go on past the last read
  bool any_read = false;
  int last_read = 0;
  const int16_t* frame = nullptr;
  // An arc's 1-based rank in the frame's list; nRanks + 1 when not listed.
  auto rank_of = [&](int16_t alloarcId) {
    for (int k = 0; k < searched; ++k)
      if (frame[k] == alloarcId) return k + 1;
    return nRanks + 1;
  };
  for (int64_t t = S; t <= E; ++t) {
    // a. The frame's labels. A pause kept as silence has none (and its
    // ring records no features): before the first word it is the lead-in,
    // between words a pause the path waits through; either way the
    // trellis goes on at the next labelled frame, so the columns keep
    // their frame times.
    if (!any_read || t > last_read) {
      bool stop = false;
      int64_t expected = t;  // where the next word must begin
      for (;;) {
        int m;
        if (continuing) {
          m = last_read + 1;
        } else {
          ++word;
          if (word > endBsfIndex) {
            stop = true;
            break;
          }
          m = baseforms[word].startTime;
          if (any_read && m < last_read) m = last_read + 1;
          if (m != expected) {
            if (!any_read) {
              Abort("its first word does not start the phrase");
              return;
            }
            KEL_TRACE(Logfile::TRN, 1, "    %-24s %s %d, %s %d, %s %d.\n", "Trainer::viterbi",
                      "Got a frame gap in front of", baseforms[word].baseform, "startLabelTime", m,
                      "endLabelTime", last_read);
            stop = true;
            break;
          }
        }
        const int bsf = baseforms[word].baseform;
        const int word_end = baseforms[word].endTime;
        continuing = false;
        // The word lies within the frames read already.
        if (m > word_end) continue;
        const int labelled = buffer->nextLabelledFrame(m);
        if (labelled < 0 && any_read) {
          // Nothing labelled after the frames read: the phrase ends there.
          stop = true;
          break;
        }
        if (labelled > word_end) {
          // The word's frames all lie in the pause.
          expected = int64_t{word_end} + 1;
          continue;
        }
        if (labelled > m) m = labelled;
        int64_t n = int64_t{word_end} - m + 1;
        if (n > kMaxFrames) {
          n = kMaxFrames;
          KEL_TRACE(Logfile::TRN, 1, "    %-24s %s %d.\n", "Trainer::viterbi",
                    "Need more than MAX_FRAMES labels for baseform", bsf);
          continuing = true;
        }
        int16_t* got_labels = nullptr;
        int got = 0;
        const int count = static_cast<int>(n);
        // A run that ends in a pause hands out what it holds; the word
        // goes on after the pause.
        const int rc = buffer->readLabels(count, count, 1, m, &got_labels, &got);
        if ((rc != labelBuffer::kRead && rc != labelBuffer::kReadEnd) || got_labels == nullptr ||
            got < 1) {
          KEL_TRACE(Logfile::TRN, 1, "    %-24s %s %d.\n", "Trainer::viterbi",
                    "Can't get enough labels for baseform", bsf);
          Abort(rc == labelBuffer::kReleased ? "its labels were released"
                : rc == labelBuffer::kWait   ? "its labels were not all written"
                                             : "no labels for its words");
          return;
        }
        KEL_TRACE(Logfile::TRN, 2, "    %-24s %s %d, %s %d %s %d.\n", "Trainer::viterbi",
                  "readLabels rc", rc, "got", got, "labels for baseform", bsf);
        got = std::min(got, count);
        if (got < count) continuing = true;
        frame = got_labels;
        last_read = m + got - 1;
        any_read = true;
        t = m;
        break;
      }
      if (stop) {
        if (!any_read) {
          Abort("no labelled frame in its words");
          return;
        }
        E = last_read;
        break;
      }
    } else {
      frame += stride;
    }

    // b.
    if (frame[0] < 0) {
      KEL_TRACE(Logfile::TRN, 1, "    %-24s %s.\n", "Trainer::viterbi",
                "Got a silence frame here, something is wrong");
      Abort("a silence label among its frames");
      return;
    }

    // c. The active arcs' states.
    const int c = static_cast<int>(trellis.columns.size());
    const int width = std::max(0, hi - lo + 1);
    if (static_cast<int64_t>(trellis.states.size()) + width > kMaxTrellisStates) {
      KEL_TRACE(Logfile::TRN, 1, "    %-24s %s %d.\n", "Trainer::viterbi",
                "Trellis too large, alignment ends before frame", static_cast<int>(t));
      E = static_cast<int>(t) - 1;
      break;
    }
    const Trellis::Column previous = trellis.columns.back();
    Trellis::Column column{static_cast<int32_t>(trellis.states.size()), width, -1,
                           static_cast<int32_t>(t)};
    for (int a = lo; a <= hi; ++a) {
      TrellisState s{};
      s.alloarcId = alloarcs[a].alloarcId;
      s.alloarcIndex = a;
      s.rank = static_cast<int16_t>(rank_of(s.alloarcId));
      s.rankProb = dm->getRankProb(s.rank);
      s.prob = kLogZero;
      s.pre_State = -1;
      trellis.states.push_back(s);
    }
    trellis.columns.push_back(column);

    // d. Best predecessors, the first one on ties; only a state the start
    // reached leads on.
    if (lo == Q && width > 0 && lead > kLogZero) {
      TrellisState& s = *trellis.at(c, 0);
      s.prob = Clamped(lead + leadArc.forwardTrans);
      s.pre_State = kFromLead;
    }
    for (int i = 0; i < previous.numStates; ++i) {
      const TrellisState p = *trellis.at(c - 1, i);
      if (c > 1 && p.pre_State == -1) continue;
      for (int a : {p.alloarcIndex, p.alloarcIndex + 1}) {
        if (a < lo || a > hi) continue;
        const int transition =
            a == p.alloarcIndex ? alloarcs[a].selfTrans : alloarcs[p.alloarcIndex].forwardTrans;
        TrellisState& s = *trellis.at(c, a - lo);
        const int16_t candidate = Clamped(p.prob + transition);
        if (candidate > s.prob) {
          s.prob = candidate;
          s.pre_State = i;
        }
      }
    }

    // e. Emission and the column's best.
    if (lead > kLogZero)
      lead = Clamped(lead + leadArc.selfTrans + dm->getRankProb(rank_of(leadArc.alloarcId)));
    int best = kLogZero;
    for (int i = 0; i < width; ++i) {
      TrellisState& s = *trellis.at(c, i);
      if (s.pre_State == -1) {
        s.prob = kLogZero;
        continue;
      }
      s.prob = Clamped(s.prob + s.rankProb);
      if (s.prob > best) {
        best = s.prob;
        trellis.columns[static_cast<std::size_t>(c)].bestState = i;
      }
    }
    // f.
    if (best < kTooLow) {
      KEL_TRACE(Logfile::TRN, 1, "    %-24s %s %hd.\n", "Trainer::viterbi: Warning!",
                "Out prob is too low:", static_cast<short>(best));
      printColumn(trellis, c, static_cast<int>(t));
    }
    // g, h. The lead-in keeps the first arc open while it is in reach.
    const int norm = std::max(best, lead);
    for (int i = 0; i < width; ++i) {
      TrellisState& s = *trellis.at(c, i);
      if (s.pre_State != -1) s.prob = Clamped(s.prob - norm);
    }
    if (lead > kLogZero) lead = Clamped(lead - norm);
    if (lead < kPrune) lead = kLogZero;
    if (width > 0) {
      if (trellis.at(c, 0)->prob < kPrune && !(lo == Q && lead > kLogZero)) lo += 1;
      if (trellis.at(c, width - 1)->prob >= kExtend && hi < R) hi += 1;
    }
  }

  // Traceback: the ring holds the frames offset times later.
  const int offset = utteranceStart > 0 ? utteranceStart : 0;
  int c = static_cast<int>(trellis.columns.size()) - 1;
  int state = trellis.columns[static_cast<std::size_t>(c)].bestState;
  const bool second = LoggerP->Enabled(Logfile::TRN, 2);
  bool led = false;  // the frames before the path's first are the lead-in
  int own = 0, elsewhere = 0;
  for (; c >= 1 && !led; --c) {
    const int64_t t = trellis.columns[static_cast<std::size_t>(c)].time;
    if (state < 0) {
      KEL_TRACE(Logfile::TRN, 1, "    %-24s %s.\n", "Trainer::viterbi",
                "Got a null state point during trace back");
      break;
    }
    TrellisState& s = *trellis.at(c, state);
    const int64_t ring_time = t + offset;
    FrameRecord* record =
        ring_time <= INT_MAX ? get_frameTiming(static_cast<int>(ring_time)) : nullptr;
    if (record != nullptr && record->otherCluster) {
      elsewhere += 1;
    } else if (record != nullptr) {
      own += 1;
      const WordRecord& w = baseforms[alloarcs[s.alloarcIndex].baseformIndex];
      record->label = s.alloarcId;
      record->confidence = w.confidence;
      record->flags = w.flags;
      alignedFrames += 1;
      s.onPath = 1;
      if (second) {
        rankSum += s.rank;
        rankProbSum += dm->getRankProb(s.rank);
        sRankProb += std::log(1.0 / (s.rank + 1));
      }
    }
    state = s.pre_State;
    led = state == kFromLead;
  }
  if (!led && (c != 0 || state != 0))
    KEL_TRACE(Logfile::TRN, 1, "    %-24s %s.\n", "Trainer::viterbi: Warning!",
              "Got the wrong state point after completing trace back");
  if (LoggerP->Enabled(Logfile::TRN, 3))
    for (int k = 1; k < static_cast<int>(trellis.columns.size()); ++k)
      printColumn(trellis, k, trellis.columns[static_cast<std::size_t>(k)].time);
  trellis = Trellis();

  // Heard through another room's prototypes: nothing for this transform
  // (the enrolment counts of mode 1 take every cluster's frames).
  if (mode == kFeatureTransform &&
      ((own == 0 && elsewhere > 0) || (own > 0 && LabelerInOtherCluster()))) {
    otherClusterPhrases += 1;
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s, %s %d, %s %d.\n", "Trainer::newPhrase",
              "Transform update skipped (heard through another cluster)", "frames", own + elsewhere,
              "phrases", otherClusterPhrases);
    frameOffset = 0;
    const int64_t last = int64_t{E} + offset;
    ReleaseThrough(static_cast<int>(std::min<int64_t>(last, INT_MAX)));
    phrases += 1;
    words += phraseWords;
    newPhrase();
    return;
  }
  UpdateTransform(S, E, offset);
}

UpdateVerdict Trainer::JudgeUpdate(const std::vector<float>& previousA,
                                   const std::vector<float>& previousB,
                                   const std::vector<AlignedFeature>& frames, bool stochastic) {
  UpdateVerdict verdict;
  if (!all_finite(A.data(), A.size()) || !all_finite(b.data(), b.size())) {
    verdict.refused = "Transform update refused (value not finite)";
  } else if (secModel != nullptr) {
    verdict.judged = true;
    verdict.before =
        transform_log_likelihood(*secModel, previousA.data(), previousB.data(), frames);
    verdict.after = transform_log_likelihood(*secModel, A.data(), b.data(), frames);
    // A stochastic step climbs its prior too, and is judged with it.
    if (stochastic && stochFmllr != nullptr) {
      const int T = static_cast<int>(frames.size());
      verdict.before += stochFmllr->prior_term(previousA.data(), previousB.data(), T);
      verdict.after += stochFmllr->prior_term(A.data(), b.data(), T);
    }
    // A singular new transform, or a likelihood that is not a number, is
    // no better.
    if (!(verdict.after > -std::numeric_limits<double>::infinity()) ||
        verdict.after < verdict.before)
      verdict.refused = "Transform update refused (likelihood lowered)";
  }
  // The secondary model only stands in for the decoder: a transform it
  // likes better may still move the frames from the labels they were
  // aligned to, a small step at a time. Judged by the labeler that
  // decodes, the update must rank them no lower than the transform before
  // it, and a transform that has ranked them lower than none at all over
  // the recent phrases goes.
  detailedMatch* dm = match();
  if (verdict.refused == nullptr && labeler != nullptr && dm != nullptr &&
      rankScore.Attach(*labeler, nRanks) && rankScore.dim() == dim) {
    const std::size_t d = static_cast<std::size_t>(dim);
    std::vector<float> identity(d * d, 0.0f);
    const std::vector<float> zero(d, 0.0f);
    for (std::size_t i = 0; i < d; ++i) identity[i * d + i] = 1.0f;
    // Ranking every label of every frame three times cost more than
    // hearing the frames: an even sample of them stands for the phrase.
    std::vector<AlignedFeature> sample;
    sample.reserve(frames.size() / kRankStride + 1);
    for (std::size_t i = 0; i < frames.size(); i += kRankStride) sample.push_back(frames[i]);
    verdict.ranked = true;
    verdict.ranks_none = rankScore.Score(*dm, nullptr, nullptr, sample);
    // Before a first update (or after a reset) the transform in force is
    // none.
    const bool untransformed = previousA == identity && previousB == zero;
    verdict.ranks_before = untransformed
                               ? verdict.ranks_none
                               : rankScore.Score(*dm, previousA.data(), previousB.data(), sample);
    verdict.ranks_after = rankScore.Score(*dm, A.data(), b.data(), sample);
    // One phrase's ranks are noisy: a transform that ranked the labels
    // higher than none over the recent phrases survives a phrase that
    // ranks them lower, and a run of such phrases still undoes it.
    const bool ranked_lower = verdict.ranks_after < verdict.ranks_before;
    const int64_t kept = ranked_lower ? verdict.ranks_before : verdict.ranks_after;
    rankMargin = kRankMarginDecay * rankMargin + static_cast<double>(kept - verdict.ranks_none);
    if (rankMargin < 0.0) {
      rankMargin = 0.0;
      verdict.refused = "Transform reset (aligned labels ranked lower than untransformed)";
      A = identity;
      b = zero;
      return verdict;
    }
    if (ranked_lower) verdict.refused = "Transform update refused (aligned labels ranked lower)";
  }
  if (verdict.refused != nullptr) {
    A = previousA;
    b = previousB;
  }
  return verdict;
}

template <class Feed>
void Trainer::SelectFrames(int from, Feed feed) {
  const int oldest = std::max({0, releaseTime + 1, writingTime - kRingSlots});
  for (int t = from; t >= oldest; --t) {
    FrameRecord* f = get_frameTiming(t);
    if (f == nullptr) {
      KEL_TRACE(Logfile::TRN, 3, "\n");
      KEL_TRACE(Logfile::TRN, 3, "Skipping because no timeing for frame %d\n", t);
      continue;
    }
    if (f->label == -1) {
      KEL_TRACE(Logfile::TRN, 3, "\n");
      KEL_TRACE(Logfile::TRN, 3, "Skipping because no alignment for frame %d\n", t);
      continue;
    }
    const bool silence = (static_cast<uint32_t>(f->flags) & kSilenceWordFlags) != 0;
    if (silence && totalFrames > 2 * speechFrames + 200) {
      KEL_TRACE(Logfile::TRN, 3, "\n");
      KEL_TRACE(Logfile::TRN, 3, "Skipping because we have too much silence already: frame = %d\n",
                t);
      continue;
    }
    if (f->recognised == nullptr) {
      KEL_TRACE(Logfile::TRN, 1, "    %-24s %s %d.\n", "Trainer::binCounts: Warning!",
                "Lost feature vector at time", t);
      continue;
    }
    feed(*f);
    totalFrames += 1;
    if (!silence) speechFrames += 1;
    mllrFrameNum += 1;
  }
}

void Trainer::UpdateTransform(int S, int E, int offset) {
  const int64_t from64 = int64_t{E} + offset;
  const int from = static_cast<int>(std::min<int64_t>(from64, INT_MAX));
  const bool fmaplr_type = std::strcmp(adaptationType, "fmaplr") == 0;
  Fmllr<SecModel>* batch = fmaplr_type ? static_cast<Fmllr<SecModel>*>(fmaplr.get()) : fmllr.get();
  const std::size_t d = static_cast<std::size_t>(dim);
  const bool transform = !A.empty() && A.size() == d * d && b.size() == d;
  // The transform before the update and the frames it is estimated on, to
  // judge the update by.
  std::vector<float> previousA, previousB;
  std::vector<AlignedFeature> used;
  auto use = [&used](const FrameRecord& f) {
    used.push_back({f.raw != nullptr ? f.raw : f.recognised, f.label});
  };
  UpdateVerdict verdict;
  int rc = 0;
  // Frames too few to estimate on stay labelled for the next update; any
  // other outcome releases the phrase's frames, so that none is read twice.
  bool carry = false;
  if (alignedFrames < 2 * dim) {
    rc = 1;
    carry = true;
    frameOffset = writingTime;
  } else if (mode == kFeatureTransform && useStochastic != 0 && transformActive != 0 &&
             stochSwitched != 0 && stochFmllr != nullptr && transform) {
    frameOffset = 0;
    KEL_TRACE(Logfile::ENG, 1, "Stoch. adapt.\n");
    stochFmllr->init();
    // The batch estimator's prior, worth the session's pre-count of
    // frames, anchors the steps.
    stochFmllr->set_prior(batch, preCount, A.data(), b.data());
    previousA = A;
    previousB = b;
    SelectFrames(from, [&](const FrameRecord& f) {
      stochFmllr->accumulate(f.recognised, f.label);
      use(f);
    });
    bool changed = false;
    rc = stochFmllr->update(A.data(), b.data(), &changed);
    if (rc == 0 && changed) verdict = JudgeUpdate(previousA, previousB, used, true);
  } else if (mode == kFeatureTransform && batch != nullptr && transform) {
    frameOffset = 0;
    KEL_TRACE(Logfile::ENG, 1, fmaplr_type ? "Fmaplr adapt.\n" : "Fmllr adapt.\n");
    batch->block.count = 0;
    previousA = A;
    previousB = b;
    SelectFrames(from, [&](const FrameRecord& f) {
      batch->add_frame(f.recognised, f.raw != nullptr ? f.raw : f.recognised, f.label);
      use(f);
    });
    bool changed = false;
    rc = batch->update(A.data(), b.data(), &changed);
    if (rc == 0 && changed) verdict = JudgeUpdate(previousA, previousB, used, false);
    if (changed && verdict.refused == nullptr) transformActive = 1;
    if (totalFrames > static_cast<float>(switchThreshold)) stochSwitched = 1;
    if (onlinePreconditioner == 1 && useStochastic == 1 && stochFmllr != nullptr)
      batch->update_preconditioner(A.data(), stochFmllr->get_preconditioner());
  } else if (mode == kFeatureTransform) {
    // Not set up: nothing estimates.
    rc = 1;
  } else if (mode == kFullSetUp) {
    binCounts(*this, batch, S, E);
  }

  if (verdict.refused != nullptr) {
    KEL_TRACE(Logfile::TRN, 1, "    %-24s %s, count=%f.\n", "Trainer::newPhrase", verdict.refused,
              static_cast<double>(totalFrames));
    if (verdict.judged)
      KEL_TRACE(Logfile::TRN, 1, "    %-24s %s %f, %s %f.\n", "Trainer::newPhrase",
                "Log-likelihood with the previous transform", verdict.before, "with the new",
                verdict.after);
    if (verdict.ranked)
      KEL_TRACE(Logfile::TRN, 1, "    %-24s %s %lld, %s %lld, %s %lld.\n", "Trainer::newPhrase",
                "Rank score with the previous transform",
                static_cast<long long>(verdict.ranks_before), "with the new",
                static_cast<long long>(verdict.ranks_after), "with none",
                static_cast<long long>(verdict.ranks_none));
  } else if (rc == -1) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s, count=%f.\n", "Trainer::newPhrase",
              "Transform update failed (Matrix inversion failure)",
              static_cast<double>(totalFrames));
  } else if (rc == 1 && frameOffset > 0) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s, count=%f.\n", "Trainer::newPhrase",
              "Transform update skipped lack of data", static_cast<double>(alignedFrames));
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s, count=%f.\n", "Trainer::newPhrase",
              "frame buffer offset for next turn", static_cast<double>(frameOffset));
  } else if (rc == 1) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s, count=%f.\n", "Trainer::newPhrase",
              "Transform update skipped lack of data", static_cast<double>(totalFrames));
  } else {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s, count=%f.\n", "Trainer::newPhrase",
              "Transform updated", static_cast<double>(totalFrames));
  }
  if (!carry) ReleaseThrough(from);
  phrases += 1;
  words += phraseWords;
  newPhrase();
}

}  // namespace adapt
