/*
 * Turns the label frames of one recorded word into a phone string. Init must run first, as it sets
 * the beam, the transitions and the start and end arcs that the search reads, and the session must
 * be set too. Fenemes_To_Phones then drives the rest: labels become a score per arc and frame, a
 * beam search finds the best arc path, the path is reduced to phones, and shortened variants of
 * that string are built. The detailed match scores the variants through ScoreAddwordStrings, and
 * the winner is copied to the caller. Scores are integers in units of 1/256 of a base-10
 * logarithm.
 */
#include "addword/acadwo.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "frontend/label_buffer.h"
#include "match/detailed_match.h"
#include "match/rank_data.h"
#include "server/search_records.h"
#include "server/session.h"
#include "vocab/bsf_trans.h"

namespace {

const char kFenemes[] = "Acadwo::Fenemes_To_Phones";

// Sums are formed in 64 bits and brought back here, so an extreme score sticks at the end of the
// 32-bit range instead of wrapping round to the opposite sign.
int32_t Saturate(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// trunc(256 x log10 p), 0 when p is not positive.
int32_t LogScore(double p) {
  if (!(p > 0.0)) return 0;
  // Truncation goes towards zero: p = 0.5 gives 256 x -0.30103 = -77.06, stored as -77.
  const double t = std::trunc(256.0 * std::log10(p));
  return std::isfinite(t) ? static_cast<int32_t>(std::clamp(t, -2147483648.0, 2147483647.0)) : 0;
}

void TraceStep(const char* step) {
  if (!LoggerP->Enabled(Logfile::AW, 3)) return;
  // ctime_r needs at least 26 characters; the newline it ends its text with is cut below so that
  // the trace stays on one line.
  char text[32] = {};
  const std::time_t now = std::time(nullptr);
  if (ctime_r(&now, text) == nullptr) text[0] = '\0';
  text[strcspn(text, "\n")] = '\0';
  KEL_TRACE(Logfile::AW, 3, "    %-24s %s %s.\n", kFenemes, step, text);
}

// Two values within this bound sum to at most 2^30 in magnitude, which fits an int32_t, so Relax
// can add without widening or saturating.
constexpr int32_t kNarrow = 1 << 29;

// best[q] = max(best[q], row[q] + s), bp[q] = p where it grew; row and s
// within +-kNarrow. Written branch-free so that it vectorises; the
// loader picks the AVX2 build of it where the processor has AVX2 (the
// search with 2,000 arcs is three times faster).
template <class T>
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("tree-vectorize"), target_clones("avx2", "default")))
#endif
void Relax(const T* row, int32_t s, int32_t p, int count, int32_t* best, int32_t* bp) {
  for (int q = 0; q < count; ++q) {
    const int32_t cand = row[q] + s;
    // The comparison is kept before best[q] is written, because the back pointer must be decided
    // against the old value.
    const bool better = cand > best[q];
    best[q] = better ? cand : best[q];
    bp[q] = better ? p : bp[q];
  }
}

// The match's normalization constant in the same 1/256 units as the scores.
int32_t Normalization() {
  return static_cast<int32_t>(
      std::lround(static_cast<double>(detailedMatch::MATCH_NORMALIZATION) * 256.0));
}

}  // namespace

// Two phones count as silence, so PathPhones does not take a change from one to the other for a
// new phone.
bool Acadwo::IsSilence(const PhoneTranslatorView& translator, int phone) const {
  return phone == translator.silence_phone || phone == translator.ddollar_phone;
}

