/*
 * Slides a three-word window over a word list and, by the sign of increment, learns each trigram,
 * takes it back, or with 0 asks whether all are held. Adapt first maps the words to cache words,
 * then hands each window to a helper. A triple is keyed by its pair's member index, so the pair is
 * resolved before the triple.
 */
#include <algorithm>

#include "foundation/logfile.h"
#include "lm/lm_cache.h"
#include "lm/lm_vocabulary.h"

namespace {

// Adds as unsigned because signed overflow is undefined; the total wraps as the counts in
// CountSet::add do.
int32_t AdaptPlus(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

void LM_Cache::AddTrigram(const int* w, int increment) {
  total_ = AdaptPlus(total_, increment);
  words_.add(KeyI1{w[0]}, nullptr, increment);
  int q = 0;
  // q receives the pair's index, which stays valid when the set grows.
  pairs_.add(KeyI2{w[0], w[1]}, &q, increment);
  triples_.add(KeyI2{q, w[2]}, nullptr, increment);
}

void LM_Cache::RemoveTrigram(const int* w, int amount) {
  // Only what the trigram holds comes back: nothing is made, nothing goes
  // below 0, and the word and pair lose what the triple lost.
  int q = 0;
  if (CountOf(pairs_, w[0], w[1], &q) <= 0) return;
  const int t = CountOf(triples_, q, w[2]);
  if (t <= 0) return;
  // With a triple count of 2 and an amount of 5, all three levels lose 2, leaving what other
  // trigrams gave the word and pair.
  const int removed = std::min(t, amount);
  triples_.dec(KeyI2{q, w[2]}, removed);
  pairs_.dec(KeyI2{w[0], w[1]}, removed);
  words_.dec(KeyI1{w[0]}, removed);
  total_ = std::max(0, total_ - removed);
}

bool LM_Cache::Cached(const int* w) const {
  int q = 0;
  return CountOf(words_, w[0]) > 0 && CountOf(pairs_, w[0], w[1], &q) > 0 &&
         CountOf(triples_, q, w[2]) > 0;
}

int LM_Cache::Adapt(LM_List*, int count, LmVocabulary** vocabularies, int* words, int increment) {
  if (count < 3 || words == nullptr) return 0;
  if (increment != 0 && cache_type_ != kSession) return 0;
  if (LoggerP->Enabled(Logfile::LM, 1)) {
    LoggerP->Header("Adapting LM Cache");
    KEL_TRACE(Logfile::LM, 1, "    %-24s V%d\n    %-24s %d\n    %-24s %d\n    %-24s %s\n",
              "Vocabulary Num", vocabulary_ + 1, "Number of words", count, "Increment", increment,
              "Type", cache_type_ == kSession ? "Session" : "Personal");
  }
  if (vocabularies != nullptr) {
    for (int i = 0; i < count; ++i) {
      const LmVocabulary* v = vocabularies[i];
      // Overwrites the caller's array; a word outside this model's vocabulary becomes the boundary
      // word.
      words[i] = v != nullptr && v->Owner() == vocabulary_ ? CacheWord(v->Expanse(), words[i])
                                                           : boundary_;
    }
  }
  if (increment != 0) {
    for (int i = 2; i < count; ++i) {
      const int* w = &words[i - 2];
      if (increment > 0) {
        AddTrigram(w, increment);
      } else {
        // Negating INT32_MIN would overflow.
        RemoveTrigram(w, increment == INT32_MIN ? INT32_MAX : -increment);
      }
      KEL_TRACE(Logfile::LM, 3, "    3g: %d:%d %d:%d %d:%d\n",
                static_cast<int>(static_cast<uint32_t>(w[0]) >> 20), w[0] & 0xfffff,
                static_cast<int>(static_cast<uint32_t>(w[1]) >> 20), w[1] & 0xfffff,
                static_cast<int>(static_cast<uint32_t>(w[2]) >> 20), w[2] & 0xfffff);
    }
    return 0;
  }
  // Five words form three trigrams, so a total below 3 answers 0 without a lookup.
  if (total_ < count - 2) return 0;
  for (int i = 2; i < count; ++i) {
    if (!Cached(&words[i - 2])) return 0;
  }
  return 1;
}
