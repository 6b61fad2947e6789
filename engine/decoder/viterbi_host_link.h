#pragma once

#include "vocab/graph_grammars.h"

// The grammar decoder's host as the decoder sees it: the graph-grammar
// service the vocabularies hold (vocab/graph_grammars.h), which the grammar
// decoder installs; until then the stand-in, whose utterances end without
// a phrase. Never null.
using ViterbiHostLink = GraphGrammars;

inline ViterbiHostLink* ActiveViterbiHost() { return graph_grammars(); }
// Installs host (null: the stand-in); returns the previous one.
inline ViterbiHostLink* InstallViterbiHost(ViterbiHostLink* host) { return set_graph_grammars(host); }
