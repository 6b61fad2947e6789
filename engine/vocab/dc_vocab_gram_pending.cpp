#include "vocab/dc_vocab.h"

// Placeholder until the shared grammar step lands.
__attribute__((weak)) int DC_Vocab::DefineGram(void*, int*, int*, _TQ_VOCWORD**, int) { return 0; }
