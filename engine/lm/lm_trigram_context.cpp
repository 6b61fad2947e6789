#include "foundation/logfile.h"
#include "foundation/score.h"
#include "lm/lm_caller.h"
#include "lm/lm_list.h"
#include "lm/lm_trigram.h"
#include "lm/lm_vocabulary.h"
#include "lm/lm_weight.h"
#include "server/search_records.h"

namespace {

constexpr uint32_t kTrigramDictation = 0x1;
constexpr uint32_t kGrammar = 0x4;
constexpr int32_t kNestedMark = static_cast<int32_t>(0xFFFF0000u);

sel* TrigramAt(const pathx* paths, int p) {
  return paths != nullptr && p >= 0 && p < paths->count ? paths->paths[p] : nullptr;
}

}  // namespace

void LM_Trigram::Grow(int count) {
  if (count > static_cast<int>(records_table_.size())) records_table_.resize(count);
  records_ = static_cast<int32_t>(records_table_.size());
}

void LM_Trigram::FinishClasses(lmadrs* record, int found, int c1, int c2) const {
  if (found < 1) c1 = boundary_class_;
  if (found < 2) c2 = boundary_class_;
  record->done = 0;
  if (global_context_ != 0) {
    c2 = c1;
    c1 = global_class_;
  }
  if (order_ <= '2') c2 = kNoClass;
  if (order_ <= '1') c1 = kNoClass;
  record->c1 = c1;
  record->c2 = c2;
}

int LM_Trigram::Context(sel* selection, lmadrs* record, int* nested) {
  // A path without history gets the boundary classes even when it fails.
  FinishClasses(record, 0, 0, 0);
  if (selection == nullptr) return 0;
  LmVocabularies& table = ActiveLmVocabularies();
  LmVocabulary* v = table.ByNumber(vocabulary_);
  if (v == nullptr) return 0;
  const int owner = v->Owner();
  if (*nested != 0) {
    LmVocabulary* u = table.ByNumber(selection->voc);
    if (u != nullptr && u->Owner() == owner) *nested = 0;
  }
  sel* last = selection;
  while ((last->flags & sel::kSilenceWord) != 0 && last->mark != sel::kFirm &&
         last->from != nullptr) {
    last = last->from;
  }
  if (*nested == 0 && (selection->silflag & sel::kInitial) != sel::kInitial &&
      last->voc != vocabulary_ && last->lmst != 0) {
    LmVocabulary* u = table.ByNumber(last->voc);
    if (u == nullptr) return 0;
    if (u->Owner() != owner || (u->TypeBits() & kGrammar) != 0) {
      if (selection->owner != nullptr || LM.Complete(last, 0) == kNoScore) return 0;
      if ((selection->silflag & 0x1) == 0)
        selection->silflag = static_cast<int16_t>(selection->silflag | sel::kEnteredNested);
    }
  }
  int found = 0;
  int classes[2] = {0, 0};
  const int expanse = v->Expanse();
  for (sel* s = selection; s != nullptr && found < 2;) {
    if (s->owner != selection->owner) {
      if (s == selection->owner || s->owner == nullptr) break;
      s = s->owner->from;
      continue;
    }
    LmVocabulary* u = table.ByNumber(s->voc);
    if (u == nullptr) break;
    if (u->Owner() == owner && (u->TypeBits() & kGrammar) == 0) {
      if ((s->flags & sel::kTransparentWord) == 0) {
        int w = 0;
        if (u->Expanse() == expanse) {
          w = s->word;
        } else if (u->Expanse() == 0) {
          w = v->TopicWord(s->word);
        }
        const int c = Classnum(w);
        if ((c & kNotHistory) == 0) classes[found++] = c;
      }
    } else if ((u->TypeBits() & kTrigramDictation) != 0 || *nested != 0) {
      break;
    }
    s = s->from;
  }
  FinishClasses(record, found, classes[0], classes[1]);
  return 1;
}

void LM_Trigram::ShareNoSuccessors(int i, int end, int like) {
  const int32_t c1 = records_table_[i].c1;
  for (int j = i + 1; j < end; ++j) {
    lmadrs& r = records_table_[j];
    if (r.done != 0 || r.c1 != c1) continue;
    r.done = 1;
    r.like = like;
    KEL_TRACE(Logfile::LM, 3, "path %d == %d (no 2-g)\n", j + 1, like + 1);
  }
}

