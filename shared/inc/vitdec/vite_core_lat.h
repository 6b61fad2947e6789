#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "foundation/growable_array.h"
#include "vitdec/heap_sort.h"
#include "vitdec/trace_records.h"
#include "vitdec/vite_core.h"

class Resolve;

namespace vitdec {

// A lattice node (forward, backward, time) or a per-time map value (best
// record score, best continuation, node index).
struct LatticeStateScore {
  float a;
  float b;
  long c;
};

struct LatticeArc {
  long from;
  long to;
  long lexeme;
  float score;  // the word's own score, unweighted
};

struct MapLexemeArc {
  long from_state;
  long to_state;
  long to_node;
  float acoustic;  // arc score minus the lexeme's graph cost
};

// One hypothesis of the determinised N-best search.
struct DetNbestArc {
  float score;
  float priority;
  int32_t state_set;  // -1: root or complete
  int32_t word;       // -1: root or complete
  int32_t time;
  int32_t parent;
  void print(TraceRecordContainer* c) const;
};
static_assert(sizeof(DetNbestArc) == 24);

struct DetNbestArcPtr {
  int32_t index;
  float priority;
  float key() const { return priority; }
  bool operator<(const DetNbestArcPtr& o) const { return priority < o.priority; }
  bool operator>(const DetNbestArcPtr& o) const { return priority > o.priority; }
};
static_assert(sizeof(DetNbestArcPtr) == 8);

struct DetStateRecord {
  int32_t node;
  float score;
};
static_assert(sizeof(DetStateRecord) == 8);

struct DetArcRecord {
  int32_t word;
  int32_t node;
  bool operator<(const DetArcRecord& o) const {
    return word != o.word ? word < o.word : node < o.node;
  }
};

// Base-10 log addition: a is the accumulator.
float LatLogAdd(float a, float b);

// Word lattice of a finished utterance, best-path confidences and the
// determinised N-best over it. Reads the core's records through container,
// which must outlive it.
class ViteCoreLat {
 public:
  ViteCoreLat(TraceRecordContainer& container, Resolve* resolve);
  ViteCoreLat(const ViteCoreLat&) = delete;
  ViteCoreLat& operator=(const ViteCoreLat&) = delete;

  void compute_lattice();
  void print_lattice(FILE* out);
  // depth -1: the configured nbest_size.
  void nbest_det(int depth);
  void dump_nbest(growable_array<vitCoreResStruct>& words, growable_array<int32_t>& bounds,
                  growable_array<float>& scores, growable_array<float>& confidences);
  void print_nbest(FILE* out);
  void nbest_confidence(growable_array<vitCoreResStruct>&, growable_array<int32_t>&,
                        growable_array<float>&, growable_array<float>&) {}

  double apost_weight() const { return aw_; }
  float lattice_beam() const { return lattice_beam_; }
  int nbest_size() const { return nbest_size_; }

  // Best path's log10 confidences, last word first (the traceback's order).
  std::vector<float> log_conf;
  std::vector<vitCoreResStruct> best_path_words;
  std::vector<LatticeStateScore> nodes;
  std::vector<LatticeArc> arcs;
  std::vector<long> final_nodes;
  std::vector<DetNbestArc> hyps;
  std::vector<std::vector<DetStateRecord>> state_sets;
  std::vector<int32_t> results;

 private:
  long NodeAt(long state, long time, float record_score, float continuation, float backward);
  void ExpandSet(int32_t set, int32_t parent, TEHeapSort<DetNbestArcPtr>& heap);
  bool Skipped(long lexeme) const;

  TraceRecordContainer* c_;
  double aw_ = 0.5;
  float lattice_beam_ = 5.0f;
  int incomplete_ = 0;
  int nbest_size_ = 0;
  int apply_final_scores_ = 1;
  int debug_lattice_ = 0;
  int print_utt_ = 1;
  int print_expected_ = 1;

  std::vector<std::map<long, LatticeStateScore>> time_nodes_;
  std::vector<std::multimap<long, MapLexemeArc>> time_lexemes_;
  // Frames whose node or lexeme map the last lattice filled: only those
  // are emptied again, as record times grow through a whole session.
  std::vector<size_t> filled_;
  std::vector<long> bp_word_;
  std::vector<long> bp_base_;
  std::vector<float> agree_;
  std::vector<long> best_words_;  // word numbers of the best path, first in time
  std::vector<float> forward_;
  std::vector<std::vector<int32_t>> into_;  // arcs by their to node
  long start_node_ = -1;
  float total_ = 0.0f;
};

}  // namespace vitdec
