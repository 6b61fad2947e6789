// Word editing lands with its own files; until then a phrase grammar's
// words get no baseforms of their own when phrases are added.
#include "vocab/dc_vocab.h"

int DC_Vocab::Insert(const char*, int, int) { return -1; }
