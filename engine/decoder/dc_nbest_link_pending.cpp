// PENDING: a stand-in for the N-best store until dc_nbest.h and its
// sources arrive; remove this file when they do. It holds no alternatives,
// so there is nothing to empty.
#include "decoder/dc_nbest_link.h"

class nbest {};

nbest nBest;

void EmptyAlternatives(nbest& /*store*/) {}