void LM_Trigram::FetchSameLast(int i, int end, const NgramBlock& block, int& no_trigrams) {
  const int32_t c1 = records_table_[i].c1;
  for (int j = i + 1; j < end; ++j) {
    lmadrs& r = records_table_[j];
    if (r.done != 0 || r.c1 != c1) continue;
    r.done = 1;
    int shared = -1;
    for (int k = i; k < j && shared < 0; ++k) {
      const lmadrs& o = records_table_[k];
      if (o.c1 == c1 && o.c2 == r.c2 && o.like != kNoLikePath) shared = o.like;
    }
    if (shared >= 0) {
      r.like = shared;
      KEL_TRACE(Logfile::LM, 3, "path %d == %d (=%d)\n", j + 1, shared + 1, r.c2);
      continue;
    }
    r.successors = block.successors;
    const NgramHistory h = ngrams_->FindHistory(r.c2);
    if (h.trigrams.count == 0) {
      if (no_trigrams >= 0) {
        r.like = no_trigrams;
        KEL_TRACE(Logfile::LM, 3, "path %d == %d (no 3-g)\n", j + 1, no_trigrams + 1);
        continue;
      }
      no_trigrams = j;
      KEL_TRACE(Logfile::LM, 3, "path %d has no 3-g\n", j + 1);
    }
    r.trigrams = h.trigrams;
    r.lambda = Lambdas(h.lambdaKey, block.lambdaKey);
  }
}

int LM_Trigram::Fetch(LM_List* list, pathx* paths, int first, int nested) {
  if (list == nullptr || !list->Fetched()) {
    for (lmadrs& r : records_table_) r.like = kNoLikePath;
  }
  const int count = paths != nullptr ? paths->count : 0;
  const int begin = first < 0 ? 0 : first;
  const int end = first < 0 ? count : first + 1;
  Grow(end);
  int result = 0;
  int nestedFlag = nested;
  if (order_ == '0') {
    int shared = -1;
    for (int p = 0; p < records_ && p < count && shared < 0; ++p) {
      if (TrigramAt(paths, p) != nullptr) shared = p;
    }
    if (shared >= 0) {
      for (int p = begin; p < end; ++p) {
        if (TrigramAt(paths, p) != nullptr) records_table_[p].like = shared;
      }
      result = 1;
    }
  } else {
    for (int i = begin; i < end; ++i) {
      lmadrs& r = records_table_[i];
      if (Context(TrigramAt(paths, i), &r, &nestedFlag) != 0) {
        r.like = i;
        ++result;
      } else {
        r.done = 1;
        r.like = kNoLikePath;
      }
    }
    int no_successors = -1;
    for (int i = begin; i < end; ++i) {
      lmadrs& r = records_table_[i];
      if (r.done != 0) continue;
      r.done = 1;
      if (boundary_kind_ != 0 && r.c1 == boundary_class_ && global_context_ == 0) {
        r.successors = boundary_.successors;
        r.trigrams = boundary_.trigrams;
        r.lambda = boundary_.lambda;
        for (int j = i + 1; j < end; ++j) {
          lmadrs& o = records_table_[j];
          if (o.done == 0 && o.c1 == r.c1) {
            o.done = 1;
            o.like = i;
          }
        }
        continue;
      }
      const NgramBlock block = ngrams_->OpenBlock(r.c1);
      if (block.successors.count == 0) {
        if (no_successors >= 0) {
          r.like = no_successors;
        } else {
          r.successors = NgramList{};
          r.trigrams = NgramList{};
          r.lambda = Lambdas(block.lambdaKey, block.lambdaKey);
          KEL_TRACE(Logfile::LM, 3, "path %d has no 2-g\n", i + 1);
          no_successors = i;
        }
        ShareNoSuccessors(i, end, r.like);
        continue;
      }
      const NgramHistory h = ngrams_->FindHistory(r.c2);
      r.successors = block.successors;
      r.trigrams = h.trigrams;
      r.lambda = Lambdas(h.lambdaKey, block.lambdaKey);
      int no_trigrams = -1;
      if (h.trigrams.count == 0) {
        KEL_TRACE(Logfile::LM, 3, "path %d has no 3-g\n", i + 1);
        no_trigrams = i;
      }
      FetchSameLast(i, end, block, no_trigrams);
    }
  }
  TraceFetch(begin, end, nestedFlag);
  if (nestedFlag != 0 && begin < static_cast<int>(records_table_.size()))
    records_table_[begin].like |= kNestedMark;
  return result > 0 ? 1 : 0;
}

