#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "vitdec/array.h"
#include "vitdec/lex_vocab.h"

class SharedFileImage;

namespace vitdec {

// Scores are base-10 log floats, higher is better.
using vSTAT_TYPE = float;

inline constexpr uint32_t kDestMask = 0x0FFFFFFFu;
// On an arc: its destination has arcs into null states.
inline constexpr uint32_t kWordEndFlag = 0x80000000u;

struct ArcGraphArc {
  uint32_t dest;  // bits 0-27 destination state, 28-31 flags
  float cost;
  int32_t label;  // acoustic label into an emitting state, else a lexeme
  int32_t destination() const { return static_cast<int32_t>(dest & kDestMask); }
};
static_assert(sizeof(ArcGraphArc) == 12);

// One word that starts at a null state: bits 0-23 lexeme, 24-31 q, with
// the cost -q/32; dest is the null state after the word.
struct FLexArc {
  uint32_t packed;
  int32_t dest;
  FLexArc() : packed(0), dest(0) {}
  int32_t lexeme() const { return static_cast<int32_t>(packed & 0xFFFFFFu); }
  uint32_t q() const { return packed >> 24; }
  vSTAT_TYPE cost() const { return -static_cast<float>(q()) / 32.0f; }
};
static_assert(sizeof(FLexArc) == 8);

std::istream& operator>>=(std::istream& is, ArcGraphArc& a);
std::ostream& operator<<=(std::ostream& os, const ArcGraphArc& a);
std::istream& operator>>=(std::istream& is, FLexArc& a);
std::ostream& operator<<=(std::ostream& os, const FLexArc& a);

// A state and a path cost: work stacks and lexeme maps.
struct ArcStateCost {
  int32_t state;
  float cost;
};
static_assert(sizeof(ArcStateCost) == 8);

// A word found by the walk: null state reached, lexeme, path cost.
struct GraphArc {
  int32_t dest;
  int32_t lexeme;
  float cost;
};
static_assert(sizeof(GraphArc) == 12);

// A null state's word list staged in the hash builder's arena: this head,
// then count GraphArc entries. The hash covers the count and every word
// after it; index takes no part.
struct LeafGraphBuildState {
  LeafGraphBuildState* next;
  int32_t index;
  int32_t count;
  int32_t zero[2];

  GraphArc* arcs() { return reinterpret_cast<GraphArc*>(this + 1); }
  const GraphArc* arcs() const { return reinterpret_cast<const GraphArc*>(this + 1); }
  // Head plus arcs, rounded to 8 so the arena stays aligned for the link.
  static uint32_t Bytes(int32_t count) {
    return (static_cast<uint32_t>(sizeof(LeafGraphBuildState)) + 12u * count + 7u) & ~7u;
  }
  uint32_t hash_value() const;
  bool same_as(const LeafGraphBuildState& other) const;
};
static_assert(sizeof(LeafGraphBuildState) == 24);

// Pronunciation component queried by add_trans_probs; nothing in the engine
// implements it. Returns 0 on success.
class BsfCloudApi {
 public:
  virtual ~BsfCloudApi() = default;
  virtual int get_trans_probs(int16_t label, double* first, double* second) = 0;
};

class ArcGraph;

struct ArcGraphIterator {
  int32_t state = 0;
  ArcGraph* graph = nullptr;
  const ArcGraphArc* arc = nullptr;
};

struct FinalStatePosition {
  int32_t index;
  ArcGraph* graph;
};

// One graph grammar: emitting states 0..nstates-1, null states
// nstates..nstates+nnull-1, arcs grouped by source, final null states,
// the lexeme vocabulary and every null state's forward-lexeme table.
//
// Images are "VITIMAGE" files: see the readers and writers. Loading checks
// the whole image; a damaged one raises VitError("ArcGraph:Invalid format")
// and leaves the graph unusable. The search reads the tables through the
// *_table pointers: into the graph's own arrays after a stream read or a
// build, into the caller's image after a mapped or in-memory read.
class ArcGraph {
 public:
  ArcGraph();
  ~ArcGraph();
  ArcGraph(const ArcGraph&) = delete;
  ArcGraph& operator=(const ArcGraph&) = delete;

  // Loads from an open stream; the graph owns copies of everything.
  void read(std::istream& in);
  // in_memory 0: p is a path, mapped read-only and kept mapped. Otherwise
  // p is an image of length bytes that the caller keeps alive and unchanged
  // while the graph lives (an unaligned one is copied).
  void read(const char* p, int in_memory, uint32_t length = 0);

  void set_epsilon();
  // Valid until the next call; null (with a line on the error stream) for
  // an index outside the lexemes.
  const char* spelling_of_lexeme(int32_t i);
  int32_t find_final_state(int32_t s) const;
  // 1 with dest and cost set when lexeme starts at null state `state`.
  int find_forward_lexeme(int32_t lexeme, int32_t state, int32_t& dest, vSTAT_TYPE& cost) const;

  ArcGraphIterator* ArcBegin(int32_t s);
  ArcGraphIterator* ArcEnd(int32_t s);
  FinalStatePosition FinalBegin() { return {0, this}; }
  FinalStatePosition FinalEnd() { return {nfinals, this}; }