// Fills the matrix in two passes per frame: every arc first gets the floor score, then the arcs
// named by the frame's labels are overwritten. ArcSearch reads the same layout, one row of n
// frames per arc.
bool Acadwo::Precompute_Arcs(const PhoneTranslatorView& translator, const int16_t* labels, int n,
                             std::vector<int32_t>& scores) const {
  const RankData* ranks = session != nullptr ? session->getRankData() : nullptr;
  if (ranks == nullptr || !ranks->initialised() || labels == nullptr || n < 1) return false;
  const int r_count = ranks->labels_per_frame;
  const int a_count = arc_count;
  if (r_count < 1 || a_count < 1) return false;
  int probs = 0;
  float* list = nullptr;
  if (ranks->GetProbList(&probs, &list) != 0) probs = 0;
  // Ranks for which the probability list has no entry keep a log score of 0.
  std::vector<int32_t> lp(static_cast<std::size_t>(r_count), 0);
  for (int r = 0; r < r_count && r < probs && list != nullptr; ++r)
    lp[static_cast<std::size_t>(r)] = LogScore(list[r]);
  std::vector<int16_t> tails(static_cast<std::size_t>(n), 0);
  ranks->GetArcTails(-1, labels, n, tails.data());
  // The clamp to 1e9 leaves room to add a 16-bit tail below without overflowing 32 bits.
  const int32_t tail_bonus = static_cast<int32_t>(
      std::clamp(std::trunc(256.0 * static_cast<double>(tail_scale)), -1e9, 1e9));
  const int32_t floor = LogScore(ranks->FloorProbability());
  scores.assign(static_cast<std::size_t>(a_count) * static_cast<std::size_t>(n), 0);
  const int alloarcs = translator.GetNumAlloarcs();
  for (int f = 0; f < n; ++f) {
    // The tail and its bonus apply to all arcs of the frame alike. With t = -40, a floor of -700
    // and a rank score of -77, an arc named at that rank gets -117 and an unnamed one -740.
    const int32_t t = tails[static_cast<std::size_t>(f)] + tail_bonus;
    for (int a = 0; a < a_count; ++a)
      scores[static_cast<std::size_t>(a) * n + f] = Saturate(int64_t{floor} + t);
    const int16_t* row = labels + static_cast<std::ptrdiff_t>(f) * r_count;
    // Worst rank first: an arc at several ranks ends with its best.
    for (int r = r_count - 1; r >= 0; --r) {
      const int16_t l = row[r];
      // A label outside the alloarc table is skipped, so its rank contributes nothing and the arcs
      // keep what they have.
      if (l < 0 || l >= alloarcs) continue;
      const int a = translator.ArcofAlloarc(l);
      if (a < 0 || a >= a_count) continue;
      scores[static_cast<std::size_t>(a) * n + f] = Saturate(int64_t{t} + lp[static_cast<std::size_t>(r)]);
    }
  }
  return true;
}