void LM_Trigram::TraceFetch(int begin, int end, int nested) const {
  if (!LoggerP->Enabled(Logfile::LM, 3)) return;
  for (int p = begin; p < end; ++p) {
    const lmadrs& r = records_table_[p];
    if (r.like == p) {
      KEL_TRACE(Logfile::LM, 3, "lm_trigram: context of path %d in V%d is )%d %d(\n", p + 1,
                vocabulary_ + 1, r.c2, r.c1);
    } else if (r.like != kNoLikePath) {
      KEL_TRACE(Logfile::LM, 3, "lm_trigram: path %d in V%d is same as path %d\n", p + 1,
                vocabulary_ + 1, r.like + 1);
    } else {
      KEL_TRACE(Logfile::LM, 3, "lm_trigram: cannot extend path %d into V%d\n", p + 1,
                vocabulary_ + 1);
    }
    if (nested != 0) KEL_TRACE(Logfile::LM, 3, "\t\tNested!\n");
  }
}

short LM_Trigram::Complete(sel* selection) {
  if (selection != nullptr && selection->owner != nullptr) {
    sel* s = selection;
    while ((s->flags & sel::kSilenceWord) != 0 && s->from != nullptr &&
           s->from != selection->owner) {
      s = s->from;
    }
    const bool silent = (s->flags & sel::kSilenceWord) != 0;
    KEL_TRACE(Logfile::LM, 3, "lm_trigram::complete - nested path %d#%s\n", selection->id,
              silent ? " is all silence?" : "");
    return silent ? kNoScore : 0;
  }
  if (boundary_kind_ != -1) return 0;
  lmadrs r;
  int nested = 0;
  Context(selection, &r, &nested);
  const int32_t lastClass = global_context_ != 0 ? r.c2 : r.c1;
  const int32_t d = boundary_class_;
  if (lastClass == d) {
    KEL_TRACE(Logfile::LM, 3, "Complete path context of .(TRM) ??\n");
    return kNoScore;
  }
  if (d >= classes_) return kNoScore;
  const NgramBlock block = ngrams_->OpenBlock(r.c1);
  if (block.successors.count == 0) KEL_TRACE(Logfile::LM, 3, "Complete path has no 2-g\n");
  const NgramHistory h = ngrams_->FindHistory(r.c2);
  if (h.trigrams.count == 0) KEL_TRACE(Logfile::LM, 3, "Complete path has no 3-g\n");
  const LmLambdaRecord* lam = Lambdas(h.lambdaKey, block.lambdaKey);
  if (lam == nullptr) return kNoScore;
  const short p0 = iadd(lam->weights[0], uniform_);
  const short p1 = iadd(lam->weights[1], static_cast<short>(ngrams_->UnigramScore(d)));
  KEL_TRACE(Logfile::LM, 3, "Complete: #%d at %d )%d( p0 %7.3f p1 %7.3f",
            selection != nullptr ? selection->id : 0, selection != nullptr ? selection->time : 0,
            d, p0 / 256.0, p1 / 256.0);
  short e = logadd(p0, p1);
  const int b = LMOPNG::ListScore(block.successors, d);
  if (b <= 0) {
    const short t = iadd(lam->weights[2], static_cast<short>(b));
    e = logadd(e, t);
    KEL_TRACE(Logfile::LM, 3, " p2 %7.3f", t / 256.0);
  }
  const int g = LMOPNG::ListScore(h.trigrams, d);
  if (g <= 0) {
    const short t = iadd(lam->weights[3], static_cast<short>(g));
    e = logadd(e, t);
    KEL_TRACE(Logfile::LM, 3, " p3 %7.3f", t / 256.0);
  }
  KEL_TRACE(Logfile::LM, 3, " = %7.3f\n", e / 256.0);
  return e;
}
