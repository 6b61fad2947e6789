#include <new>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/seam.h"
#include "foundation/score.h"
#include "lm/lm_list.h"
#include "lm/lm_vocabulary.h"
#include "lm/lm_weight.h"
#include "server/search_records.h"

namespace {
constinit Seam<LmImplicitSink> g_implicit_sink_seam("language models' implicit-enable sink (LmImplicitSink)");
const SeamEntry g_implicit_sink_entry(g_implicit_sink_seam);
}  // namespace

LmImplicitSink& ActiveLmImplicitSink() { return g_implicit_sink_seam.Get(); }

LmImplicitSink* InstallLmImplicitSink(LmImplicitSink* sink) { return g_implicit_sink_seam.Install(sink); }

bool LM_List::GrowScratch(int count) {
  short* grown = new (std::nothrow) short[count];
  if (grown == nullptr) {
    LogMessage(KDZAE0001W, "LM_List::Lookup", "Failed to allocate storage for '%s'.", "new_tmp_score");
    KEL_TRACE(Logfile::ENG, 1, "Lm_list: ERROR: Can't grow size of tmp_score array\n");
    return false;
  }
  delete[] tmp_score;
  tmp_score = grown;
  tmp_size = count;
  return true;
}

int LM_List::Lookup(int vocabulary, short path, int count, int* words, short weight, short* scores,
                    pathx* paths) {
  if (count <= 0) return 0;
  if (entries_.size() >= 2 && count > tmp_size && !GrowScratch(count)) return 0;
  LmVocabulary* v = ActiveLmVocabularies().ByNumber(vocabulary);
  short* out = scores;
  int like = 0;
  int used = 0;
  bool nested = false;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    if (e.model == nullptr || e.log_weight == kNoScore) continue;
    KEL_TRACE(Logfile::LM, 3, "-----Calling Lookup for LM#%d-----\n", static_cast<int>(i));
    const short w = iadd(e.log_weight, weight);
    int r;
    if (e.model->LmType() == kLmTrigram && v != nullptr && v->Expanse() != 0 &&
        e.model->VocabNumber() != vocabulary) {
      // A topic's or personal vocabulary's words share one score here.
      r = e.model->Lookup(this, e.model->VocabNumber(), path, 1, words, w, out);
      if (r != kNoLikePath) {
        for (int j = 1; j < count; ++j) out[j] = out[0];
      }
    } else {
      r = e.model->Lookup(this, vocabulary, path, count, words, w, out);
    }
    if (r < 0) {
      nested = true;
      r &= 0xffff;
    }
    if (r == kNoLikePath) {
      like = kNoLikePath;
      break;
    }
    KEL_TRACE(Logfile::LM, 3, "Words Scores:\n");
    ++used;
    if (used == 1) {
      if (LoggerP->Enabled(Logfile::LM, 3)) {
        for (int j = 0; j < count; ++j) {
          KEL_TRACE(Logfile::LM, 3, "  %d %d: %7.3f\n", j, words[j], scores[j] / 256.0);
        }
      }
      like = r;
      out = tmp_score;
    } else {
      for (int j = 0; j < count; ++j) {
        scores[j] = logadd(scores[j], tmp_score[j]);
        KEL_TRACE(Logfile::LM, 3, "  %d %d: %7.3f merged=%7.3f\n", j, words[j], tmp_score[j] / 256.0,
                  scores[j] / 256.0);
      }
      if (r != like) like = -1;
    }
  }
  if (like < 0) KEL_TRACE(Logfile::LM, 3, " --> LMs differ on likepath for path P%d\n", path + 1);
  if (like >= 0 && like != kNoLikePath && like != path && paths != nullptr && paths->added >= 1 &&
      path >= paths->added) {
    like = -1;
    KEL_TRACE(Logfile::LM, 3, " --> Keeping LM equivalent path P%d\n", path + 1);
  }
  if (nested) return -1;
  if ((like >= 0 && like != path) || used == 0) return 0;
  return 1;
}

short LM_List::Complete(sel* selection) {
  if (entries_.size() == 1) {
    LM_Base* m = entries_[0].model.get();
    return m != nullptr ? m->Complete(selection) : kNoScore;
  }
  short r = kNoScore;
  for (Entry& e : entries_) {
    if (e.model == nullptr || e.log_weight <= kNoScore) continue;
    const short c = e.model->Complete(selection);
    if (c == 0) return 0;
    if (c > kNoScore) r = logadd(r, iadd(e.log_weight, c));
  }
  return r;
}

int LM_List::Fetch(pathx* paths, int first, int nested) {
  for (Entry& e : entries_) {
    if (e.model == nullptr || e.log_weight <= kNoScore) continue;
    if (e.model->Fetch(this, paths, first, nested) == 0) return 0;
  }
  if (nested == 0 && implicit_count_ > 0 && paths != nullptr) FetchImplicit(paths, first);
  return Get_Number_LMs();
}

void LM_List::FetchImplicit(pathx* paths, int first) {
  const int begin = first < 0 ? 0 : first;
  const int end = first < 0 ? paths->count : first + 1;
  LmImplicitSink& sink = ActiveLmImplicitSink();
  for (int p = begin; p < end && p < paths->count; ++p) {
    const sel* s = paths->paths[p];
    if (s == nullptr) continue;
    if (Lookup(vocabulary_, static_cast<short>(p), implicit_count_, external_words_.data(), 0,
               implicit_scores_.data(), paths) != 1) {
      continue;
    }
    const int w = sink.LmWeight();
    for (int i = 0; i < implicit_count_; ++i) {
      const int score = implicit_scores_[i];
      sink.ImplicitEnable(external_slots_[i], static_cast<short>(p), 1, vocabulary_,
                          external_words_[i], 0, implicit_scores_[i],
                          s->lik + ((w * score + 128) >> 8));
    }
  }
}

