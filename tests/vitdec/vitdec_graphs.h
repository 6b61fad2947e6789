/*
 * Supplies small decoding graphs and the tools to compare or alter their serialized form. Builders
 * assemble a lexicon and arcs into a graph; Written turns a built graph into its byte image,
 * LayoutOf finds the sections in that image, and WordAt and PutWord read or overwrite single words
 * there. Snap copies a graph's tables into plain vectors, so that two graphs can be compared by
 * content whatever their pointers are.
 */
#pragma once

// Small graphs for the grammar decoder's tests, made with the library's
// own builders.
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vitdec/arc_graph.h"

namespace vitdec_graphs {

// Lexemes: 0 YES(01), 1 YES(02), 2 NO(01), 3 <epsilon>(01).
inline std::string YesNoLexicon() {
  // Lexemes are numbered in the order of these calls, one per listed base form. The arc labels of
  // the graph below depend on that order.
  vitdec::LexImageBuilder lex;
  lex.AddWord("YES", {100, 101});
  lex.AddWord("NO", {102});
  lex.AddWord("<epsilon>", {103});
  return lex.Image();
}

// Emitting 0-3, null 4 (start) and 5 (final). Three words from 4 to 5 and
// an epsilon arc back.
inline vitdec::GraphBuilder YesNoBuilder() {
  vitdec::GraphBuilder b(4, 2);
  b.Start(4);
  // An arc into an emitting state carries an acoustic label, here 10 to 13, while an arc into a
  // null state carries a lexeme number, here 0 to 3.
  b.Arc(4, 0, -0.1f, 10);
  b.Arc(0, 1, -0.2f, 11);
  b.Arc(1, 5, -0.3f, 0);
  b.Arc(4, 2, -0.05f, 12);
  b.Arc(2, 5, -0.5f, 2);
  b.Arc(4, 3, -10.0f, 13);
  b.Arc(3, 5, 0.5f, 1);
  b.Arc(5, 4, -1.25f, 3);
  b.Final(5, -0.25f);
  b.Lexicon(YesNoLexicon());
  return b;
}

inline void BuildYesNo(vitdec::ArcGraph* g) { YesNoBuilder().Build(g); }

inline std::string Written(vitdec::ArcGraph& g) {
  std::ostringstream out;
  g.write(out);
  return out.str();
}

// Byte positions of an image's sections, from its header counts.
struct Layout {
  uint64_t arcs, arc_begin, finals, final_costs, flex, flex_count, flex_start, lexicon;
};

inline int32_t WordAt(const std::string& image, uint64_t at) {
  int32_t v;
  // Copies the bytes because an offset into the image need not be aligned for a 32-bit read. There
  // is no bounds check: four bytes must exist at the offset.
  std::memcpy(&v, image.data() + at, 4);
  return v;
}

inline void PutWord(std::string& image, uint64_t at, int32_t v) {
  std::memcpy(image.data() + at, &v, 4);
}

inline Layout LayoutOf(const std::string& image) {
  const int32_t nstates = WordAt(image, 1024);
  const int32_t nnull = WordAt(image, 1028);
  const int32_t narcs = WordAt(image, 1032);
  const int32_t nfinals = WordAt(image, 1036);
  Layout l{};
  l.arcs = 1056;
  // The + 4 steps over the count word before the next section. With 4 emitting and 2 null states,
  // 8 arcs and 1 final, arc_begin is 1056 + 96 + 4 = 1156, finals 1156 + 28 + 4 = 1188 and
  // final_costs 1196. The flex count then sits at 1200 and is read from the image, as the header
  // words used here don't include it.
  l.arc_begin = l.arcs + 12 * static_cast<uint64_t>(narcs) + 4;
  l.finals = l.arc_begin + 4 * static_cast<uint64_t>(nstates + nnull + 1) + 4;
  l.final_costs = l.finals + 4 * static_cast<uint64_t>(nfinals) + 4;
  const uint64_t m_at = l.final_costs + 4 * static_cast<uint64_t>(nfinals);
  l.flex = m_at + 4;
  l.flex_count = l.flex + 8 * static_cast<uint64_t>(WordAt(image, m_at)) + 4;
  l.flex_start = l.flex_count + 4 * static_cast<uint64_t>(nnull) + 4;
  l.lexicon = l.flex_start + 4 * static_cast<uint64_t>(nnull) + 4;
  return l;
}

// Everything a reader yields, through the table pointers.
struct Snapshot {
  std::vector<int32_t> counts;
  std::vector<uint32_t> arc_dest;
  std::vector<float> arc_cost;
  std::vector<int32_t> arc_label;
  std::vector<int32_t> arc_begin, finals;
  std::vector<float> final_costs;
  std::vector<uint32_t> flex_packed;
  std::vector<int32_t> flex_dest, flex_count, flex_start;
  std::string lexicon;
  int32_t epsilon;
};

inline Snapshot Snap(const vitdec::ArcGraph& g) {
  Snapshot s;
  s.counts = {g.nstates,     g.nnull,    g.narcs,     g.nfinals,
              g.start_state, g.nlexemes, g.flex_size, g.nflex};
  for (int32_t i = 0; i < g.narcs; ++i) {
    s.arc_dest.push_back(g.arc_table[i].dest);
    s.arc_cost.push_back(g.arc_table[i].cost);
    s.arc_label.push_back(g.arc_table[i].label);
  }
  // The table has one entry more than there are states: the last one closes the arc range of the
  // last state.
  s.arc_begin.assign(g.arc_begin_table, g.arc_begin_table + g.nstates + g.nnull + 1);
  s.finals.assign(g.final_table, g.final_table + g.nfinals);
  s.final_costs.assign(g.final_cost_table, g.final_cost_table + g.nfinals);
  for (int32_t i = 0; i < g.nflex; ++i) {
    s.flex_packed.push_back(g.flex_table[i].packed);
    s.flex_dest.push_back(g.flex_table[i].dest);
  }
  s.flex_count.assign(g.flex_count_table, g.flex_count_table + g.nnull);
  s.flex_start.assign(g.flex_start_table, g.flex_start_table + g.nnull);
  // The lexicon is one contiguous block whose own header gives its length, so it can be compared
  // as raw bytes.
  s.lexicon.assign(reinterpret_cast<const char*>(g.lexvocab->hdr),
                   static_cast<size_t>(g.lexvocab->hdr->totalSize));
  s.epsilon = g.epsilon;
  return s;
}

// WORD (label 0) into null 3, then silence (label 1) into final null 4.
// With dead_end null 4 has no out-arcs; otherwise WORD may follow again.
inline vitdec::GraphBuilder WordThenSilence(bool dead_end) {
  vitdec::LexImageBuilder lex;
  // Silence is added first and becomes lexeme 0, WORD lexeme 1. The arcs into null states 3 and 4
  // therefore carry 1 and 0, the reverse of the acoustic labels.
  lex.AddWord("~SILx", {1});
  lex.AddWord("WORD", {2});
  vitdec::GraphBuilder b(2, 3);
  b.Start(2);
  b.Arc(2, 0, 0.0f, 0);
  b.Arc(0, 3, 0.0f, 1);
  b.Arc(3, 1, 0.0f, 1);
  b.Arc(1, 4, 0.0f, 0);
  if (!dead_end) b.Arc(4, 0, 0.0f, 0);
  b.Final(4, 0.0f);
  b.Lexicon(lex.Image());
  return b;
}

}  // namespace vitdec_graphs
