/*
 * Seeds a search from a context: one stack at the context's time holds the context's word as its
 * head and a root entry as that word's predecessor. The stack becomes both the head and the base
 * of the stack list, and the path table is reset to the head as its single path, from which
 * dc_iter can start.
 */
#include <climits>

#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "server/session.h"

namespace {

constexpr int16_t kPathGrowth = 10;

// Fields the root and the context head share.
void SetContextEntry(sel* s, stack* k, int32_t t, int32_t state) {
  // -1 means no baseform; Killed in dc_iter_dm.cpp steps over such entries when it looks for the
  // word before a silence.
  s->bsf = -1;
  s->lm = 0;
  s->fm = 0;
  s->mark = sel::kFirm;
  s->iter = 0;
  s->nbmark = 0;
  s->lik = 0;
  s->dm = 0;
  s->cumdm = 0;
  s->twin = 0;
  s->noenergy = 1;
  s->score = 99;
  s->energy = 0;
  s->frames = 0;
  s->start = t;
  s->time = t;
  s->lmst = state;
  s->stk = k;
  s->silflag = 0;
}

}  // namespace

void dc_istack(ctext* context, pathx* px) {
  const int32_t t = px->time;
  stack* k = dc_new(static_cast<stack*>(nullptr));
  sel* root = dc_new(static_cast<sel*>(nullptr));
  sel* head = dc_new(static_cast<sel*>(nullptr));
  SetContextEntry(root, k, t, context->state);
  SetContextEntry(head, k, t, context->state);

  root->word = context->word0;
  root->voc = context->voc0;
  root->flags = context->flags0 | kNotSpoken;
  root->from = nullptr;
  root->next = nullptr;
  root->xtns = 1;

  head->word = context->word;
  head->voc = context->voc;
  head->flags = context->flags | kNotSpoken;
  head->from = root;
  head->next = root;
  head->xtns = -1;
  const Session* session = sessionState();
  head->silflag = (session != nullptr && session->getattn_optional()) ? 7 : 3;

  k->time = t;
  k->env = stack::kNothingToExtend;
  k->bndy.lb = t;
  k->bndy.mlb = t;
  k->bndy.count = 1;
  k->bndy.silence = 1;
  k->bndy.score[0] = 0;
  k->sels = head;
  k->next = nullptr;
  deco_parms.stack_head = k;
  deco_parms.base_stack = k;

  px->count = 0;
  ReservePaths(px, kPathGrowth);
  px->paths[0] = head;
  px->origin[0] = 0;
  px->count = 1;
  px->nopaths = 0;
  // -1 means no such range: paths are freed only when popend is at least 0, and Build_DM_List
  // turns a pushbeg of -1 into the path count.
  px->added = -1;
  px->popend = -1;
  px->pushbeg = -1;
  px->stk = k;
}
