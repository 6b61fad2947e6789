/*
 * Gives every word of a vocabulary the same score and decides which paths may enter it. Fetch
 * comes first: it refreshes the uniform score and records a like path per path in like_, using the
 * rule for nested, system, isolated, dictation or command use. Lookup then reads like_ and either
 * refuses the path or fills in the scores. The path selections are shared with the search, and
 * some rules write to them.
 */
#include "lm/lm_zerogram.h"

#include <cmath>
#include <memory>

#include "foundation/logfile.h"
#include "foundation/score.h"
#include "lm/lm_caller.h"
#include "lm/lm_list.h"
#include "lm/lm_models.h"
#include "lm/lm_vocabulary.h"
#include "lm/lm_weight.h"
#include "server/search_records.h"

namespace {

std::unique_ptr<LM_Base> MakeZerogram(int typeBits) {
  return std::make_unique<LM_Zerogram>(typeBits);
}

// The path's selection, null for an empty or missing slot.
sel* At(const pathx* paths, int p) {
  return paths != nullptr && p >= 0 && p < paths->count ? paths->paths[p] : nullptr;
}

}  // namespace

void RegisterZerogram() { RegisterLmConstructor(kLmUniform, MakeZerogram); }

// The 12 starting slots match records_. A mass_ of -1 equals no word count, so the first
// UpdateScore computes the score.
LM_Zerogram::LM_Zerogram(int typeBits) : like_(12, kNoLikePath), type_bits_(typeBits) {
  type_ = kLmUniform;
  mass_ = -1;
  records_ = 12;
}

int LM_Zerogram::LikePath(int path) const {
  return path >= 0 && path < static_cast<int>(like_.size()) ? like_[path] : kNoLikePath;
}

// Recomputes only when the word count has changed. 1000 words give 256 * 3 = 768, so a score of
// -768. A missing or empty vocabulary gives 0.
void LM_Zerogram::UpdateScore() {
  LmVocabulary* v = ActiveLmVocabularies().ByNumber(vocabulary_);
  const int n = v != nullptr ? v->WordCount() : 0;
  if (n == mass_) return;
  uniform_ = n >= 1 ? static_cast<int16_t>(-static_cast<int>(256.0 * std::log10(n) + 0.5)) : 0;
  mass_ = n;
}

// A negative first means all paths, otherwise just that one. The result is non-zero when some path
// may enter; in dictation it is the number of such paths.
int LM_Zerogram::Fetch(LM_List* list, pathx* paths, int first, int nested) {
  // Old answers are cleared unless the list already counts as fetched, so several calls in one
  // round can add to each other.
  if (list == nullptr || !list->Fetched()) like_.assign(like_.size(), kNoLikePath);
  const int begin = first < 0 ? 0 : first;
  const int end = first < 0 ? (paths != nullptr ? paths->count : 0) : first + 1;
  // Grows but does not shrink, so slots for higher paths remain.
  if (static_cast<int>(like_.size()) < end) like_.resize(end, kNoLikePath);
  records_ = static_cast<int32_t>(like_.size());
  UpdateScore();
  int result;
  if (nested != 0) {
    result = FetchNested(paths, begin);
  } else if ((type_bits_ & kSystem) != 0) {
    result = FetchSystem(paths, begin, end);
  } else if (LM.ContinuousSpeech() == 0) {
    // Without continuous speech, each path may enter and shares like path 0.
    for (int p = begin; p < end; ++p) like_[p] = 0;
    result = 1;
  } else if ((type_bits_ & kDictation) != 0) {
    result = FetchDictation(paths, begin, end);
  } else {
    result = FetchCommand(paths, begin, end);
  }
  const char* label = "";
  if ((type_bits_ & kSystem) != 0) {
    label = "silvoc";
  } else if (LM.ContinuousSpeech() == 0) {
    label = "isol";
  } else if ((type_bits_ & kDictation) != 0) {
    label = "notCmd";
  } else if (nested != 0) {
    label = "nested";
  } else if ((type_bits_ & kAttention) != 0) {
    label = "attn";
  }
  TraceRange(begin, end, label);
  return result;
}

// Enters the vocabulary from inside another one. The state to continue from is copied into the
// path's own selection, so later steps need not search for it.
int LM_Zerogram::FetchNested(pathx* paths, int first) {
  sel* s = At(paths, first);
  if (s == nullptr) return 0;
  sel* reached = s;
  if ((s->silflag & sel::kPhraseBoundary) != 0) {
    s->lmst = 0;
  } else {
    // Mumble and transparent words without a state of their own are skipped backwards. The walk
    // stops at the first selection with a state, at an ordinary word, or at the start of the
    // chain.
    while (reached->from != nullptr && reached->lmst < 0 &&
           (reached->flags & (sel::kMumbleWord | sel::kTransparentWord)) != 0) {
      reached = reached->from;
    }
    s->lmst = reached->lmst;
  }
  like_[first] = kEnteredImplicitly;
  KEL_TRACE(Logfile::LM, 3, "LM_Zerogram: P%d V%d State %d into V%d\n", first + 1,
            reached->voc + 1, reached->lmst, vocabulary_ + 1);
  return 1;
}

