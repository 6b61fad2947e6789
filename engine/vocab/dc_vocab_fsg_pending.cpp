#include "vocab/dc_vocab.h"

// Until the grammar file reader lands: nothing can be read.
__attribute__((weak)) int DC_Vocab::DefineGrammar(const char*, int, int*, _TQ_VOCWORD**, short*) { return 3; }

__attribute__((weak)) int DC_Vocab::DefineGramBuff(const char*, void*, int, int, int*, _TQ_VOCWORD**) { return 3; }