// A Viterbi search with a beam: each frame extends the survivors of the previous one by a
// transition, keeps the best predecessor per arc, adds the arc's own score and prunes. The path is
// then read backwards from end_arc through the back pointers, whatever score end_arc reached.
bool Acadwo::ArcSearch(const int32_t* scores, int n, std::vector<int32_t>& path) const {
  path.clear();
  const int a_count = arc_count;
  if (scores == nullptr || transitions == nullptr || n < 1 || a_count < 1 || start_arc < 0 ||
      start_arc >= a_count || end_arc < 0 || end_arc >= a_count)
    return false;
  const auto A = static_cast<std::size_t>(a_count);
  std::vector<int32_t> current(A), best_candidate(A);
  std::vector<int32_t> survivors;  // arcs of the previous frame
  std::vector<int32_t> survivor_scores;
  survivors.reserve(A);
  survivor_scores.reserve(A);
  // Back pointers per frame and arc; -1 for none.
  std::vector<int32_t> back(A * static_cast<std::size_t>(n), -1);

  auto settle = [&](int f) {
    // Each arc takes its best candidate, or the impossible score.
    for (std::size_t q = 0; q < A; ++q) {
      const int64_t own = scores[q * static_cast<std::size_t>(n) + static_cast<std::size_t>(f)];
      const int32_t cand = best_candidate[q];
      // In the first frame this also withdraws the start arc as predecessor where the transition
      // from it is kImpossible or lower, so the backtrace fails there instead of using a forbidden
      // step.
      if (cand <= kImpossible) {
        back[static_cast<std::size_t>(f) * A + q] = -1;
        current[q] = Saturate(kImpossible + own);
      } else {
        current[q] = Saturate(int64_t{cand} + own);
      }
    }
    int32_t best = current[0];
    for (std::size_t q = 1; q < A; ++q) best = std::max(best, current[q]);
    survivors.clear();
    survivor_scores.clear();
    for (std::size_t q = 0; q < A; ++q) {
      // Scores are rebased on the frame's best, so survivors are 0 or negative and do not drift
      // towards the 32-bit limits over a long word. With current scores -300 and -700 they become
      // 0 and -400, and a beam of -512 keeps both.
      const int32_t s = Saturate(int64_t{current[q]} - best);
      // The comparison is strict, so the beam must be negative for the best arc itself to survive.
      // end_arc is kept at any score, so that a path can stay in it up to the last frame.
      if (s > beam || static_cast<int32_t>(q) == end_arc) {
        survivors.push_back(static_cast<int32_t>(q));
        survivor_scores.push_back(s);
      }
    }
  };

  // Transitions within +-kNarrow add to survivor scores within it without
  // overflow: the frame loop then runs on plain 32-bit sums.
  bool narrow = true;
  for (std::size_t i = 0; i < A * A && narrow; ++i)
    narrow = transitions[i] >= -kNarrow && transitions[i] <= kNarrow;

  // The first frame enters every arc from the start arc.
  const int32_t* from_start = transitions + static_cast<std::size_t>(start_arc) * A;
  for (std::size_t q = 0; q < A; ++q) {
    best_candidate[q] = from_start[q];
    back[q] = start_arc;
  }
  settle(0);
  for (int f = 1; f < n; ++f) {
    // Only a candidate strictly above kImpossible replaces this fill, so an arc that no survivor
    // reaches keeps the back pointer -1.
    std::fill(best_candidate.begin(), best_candidate.end(), kImpossible);
    int32_t* bp = back.data() + static_cast<std::size_t>(f) * A;
    // Survivors in arc order, strictly greater wins: the first predecessor
    // keeps a tie.
    for (std::size_t i = 0; i < survivors.size(); ++i) {
      const int32_t p = survivors[i];
      const int32_t* row = transitions + static_cast<std::size_t>(p) * A;
      // The 16-bit copy holds the same values as transitions, so this choice affects speed and not
      // the result. The lower bound on the survivor's score is still needed, since end_arc may
      // survive with a very low one.
      if (!short_transitions.empty() && survivor_scores[i] >= -kNarrow) {
        Relax(short_transitions.data() + static_cast<std::size_t>(p) * A, survivor_scores[i], p,
              a_count, best_candidate.data(), bp);
        continue;
      }
      if (narrow && survivor_scores[i] >= -kNarrow) {
        Relax(row, survivor_scores[i], p, a_count, best_candidate.data(), bp);
        continue;
      }
      // The general case, for transitions or survivor scores outside the narrow range: the same
      // update, with 64-bit sums that saturate.
      const int64_t s = survivor_scores[i];
      for (std::size_t q = 0; q < A; ++q) {
        const int32_t cand = Saturate(int64_t{row[q]} + s);
        if (cand > best_candidate[q]) {
          best_candidate[q] = cand;
          bp[q] = p;
        }
      }
    }
    settle(f);
  }

  path.assign(static_cast<std::size_t>(n), 0);
  int32_t arc = end_arc;
  for (int f = n - 1; f >= 0; --f) {
    path[static_cast<std::size_t>(f)] = arc;
    // In frame 0 a valid back pointer is the start arc, which is not part of the path; PathPhones
    // adds it again as frame -1.
    const int32_t previous = back[static_cast<std::size_t>(f) * A + static_cast<std::size_t>(arc)];
    if (previous < 0) {
      path.clear();
      return false;
    }
    arc = previous;
  }
  return true;
}

// With silence S, a start arc in S and frames S S A A B S S, the backward walk starts at the
// second-last frame and records B, A and S. Reversed that is S A B, and dropping the first entry
// leaves A B. The trailing silence is never recorded, because nothing follows it.
std::vector<uint8_t> Acadwo::PathPhones(const PhoneTranslatorView& translator,
                                        const std::vector<int32_t>& path) const {
  std::vector<uint8_t> out;
  const int n = static_cast<int>(path.size());
  // The walk starts from the second-last frame, so a path of one frame has no phones to give.
  if (n < 2) return out;
  auto phone_of = [&](int f) -> int {
    const int32_t arc = f < 0 ? start_arc : path[static_cast<std::size_t>(f)];
    if (arc < 0 || arc >= translator.GetNumArcs()) return -1;
    return translator.PhoneofArc(static_cast<int16_t>(arc)) & 0xff;
  };
  // Backwards from the second-last frame to the start arc; a phone is
  // recorded where it gives way to another one.
  std::vector<int> recorded;
  int after = phone_of(n - 2);
  for (int f = n - 3; f >= -1; --f) {
    const int phone = phone_of(f);
    if (phone != after && !(IsSilence(translator, phone) && IsSilence(translator, after)))
      recorded.push_back(phone);
    after = phone;
  }
  std::reverse(recorded.begin(), recorded.end());
  // The earliest is the leading silence.
  for (std::size_t i = 1; i < recorded.size(); ++i) {
    const int phone = recorded[i];
    if (IsSilence(translator, phone) && IsSilence(translator, recorded[i - 1])) continue;
    out.push_back(static_cast<uint8_t>(phone));
  }
  return out;
}

