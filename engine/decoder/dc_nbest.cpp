/*
 * Finds the alternatives to a decoded path. Compute_Alternates stores the decoded words as entry
 * 0, then phraseAlts or stackAlts picks starting paths from the stacks, followPath traces them and
 * their twins back to the phrase start, and addPath keeps the best depth_ of them. Entries form a
 * list linked by next, beginning at entry 0 and ended by a next of 0; their words lie in the
 * shared table words_. Some score types need a second walk that accumulates paths for the
 * confidence. getAlt then hands out the entries one by one.
 */
#include "decoder/dc_nbest.h"

#include <climits>
#include <cstdio>

#include "decoder/dc_nbest_link.h"
#include "decoder/dc_nbest_paths.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_settings.h"
#include "foundation/logfile.h"
#include "lm/lm_caller.h"
#include "server/search_records.h"
#include "vocab/dc_vocab_list.h"

using nbest_paths::EndsPhrase;
using nbest_paths::IsFirm;
using nbest_paths::IsWord;

nbest nBest;

namespace {

constexpr int kNbestTrace = 1;
constexpr int kFine = 2;
constexpr int kWordsPerAlternative = 40;  // word-table room per unit of depth
constexpr int kSlotsPerAlternative = 4;   // path-table room per unit of depth
constexpr int kWordsStep = 512;
constexpr int kPathStep = 100;
constexpr int kRecordsStep = 100;
constexpr int16_t kNbestImpossible = -32512;
constexpr int kBackFrames = 10;   // phrase alternatives end at most this far before the phrase
constexpr int kAheadFrames = 30;  // and at most this far after it

// Sums are formed in 64 bits and clipped here, so an overflow cannot wrap a very bad score into a
// very good one.
int32_t SaturateScore(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// nbmark is signed and the stamp is not, hence the casts: stamp 40000 is stored as -25536 and
// reads back as 40000.
bool Stamped(const sel* s, uint16_t stamp) { return static_cast<uint16_t>(s->nbmark) == stamp; }
void Stamp(sel* s, uint16_t stamp) { s->nbmark = static_cast<int16_t>(stamp); }

}  // namespace

nbest::nbest()
    : words_(0, kWordsStep),
      path_(0, kPathStep),
      records_(0, kRecordsStep),
      match_(0, 2 * kRecordsStep),
      classes_(0, kRecordsStep) {}

nbest::~nbest() = default;

// init copies the settings into p_ through this, so that one computation works with one set of
// values throughout.
nbest::Params nbest::CurrentParams() {
  Params p{};
  const DecoderSettings* d = CurrentDecoderSettings();
  if (d == nullptr) {
    // The documented defaults of the settings' keys.
    p.score_type = 0;
    p.rejection_type = 0;
    p.penalty = 0;
    p.lm_weight2 = 256;
    p.dm_weight2 = 64;
    p.fm_weight2 = 31;
    p.const_lmprob = kNbestImpossible;
    p.fuzziness = 0;
    p.confidence_weight = 1.0f;
    p.lo_frame = -0.5f;
    p.hi_frame = 0.5f;
    p.lo_raw = 0.0f;
    p.hi_raw = 500.0f;
    return p;
  }
  p.score_type = d->score_type;
  p.rejection_type = d->rejection_type;
  p.penalty = d->incomplete_command_penalty;
  p.lm_weight2 = d->lm_weight2;
  p.dm_weight2 = d->dm_weight2;
  p.fm_weight2 = d->fm_weight2;
  p.const_lmprob = d->const_lmprob_dlik;
  p.fuzziness = d->altword_fuzziness;
  p.confidence_weight = d->confidence_weight;
  p.lo_frame = d->lo_frame_dlik;
  p.hi_frame = d->hi_frame_dlik;
  p.lo_raw = d->lo_raw_conf_score;
  p.hi_raw = d->hi_raw_conf_score;
  return p;
}

// Sets the linear map from raw scores to a range of 100. With the defaults, 0 to 500 gives 0.2 per
// unit, and the frame range -0.5 to 0.5 of score type 5 gives 100 per unit. The two ends must
// differ, as their distance is the divisor.
void nbest::takeMapping(const Params& p) {
  if (p.score_type == 5) {
    lo_ = p.lo_frame;
    hi_ = p.hi_frame;
  } else {
    lo_ = p.lo_raw;
    hi_ = p.hi_raw;
  }
  scale_ = 100.0f / (hi_ - lo_);
}

void nbest::setupMapping() { takeMapping(CurrentParams()); }

void nbest::cleanup() { records_.clear(); }

// Unlinks the alternatives and rewinds the cursor. next_free_ stays, because init needs it to find
// the hash counts to clear.
void nbest::empty() {
  cursor = 0;
  entries_[0].next = 0;
  tail_ = 0;
}

void EmptyAlternatives(nbest& store) { store.empty(); }

// Out-of-range depths are held at 0 or kMaxDepth. The tables get their room for the new depth at
// the next init.
void nbest::setDepth(int depth) { depth_ = depth < 0 ? 0 : depth > kMaxDepth ? kMaxDepth : depth; }

void nbest::queryDepth(int* depth) const {
  if (depth != nullptr) *depth = depth_;
}

void nbest::init() {
  p_ = CurrentParams();
  const int word_room = kWordsPerAlternative * depth_;
  const int path_room = kSlotsPerAlternative * depth_;
  // Room grown by an earlier computation is kept: only the contents go.
  if (words_.capacity() < word_room) {
    words_.resize(word_room);
  } else {
    words_.clear();
  }
  if (path_.capacity() < path_room) {
    path_.resize(path_room);
  } else {
    path_.clear();
  }
  // Resetting the counts through the used entries spares a sweep of the whole hash table. It has
  // to come before next_free_ goes back to 1.
  for (int e = 1; e < next_free_; ++e) hash_count_[entries_[e].hash] = 0;
  entries_[0].next = 0;
  tail_ = 0;
  cursor = 0;
  floor_ = kNoFloor;
  next_free_ = 1;
  substitute_ = p_.score_type == 5 ? p_.const_lmprob : kNoSubstitute;
  const float factor = p_.score_type == 3 ? 1.56f : (p_.score_type == 4 || p_.score_type == 6) ? 0.586f : 1.0f;
  score_weight_ = p_.confidence_weight * factor;
  takeMapping(p_);
  cloud_ = nullptr;
  KEL_TRACE(Logfile::NBST, kNbestTrace, "Score Type %d, score weight %f\n", p_.score_type, score_weight_);
}

// Zero is left out on wrapping, since sels made by Add_Path start with nbmark 0 and would look
// visited.
void nbest::nextStamp() { stamp_ = stamp_ == UINT16_MAX ? 1 : static_cast<uint16_t>(stamp_ + 1); }

int nbest::weightedCompletion(int16_t c) const { return (p_.lm_weight2 * c + 128) >> 8; }

// Collects the decoded words from the last one back, so they are stored last word first. The hash
// is the 16-bit sum of vocabulary and word numbers and must be formed as in followPath, or
// duplicate would miss the decoded path.
void nbest::setUpForNBest(sel* last) {
  mode_ = 0;
  init();
  Entry& e0 = entries_[0];
  e0 = Entry{last->lik, 0, 0, 0, 0, 0};
  bool taken = false;
  for (sel* s = last; s != nullptr; s = s->from) {
    // A firm last sel does not end the walk, but an earlier one does; a phrase end counts once a
    // word has been taken.
    if (s != last && IsFirm(s)) break;
    if (taken && EndsPhrase(s)) break;
    if (!IsWord(s)) continue;
    words_.append(s);
    ++e0.count;
    e0.hash = static_cast<uint16_t>(e0.hash + s->voc + s->word);
    taken = true;
  }
}

// Alternatives for phrases: paths outside nested grammars that end near the decoded one and whose
// context may end. With the last word at time 200, stacks from 191 on are read and words ending by
// 230 are taken.
void nbest::phraseAlts(sel* last) {
  sel* w = nbest_paths::LastRealWord(last);
  if (w == nullptr) return;
  const int32_t t = w->time;
  int16_t c = LM.Complete(w, 1);
  // A poor completion is raised to the penalty. For the decoded path this covers an impossible one
  // too, whereas the loop below drops impossible alternatives before the same step.
  if (c < p_.penalty) c = p_.penalty;
  entries_[0].score = SaturateScore(int64_t{weightedCompletion(c)} + w->lik);
  const int64_t beam = int64_t{best_} - kBeam;
  const sel* previous = nullptr;
  for (stack* k = deco_parms.stack_head; k != nullptr && k->time > t - kBackFrames; k = k->next) {
    KEL_TRACE(Logfile::NBST, kFine, "Consider paths at time %d\n", k->time);
    nextStamp();
    for (sel* u = k->sels; u != nullptr; u = u->next) {
      if (u->owner != nullptr) continue;
      if (!(u->xtns == -1 || (u->time == last->time && u->xtns == 0))) continue;
      sel* v = nbest_paths::LastRealWord(u);
      if (v == nullptr || IsFirm(v) || v->time > t + kAheadFrames || v == previous) continue;
      // Neighbouring paths may differ only in what follows the same last word; such a word is
      // followed once.
      previous = v;
      int16_t cv = LM.Complete(v, 1);
      if (cv <= kNbestImpossible) continue;
      if (cv < p_.penalty) cv = p_.penalty;
      const int32_t s = SaturateScore(int64_t{weightedCompletion(cv)} + u->lik);
      // A score not above the floor could not enter the full list, so the trace back is spared.
      if ((mode_ == 0 || s >= beam) && s > floor_) {
        KEL_TRACE(Logfile::NBST, kFine, "Follow path %d# lik %6.2f > %6.2f complete %6.2f\n", v->id, s / 256.0,
                  floor_ / 256.0, cv / 256.0);
        followPath(v, s, 0, 0, 1, 0);
      }
    }
  }
}

// Alternatives for dictation: one start per stack, its best path outside nested grammars, with
// followPath finding the others through twins. The first pass looks within the fuzziness around
// the end of the decoded path, the other within 8 frames of end_time_.
void nbest::stackAlts(sel* last) {
  int32_t lo, hi;
  if (mode_ == 0) {
    lo = last->time - p_.fuzziness;
    hi = last->time + p_.fuzziness;
  } else {
    lo = end_time_ - 8;
    hi = end_time_ + 8;
  }
  const int64_t beam = int64_t{best_} - kBeam;
  for (stack* k = deco_parms.stack_head; k != nullptr && k->time >= lo; k = k->next) {
    if (k->time > hi) continue;
    sel* f = k->sels;
    while (f != nullptr && f->owner != nullptr) f = f->next;
    if (f == nullptr) continue;
    KEL_TRACE(Logfile::NBST, kFine, "Consider best path at time %d\n", k->time);
    nextStamp();
    if (mode_ == 0 || f->lik >= beam) {
      KEL_TRACE(Logfile::NBST, kFine, "Follow path %d# lik %6.2f\n", f->id, f->lik / 256.0);
      followPath(f, f->lik, 0, 0, 1, 0);
    }
  }
}

// Goes back one sel per call, with the path so far in path_ up to depth and the word hash summed
// on the way. The sel that ends the phrase is not part of the path. same stays 1 while the path
// matches the words of the one stored before it; noBranch keeps twins of s from being tried. The
// result is 0 if nothing came of the path.
int nbest::followPath(sel* s, int32_t score, int depth, int hash, int same, int noBranch) {
  if (s == nullptr) return 0;
  if (mode_ == 1 && (score < int64_t{best_} - kBeam || accumulated_ > kMaxAccumulated)) return 0;
  if (Stamped(s, stamp_)) return 0;

  if (path_.size() == depth) {
    path_.append(s);
    same = 0;
  } else {
    if (same != 0) {
      const sel* stored = path_[depth];
      // The words so far are those of the stored path and both now reach the same sel, so the
      // remainder would be the same too.
      if (stored == s) return 0;
      same = (stored->voc == s->voc && stored->word == s->word) || (!IsWord(stored) && !IsWord(s)) ? 1 : 0;
    }
    path_[depth] = s;
  }

  if (IsFirm(s) || (EndsPhrase(s) && depth > 0)) {
    if (depth == 0) return 0;
    return mode_ == 0 ? addPath(score, depth, hash) : accumulate(score, depth);
  }

  sel* from = s->from;
  const int own = IsWord(s) ? s->voc + s->word : 0;
  // The owner of a nested context is passed with noBranch set, so its twins are not tried in its
  // place.
  const int r = followPath(from, score, depth + 1, hash + own, same, from != nullptr && from == s->owner ? 1 : 0);
  if (noBranch != 0) return r;

  // Twins of s in its stack (same state, vocabulary and owner) give the
  // same path with another last word; the stack is in falling score, so
  // the scan ends at the first one the list would not keep.
  const int16_t kept = s->nbmark;
  // Marked during the scan, so that tracing a twin back cannot enter s again; the old mark returns
  // afterwards.
  Stamp(s, stamp_);
  for (sel* t = s->next; t != nullptr; t = t->next) {
    if (t->lmst != s->lmst || t->voc != s->voc || t->owner != s->owner || Stamped(t, stamp_)) continue;
    // Exchanges the likelihood of s for that of the twin: with score -900, s at -1000 and t at
    // -1040, the new score is -940.
    const int32_t ts = SaturateScore(int64_t{score} + t->lik - s->lik);
    if (ts <= floor_) break;
    if ((t->flags & nbest_paths::kFallsBack) != 0) {
      const sel* f = t->from;
      if (f == nullptr || f == t->owner || f->owner == t->owner) continue;
    }
    // depth and hash are those of s, since the twin takes its place. noBranch is 1 because this
    // loop already goes through the twins. One that yields nothing is stamped and passed over
    // until the next stamp.
    if (followPath(t, ts, depth, hash, 1, 1) == 0) Stamp(t, stamp_);
  }
  s->nbmark = kept;
  return r;
}

// Two paths are the same if their words agree in order; silences and times do not count. The hash,
// which ignores order, merely rules out most candidates cheaply.
bool nbest::duplicate(int e, int depth, int hash) const {
  const Entry& en = entries_[e];
  if (en.hash != static_cast<uint16_t>(hash)) return false;
  int k = 0;
  for (int i = 0; i < depth; ++i) {
    const sel* s = path_[i];
    if (!IsWord(s)) continue;
    if (k >= en.count) return false;
    const sel* w = words_[en.first + k];
    if (w->voc != s->voc || w->word != s->word) return false;
    ++k;
  }
  return k == en.count;
}

// after may be 0, which puts e right behind the decoded path. Both link functions keep prev_ and
// tail_ in step with next.
void nbest::linkAfter(int after, int e) {
  const int n = entries_[after].next;
  entries_[e].next = static_cast<int16_t>(n);
  entries_[after].next = static_cast<int16_t>(e);
  prev_[e] = static_cast<int16_t>(after);
  if (n != 0) {
    prev_[n] = static_cast<int16_t>(e);
  } else {
    tail_ = e;
  }
}

// Not for entry 0, which heads the list and has no predecessor.
void nbest::unlinkEntry(int e) {
  const int p = prev_[e];
  const int n = entries_[e].next;
  entries_[p].next = static_cast<int16_t>(n);
  if (n != 0) {
    prev_[n] = static_cast<int16_t>(p);
  } else {
    tail_ = p;
  }
}

// Returns 1 if the path was listed or moved a duplicate up, 0 if it was dropped. A path with the
// decoded words is dropped at once.
int nbest::addPath(int32_t score, int depth, int hash) {
  if (duplicate(0, depth, hash)) return 0;

  // Every entry taken is in the list, which falls in score while paths
  // are added: the tail tells whether any entry scores lower.
  const uint16_t h = static_cast<uint16_t>(hash);
  int twin = 0;
  if (hash_count_[h] != 0) {
    for (int e = 1; e < next_free_ && twin == 0; ++e)
      if (entries_[e].hash == h && duplicate(e, depth, hash)) twin = e;
  }
  const bool lower = tail_ != 0 && entries_[tail_].score < score;
  // A duplicate moves up when the path scores above it, else the path goes.
  if (twin != 0 && entries_[twin].score >= score) return 0;
  const bool full = next_free_ > depth_;
  // A full list without a place for the path keeps nothing of it (its
  // words would only be appended and taken back).
  if (twin == 0 && full && !lower) return 0;

  // after: the entry the new path follows (before the first lower one),
  // looked for from both ends at once.
  int after = -1;
  if (lower) {
    int forward = entries_[0].next;
    int forward_prev = 0;
    int backward = tail_;
    for (;;) {
      // With scores 90, 70, 50, 30 and a new 60, the forward end passes 90 and 70 while the
      // backward end steps from 30 to 50, then finds 70 before it, so the path goes after 70.
      // Among equal scores the newcomer goes last.
      if (entries_[forward].score < score) {
        after = forward_prev;
        break;
      }
      forward_prev = forward;
      forward = entries_[forward].next;
      const int p = prev_[backward];
      if (p == 0 || entries_[p].score >= score) {
        after = p;
        break;
      }
      backward = p;
    }
  }
  if (twin != 0) {
    // after scores at least as high as the new path or is entry 0, so it cannot be the twin that
    // is taken out.
    unlinkEntry(twin);
    entries_[twin].score = score;
    linkAfter(after, twin);
    KEL_TRACE(Logfile::NBST, kFine, "NBest: path %d moved up with lik %6.2f\n", twin, score / 256.0);
    return 1;
  }

  int n = 0;
  for (int i = 0; i < depth; ++i)
    if (IsWord(path_[i])) ++n;
  if (n == 0) return 0;
  // Entries hold the first index and the count in 16 bits.
  if (words_.size() > INT16_MAX) compactWords();
  const int32_t first = words_.size();
  if (first > INT16_MAX || n > INT16_MAX) return 0;
  for (int i = 0; i < depth; ++i)
    if (IsWord(path_[i])) words_.append(path_[i]);

  int e;
  if (!full) {
    e = next_free_++;
    // Nothing scores lower, so the path joins at the end; in an empty list tail_ is 0, the decoded
    // entry.
    if (after < 0) after = tail_;
  } else {
    e = tail_;
    const int before_tail = prev_[e];
    unlinkEntry(e);
    --hash_count_[entries_[e].hash];
    // The floor is the lowest score after the exchange. In a full list of 90, 70, 50, a new 60
    // becomes the last entry and the floor, while a new 80 leaves 70 as the last and the floor.
    floor_ = after == before_tail ? score : entries_[before_tail].score;
  }
  entries_[e] = Entry{score, 0, static_cast<int16_t>(n), static_cast<int16_t>(first), h, 0};
  ++hash_count_[h];
  linkAfter(after, e);
  KEL_TRACE(Logfile::NBST, kFine, "NBest: added path %d with lik %6.2f (%d words)\n", e, score / 256.0, n);
  if (LoggerP->Enabled(Logfile::NBST, kFine)) spewPath(kFine);
  return 1;
}

// Words of entries that were replaced stay in the table; when the 16-bit
// indices run out, the words of the listed entries move down over them.
void nbest::compactWords() {
  // Entries are sorted by first so that words move down in table order and do not overwrite words
  // still to be moved. Entry 0 takes part as well. If the entries hold 3 words at 0 and 2 at 40,
  // the second pair moves to 3.
  int order[kEntries];
  int n = 0;
  for (int e = 0;;) {
    int j = n++;
    while (j > 0 && entries_[order[j - 1]].first > entries_[e].first) {
      order[j] = order[j - 1];
      --j;
    }
    order[j] = e;
    e = entries_[e].next;
    if (e == 0) break;
  }
  int32_t to = 0;
  for (int i = 0; i < n; ++i) {
    Entry& en = entries_[order[i]];
    for (int k = 0; k < en.count; ++k) words_[to + k] = words_[en.first + k];
    en.first = static_cast<int16_t>(to);
    to += en.count;
  }
  while (words_.size() > to) words_.remove(words_.size() - 1);
}

// Without a decoded path the list is left empty and the phrase score is computed on that.
// Otherwise the first pass fills the list, and score types above 1 other than 5 repeat the walk
// for the confidence before the phrase score is formed.
int16_t nbest::Compute_Alternates(sel* last) {
  if (last == nullptr) {
    mode_ = 0;
    init();
    entries_[0] = Entry{};
    tail_ = 0;
    return computePhraseScore();
  }
  setUpForNBest(last);
  const bool phrases = deco_parms.dictation == 0;
  if (phrases) {
    phraseAlts(last);
  } else {
    stackAlts(last);
  }
  if (LoggerP->Enabled(Logfile::NBST, kFine)) spewPath(kFine);
  if (p_.score_type > 1 && p_.score_type != 5) {
    setUpForConf(last);
    if (phrases) {
      phraseAlts(last);
    } else {
      stackAlts(last);
    }
    KEL_TRACE(Logfile::CONF, kNbestTrace, "Start Time %d, End Time %d, accumulate %d paths\n", start_time_, end_time_,
              accumulated_);
    computeConf();
    cleanup();
  }
  const int16_t r = computePhraseScore();
  if (LoggerP->Enabled(Logfile::NBST, kNbestTrace)) spewPath(kNbestTrace);
  return r;
}

// Each call moves the cursor one entry on; at the end it returns null and leaves the cursor where
// it is. The words come last word first, and the pointer leads into words_, so it must not be used
// after the next computation.
sel** nbest::getAlt(int& n, short& score) {
  const int next = entries_[cursor].next;
  if (next == 0) return nullptr;
  cursor = static_cast<int16_t>(next);
  const Entry& e = entries_[next];
  n = e.count;
  score = static_cast<short>(e.phrase);
  return &words_[e.first];
}

void nbest::spewPath(int level) {
  if (!LoggerP->Enabled(Logfile::NBST, level)) return;
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::NBST);
  LoggerP->Log("N-Best:\n");
  int rank = 0;
  for (int e = 0;;) {
    const Entry& en = entries_[e];
    char line[1024];
    int used = e == 0 ? std::snprintf(line, sizeof line, "\tdecoded\t(")
                      : std::snprintf(line, sizeof line, "\t%2d best\t(", rank);
    // Runs backwards to print the words in spoken order. snprintf returns the length it wanted, so
    // used may pass the end of the line; the loop then stops and the score is left out.
    for (int k = en.count - 1; k >= 0 && used >= 0 && used < static_cast<int>(sizeof line); --k) {
      const sel* s = words_[en.first + k];
      used += std::snprintf(line + used, sizeof line - static_cast<size_t>(used), "%s ",
                            Vocab_List.GetSpelling(s->voc, s->word));
    }
    if (used >= 0 && used < static_cast<int>(sizeof line))
      std::snprintf(line + used, sizeof line - static_cast<size_t>(used), "%6.2f)\t", en.score / 256.0);
    LoggerP->Log("%s\n", line);
    e = en.next;
    if (e == 0) break;
    ++rank;
  }
  LoggerP->Unlock();
}

// Prints the words as stored, last word first, unlike spewPath, together with the links and
// indices of the entries.
void nbest::logPrint() {
  if (!LoggerP->Enabled(Logfile::NBST, kNbestTrace)) return;
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::NBST);
  int position = 0;
  for (int e = 0;;) {
    const Entry& en = entries_[e];
    LoggerP->Log("Path %d: index %d lik %6.2f, next %d, count %d, first %d hash %d\n", position, e,
                 en.score / 256.0, en.next, en.count, en.first, en.hash);
    for (int k = 0; k < en.count; ++k) {
      const sel* s = words_[en.first + k];
      LoggerP->Log("\t%d# V%d %s end %d lik %6.2f score %d\n", s->id, s->voc + 1,
                   Vocab_List.GetSpelling(s->voc, s->word), s->time, s->lik / 256.0, s->score);
    }
    e = en.next;
    if (e == 0) break;
    ++position;
  }
  LoggerP->Unlock();
}