int LM_Zerogram::FetchSystem(pathx* paths, int begin, int end) {
  int result = 0;
  for (int p = begin; p < end; ++p) {
    sel* s = At(paths, p);
    // Selections that have an owner are passed over.
    if (s == nullptr || s->owner != nullptr) continue;
    // After a phrase boundary or a word of this same vocabulary, word 0 stays allowed; the other
    // accepted paths get kNotWordZero.
    if ((s->silflag & sel::kPhraseBoundary) != 0 || s->voc == vocabulary_) {
      like_[p] = p;
      result = 1;
    } else if ((s->silflag & sel::kInitial) == sel::kInitial ||
               LM.Complete(s, 0) > kNoScore) {
      like_[p] = kNotWordZero;
      result = 1;
    }
  }
  return result;
}

// Starts from the full count and takes one off for each refused path. Four paths with one empty
// slot and one incomplete phrase give 2.
int LM_Zerogram::FetchDictation(pathx* paths, int begin, int end) {
  int result = end - begin;
  bool initial_seen = false;
  for (int p = begin; p < end; ++p) {
    sel* s = At(paths, p);
    if (s == nullptr) {
      --result;
    } else if (s->voc == vocabulary_) {
      like_[p] = p;
    } else if ((s->silflag & 0x1) != 0) {
      // Only the first initial path in the range may enter; later ones are refused.
      if (initial_seen) {
        --result;
      } else {
        initial_seen = true;
        like_[p] = p;
      }
    } else if (s->owner != nullptr || LM.Complete(s, 0) <= kNoScore) {
      --result;
    } else {
      // Marks the selection itself, so the entry stays visible outside this model.
      s->silflag = static_cast<int16_t>(s->silflag | sel::kEnteredNested);
      like_[p] = p;
    }
  }
  return result;
}

int LM_Zerogram::FetchCommand(pathx* paths, int begin, int end) {
  int result = 0;
  for (int p = begin; p < end; ++p) {
    sel* s = At(paths, p);
    // A positive state means the path is still inside a grammar, so a command cannot begin there.
    if (s == nullptr || s->lmst > 0) continue;
    // An attention vocabulary can start from state 0 or an initial path; other command
    // vocabularies need a phrase boundary.
    const bool may = (type_bits_ & kAttention) != 0
                         ? s->lmst == 0 || (s->silflag & 0x1) != 0
                         : (s->silflag & sel::kPhraseBoundary) != 0;
    if (may) {
      like_[p] = p;
      result = 1;
    }
  }
  return result;
}

void LM_Zerogram::TraceRange(int begin, int end, const char* label) const {
  if (!LoggerP->Enabled(Logfile::LM, 3)) return;
  for (int p = begin; p < end; ++p) {
    KEL_TRACE(Logfile::LM, 3, "LM_Zerogram: (%s) can%s extend path %d into V%d (%d)\n", label,
              like_[p] == kNoLikePath ? " not" : "", p + 1, vocabulary_ + 1, like_[p]);
  }
}

// The score is the same for all words, so it is computed once.
int LM_Zerogram::Lookup(LM_List*, int, short path, int count, int* words, short weight,
                        short* scores) {
  const int like = LikePath(path);
  if (like == kNoLikePath) return kNoLikePath;
  const short s = iadd(weight, uniform_);
  KEL_TRACE(Logfile::LM, 3, "Zgram::Lookup V%d (%d) P%d, %d words ( %f + %f ) = %f\n",
            vocabulary_ + 1, like, path + 1, count, weight / 256.0, uniform_ / 256.0, s / 256.0);
  int from = 0;
  // Word 0 is looked for in the first position alone, so callers must list it first for the ban to
  // apply.
  if (like == kNotWordZero && count > 0 && words[0] == 0) {
    scores[0] = kNoScore;
    from = 1;
  }
  for (int j = from; j < count; ++j) scores[j] = s;
  // kNotWordZero is a mark and not a path index, so the real path is returned in its place.
  return like == kNotWordZero ? path : like;
}

// A system vocabulary cannot complete a path; the others do so at no cost.
short LM_Zerogram::Complete(sel*) { return (type_bits_ & kSystem) != 0 ? kNoScore : 0; }