// Yields 3k + 1 strings, the full one first. An empty string gives k = 0 and is itself the only
// candidate.
std::vector<std::vector<uint8_t>> Acadwo::Candidates(const std::vector<uint8_t>& phones) const {
  std::vector<std::vector<uint8_t>> out{phones};
  const int length = static_cast<int>(phones.size());
  int k = std::max(max_dm_list, 0) / 3;
  // Keeps the trimming at both ends from crossing. With max_dm_list 12, k is 4; seven phones lower
  // it to 3, and the last variant without both ends still holds one phone, while six phones would
  // leave it empty.
  if (length < 2 * k) k = length / 2;
  auto slice = [&](int from, int to) {
    return std::vector<uint8_t>(phones.begin() + from, phones.begin() + std::max(from, to));
  };
  for (int t = 0; t < k; ++t) {
    out.push_back(slice(t + 1, length));
    out.push_back(slice(0, length - t - 1));
    out.push_back(slice(t + 1, length - t - 1));
  }
  return out;
}

int Acadwo::ChooseCandidate(const int32_t* scores, const int32_t* statuses, int count) {
  if (count < 1) return kNoCandidate;
  int chosen = kNoCandidate;
  // The first score is the bar even when the first candidate failed. For scores -500 (failed),
  // -600, -450 and -450, the second is below the bar, the third is taken, and the fourth replaces
  // it because a tie goes to the later one.
  int32_t best = scores[0];
  for (int i = 0; i < count; ++i) {
    if (statuses[i] == dmResStruct::FAILED || scores[i] < best) continue;
    chosen = i;
    best = scores[i];
  }
  return chosen;
}

