/*
 * Scores candidate words for a path of the trigram model. Lookup turns the path into its history
 * record through the like path, works out the uniform term once, and calls WordScore for each word
 * before adding the caller's weight. WordScore mixes uniform, unigram, successor and trigram terms
 * in the log domain, then adds the word's share within its class. Define_Static must have filled
 * the tables and scores used here.
 */
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/score.h"
#include "lm/lm_trigram.h"
#include "lm/lm_vocabulary.h"
#include "lm/lm_weight.h"

// Each term is a lambda weight plus a log probability, joined by logadd. r.lambda must not be
// null; Lookup checks that beforehand.
short LM_Trigram::WordScore(const lmadrs& r, short p0, int u, bool trace) const {
  const int k = Classnum(u) & kClassBits;
  // Classes past the unigram table have no probability to look up. The all-ones class takes
  // transparent_, which is -512 at the default 0.01, and the others cannot be scored.
  if (k >= classes_) {
    const short e = k == kClassBits ? transparent_ : kNoScore;
    if (trace) KEL_TRACE(Logfile::LM, 3, ": p %7.3f", e / 256.0);
    return e;
  }
  const LmLambdaRecord& lam = *r.lambda;
  short e = iadd(lam.weights[1], static_cast<short>(ngrams_->UnigramScore(k)));
  if (trace) KEL_TRACE(Logfile::LM, 3, ": p1 %7.3f", e / 256.0);
  if (r.successors.count != 0) {
    const int b = LMOPNG::ListScore(r.successors, k);
    // A score above 0 means the class is not in the list, so the term is left out of the sum.
    if (b <= 0) {
      const short t = iadd(lam.weights[2], static_cast<short>(b));
      e = logadd(e, t);
      if (trace) KEL_TRACE(Logfile::LM, 3, " p2 %7.3f", t / 256.0);
    }
  }
  if (r.trigrams.count != 0) {
    const int g = LMOPNG::ListScore(r.trigrams, k);
    if (g <= 0) {
      const short t = iadd(lam.weights[3], static_cast<short>(g));
      e = logadd(e, t);
      if (trace) KEL_TRACE(Logfile::LM, 3, " p3 %7.3f", t / 256.0);
    }
  }
  e = logadd(e, p0);
  // Covers every class when class sizes were loaded, but just class 0 when per-word scores were.
  // For a class of 8 words, -231 is added to the class score.
  if (k < class_size_count_) {
    const short w = k == 0 ? out_of_vocab_ : within_[k];
    e = iadd(e, w);
    if (trace) KEL_TRACE(Logfile::LM, 3, " pc %7.3f", w / 256.0);
  } else if (u >= 0 && u < in_class_count_) {
    e = iadd(e, within_[u]);
    if (trace) KEL_TRACE(Logfile::LM, 3, " pwc %7.3f", within_[u] / 256.0);
  }
  return e;
}

int LM_Trigram::Lookup(LM_List*, int vocabulary, short path, int count, int* words, short weight,
                       short* scores) {
  if (path < 0 || path >= records_) return kNoLikePath;
  const int32_t word = records_table_[path].like;
  // The low 16 bits hold the signed like path. Callers get the whole word back, with its upper
  // half intact.
  const int like = static_cast<int16_t>(word & 0xffff);
  if (like == kNoLikePath) return kNoLikePath;
  // The uniform model needs no history record, so it answers before the like path is checked.
  if (order_ == '0') {
    const short s = iadd(weight, uniform_);
    for (int i = 0; i < count; ++i) scores[i] = s;
    return word;
  }
  // A like path above its own path is logged but still used if it lies inside the table.
  if (like < 0 || like > path) {
    LogMessage(KDZAE0103W, "LM_Trigram::Lookup", "Invalid likepath %d in path %d, vocabulary %d.",
               like + 1, path + 1, vocabulary + 1);
    KEL_TRACE(Logfile::ENG, 1, "ERROR lm_trigram: invalid likepath %d in path %d vocab %d\n", like,
              static_cast<int>(path), vocabulary);
    // No record stands behind a negative like path.
    if (like < 0 || like >= records_) return kNoLikePath;
  }
  const lmadrs& r = records_table_[like];
  // WordScore dereferences lambda, so a record without one is refused here.
  if (r.lambda == nullptr) return kNoLikePath;
  const short p0 = iadd(r.lambda->weights[0], uniform_);
  // Words of another vocabulary of the family go through this one's map.
  LmVocabulary* own = vocabulary != vocabulary_ ? ActiveLmVocabularies().ByNumber(vocabulary_)
                                                : nullptr;
  const bool mapped = vocabulary != vocabulary_;
  const bool tracing = LoggerP->Enabled(Logfile::LM, 3);
  if (tracing) {
    KEL_TRACE(Logfile::LM, 3, "LM_Trigram::Lookup: from path %d (=%d) have %d wrds in V%d %d\n",
              path + 1, like + 1, count, vocabulary + 1, word >> 16);
    KEL_TRACE(Logfile::LM, 3, " prb0 = %7.3f   weight = %7.3f\n", p0 / 256.0, weight / 256.0);
  }
  for (int i = 0; i < count; ++i) {
    int u = words[i];
    // A word without a counterpart, or a missing own vocabulary, gives -1. Classnum turns that
    // into class 0, so the word is scored as out of vocabulary.
    if (mapped) u = own != nullptr ? own->TopicWord(u) : -1;
    if (tracing) {
      KEL_TRACE(Logfile::LM, 3, "lm[%4d ] )%d( %d", i, Classnum(u) & kClassBits, u);
      if (mapped) KEL_TRACE(Logfile::LM, 3, "(V%d w%d)", vocabulary + 1, words[i]);
    }
    scores[i] = iadd(WordScore(r, p0, u, tracing), weight);
    if (tracing) KEL_TRACE(Logfile::LM, 3, " = %7.3f\n", scores[i] / 256.0);
  }
  return word;
}
