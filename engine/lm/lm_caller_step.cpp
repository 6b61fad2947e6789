/*
 * Runs the language model side of a decoder step. A full Fetch comes first: it resets the step's
 * state, trims the enabled list, sets the vocabulary weights and keeps the path table that Lookup
 * reads. ImplicitEnable collects vocabularies a path may enter without being enabled, pruning poor
 * ones against a moving threshold, and FetchImplicit then enables them one record at a time.
 */
#include <cmath>

#include "foundation/logfile.h"
#include "foundation/score.h"
#include "lm/lm_caller.h"
#include "lm/lm_vocabulary.h"
#include "lm/lm_weight.h"
#include "server/search_records.h"
#include "server/session_hooks.h"

namespace {

// 256 * log10 of a mass, rounded half away from nothing as the weights are.
int MassScore(double mass) { return static_cast<int>(256.0 * std::log10(mass) + 0.5); }

}  // namespace

int LM_Caller::Fetch(pathx* paths, int& count, int* vocabularies, int path) {
  // Refreshes one path only and leaves the marks, weights, implicit records and enabled list as
  // they are.
  if (path >= 0) {
    for (int i = 0; i < count; ++i) {
      LM_List* list = Mixture(vocabularies[i]);
      if (list != nullptr && list->Get_Vocab_Number() == vocabularies[i]) {
        list->Fetch(paths, path, 0);
      }
    }
    return 0;
  }
  ClearFetched();
  // Cleared before the models fetch, so that whatever they record during the fetch is kept.
  implicit_count_ = 0;
  threshold_ = kNoThreshold;
  // Only the pointer is kept, so the table must stay alive for the lookups that follow.
  paths_ = paths;
  double total = 0;
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    const int v = vocabularies[i];
    LM_List* list = Mixture(v);
    if (list == nullptr) continue;
    // A shared mixture is fetched, and its mass added, only under its own number. Other numbers
    // sharing it are kept only if that number came earlier in the list. kept never passes i, so
    // compacting in place is sound.
    if (list->Get_Vocab_Number() == v && list->Fetch(paths, -1, 0) != 0) {
      total += list->Mass();
      list->SetFetched(true);
    }
    if (list->Fetched()) vocabularies[kept++] = v;
  }
  count = kept;
  // Each weight is the log of the vocabulary's share of the mass. Masses 1 and 3 give a spread of
  // -154 and weights of -154 and -32, the logs of 1/4 and 3/4. Zero mass is kept away from the
  // logarithm.
  const int spread = total > 0 ? -MassScore(total) : 0x7F00;
  for (int i = 0; i < count; ++i) {
    const int v = vocabularies[i];
    const int m = lists_[v]->Mass();
    const short mv = m > 0 ? static_cast<short>(MassScore(m)) : kNoScore;
    weights_[v] = iadd(mv, static_cast<short>(spread));
    KEL_TRACE(Logfile::LM, 1, "V%d  weight %d / %d\n", v + 1, m, static_cast<int>(total));
  }
  // A path inside an outer selection may carry on in its own vocabulary if its Complete score is
  // negative or the vocabulary is dictation. The path score of 0 exempts the record from pruning.
  for (int s = 0; paths != nullptr && s < paths->count; ++s) {
    sel* selection = paths->paths[s];
    if (selection == nullptr || selection->owner == nullptr) continue;
    const short c = Complete(selection, 0);
    LmVocabulary* voc = ActiveLmVocabularies().ByNumber(selection->voc);
    if (c < 0 || (voc != nullptr && (voc->TypeBits() & kDictation) != 0)) {
      ImplicitEnable(selection->voc, s, 0, -1, 0, 0, static_cast<short>(0), 0);
    }
  }
  return 0;
}

// The pointer leads into records_, so a later ImplicitEnable may move or replace what it points
// to.
implicits* LM_Caller::GetImplicit(int n) {
  return n >= 0 && n < implicit_count_ ? &records_[n] : nullptr;
}

// Returns 0 if the mixture is missing or its fetch yields nothing. New numbers are appended
// without a bounds check, so the array needs room for them.
int LM_Caller::FetchImplicit(pathx* paths, implicits* record, int& count, int* vocabularies) {
  const int v = record->vocabulary;
  LM_List* list = Mixture(v);
  if (list == nullptr) return 0;
  const int r = list->Fetch(paths, record->path, 1);
  if (r == 0) return 0;
  KEL_TRACE(Logfile::LM, 3, "LM_Caller: enabling V%d for P%d%s\n", v + 1, record->path + 1,
            list->Fetched() ? "" : " (new)");
  // A mixture already fetched has been listed in this step, and appending it again would duplicate
  // it.
  if (list->Fetched()) return r;
  list->SetFetched(true);
  vocabularies[count++] = v;
  // These vocabularies took no part in sharing out the mass, so they get a log weight of 0, which
  // changes no score.
  weights_[v] = 0;
  if (list->RefCount() > 1) {
    for (int other = v + 1; other < kSlots; ++other) {
      if (lists_[other] != list) continue;
      LmVocabulary* voc = ActiveLmVocabularies().ByNumber(other);
      if (voc == nullptr || voc->Suspended()) continue;
      vocabularies[count++] = other;
      weights_[other] = 0;
      KEL_TRACE(Logfile::LM, 3, "LM_Caller: also enabling shared V%d\n", other + 1);
    }
  }
  return r;
}

