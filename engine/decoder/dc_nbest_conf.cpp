/*
 * Turns the collected alternatives into word confidences and one phrase score per alternative.
 * setUpForConf fixes the time span, the reference score and one record per distinct word, and
 * indexes the records by spelling and by phones. accumulate then weighs a path against the
 * reference and parks the weight on the sels it runs through. computeConf spreads the parked
 * weights over the overlapping records, divides by the total and writes the result into the sels.
 * computePhraseScore comes last, because it condenses those word scores and reorders the list by
 * them.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "decoder/dc_nbest.h"
#include "decoder/dc_nbest_paths.h"
#include "foundation/logfile.h"
#include "lm/lm_caller.h"
#include "server/search_records.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"
#include "vocab/dc_vocab_list.h"

using nbest_paths::IsFirm;
using nbest_paths::IsWord;
using nbest_paths::PredBoundary;

namespace {

constexpr int kConfTrace = 1;
// Later than any real frame, so the first entry with words always lowers it; left in place, it
// makes the span come out as unusable.
constexpr int32_t kNoStart = 0xfffffff;
constexpr int kUnseen = 98;    // return score of a word not yet given a record
constexpr int kRecorded = 99;  // return score of a word with its record
constexpr int kMinConfFrames = 8;
constexpr int kMinPhraseFrames = 7;   // fewer frames in words: phrase score 1
constexpr int kMinWordFrames = 7;     // shorter words do not count toward the phrase score
// Far below any path: the beam of an unusable computation lets nothing in.
constexpr int32_t kNoBest = INT32_MIN / 2;
// A path far better than the reference would overflow the weights; beyond
// this exponent its weight no longer matters anyway.
constexpr double kMaxExponent = 80.0;

// Keys of the match index: the kind in the top bits.
constexpr uint64_t kSpellingKey = 0;
constexpr uint64_t kPhonesKey = uint64_t{1} << 62;
constexpr uint64_t kIdKey = uint64_t{2} << 62;
constexpr uint64_t kNoKey = uint64_t{3} << 62;  // matches no record

// Keys on the pointer, not the text: two words match only if the vocabulary list hands out the
// same address for both. The mask keeps the kind bits clear, and a null spelling gives key 0,
// which silences share.
uint64_t SpellingKey(const char* spelling) {
  return kSpellingKey | (reinterpret_cast<uintptr_t>(spelling) & ((uint64_t{1} << 62) - 1));
}

// phones[0] is the number of phones that follow. Hashing it too, hence the <=, keeps the length
// part of the hash. Equal hashes are still confirmed by SamePhones.
uint64_t PhoneHash(const uint8_t* phones) {
  uint64_t h = 1469598103934665603u;
  for (int i = 0; i <= phones[0]; ++i) h = (h ^ phones[i]) * 1099511628211u;
  return h;
}

bool SamePhones(const uint8_t* a, const uint8_t* b) { return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0; }

int32_t SaturateConf(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

}  // namespace

int nbest::mapValue(double x) const {
  const double v = (x - lo_) * scale_;
  // Written as a negated comparison so that NaN, which fails every comparison, takes this branch
  // and never reaches the cast.
  if (!(v >= 1.0)) return 1;  // also NaN
  if (v >= 99.0) return 99;
  return static_cast<int>(v);
}

int nbest::mapping(int x) const { return mapValue(static_cast<double>(x)); }

// Must run while the list and the word table are complete and before the first accumulate: it
// reads both to set the span and the reference, and it overwrites the words' return scores with
// marks.
void nbest::setUpForConf(sel* last) {
  floor_ = kNoFloor;
  accumulated_ = 0;
  usable_ = 1;
  start_time_ = kNoStart;
  end_time_ = -1;
  mode_ = 1;
  total_weight_ = 0;
  path_.clear();
  records_.clear();
  if (pending_count_ != 0) {
    std::fill(pending_.begin(), pending_.end(), Pending{nullptr, 0});
    pending_count_ = 0;
  }
  Session* session = sessionState();
  cloud_ = session != nullptr ? session->getBaseformCloud() : nullptr;

  // Entry 0 is both the head of the list and its end mark, so the test for 0 comes after the body.
  for (int e = 0;;) {
    const Entry& en = entries_[e];
    if (en.count > 0) {
      const sel* lastWord = words_[en.first];
      const sel* firstWord = words_[en.first + en.count - 1];
      if (lastWord->time > end_time_) end_time_ = lastWord->time;
      const int32_t b = PredBoundary(firstWord) + 1;
      if (b < start_time_) start_time_ = b;
    }
    e = en.next;
    if (e == 0) break;
  }
  // With no words in any entry the end is still -1 and the start still kNoStart, which lands here
  // too.
  if (end_time_ < start_time_) usable_ = 0;

  best_ = kNoBest;
  bool skipped = false;
  sel* w = nbest_paths::LastRealWord(last, &skipped);
  if (w == nullptr || (skipped && IsFirm(w))) {
    usable_ = 0;
  } else {
    int16_t c = LM.Complete(w, 1);
    completion_ = c;
    if (c < -32511) {
      best_ = w->lik;
    } else {
      // The completion can cost no more than the penalty: with a penalty of -500, a completion of
      // -800 counts as -500.
      if (c < p_.penalty) c = p_.penalty;
      completion_ = c;
      best_ = SaturateConf(int64_t{weightedCompletion(c)} + w->lik);
    }
  }

  // The return score marks the words already seen: each gets one record.
  for (int i = 0; i < words_.size(); ++i) words_[i]->score = kUnseen;
  // The same sel can stand in the table several times, since alternatives share words. The first
  // visit changes its mark, so later visits skip it.
  for (int i = 0; i < words_.size(); ++i) {
    sel* s = words_[i];
    if (s->score != kUnseen) continue;
    const int32_t b = PredBoundary(s);
    // These words get score 0 and no record, so no path weight is ever collected for them.
    if ((s->word == 0 && s->time == b) || (s->flags & nbest_paths::kFallsBack) != 0) {
      s->score = 0;
      continue;
    }
    ConfRecord r{};
    // A word without frames of its own is given its end frame, which keeps start <= end. The
    // divisions by end - start + 1 rely on that.
    r.start = b + 1 < s->time ? b + 1 : s->time;
    r.end = s->time;
    r.spelling = (s->flags & sel::kSilenceWord) != 0 ? nullptr : Vocab_List.GetSpelling(s->voc, s->word);
    r.word = s->word;
    r.weight = 0;
    r.s = s;
    records_.append(r);
    s->score = kRecorded;
  }
  // An alternative may beat the decoded phrase; raising the reference to the best of them keeps
  // the exponents in accumulate small.
  for (int e = entries_[0].next; e != 0; e = entries_[e].next) {
    const Entry& en = entries_[e];
    if (en.count > 0 && words_[en.first]->lik > best_) best_ = words_[en.first]->lik;
  }
  buildMatchIndex();
}

int nbest::accumulate(int32_t score, int depth) {
  ++accumulated_;
  if (usable_ == 0) return 1;
  const int64_t d = int64_t{score} - best_;
  // Paths outside the beam add to neither the words nor the total, so they do not dilute the
  // posteriors.
  if (d < -kBeam) return 0;
  int32_t span = path_[0]->time - start_time_ + 1;
  if (span < 1) span = 1;
  // The score difference is stretched from the frames this path covers to the whole span, so that
  // paths ending early compare fairly. With d = -200 over the full span x is -0.9 and the weight
  // about 0.41; a path covering half the span gets x = -1.8 and about 0.17.
  double x = 0.0045 * static_cast<double>(d) * (end_time_ - start_time_ + 1) / span;
  if (x > kMaxExponent) x = kMaxExponent;
  const double w = std::exp(x);
  total_weight_ += static_cast<float>(w);
  for (int i = 0; i < depth; ++i) addPending(path_[i], w);
  // A weighed path counts as not taken: a twin that ends it gets the
  // round's stamp, so that its own stack does not weigh it a second time.
  return 0;
}

namespace {

size_t Slot(const sel* s, size_t mask) {
  return static_cast<size_t>((reinterpret_cast<uintptr_t>(s) >> 3) * 0x9E3779B97F4A7C15u >> 20) & mask;
}

}  // namespace

// Keeps the table at most half full, so a probe always meets a free slot and the search ends. The
// size starts at 1024 and doubles, and the mask needs that power of two. Re-adding the old slots
// cannot grow the table again, as the new one has twice the room.
void nbest::addPending(const sel* s, double w) {
  if (static_cast<size_t>(pending_count_ + 1) * 2 > pending_.size()) {
    std::vector<Pending> old;
    old.swap(pending_);
    pending_.assign(old.empty() ? 1024 : old.size() * 2, Pending{nullptr, 0});
    pending_count_ = 0;
    for (const Pending& p : old)
      if (p.s != nullptr) addPending(p.s, p.weight);
  }
  const size_t mask = pending_.size() - 1;
  for (size_t i = Slot(s, mask);; i = (i + 1) & mask) {
    Pending& p = pending_[i];
    if (p.s == s) {
      p.weight += w;
      return;
    }
    if (p.s == nullptr) {
      p = Pending{s, w};
      ++pending_count_;
      return;
    }
  }
}

void nbest::spreadPending() {
  for (Pending& p : pending_) {
    if (p.s == nullptr) continue;
    const sel* s = p.s;
    accumulateOneWord(p.weight, PredBoundary(s) + 1, s->time,
                      IsWord(s) ? Vocab_List.GetSpelling(s->voc, s->word) : nullptr, s->bsf);
    // Each slot is emptied once spread, so the table is ready for the next computation and no
    // weight is counted twice.
    p = Pending{nullptr, 0};
  }
  pending_count_ = 0;
}

void nbest::accumulateOneWord(double w, int32_t s, int32_t e, const char* spelling, int32_t baseform) {
  if (s > e) s = e;
  // A record counts once: by its spelling, else by its baseform.
  addOverlaps(SpellingKey(spelling), s, e, w, nullptr, false);
  addOverlaps(classKey(baseform), s, e, w, spelling, true);
}

void nbest::addOverlaps(uint64_t key, int32_t s, int32_t e, double w, const char* skipSpelling, bool skip) {
  if (key == kNoKey) return;
  const MatchKey* begin = match_.data();
  const MatchKey* end = begin + match_.size();
  // The index is sorted by start, not by end. A record starting before s - max_span_ has ended
  // before s, so the search can begin there without losing an overlap.
  const MatchKey probe{key, s - max_span_, 0, 0};
  const MatchKey* m = std::lower_bound(begin, end, probe, [](const MatchKey& a, const MatchKey& b) {
    return a.key != b.key ? a.key < b.key : a.start < b.start;
  });
  for (; m != end && m->key == key && m->start <= e; ++m) {
    if (m->end < s) continue;
    ConfRecord& r = records_[m->record];
    if (skip && r.spelling == skipSpelling) continue;
    const int32_t lo = r.start > s ? r.start : s;
    const int32_t hi = r.end < e ? r.end : e;
    r.weight += static_cast<float>(w * (hi - lo + 1));
  }
}

// Baseforms with the same phones are the same baseform; one without
// phones (or without a store to ask) is only itself.
uint64_t nbest::classKey(int32_t baseform) const {
  const uint8_t* phones = cloud_ != nullptr && baseform >= 0 ? cloud_->PPhones(baseform) : nullptr;
  // A negative baseform is never looked up in the store; words with the same negative number share
  // one key.
  if (phones == nullptr) return kIdKey | static_cast<uint32_t>(baseform);
  const uint64_t h = PhoneHash(phones);
  const PhoneClass* begin = classes_.data();
  const PhoneClass* end = begin + classes_.size();
  const PhoneClass* c = std::lower_bound(begin, end, h, [](const PhoneClass& a, uint64_t v) { return a.hash < v; });
  for (; c != end && c->hash == h; ++c) {
    const uint8_t* other = cloud_->PPhones(c->bsf);
    if (c->bsf == baseform || (other != nullptr && SamePhones(other, phones))) return kPhonesKey | static_cast<uint32_t>(c->bsf);
  }
  // The phones belong to no record, so there is nothing to add to.
  return kNoKey;
}

// The classes must be finished before the second loop, since classKey searches them. They need
// sorting by hash for its binary search, and the final sort by key and start serves addOverlaps.
void nbest::buildMatchIndex() {
  classes_.clear();
  if (cloud_ != nullptr) {
    for (int i = 0; i < records_.size(); ++i) {
      const int32_t b = records_[i].s->bsf;
      if (b < 0) continue;
      if (const uint8_t* phones = cloud_->PPhones(b)) classes_.append(PhoneClass{PhoneHash(phones), b});
    }
    PhoneClass* begin = classes_.data();
    std::sort(begin, begin + classes_.size(), [](const PhoneClass& a, const PhoneClass& b) {
      return a.hash != b.hash ? a.hash < b.hash : a.bsf < b.bsf;
    });
    // One entry per phone string: the first of each run of equal phones.
    int kept = 0;
    for (int i = 0; i < classes_.size(); ++i) {
      const PhoneClass c = classes_[i];
      bool known = false;
      // Different phones can share a hash, so all kept entries of the same hash are compared, not
      // just the last one.
      for (int j = kept - 1; j >= 0 && classes_[j].hash == c.hash && !known; --j)
        known = classes_[j].bsf == c.bsf || SamePhones(cloud_->PPhones(classes_[j].bsf), cloud_->PPhones(c.bsf));
      if (!known) classes_[kept++] = c;
    }
    while (classes_.size() > kept) classes_.remove(classes_.size() - 1);
  }
  match_.clear();
  max_span_ = 0;
  for (int i = 0; i < records_.size(); ++i) {
    const ConfRecord& r = records_[i];
    match_.append(MatchKey{SpellingKey(r.spelling), r.start, r.end, i});
    match_.append(MatchKey{classKey(r.s != nullptr ? r.s->bsf : -1), r.start, r.end, i});
    if (r.end - r.start > max_span_) max_span_ = r.end - r.start;
  }
  MatchKey* begin = match_.data();
  std::sort(begin, begin + match_.size(), [](const MatchKey& a, const MatchKey& b) {
    return a.key != b.key ? a.key < b.key : a.start < b.start;
  });
}

void nbest::computeConf() {
  spreadPending();
  // Without a usable reference the words keep the marks 0 and 99 from the setup as their scores.
  if (usable_ == 0) return;
  for (int i = records_.size() - 1; i >= 0; --i) {
    const ConfRecord& r = records_[i];
    // The weight is a sum over frames, so it is divided by the record's length and then by the
    // weight of all paths. Ten frames fully covered by paths of weight 1.5 out of 2 give 15 / 10 /
    // 2 = 0.75, which becomes 192 in the 1/256 units of the score.
    double posterior = total_weight_ != 0 ? (r.weight / (r.end - r.start + 1)) / total_weight_ : 0.0;
    if (!std::isfinite(posterior)) posterior = 0;
    sel* s = r.s;
    int32_t len = s->time - PredBoundary(s);
    // Short words are divided by at least 8 frames, so a few frames cannot inflate the added score
    // per frame.
    if (len < kMinConfFrames) len = kMinConfFrames;
    double extra = 0;
    if (p_.score_type == 3) {
      const int32_t before = s->from != nullptr ? s->from->lik : s->lik;
      extra = score_weight_ * (static_cast<double>(s->lik) - before) / 256.0 / len;
    } else if (p_.score_type == 4 || p_.score_type == 6) {
      extra = score_weight_ * static_cast<double>(s->dm) / 256.0 / len;
    }
    const double value = (posterior + extra) * 256.0;
    // The range is tested before rounding because lround on a value outside the integer range has
    // no defined result.
    int32_t score = !(value == value) ? 0 : value >= INT32_MAX ? INT32_MAX : value <= INT32_MIN ? INT32_MIN
                                                                          : static_cast<int32_t>(std::lround(value));
    if (p_.score_type == 6) score = mapping(score);
    s->score = score;
    KEL_TRACE(Logfile::CONF, kConfTrace, "Conf: %d# %s (%d - %d) weight %f posterior %f extra %f score %d\n", s->id,
              r.spelling != nullptr ? r.spelling : "<silence>", r.start, r.end, r.weight, posterior, extra, score);
  }
}

void nbest::normalizeScores() {
  for (int i = 0; i < words_.size(); ++i) {
    sel* s = words_[i];
    if (s->from == nullptr) continue;
    int32_t len = s->time - PredBoundary(s);
    if (len < 1) {
      if ((s->flags & nbest_paths::kFallsBack) != 0) {
        s->score = 0;
        continue;
      }
      len = 1;
    }
    double v;
    if (substitute_ == kNoSubstitute) {
      v = static_cast<double>(s->lik) - s->from->lik;
    } else {
      // Adding 128 before the shift rounds to the nearest unit: weight 384 and dm 3 give 1152,
      // then 1280 >> 8 = 5.
      v = static_cast<double>(substitute_) + ((int64_t{p_.dm_weight2} * s->dm + 128) >> 8) +
          ((int64_t{p_.fm_weight2} * s->fm + 128) >> 8);
    }
    s->score = mapValue(v / 256.0 / len);
  }
}

int16_t nbest::computePhraseScore() {
  if (p_.score_type == 5) normalizeScores();
  for (int e = 0;;) {
    Entry& en = entries_[e];
    int64_t sum = 0;
    int64_t frames = 0;
    int32_t least = INT32_MAX;
    for (int k = 0; k < en.count; ++k) {
      const sel* s = words_[en.first + k];
      if (s->from == nullptr) continue;
      const int32_t len = s->time - PredBoundary(s);
      // Very short words have unreliable scores per frame and would otherwise set the minimum.
      if (len < kMinWordFrames) continue;
      sum += int64_t{s->score} * len;
      frames += len;
      if (s->score < least) least = s->score;
    }
    // A counted word has at least 7 frames, so this means that none counted. It also guards the
    // division and keeps the INT32_MAX start value of least out of the result.
    if (frames < kMinPhraseFrames) {
      en.phrase = 1;
    } else if (p_.score_type == 5 && substitute_ == kNoSubstitute) {
      en.phrase = SaturateConf(sum / frames);
    } else {
      // Half the weakest word, half the frame-weighted mean, so one bad word pulls the phrase
      // down. Scores 60 over 10 frames and 30 over 20 give a mean of 40 and a phrase score of 35.
      en.phrase = SaturateConf((least + sum / frames) / 2);
    }
    KEL_TRACE(Logfile::NBST, kConfTrace, "Path %d: phrase_score %d\n", e, en.phrase);
    e = en.next;
    if (e == 0) break;
  }

  const int32_t decoded = entries_[0].phrase;
  int order[kMaxDepth];
  int n = 0;
  for (int e = entries_[0].next; e != 0 && n < kMaxDepth; e = entries_[e].next) {
    // No alternative may outrank the decoded phrase; a higher score is cut to the decoded one.
    if (entries_[e].phrase > decoded) {
      KEL_TRACE(Logfile::NBST, kConfTrace, "NBest: path %d got score %d, higher than decoded score %d.\n", e,
                entries_[e].phrase, decoded);
      entries_[e].phrase = decoded;
    }
    // Stable insertion: equal scores keep their order.
    int j = n++;
    while (j > 0 && entries_[order[j - 1]].phrase < entries_[e].phrase) {
      order[j] = order[j - 1];
      --j;
    }
    order[j] = e;
  }
  // The order is held in the local array by now, so the old links can be dropped and the list
  // rebuilt behind entry 0.
  entries_[0].next = 0;
  tail_ = 0;
  for (int i = 0; i < n; ++i) linkAfter(tail_, order[i]);
  return static_cast<int16_t>(entries_[0].phrase);
}