  void check_topology() const;
  void print_fsm(FILE* out);
  void print_lattice_info(FILE* out);
  void get_spellings();
  void read_old_format() {}
  void print_fst(FILE*) {}
  static void GETFILE(std::fstream& f, const char* path, std::ios::openmode mode);

  // Builders (they require the emitting states reached from a null state
  // to form no cycle, and raise a text otherwise).
  void build_forward_lex_graph();
  void build_backward_lex_graph();
  const std::map<int32_t, ArcStateCost>& get_forward_lex(int32_t state);
  void build_forward_lex_hash();
  void remove_backoff_arcs();
  void count_factor_size();
  void add_trans_probs(double weight, BsfCloudApi* api);

  // Writers. They take the tables through the table pointers, so every
  // loaded or built graph writes the image it holds.
  void write(std::ostream& out);
  void write_raw_float(std::ostream& out);
  void write_raw_int(std::ostream& out);
  void write_swap_int(std::ostream& out);
  // The write_raw_float bytes in a new block; size is set to its length.
  std::unique_ptr<char[]> dump_float(int32_t& size);
  static void write_raw(char*& p, const int32_t& v);
  static void write_raw(char*& p, const float& v);

  int32_t nstates = 0;
  int32_t nnull = 0;
  int32_t narcs = 0;
  int32_t nfinals = 0;
  int32_t start_state = 0;
  int32_t nlexemes = 0;
  int32_t flex_size = 0;
  int32_t verbose = 0;

  Array<ArcGraphArc> arcs;
  Array<int32_t> arc_begin;
  Array<int32_t> finals;
  Array<float> final_costs;
  Array<FLexArc> flex_arcs;
  Array<int32_t> flex_count;
  Array<int32_t> flex_start;

  const ArcGraphArc* arc_table = nullptr;
  const int32_t* arc_begin_table = nullptr;
  const int32_t* final_table = nullptr;
  const float* final_cost_table = nullptr;
  const FLexArc* flex_table = nullptr;
  const int32_t* flex_count_table = nullptr;
  const int32_t* flex_start_table = nullptr;
  // Entries of the forward-lexeme table (M).
  int32_t nflex = 0;

  std::unique_ptr<LexVocabAPI> lexvocab;
  std::unique_ptr<char[]> lex_vocab_image;
  std::unique_ptr<SharedFileImage> image;

  const char* epsilon_spelling = "<epsilon>";
  int32_t epsilon = 0;
  Array<char*> lxsp;

  std::vector<std::map<int32_t, ArcStateCost>> forward_lex;
  std::vector<std::multimap<int32_t, ArcStateCost>> backward_lex;
  std::map<int32_t, ArcStateCost> single_state_lex;
  int32_t single_state_count = 0;

  bool is_null(int32_t s) const { return s >= nstates && s < nstates + nnull; }

 private:
  friend class GraphBuilder;
  struct Section;
  enum class CostFormat { kFloat, kInt32 };

  void ReadStream(std::istream& in, uint64_t bytes_left);
  void MapImage(const char* base, uint64_t length);
  void OpenLexicon(const char* lex, uint32_t length);
  void PointAtOwnArrays();
  // Throws kInvalidGraphText unless the tables are consistent.
  void CheckTables() const;
  void CheckWalkable();
  template <class Record>
  void Walk(int32_t s, bool keep_epsilon, Array<ArcStateCost>& stack, Record record) const;
  void PrintForwardEntry(FILE* out, int32_t from, int32_t to, float cost, int32_t lexeme);
  template <class Sink>
  void WriteImage(Sink& sink, CostFormat format, bool swap, bool messages);
  ArcGraphArc* WritableArcs();

  ArcGraphIterator first_iterator_;
  ArcGraphIterator second_iterator_;
  std::vector<char> spelling_buffer_;
  // An unaligned in-memory image, copied.
  std::unique_ptr<uint32_t[]> aligned_copy_;
  Array<ArcStateCost> forward_stack_;
  const ArcGraphArc* walk_checked_ = nullptr;
};

// Fills a graph's own arrays as the stream reader would, for tests and for
// grammar packaging: arcs are grouped by source in the order given, finals
// sorted, an empty forward-lexeme table, and the word-end flag set on arcs
// into states that have arcs into null states.
class GraphBuilder {
 public:
  GraphBuilder(int32_t nstates, int32_t nnull)
      : nstates_(nstates), nnull_(nnull), start_(nstates) {}

  void Arc(int32_t from, int32_t to, float cost, int32_t label, uint32_t flags = 0);
  void Final(int32_t state, float cost) { finals_.push_back({state, cost}); }
  void Start(int32_t state) { start_ = state; }
  void Lexicon(std::string image) { lexicon_ = std::move(image); }

  // Raises "ArcGraph:Invalid format" when the description is inconsistent
  // in the ways a loaded image may not be.
  void Build(ArcGraph* graph) const;

 private:
  struct PendingArc {
    int32_t from;
    ArcGraphArc arc;
  };
  int32_t nstates_;
  int32_t nnull_;
  int32_t start_;
  std::vector<PendingArc> arcs_;
  std::vector<ArcStateCost> finals_;
  std::string lexicon_;
};

}  // namespace vitdec
