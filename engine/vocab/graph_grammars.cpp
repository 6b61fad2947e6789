/*
 * Supplies the do-nothing base of the graph-grammar service and the switch that picks the service
 * in use. Callers go through graph_grammars(), which falls back to the built-in decoder while
 * nothing is installed.
 */
#include "vocab/graph_grammars.h"

#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace {

GraphGrammars* installed_graph_grammars = nullptr;

}  // namespace

void* GraphGrammars::Load(const char*, const unsigned char*, uint32_t) { return nullptr; }
void GraphGrammars::Release(void*) {}
void GraphGrammars::Timeouts(int, int) {}
void GraphGrammars::Close() {}
void GraphGrammars::Set(int, int) {}
void GraphGrammars::start_utterance() {}

int GraphGrammars::match_frame(int frame, int* next) {
  if (next != nullptr) *next = frame;
  return kEndOfUtterance;
}

void GraphGrammars::get_results(GraphResults* out) {
  if (out == nullptr) return;
  *out = GraphResults{};
  // Only the vocabulary is filled in; the reset leaves zero phrases and null arrays.
  out->vocabulary = FirstEnabledGraphGrammar();
}

GraphGrammars* graph_grammars() {
  return installed_graph_grammars != nullptr ? installed_graph_grammars : &GraphDecoder();
}

GraphGrammars* set_graph_grammars(GraphGrammars* graphs) {
  // Takes the service in effect, so the result is non-null even when none was installed.
  GraphGrammars* previous = graph_grammars();
  installed_graph_grammars = graphs;
  return previous;
}

DC_Vocab* FirstEnabledGraphGrammar() {
  for (int n = 0; n < DC_Vocab_List::kCapacity; ++n) {
    DC_Vocab* v = Vocab_List.Get(n);
    if (v != nullptr && v->Type(DC_Vocab::kViterbi) != 0 && v->Is_Enabled() != 0) return v;
  }
  return nullptr;
}
