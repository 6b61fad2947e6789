#include <cstdint>

#include "lm/fsgram.h"
#include "vocab/dc_vocab.h"
#include "vocab/word_list.h"

namespace {

constexpr int kFinal = 0xFFFF;

fsgState* StateAt(growable_array<fsgState*>* states, int state) {
  if (states == nullptr || state < 0 || state >= states->size()) return nullptr;
  return (*states)[state];
}

}  // namespace

void Add_Arc(growable_array<fsgState*>* states, int state, int word, int next) {
  fsgState* arcs = StateAt(states, state);
  if (arcs == nullptr) return;
  // A state over a fixed buffer cannot take more arcs than it holds.
  if (arcs->step() == 0 && arcs->size() >= arcs->capacity()) return;
  const FSGarc_ arc{static_cast<uint16_t>(word), static_cast<uint16_t>(next), 0, 0};
  const int32_t before = arcs->size();
  arcs->append(arc);
  if (state != 0 || before == 0) return;
  // The start state stays ordered by word; equal words keep insertion order.
  FSGarc_* a = arcs->data();
  int32_t at = before;
  while (at > 0 && a[at - 1].word > arc.word) {
    a[at] = a[at - 1];
    --at;
  }
  a[at] = arc;
}

void Remove_Arc(growable_array<fsgState*>* states, int arc) {
  fsgState* start = StateAt(states, 0);
  if (start == nullptr || arc < 0 || arc >= start->size()) return;
  int next = (*start)[arc].next;
  start->remove(arc);
  // States after the first belong to this phrase alone; state 0 never goes.
  while (next != kFinal) {
    fsgState* s = next > 0 ? StateAt(states, next) : nullptr;
    if (s == nullptr) break;
    const int following = s->size() > 0 ? (*s)[0].next : kFinal;
    delete s;
    (*states)[next] = nullptr;
    next = following;
  }
}

int Find_Phrase(growable_array<fsgState*>* states, int n, int* words, Word_List* list) {
  fsgState* start = StateAt(states, 0);
  if (start == nullptr || n < 1 || words == nullptr || list == nullptr) return -1;
  // A first word has an entry of its own that shares its spelling's text.
  const char* first = list->Get(words[0]);
  for (int32_t i = 0; i < start->size(); ++i) {
    const FSGarc_& a = (*start)[i];
    if (a.word != words[0] && (first == nullptr || list->Get(a.word) != first)) continue;
    int next = a.next;
    int j = 1;
    for (; j < n && next != kFinal; ++j) {
      const fsgState* s = StateAt(states, next);
      if (s == nullptr || s->size() == 0 || (*s)[0].word != words[j]) break;
      next = (*s)[0].next;
    }
    if (j == n && next == kFinal) return i;
  }
  return -1;
}