int LM_Caller::Lookup(int vocabulary, short path, int count, int* words, short* scores) {
  LM_List* list = Mixture(vocabulary);
  if (list == nullptr || paths_ == nullptr || path < 0 || path >= paths_->count ||
      paths_->paths[path] == nullptr) {
    return 0;
  }
  const sel* last = paths_->paths[path];
  // The vocabulary weight counts only when the path's last word ends a phrase; within a phrase 0
  // is passed.
  const short weight = (last->silflag & sel::kPhraseBoundary) != 0 ? weights_[vocabulary] : 0;
  return list->Lookup(vocabulary, path, count, words, weight, scores, paths_);
}

// With chain set, the scores of all enclosing selections are added. One kNoScore among them
// decides the result and is returned as it is, never summed.
short LM_Caller::Complete(sel* selection, int chain) {
  LM_List* list = selection != nullptr ? Mixture(selection->voc) : nullptr;
  if (list == nullptr) return kNoScore;
  short r = list->Complete(selection);
  if (chain == 0 || r == kNoScore) return r;
  for (sel* s = selection->owner; s != nullptr; s = s->owner) {
    LM_List* outer = Mixture(s->voc);
    if (outer == nullptr) return kNoScore;
    const short a = outer->Complete(s);
    if (a == kNoScore) return kNoScore;
    r = iadd(r, a);
  }
  return r;
}

// Survivors keep their order. After a drop i stays put, because the next record has moved into its
// place.
void LM_Caller::DropBelowThreshold() {
  int i = 0;
  while (i < implicit_count_) {
    const implicits& rec = records_[i];
    if (rec.path_score == 0 || rec.path_score >= threshold_) {
      ++i;
      continue;
    }
    KEL_TRACE(Logfile::LM, 3, "LM_Caller: will not implicitly enable V%d from V%d path %d\n",
              rec.vocabulary + 1, rec.source + 1, rec.path + 1);
    // The dropped record goes behind the ones in use, for reuse.
    const implicits dropped = rec;
    // rec refers to slot i, which the first shift overwrites, so the copy had to be taken before.
    for (int j = i; j + 1 < implicit_count_; ++j) records_[j] = records_[j + 1];
    records_[implicit_count_ - 1] = dropped;
    --implicit_count_;
  }
}

int LM_Caller::ImplicitEnable(int vocabulary, int path, int conditional, int source, int word,
                              int state, short wordScore, int pathScore) {
  if (Mixture(vocabulary) == nullptr) return -1;
  if (pathScore != 0) {
    if (pathScore < threshold_) return 0;
    const int envelope = parms_ != nullptr ? parms_->SearchEnvelope() : 0;
    // With an envelope of 1000 and a threshold of -5000, a score of -3500 exceeds -4000 and raises
    // the threshold to -4500, so a record at -4800 is dropped. The first scored record replaces
    // the very low starting threshold in the same way.
    if (pathScore > threshold_ + envelope) {
      threshold_ = pathScore - envelope;
      DropBelowThreshold();
    }
  }
  if (implicit_count_ == static_cast<int>(records_.size())) records_.resize(records_.size() * 2);
  records_[implicit_count_++] =
      implicits{vocabulary, path, conditional, source, word, state, wordScore, pathScore};
  if (conditional != 0) {
    KEL_TRACE(Logfile::LM, 3, "LM_Caller: may implicitly enable V%d from V%d path %d\n",
              vocabulary + 1, source + 1, path + 1);
  } else {
    KEL_TRACE(Logfile::LM, 3, "LM_Caller: will implicitly enable V%d from path %d\n",
              vocabulary + 1, path + 1);
  }
  return 0;
}

void LM_Caller::ImplicitEnable(int slot, short path, int on, int vocabulary, int word, int state,
                               short score, int total) {
  // The cast to int selects the other overload; with a short path this function would call itself
  // without end.
  ImplicitEnable(slot, static_cast<int>(path), on, vocabulary, word, state, score, total);
}
