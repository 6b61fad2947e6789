/*
 * Works out the two-word history that each decoder path offers the cache model and keeps it in
 * table_, one record per path, for Lookup to score against. A word is held as one integer that
 * joins its vocabulary's expanse to its number, so words of different vocabularies can share one
 * count table. Paths with equal histories are linked to the first of them.
 */
#include "foundation/logfile.h"
#include "lm/lm_cache.h"
#include "lm/lm_list.h"
#include "lm/lm_vocabulary.h"
#include "server/search_records.h"

namespace {

constexpr uint32_t kDictation = 0x1;
constexpr int32_t kWordBits = 0xfffff;

sel* CacheAt(const pathx* paths, int p) {
  return paths != nullptr && p >= 0 && p < paths->count ? paths->paths[p] : nullptr;
}

}  // namespace

// Expanse 2 and word 5 give 0x200005. From expanse 0x800 up the result is negative, so the expanse
// must be read back with an unsigned shift.
int32_t LM_Cache::CacheWord(int expanse, int word) {
  const uint32_t e = static_cast<uint32_t>(expanse) & 0xfffu;
  return static_cast<int32_t>((e << 20) | (static_cast<uint32_t>(word) & kWordBits));
}

int32_t LM_Cache::WordOf(const sel* s) const {
  if (s == nullptr) return boundary_;
  LmVocabulary* u = ActiveLmVocabularies().ByNumber(s->voc);
  return u == nullptr ? boundary_ : CacheWord(u->Expanse(), s->word);
}

// Fills history newest first and returns 0 to 2. Transparent words and words of other owners are
// stepped over, but a foreign dictation word or an unknown vocabulary ends the walk.
int LM_Cache::Context(LM_List*, sel* selection, sel** history) {
  LmVocabularies& table = ActiveLmVocabularies();
  int found = 0;
  for (sel* s = selection; s != nullptr && found < 2; s = s->from) {
    if ((s->flags & sel::kTransparentWord) != 0) continue;
    LmVocabulary* u = table.ByNumber(s->voc);
    if (u == nullptr) break;
    if (u->Owner() == vocabulary_) {
      history[found++] = s;
    } else if ((u->TypeBits() & kDictation) != 0) {
      break;
    }
  }
  return found;
}

int LM_Cache::Fetch(LM_List* list, pathx* paths, int first, int) {
  // Until the mixture is marked as fetched, the records belong to an earlier step. A single-path
  // fetch later in the step must leave the other records alone.
  if (list == nullptr || !list->Fetched()) {
    for (LmCacheRecord& r : table_) r.like = kNoLikePath;
  }
  const int count = paths != nullptr ? paths->count : 0;
  const int begin = first < 0 ? 0 : first;
  const int end = first < 0 ? count : first + 1;
  if (end > static_cast<int>(table_.size())) table_.resize(end);
  records_ = static_cast<int32_t>(table_.size());
  for (int i = begin; i < end; ++i) {
    LmCacheRecord& r = table_[i];
    sel* s = CacheAt(paths, i);
    if (s == nullptr) {
      r.w2 = r.w1 = boundary_;
      r.like = kNoLikePath;
      continue;
    }
    sel* history[2] = {nullptr, nullptr};
    const int n = Context(list, s, history);
    r.w1 = n >= 1 ? WordOf(history[0]) : boundary_;
    r.w2 = n >= 2 ? WordOf(history[1]) : boundary_;
    r.like = static_cast<int16_t>(i);
    // Contexts A, B, A give like values 0, 1, 0. Empty paths also hold boundary words, so the
    // mark, not the words, keeps them from matching. In a single-path fetch begin equals i and
    // nothing is compared.
    for (int k = begin; k < i; ++k) {
      const LmCacheRecord& o = table_[k];
      if (o.w1 == r.w1 && o.w2 == r.w2 && o.like != kNoLikePath) {
        r.like = static_cast<int16_t>(k);
        KEL_TRACE(Logfile::LM, 3, "lm_cache: path %d == %d\n", i + 1, k + 1);
        break;
      }
    }
    KEL_TRACE(Logfile::LM, 3, "lm_cache: context of path %d in V%d is )%d:%d %d:%d(\n", i + 1,
              vocabulary_ + 1, static_cast<int>(static_cast<uint32_t>(r.w2) >> 20),
              r.w2 & kWordBits, static_cast<int>(static_cast<uint32_t>(r.w1) >> 20),
              r.w1 & kWordBits);
  }
  return 1;
}
