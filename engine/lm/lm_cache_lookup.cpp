/*
 * Scores candidate words from the cached counts by mixing unigram, bigram and trigram estimates.
 * All arithmetic is on base-10 logs in steps of 1/256, so dividing by a count is a subtraction and
 * only the mixing needs logadd. Lookup takes the history from the record that Fetch stored for the
 * path, and CountScore turns counts into logs through two small tables.
 */
#include <array>
#include <cmath>

#include "foundation/logfile.h"
#include "foundation/score.h"
#include "lm/lm_cache.h"
#include "lm/lm_vocabulary.h"
#include "lm/lm_weight.h"

namespace {

// ipart[k] is the log of 2 to the power k - 1 and fpart[j] the log of 1 + j/128. fpart has 129
// entries because rounding in CountScore can reach j = 128.
struct CountTables {
  std::array<int16_t, 33> ipart{};
  std::array<int16_t, 129> fpart{};
  CountTables() {
    const double l2 = 256.0 * std::log10(2.0);
    for (int k = 1; k < 33; ++k) ipart[k] = static_cast<int16_t>(std::lround((k - 1) * l2));
    for (int j = 0; j < 129; ++j)
      fpart[j] = static_cast<int16_t>(std::lround(256.0 * std::log10(1.0 + j / 128.0)));
  }
};

const CountTables& Tables() {
  static const CountTables tables;
  return tables;
}

// The score sums wrap as plain 16-bit values.
int16_t Add16(int16_t a, int16_t b) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(a) + static_cast<uint16_t>(b)));
}
int16_t Sub16(int16_t a, int16_t b) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(a) - static_cast<uint16_t>(b)));
}

// A weight of 0 or less leaves its term out.
bool Weighted(int16_t lambda) { return lambda > kNoScore; }

}  // namespace

// Splits n into its bit length b and its top eight bits m, which lie in 128 to 256. For 3, b is 2
// and m is 192, giving 77 + 45 = 122. For 511, m rounds up to 256, giving 617 + 77 = 694. A count
// of 0 or less scores 0, the same as a count of 1, so callers test for it first.
int16_t LM_Cache::CountScore(int32_t n) {
  if (n <= 0) return 0;
  const auto u = static_cast<uint32_t>(n);
  int b = 0;
  while (b < 32 && (u >> b) != 0) ++b;
  const uint32_t m = b <= 8 ? u << (8 - b) : ((u >> (b - 9)) + 1) >> 1;
  const CountTables& t = Tables();
  return static_cast<int16_t>(t.ipart[b] + t.fpart[m - 128]);
}

// Returns the first path with the same context, or kNoLikePath, in which case scores is left
// untouched.
int LM_Cache::Lookup(LM_List*, int vocabulary, short path, int count, int* words, short weight,
                     short* scores) {
  // A path the last fetch did not cover has no context to score with.
  const LmCacheRecord* r = Record(path);
  if (r == nullptr || r->like == kNoLikePath) return kNoLikePath;
  const bool trace = LoggerP->Enabled(Logfile::LM, 3);
  if (total_ <= 0) {
    for (int i = 0; i < count; ++i) scores[i] = kNoScore;
    KEL_TRACE(Logfile::LM, 3, "lm-cache: empty - all %d probs set to %7.3f\n", count, -127.0);
    return r->like;
  }
  KEL_TRACE(Logfile::LM, 3, "LM_Cache::Lookup: from path %d have %d wrds in V%d\n", path + 1,
            count, vocabulary + 1);
  KEL_TRACE(Logfile::LM, 3, " context set to %d:%d %d:%d\n",
            static_cast<int>(static_cast<uint32_t>(r->w2) >> 20), r->w2 & 0xfffff,
            static_cast<int>(static_cast<uint32_t>(r->w1) >> 20), r->w1 & 0xfffff);
  KEL_TRACE(Logfile::LM, 3, " prb0 = 0.0   weight = %7.3f\n", weight / 256.0);

  const int32_t h1 = CountOf(words_, r->w1);
  int32_t h2 = 0;
  int q = 0;
  int16_t bigram = 0;
  int16_t trigram = 0;
  // If the last word was never counted, no pair can start with it, so the bigram and trigram parts
  // stay out. q receives the pair's key into triples_ and is used only when h2 is positive.
  if (h1 > 0) {
    bigram = Sub16(lambda2_, CountScore(h1));
    h2 = CountOf(pairs_, r->w2, r->w1, &q);
    if (h2 > 0) trigram = Sub16(lambda3_, CountScore(h2));
  }
  // Each of these bases is a weight divided by the count of its history. With a weight of 1 (score
  // 0), a total of 100 and a word seen 10 times, the term is 256 - 512 = -256, a probability of
  // 0.1.
  const int16_t unigram = Sub16(lambda1_, CountScore(total_));
  LmVocabulary* v = ActiveLmVocabularies().ByNumber(vocabulary);
  const int expanse = v != nullptr ? v->Expanse() : 0;

  for (int i = 0; i < count; ++i) {
    const int32_t w = CacheWord(expanse, words[i]);
    const int32_t n = CountOf(words_, w);
    if (n <= 0) {
      scores[i] = kNoScore;
      KEL_TRACE(Logfile::LM, 3, "lm: %4d-th wrd %5ld: p = %7.3f\n", i, long{words[i]}, -127.0);
      continue;
    }
    bool any = false;
    int16_t e = kNoScore;
    // The first term replaces e rather than being added to it, as e starts out as a marker and not
    // a sum. take must run even without tracing, since it updates e.
    auto take = [&](int16_t term) {
      e = any ? logadd(e, term) : term;
      any = true;
      return term / 256.0;
    };
    if (trace) LoggerP->Trace("lm: %4d-th wrd %5ld:", i, long{words[i]});
    if (Weighted(lambda1_)) {
      const double p1 = take(Add16(CountScore(n), unigram));
      if (trace) LoggerP->Trace(" p1 %7.3f", p1);
    }
    const int32_t b = h1 > 0 ? CountOf(pairs_, r->w1, w) : 0;
    if (b > 0) {
      if (Weighted(lambda2_)) {
        const double p2 = take(Add16(CountScore(b), bigram));
        if (trace) LoggerP->Trace(" p2 %7.3f", p2);
      }
      const int32_t t = h2 > 0 && Weighted(lambda3_) ? CountOf(triples_, q, w) : 0;
      if (t > 0) {
        const double p3 = take(Add16(CountScore(t), trigram));
        if (trace) LoggerP->Trace(" p3 %7.3f", p3);
      }
    }
    scores[i] = any ? iadd(e, weight) : kNoScore;
    if (trace) LoggerP->Trace(" = %7.3f\n", scores[i] / 256.0);
  }
  return r->like;
}
