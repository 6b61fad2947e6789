/*
 * Turns loosely added arcs and final states into the packed tables of an ArcGraph. Build checks
 * the state ranges, sorts copies so that the builder's own lists stay unchanged, groups arcs by
 * source state and marks those that lead to word ends. It then copies the lexicon image and has
 * the graph check its tables and open the copy.
 */
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "foundation/shared_file_image.h"
#include "vitdec/arc_graph.h"
#include "vitdec/vit_error.h"

namespace vitdec {

void GraphBuilder::Arc(int32_t from, int32_t to, float cost, int32_t label, uint32_t flags) {
  arcs_.push_back({from, ArcGraphArc{(static_cast<uint32_t>(to) & kDestMask) | (flags & ~kDestMask),
                                     cost, label}});
}

void GraphBuilder::Build(ArcGraph* graph) const {
  const int64_t states = static_cast<int64_t>(nstates_) + nnull_;
  // State numbers share a word with flag bits, so the highest one, states - 1, must fit in
  // kDestMask.
  if (nstates_ < 0 || nnull_ < 1 || states > static_cast<int64_t>(kDestMask) + 1)
    throw VitError(kInvalidGraphText);
  std::vector<PendingArc> sorted = arcs_;
  for (const PendingArc& p : sorted) {
    if (p.from < 0 || p.from >= states || p.arc.destination() >= states)
      throw VitError(kInvalidGraphText);
  }
  // Stable, so arcs of one state keep the order in which they were added.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const PendingArc& a, const PendingArc& b) { return a.from < b.from; });
  // A state with an arc into a null state ends a word. Arcs entering it get kWordEndFlag, which
  // lets the decoder tell from the state word alone whether null arcs need a look.
  std::vector<char> ends_words(static_cast<size_t>(states), 0);
  for (const PendingArc& p : sorted) {
    if (p.arc.destination() >= nstates_) ends_words[p.from] = 1;
  }
  std::vector<ArcStateCost> finals = finals_;
  std::sort(finals.begin(), finals.end(),
            [](const ArcStateCost& a, const ArcStateCost& b) { return a.state < b.state; });

  ArcGraph& g = *graph;
  g.image.reset();
  g.aligned_copy_.reset();
  g.nstates = nstates_;
  g.nnull = nnull_;
  g.narcs = static_cast<int32_t>(sorted.size());
  g.nfinals = static_cast<int32_t>(finals.size());
  g.start_state = start_;
  g.arcs.resize(g.narcs, 0);
  g.arc_begin.resize(static_cast<int32_t>(states + 1), 0);
  size_t next = 0;
  for (int32_t s = 0; s < states; ++s) {
    // Three arcs from states 0, 0 and 2 in a graph of three states give starts 0, 2, 2, 3: a state
    // without arcs gets an empty range.
    g.arc_begin[s] = static_cast<int32_t>(next);
    for (; next < sorted.size() && sorted[next].from == s; ++next) {
      ArcGraphArc arc = sorted[next].arc;
      if (ends_words[arc.destination()]) arc.dest |= kWordEndFlag;
      g.arcs[static_cast<uint32_t>(next)] = arc;
    }
  }
  g.arc_begin[static_cast<uint32_t>(states)] = g.narcs;
  g.finals.resize(g.nfinals, 0);
  g.final_costs.resize(g.nfinals, 0);
  for (int32_t i = 0; i < g.nfinals; ++i) {
    g.finals[i] = finals[i].state;
    g.final_costs[i] = finals[i].cost;
  }
  g.flex_arcs.resize(0, 0);
  g.flex_count.resize(nnull_, 0);
  g.flex_count.zero();
  g.flex_start.resize(nnull_, 0);
  g.flex_start.zero();
  g.nflex = 0;
  g.flex_size = 12 + 8 * nnull_;

  const uint32_t length = static_cast<uint32_t>(lexicon_.size());
  g.lex_vocab_image.reset(new char[length + 1]);
  std::memcpy(g.lex_vocab_image.get(), lexicon_.data(), length);
  // Read by memcpy because the source bytes need not be aligned. A lexicon shorter than its header
  // counts as zero lexemes.
  int32_t lexemes = 0;
  if (length >= sizeof(_LVHeader))
    std::memcpy(&lexemes, lexicon_.data() + offsetof(_LVHeader, nLexemes), 4);
  g.nlexemes = lexemes;
  // Comes after the last resize, since resizing may move the arrays.
  g.PointAtOwnArrays();
  g.CheckTables();
  g.OpenLexicon(g.lex_vocab_image.get(), length);
}

}  // namespace vitdec
