/*
 * Creates and releases the paths a step adds without acoustics. Add_Path puts a new sel in the
 * stack of the path it extends and in the path table; Free_Paths later takes back those that were
 * not extended. Both work on the table in the shared state, not on one passed in. Illegal_Baseform
 * only reports.
 */
#include <cstdint>

#include "decoder/dc_iter.h"
#include "decoder/dc_iter_internal.h"
#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "server/search_records.h"
#include "vocab/dc_vocab.h"

namespace {

constexpr int kPathsStep = 10;

// Room for one more path; false when the table cannot grow.
bool Room(pathx* px) {
  return px->count < px->size || ReservePaths(px, px->size + kPathsStep);
}

}  // namespace

// Null means that there is no table, that from names no path, or that the table cannot grow. A
// failed stack insertion still gives a path, so callers must not take a result as proof that it is
// in a stack.
sel* Add_Path(int from, int word, int voc, int flags, int lik, short lm) {
  pathx* px = dc_iter_state().pathxp;
  if (px == nullptr || from < 0 || from >= px->count || px->paths[from] == nullptr) return nullptr;
  // Room is made before the sel, so a table that cannot grow leaves nothing to release.
  if (!Room(px)) return nullptr;
  sel* h = px->paths[from];
  sel* s = dc_new(static_cast<sel*>(nullptr));
  s->next = nullptr;
  s->from = h;
  s->stk = nullptr;
  // Time and start are both those of the parent: the path covers no frames, and its own acoustic
  // scores stay 0.
  s->time = h->time;
  s->word = word;
  s->bsf = -1;
  s->flags = static_cast<uint32_t>(flags);
  s->mark = 0;
  s->iter = deco_parms.iteration;
  s->lik = lik;
  s->dm = 0;
  s->cumdm = h->cumdm;
  s->lm = lm;
  s->fm = 0;
  s->xtns = -1;
  s->nbmark = 0;
  s->start = h->time;
  s->score = 99;
  s->voc = static_cast<int16_t>(voc);
  s->silflag = 0;
  s->energy = 0;
  s->frames = 0;
  s->noenergy = 1;
  s->twin = 0;
  if (dc_insel(s, h) != 1) {
    LogMessage(KDZAE0041W, "Add_Path", "failed to insert non-acoustic sel for word %d in vocabulary %d.", word, voc);
    KEL_TRACE(Logfile::SRCH, kSearchTrace, ">>> ERROR: Non-acoustic sel failed to insert\n");
    // Still a path of this step, but in no stack: Free_Paths knows it by that.
    s->stk = nullptr;
    s->next = nullptr;
    s->from = h;
  }
  const int index = px->count++;
  px->paths[index] = s;
  px->origin[index] = static_cast<int16_t>(index);
  // Zero marks the path as not extended, which is what Free_Paths requires to release it.
  s->xtns = 0;
  if (LoggerP->Enabled(Logfile::SRCH, kSearchTrace)) {
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "P%d", index);
    dc_print(s, "IN.");
  }
  return s;
}

// Clears slots but leaves count to the caller. It runs backwards, so a path goes before the
// earlier one it was grown from.
void Free_Paths(short first, short end) {
  pathx* px = dc_iter_state().pathxp;
  if (px == nullptr) return;
  const int last = end < px->count ? end : px->count;
  for (int i = last - 1; i >= first && i >= 0; --i) {
    sel* h = px->paths[i];
    if (h == nullptr || h->xtns != 0) continue;
    if (h->stk == nullptr) {
      dc_delete(h);
    } else {
      // The walk keeps the address of the link, because freeSel is given the link that holds the
      // sel: the stack's head or a neighbour's next.
      sel** link = &h->stk->sels;
      while (*link != nullptr && *link != h) link = &(*link)->next;
      // One not found in its stack is not ours to release.
      if (*link == nullptr) continue;
      freeSel(link);
    }
    px->paths[i] = nullptr;
  }
}

// A lexeme out of range is reported as word 0.
void Illegal_Baseform(DC_Vocab* v, int bsf, int lexeme) {
  if (v == nullptr) return;
  const int word = lexeme >= 0 && lexeme < v->Total_Lexeme() ? v->Wordnum(lexeme) : 0;
  LogMessage(KDZAE0039W, "Build_DM_List", "Illegal baseform %d for word '%s' in vocabulary '%s'.", bsf,
             AsText(v->Spelling(word)), AsText(v->Get_Id()));
  KEL_TRACE(Logfile::SRCH, kSearchDetail, "lexeme[%d] (out of %d) in V%d (%s) has bsf %d word[%d]=%s\n", lexeme,
            v->Total_Lexeme(), v->Number() + 1, v->Get_Id(), bsf, word, v->Spelling(word));
}
