/*
 * Writes the detailed match's log output: the baseforms submitted, the labels received and the
 * result of each queue entry. The public methods test the log level first, so a quiet log costs
 * little. Scores are kept as integers in units of 1/256 and divided by 256.0 for printing, while
 * path and vocabulary numbers are shown counting from 1.
 */
#include "foundation/logfile.h"
#include "match/detailed_match.h"
#include "match/detailed_match_store.h"
#include "match/match_vocabularies.h"
#include "match/phone_translator_view.h"
#include "server/search_records.h"
#include "server/session.h"
#include "foundation/score.h"

namespace {

const char* SpellingOf(const sel* s) {
  const char* text = ActiveMatchVocabularies().Spelling(s->voc, s->word);
  return text != nullptr ? text : "";
}

// Baseform ids carry the pool above bit 20 and the index within it below.
int PoolIndex(int id) { return id & 0xfffff; }

// The selection's fast-match and language-model scores, each weighted as the
// decoder weighs them.
double WeightedFastMatch(const sel* s) {
  // Without a session or its parameters the weight is 256, which stands for 1.0. Adding 128 before
  // the shift rounds to nearest: an lm of -100 with weight 128 gives -12672 >> 8, which is -50.
  Session* session = sessionState();
  const SessionRecoParms* parms = session != nullptr ? session->getRecoParms() : nullptr;
  const int lmWeight = parms != nullptr ? parms->LmWeight() : 256;
  constexpr int kFmWeight = 256;
  const short fm = static_cast<short>((s->fm * kFmWeight + 128) >> 8);
  const short lm = static_cast<short>((s->lm * lmWeight + 128) >> 8);
  return iadd(fm, lm) / 256.0;
}

}  // namespace

void detailedMatch::TraceSubmitted(int index, const sel* s, int liaison) {
  if (s == nullptr || !LoggerP->Enabled(Logfile::DM, 2)) return;
  // The headings are printed with index 0, so a listing has to start from there.
  if (index == 0) {
    KEL_TRACE(Logfile::DM, 2, "Baseforms submitted to the DM:\n");
    KEL_TRACE(Logfile::DM, 2, "  # path baseform   word  wfmsc\n");
  }
  char label[48];
  if (liaison != 0) {
    const char* name = nullptr;
    // Liaison numbers count from 1: liaison 1 reads liaison_phones[0]. A number outside the table,
    // or a missing name, prints as a question mark.
    if (bsfTrans != nullptr && liaison >= 1 && liaison <= PhoneTranslatorView::kMaxLiaisons)
      name = bsfTrans->PhoneName(bsfTrans->liaison_phones[liaison - 1]);
    snprintf(label, sizeof label, "%s:%d", name != nullptr ? name : "?", PoolIndex(s->bsf));
  } else {
    snprintf(label, sizeof label, "%d", PoolIndex(s->bsf));
  }
  KEL_TRACE(Logfile::DM, 2, "%3d%5d%9s%7d%7.2f V%-2d %s\n", index, s->mark + 1, label, s->word, WeightedFastMatch(s),
            s->voc + 1, SpellingOf(s));
}

void detailedMatch::TraceLabels(int start) const {
  if (!LoggerP->Enabled(Logfile::DM, 2) || labels == nullptr || fen_vec_len < 1) return;
  const int per = labelsPerFrame > 0 ? labelsPerFrame : 1;
  const int n = fen_vec_len;
  // The top label is the first of each frame's group. Frames outside the window give 0, so the
  // fixed set of first two and last two also works for a single frame, where top(1) and top(n - 2)
  // both fall outside.
  auto top = [&](int f) { return f >= 0 && f < n ? labels[f * per] : int16_t{0}; };
  auto name = [&](int16_t l) -> const char* {
    if (bsfTrans == nullptr || l < 0 || l >= bsfTrans->GetNumAlloarcs()) return "?";
    const char* p = bsfTrans->PhoneName(bsfTrans->PhoneofAlloarc(l));
    return p != nullptr ? p : "?";
  };
  KEL_TRACE(Logfile::DM, 2, "dm got %4d labels at %8ld: %s#%d %s#%d .. %s#%d %s#%d (%smore)\n", n,
            static_cast<long>(start), name(top(0)), top(0), name(top(1)), top(1), name(top(n - 2)), top(n - 2),
            name(top(n - 1)), top(n - 1), labelStatus == 1 ? "no " : "");
}

void detailedMatch::dumpResults(int from, int time) {
  if (!LoggerP->Enabled(Logfile::DM, 1)) return;
  dm_store::Store& st = dm_store::Get();
  KEL_TRACE(Logfile::DM, 1, "\nDM results produced at time %d\n", time);
  KEL_TRACE(Logfile::DM, 1, "dm# path baseform   word  wfmsc    dmsc  mlb sil\n");
  // The rows stop at pastStemx, so that index must be set before the call; the mumble path in
  // getResults sets it to 1 for this reason.
  for (int i = from; i < st.pastStemx && i < st.stem.size(); ++i) {
    const dmResultsStem& e = st.stem[i];
    const sel* s = e.selection;
    if (s != nullptr)
      KEL_TRACE(Logfile::DM, 1, "%3d%5d%9d%7d%7.2f", i, s->mark + 1, PoolIndex(s->bsf), s->word,
                WeightedFastMatch(s));
    const dmResStruct* r = e.res;
    // ACTIVE and FAILED records show a word in place of numbers. The others show score and end
    // frame, with S or E marking how the match stopped; a score of -640 prints as -2.50.
    switch (r->status) {
      case dmResStruct::ACTIVE:
        KEL_TRACE(Logfile::DM, 1, "  ACTIVE       ");
        break;
      case dmResStruct::FAILED:
        KEL_TRACE(Logfile::DM, 1, "  FAILED       ");
        break;
      case dmResStruct::SILENCE:
        KEL_TRACE(Logfile::DM, 1, "%8.2f%5d S", r->score / 256.0, r->bestEnd);
        break;
      case dmResStruct::END:
        KEL_TRACE(Logfile::DM, 1, "%8.2f%5d E", r->score / 256.0, r->bestEnd);
        break;
      default:
        KEL_TRACE(Logfile::DM, 1, "%8.2f%5d  ", r->score / 256.0, r->bestEnd);
        break;
    }
    if (s != nullptr) KEL_TRACE(Logfile::DM, 1, " V%-2d %s\n", s->voc + 1, SpellingOf(s));
  }
  KEL_TRACE(Logfile::DM, 1, "\n");
}