int Acadwo::Fenemes_To_Phones(BsfTrans* translator, short* labels, int n, unsigned char* phones,
                              int& count, bndy* boundary) {
  // Cleared before any check, so that each early return leaves the caller with no phones.
  count = 0;
  TraceStep("Init Memory Space, Time:");
  if (translator == nullptr || labels == nullptr || phones == nullptr || n < 1)
    return kNoCandidate;
  std::vector<int32_t> scores;
  TraceStep("Load Arcs, Time:");
  if (!Precompute_Arcs(*translator, labels, n, scores)) return kNoCandidate;
  TraceStep("First Frame, Time:");
  std::vector<int32_t> path;
  const bool found = ArcSearch(scores.data(), n, path);
  TraceStep("Main Loop, Time:");
  // No path through the frames: a word without phones.
  const std::vector<uint8_t> string = found ? PathPhones(*translator, path) : std::vector<uint8_t>();
  TraceStep("Arc To Phone, Time:");
  if (LoggerP->Enabled(Logfile::AW, 3)) {
    std::string runs;
    for (std::size_t f = 0; f < path.size(); ++f) {
      if (f > 0 && path[f] == path[f - 1]) continue;
      const char* name = translator->PhoneName(translator->PhoneofArc(static_cast<int16_t>(path[f])));
      runs += ' ';
      runs += std::to_string(path[f]) + ":" + (name != nullptr ? name : "?");
    }
    KEL_TRACE(Logfile::AW, 3, "    %-24s %s%s\n", kFenemes, "arcs", runs.c_str());
  }
  // When no path was found the string is empty, and the match is still run on that single empty
  // candidate.
  const std::vector<std::vector<uint8_t>> candidates = Candidates(string);
  const int total = static_cast<int>(candidates.size());

  detailedMatch* dm = session != nullptr ? session->getDM() : nullptr;
  auto* buffer = session != nullptr ? static_cast<labelBuffer*>(session->getlabelBuf()) : nullptr;
  if (dm == nullptr || buffer == nullptr) return kNoCandidate;
  std::vector<std::vector<int16_t>> wide(candidates.size());
  std::vector<int16_t*> submitted(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    wide[i].assign(candidates[i].begin(), candidates[i].end());
    // The match takes 0-ended strings of 16-bit phones. The vectors in wide own that storage and
    // must stay alive and unresized until scoring is done, as submitted holds only pointers into
    // them.
    wide[i].push_back(0);
    submitted[i] = wide[i].data();
  }
  // From here to clearPrivate there must be no early return, or the session's buffer would keep
  // pointing at the caller's labels.
  buffer->setPrivate(labels, n, 0);
  bndy word{};
  if (boundary != nullptr) word = *boundary;
  // The private labels begin at frame 0, so the boundary is moved there in a local copy: lb 100
  // and mlb 120 become 0 and 20. mlb has to be adjusted before lb is cleared.
  word.mlb -= word.lb;
  word.lb = 0;
  // A missing boundary, or one with an unusable count, becomes a single start score of 0.
  if (word.count < 1 || word.count > bndy::kMaxScores) {
    word.count = 1;
    word.score[0] = 0;
  }
  std::vector<int32_t> results, statuses;
  const int rc = ScoreAddwordStrings(*dm, submitted, 0, n, &word, false, &results, &statuses);
  int result = 0;
  if (rc < 0) {
    LogMessage(KDZAE0229W, kFenemes, "Failed detailed match.  Return code %d.", rc);
    result = rc;
  } else {
    const int32_t normalization = Normalization();
    // The same shift for each candidate, so short of saturation it does not alter which one wins.
    for (int32_t& s : results) s = Saturate(int64_t{s} + normalization);
    for (int i = 0; i < total; ++i)
      KEL_TRACE(Logfile::AW, 2, "    %-24s %s %d: %d phones, score %d, status %d\n", kFenemes, "candidate", i,
                static_cast<int>(candidates[static_cast<std::size_t>(i)].size()), results[static_cast<std::size_t>(i)],
                statuses[static_cast<std::size_t>(i)]);
    const int choice = ChooseCandidate(results.data(), statuses.data(), total);
    if (choice < 0) {
      result = kNoCandidate;
    } else {
      const std::vector<uint8_t>& chosen = candidates[static_cast<std::size_t>(choice)];
      // No terminator is written; the length goes back in count. A path of n frames yields at most
      // n - 2 phones, which bounds the room that phones needs.
      std::copy(chosen.begin(), chosen.end(), phones);
      count = static_cast<int>(chosen.size());
    }
  }
  TraceStep("Free, Time:");
  buffer->clearPrivate();
  TraceStep("Return, Time:");
  return result;
}

int ScoreAddwordStrings(detailedMatch& dm, const std::vector<int16_t*>& strings, int start,
                        int frames, bndy* b, bool incomplete_ok, std::vector<int32_t>* scores,
                        std::vector<int32_t>* statuses) {
  const int total = static_cast<int>(strings.size());
  // Each string starts out as failed, so one that gets no record, or a submission that is refused,
  // is already reported correctly.
  scores->assign(strings.size(), Acadwo::kImpossible);
  statuses->assign(strings.size(), dmResStruct::FAILED);
  std::vector<int16_t*> copy = strings;
  int rc = dm.submitAddword(total, copy.data(), start, frames);
  // Each string's record is found by the alloarcs it was queued with.
  std::vector<const int16_t*> queued(strings.size(), nullptr);
  // Entry i is taken to be string i, so the pointers must be read after submitAddword and before
  // getResults. If the queue is shorter than expected they stay null and the strings keep their
  // failed status.
  if (rc >= 0 && detailedMatch::QueueLength() >= total)
    for (int i = 0; i < total; ++i)
      queued[static_cast<std::size_t>(i)] = detailedMatch::Queue()[i].alloarcs;
  if (rc >= 0) {
    dmResultsStem* out = nullptr;
    rc = dm.getResults(b, out, 1);
    int records = rc;
    // A batch still alive at the labels' end has its records all the same.
    if (rc == detailedMatch::kINCOMP && incomplete_ok) {
      rc = 0;
      records = detailedMatch::PastStem() - detailedMatch::StartStem();
    }
    // A negative result that was not accepted above makes this loop run zero times.
    for (int r = 0; out != nullptr && r < records; ++r) {
      const dmResStruct* record = out[r].res;
      if (record == nullptr) continue;
      for (int i = 0; i < total; ++i) {
        // The alloarcs are compared by address, not by content.
        if (queued[static_cast<std::size_t>(i)] != record->alloarcs) continue;
        (*scores)[static_cast<std::size_t>(i)] = record->score;
        (*statuses)[static_cast<std::size_t>(i)] = record->status;
      }
    }
  }
  // Reached on failure too, and only after the records have been read, since it empties the queue
  // for the next caller.
  dm.resetMatch();
  return rc;
}

