// Phrase grammars land with their own files; until then adding to or
// removing from a grammar vocabulary changes nothing.
#include "vocab/dc_vocab.h"

int DC_Vocab::AddGram(int, _TQ_VOCWORD*, int* count, _TQ_VOCWORD** records) {
  if (count != nullptr) *count = 0;
  if (records != nullptr) *records = nullptr;
  return 0;
}

void Add_Arc(growable_array<fsgState*>*, int, int, int) {}
void Remove_Arc(growable_array<fsgState*>*, int) {}
int Find_Phrase(growable_array<fsgState*>*, int, int*, Word_List*) { return -1; }
