/*
 * Traces the best path back through the from links and works out how much of it can become firm.
 * The best path's entries are first stamped with a fresh pass number; other paths are then
 * followed back until they run into a stamp or a firm entry, and the stop with the lowest id is
 * the candidate firm point. That point moves back where its word may not end the firm part, and is
 * finally checked to lie on the best path.
 */
#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "foundation/logfile.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace {

bpath best_path;

bool IsFirmEntry(const sel* s) { return s->mark == sel::kFirm; }

// Spoken words from s back to the first firm entry.
int16_t SpokenWords(const sel* s) {
  int16_t n = 0;
  for (; s != nullptr && !IsFirmEntry(s); s = s->from)
    if (!(s->flags & kNotSpoken)) ++n;
  return n;
}

// Open entry with the best lik down to the dawn, else the first entry of
// the latest stack holding any.
sel* BestHead() {
  sel* best = nullptr;
  int32_t lik = -(1 << 30);
  sel* latest = nullptr;
  for (stack* k = deco_parms.stack_head; k != nullptr; k = k->next) {
    if (latest == nullptr) latest = k->sels;
    for (sel* s = k->sels; s != nullptr; s = s->next) {
      // The first open entry stands for its whole stack, so this finds the best one only if sels
      // runs from best lik to worst.
      if (s->xtns < 0) {
        if (s->lik > lik) {
          lik = s->lik;
          best = s;
        }
        break;
      }
    }
    if (k == deco_parms.base_stack) break;
  }
  return best != nullptr ? best : latest;
}

// A word the firm-up must not split: its phrase is decided only as a whole.
bool KeepsInfirm(const sel* w) {
  const DC_Vocab* v = Vocab_List.Get(w->voc);
  if (v == nullptr || w->owner != nullptr) return true;
  const int type = v->Type(~0);
  // A grammar stays infirm in any case, a command or dictation vocabulary only while kNoHalt is
  // not set.
  return (type & DC_Vocab::kGrammar) != 0 ||
         (type & (DC_Vocab::kCommand | DC_Vocab::kNoHalt)) == DC_Vocab::kCommand ||
         (type & (DC_Vocab::kDictation | DC_Vocab::kNoHalt)) == DC_Vocab::kDictation;
}

}  // namespace

bpath* dc_path(sel* s) {
  sel* head = s != nullptr ? s : BestHead();
  const int32_t pass = ++deco_parms.path_mark;
  best_path = {head, head, 0, 0};
  if (head == nullptr) return &best_path;

  // Mark the best path back to its firm entry.
  int16_t count = 0;
  sel* firm_end = nullptr;
  for (sel* e = head; e != nullptr; e = e->from) {
    if (IsFirmEntry(e)) {
      firm_end = e;
      break;
    }
    e->mark = pass;
    if (!(e->flags & kNotSpoken)) ++count;
    if (e->from == nullptr) {
      KEL_TRACE(Logfile::SRCH, kSearchTrace, "!! dc_path: never found a FIRMSEL when tracing back best path %d#\n",
                head->id);
      if (LoggerP->Enabled(Logfile::SRCH, kSearchDetail)) dc_print(static_cast<stack*>(nullptr));
      firm_end = e;
      break;
    }
  }
  best_path.nwords = best_path.nfirm = count;
  // For a given s no firm point is worked out: firm stays at head and nfirm equals nwords.
  if (s != nullptr) return &best_path;

  // Every live path meets the best one; the earliest meeting point (lowest
  // id) is where they all agree.
  sel* meet = nullptr;
  for (stack* k = deco_parms.stack_head; k != nullptr; k = k->next) {
    for (sel* e = k->sels; e != nullptr; e = e->next) {
      if (e->xtns > 0) continue;
      sel* x = e;
      while (x != nullptr && x->mark != pass && !IsFirmEntry(x)) {
        x->mark = pass;
        x = x->from;
      }
      // With a best path 3, 7, 9 and a side path 3, 5, 8, the walk from 8 stamps 8 and 5 and stops
      // at 3. A later walk stopping at 5 cannot replace 3, whose id is lower.
      if (x != nullptr && (meet == nullptr || x->id < meet->id)) meet = x;
    }
    if (k == deco_parms.base_stack) break;
  }
  sel* firm = meet != nullptr ? meet : head;
  // A path hanging from an older firm entry must not pull the point behind the best path's own
  // firm entry.
  if (firm_end != nullptr && IsFirmEntry(firm_end) && firm->id < firm_end->id) firm = firm_end;

  while (!IsFirmEntry(firm) && (firm->flags & sel::kSilenceWord) && firm->from != nullptr) firm = firm->from;
  if (!IsFirmEntry(firm)) {
    if (KeepsInfirm(firm)) {
      KEL_TRACE(Logfile::SRCH, kSearchTrace, "dc_path: leave partially firm cmd infirm\n");
      if (firm_end != nullptr) firm = firm_end;
    } else if (firm->flags & kBoundWord) {
      sel* p = firm->from;
      while (p != nullptr && !IsFirmEntry(p) && (p->flags & (kBoundWord | sel::kSilenceWord))) p = p->from;
      if (p != nullptr) firm = p;
    } else if ((firm->flags & kFirmFallsBack) && firm->from != nullptr && firm->from->owner == nullptr) {
      firm = firm->from;
    }
  }
  best_path.firm = firm;
  best_path.nfirm = SpokenWords(firm);

  bool met = false;
  for (const sel* e = head; e != nullptr; e = e->from) {
    if (e == firm) {
      met = true;
      break;
    }
    if (IsFirmEntry(e)) break;
  }
  if (!met) {
    KEL_TRACE(Logfile::SRCH, kSearchTrace,
              "!! dc_path: never found firmsel %d# when tracing best path %d# ... use just firm part.\n", firm->id,
              head->id);
    // The firm point lies off the best path, so the result is cut down to the part ending at firm.
    best_path.best = firm;
    best_path.nwords = best_path.nfirm = SpokenWords(firm);
  }
  return &best_path;
}