// Builds a silence phone in context and asks the translator for its alloarcs. first and third are
// written only if that many came back; otherwise they keep the caller's values.
int Acadwo::SilenceArcs(BsfTrans& translator, bool boundary_left, int32_t& first, int32_t& third) {
  const int16_t silence = translator.ddollar_phone;
  const int16_t boundary = translator.boundary_phone;
  const int32_t phones = translator.GetPhoneNum();
  // A model without these special phones has no silence arcs to start and
  // end in; the first arc then stands for both.
  if (silence < 0 || silence >= phones || boundary < 0 || boundary >= phones) return 0;
  int left = 0, right = 0;
  translator.ContextBounds(left, right);
  left = std::max(left, 0);
  right = std::max(right, 0);
  // The phone itself sits at index left. With one phone of context on each side, boundary_left
  // gives boundary, silence, silence, and otherwise silence, silence, boundary.
  std::vector<int16_t> context(static_cast<std::size_t>(left + 1 + right), silence);
  for (int i = 0; i < left; ++i)
    if (boundary_left) context[static_cast<std::size_t>(i)] = boundary;
  for (int i = 0; i < right; ++i)
    if (!boundary_left) context[static_cast<std::size_t>(left + 1 + i)] = boundary;
  std::vector<int16_t> alloarcs(
      static_cast<std::size_t>(std::max(translator.MaxAlloarcsPerPhone(), 3)) + 3, 0);
  // The pointer is to the centre phone, so the left context lies at negative offsets from it.
  const int n = translator.Phones2Alloarcs(1, context.data() + left, alloarcs.data());
  const int32_t alloarcs_total = translator.GetNumAlloarcs();
  auto arc_of = [&](int i) -> int32_t {
    const int16_t l = alloarcs[static_cast<std::size_t>(i)];
    // An alloarc outside the table maps to arc 0, the same default that Init gives the start and
    // end arcs.
    return l >= 0 && l < alloarcs_total ? translator.ArcofAlloarc(l) : 0;
  };
  if (n >= 1) first = arc_of(0);
  if (n >= 3) third = arc_of(2);
  return std::max(n, 0);
}

int Acadwo::Init(BsfTrans* translator, const int32_t* transition_scores, float threshold,
                 float tail, int max_list) {
  arc_count = translator != nullptr ? translator->GetNumArcs() : 0;
  // The threshold is a positive base-10 log distance and the beam its negative in score units: 2.5
  // becomes -640.
  const double scaled = std::trunc(-256.0 * static_cast<double>(threshold));
  beam = std::isfinite(scaled)
             ? static_cast<int32_t>(std::clamp(scaled, -2147483648.0, 2147483647.0))
             : 0;
  tail_scale = tail;
  max_dm_list = std::min(max_list, kMaxDmList);
  // Only the pointer is kept, so the matrix must outlive every search made with this object.
  transitions = transition_scores;
  start_arc = end_arc = 0;
  // Scores that all fit 16 bits are searched from a 16-bit copy: the frame
  // loop streams the whole matrix once a frame.
  short_transitions.clear();
  // A negative arc count gives no cells, and the copy then stays empty.
  const std::size_t cells = static_cast<std::size_t>(std::max(arc_count, 0)) * static_cast<std::size_t>(std::max(arc_count, 0));
  if (transitions != nullptr &&
      std::all_of(transitions, transitions + cells, [](int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; }))
    short_transitions.assign(transitions, transitions + cells);
  if (translator == nullptr) return 0;
  int32_t unused = 0;
  // The search starts in the first arc of a silence that has the boundary on its left, and ends in
  // the third arc of one that has it on its right. The other output of each call is discarded.
  const int start_count = SilenceArcs(*translator, true, start_arc, unused);
  if (start_count != 3)
    KEL_TRACE(Logfile::AW, 1, "    %-24s %s %d\n", "Acadwo::Init", "Silence length is",
              start_count);
  const int end_count = SilenceArcs(*translator, false, unused, end_arc);
  if (end_count != 3)
    KEL_TRACE(Logfile::AW, 1, "    %-24s %s %d\n", "Acadwo::Init", "Silence length is", end_count);
  return 0;
}
