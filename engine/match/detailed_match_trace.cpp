#include "foundation/logfile.h"
#include "match/detailed_match.h"
#include "match/detailed_match_store.h"
#include "match/match_vocabularies.h"
#include "match/phone_translator_view.h"
#include "server/search_records.h"

namespace {

const char* SpellingOf(const sel* s) {
  const char* text = ActiveMatchVocabularies().Spelling(s->voc, s->word);
  return text != nullptr ? text : "";
}

// Baseform ids carry the pool in the high bits and the index within it in
// the low ones.
int PoolIndex(int id) { return id & 0xffffff; }

}  // namespace

void detailedMatch::TraceSubmitted(int index, const sel* s, int liaison) {
  if (s == nullptr || !LoggerP->Enabled(Logfile::DM, 2)) return;
  if (index == 0) {
    KEL_TRACE(Logfile::DM, 2, "Baseforms submitted to the DM:\n");
    KEL_TRACE(Logfile::DM, 2, "  # path baseform   word  wfmsc\n");
  }
  char label[48];
  if (liaison != 0) {
    const char* name = bsfTrans != nullptr ? bsfTrans->PhoneName(static_cast<int16_t>(liaison)) : nullptr;
    snprintf(label, sizeof label, "%s:%d", name != nullptr ? name : "?", PoolIndex(s->bsf));
  } else {
    snprintf(label, sizeof label, "%d", PoolIndex(s->bsf));
  }
  KEL_TRACE(Logfile::DM, 2, "%3d%5d%9s%7d%7.2f V%-2d %s\n", index, s->mark + 1, label, s->word, s->fm / 256.0,
            s->voc + 1, SpellingOf(s));
}

void detailedMatch::TraceLabels(int start) const {
  if (!LoggerP->Enabled(Logfile::DM, 2) || labels == nullptr || fen_vec_len < 1) return;
  const int per = labelsPerFrame > 0 ? labelsPerFrame : 1;
  const int n = fen_vec_len;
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
  for (int i = from; i < st.pastStemx && i < st.stem.size(); ++i) {
    const dmResultsStem& e = st.stem[i];
    const sel* s = e.selection;
    if (s != nullptr)
      KEL_TRACE(Logfile::DM, 1, "%3d%5d%9d%7d%7.2f", i, s->mark + 1, PoolIndex(s->bsf), s->word, s->fm / 256.0);
    const dmResStruct* r = e.res;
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
