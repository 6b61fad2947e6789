#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "foundation/logfile.h"

void dc_free(stack* first) {
  deco_parms.deferred_stack = nullptr;
  if (first == nullptr) {
    dc_delete();
    deco_parms.stack_head = nullptr;
    deco_parms.base_stack = nullptr;
    return;
  }
  const int32_t pass = deco_parms.path_mark;
  const bool detail = LoggerP->Enabled(Logfile::SRCH, kSearchDetail);
  // Later stacks come first, so a parent whose last extension goes here
  // is already dead when its own stack is reached.
  stack* prev = nullptr;
  stack* k = first;
  while (k != nullptr) {
    for (sel** link = &k->sels; *link != nullptr;) {
      sel* s = *link;
      if (s->mark < pass && s->xtns <= 0) {
        if (detail) dc_print(s, "FREE");
        freeSel(link);
      } else {
        link = &s->next;
      }
    }
    stack* next = k->next;
    if (k->sels == nullptr && k != first && k != deco_parms.base_stack) {
      prev->next = next;
      dc_delete(k);
    } else {
      prev = k;
    }
    k = next;
  }
}
