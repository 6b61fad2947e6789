#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <set>

#include "foundation/growable_array.h"
#include "vitdec/arc_graph.h"
#include "vitdec/array.h"
#include "vitdec/chunk_alloc.h"
#include "vitdec/trace_records.h"

class Resolve;

namespace vitdec {

class ViteCoreLat;

inline constexpr float kNoScore = -3.4028235e+38f;

// One word of a result entry. Entry 0 holds lexemes and cumulative scores,
// N-best entries word numbers and the word's own score. spelling points into
// the graph and is valid while the graph is loaded.
struct vitCoreResStruct {
  int32_t reserved;
  int32_t word_id;
  const char* spelling;
  int32_t start;
  int32_t end;
  float score;
  float confidence;
};

// State number -> slot of its token in the list being built. Pages of 64
// 32-bit slots (0 = absent) come from a pool in order and go back all-zero
// at the end of every frame. Shared by the cores of one host.
class VirtMap {
 public:
  static constexpr int32_t kSlots = 64;
  static constexpr int32_t kPageBytes = kSlots * 4;

  VirtMap() = default;
  ~VirtMap() { Free(); }
  VirtMap(const VirtMap&) = delete;
  VirtMap& operator=(const VirtMap&) = delete;

  // Drops every page and makes an empty table of length entries.
  void Reset(int32_t length);
  int32_t table_length() const { return table_length_; }

  uint32_t get(int32_t state) const {
    const uint32_t* page = table_[state >> 6];
    return page == nullptr ? 0 : page[state & 63];
  }
  // Slot storage of state, taking a page when needed.
  uint32_t& at(int32_t state) {
    const int32_t index = state >> 6;
    uint32_t*& page = table_[index];
    if (page == nullptr) page = TakePage(index);
    return page[state & 63];
  }
  void clear(int32_t state) {
    uint32_t* page = table_[state >> 6];
    if (page != nullptr) page[state & 63] = 0;
  }
  // End of a frame: every slot is zero again; pages go back to the pool.
  void EndFrame();

  int32_t pages_in_use() const { return in_use_; }
  int32_t pages_allocated() const { return allocated_; }
  int32_t high_water() const { return high_water_; }

 private:
  uint32_t* TakePage(int32_t index);
  void Free();

  std::unique_ptr<std::unique_ptr<uint32_t[]>[]> pool_;
  int32_t pool_capacity_ = 0;
  // Zeroed by calloc: a long table whose tail no graph reaches costs no
  // resident pages.
  struct FreeDelete {
    void operator()(uint32_t** p) const { std::free(p); }
  };
  std::unique_ptr<uint32_t*[], FreeDelete> table_;
  int32_t in_use_ = 0;
  int32_t allocated_ = 0;
  int32_t highest_ = -1;
  int32_t high_water_ = 0;
  int32_t table_length_ = 0;
};

// Owned by the host: one per host, handed to every core.
struct ViteCoreShareData {
  VirtMap* vmap = nullptr;
  ChunkAlloc* arena = nullptr;
  float best = kNoScore;  // running best of the current frame
};

// Settings of a core, with their keys and defaults.
struct ViteCoreOptions {
  int max_active_states = 4000;
  double max_beam_size = 6.0;
  float max_beam_range = 8.0f;
  float min_beam_range = 4.0f;
  int generate_lattice = 1;
  int apply_final_scores = 1;
  int debug_level = 0;
  int shared_mem_graph = 1;
  double apost_weight = 0.5;
  int add_incomplete_to_lattice = 0;
  int nbest_size = 100;
  double lattice_beam = 6.0;
  double word_beam = 6.0;
  int debug_lattice = 0;

  // Reads the "ViteCore." keys; null resolve gives the defaults.
  static ViteCoreOptions Read(Resolve* resolve);
};

// Frame-synchronous beam search over one graph grammar.
class ViteCore {
 public:
  static constexpr int kSetUnambigTimeout = 35;
  static constexpr int kSetCommandTimeout = 36;
  static constexpr int kSetSpeedAccuracy = 51;

  // resolve (may be null) is read during construction only; the timeouts
  // count frames.
  ViteCore(Resolve* resolve, int command_timeout, int unambig_timeout);
  ~ViteCore();
  ViteCore(const ViteCore&) = delete;
  ViteCore& operator=(const ViteCore&) = delete;

  // share must outlive the core. Load failures of the graph are raised as
  // VitError. A graph whose arcs into emitting states carry a negative
  // label is refused the same way.
  void load_vocab(ViteCoreShareData& share, const char* path, int flag, uint32_t length = 0);
  // Takes a graph already built (tests, packaging).
  void load_vocab(ViteCoreShareData& share, std::unique_ptr<ArcGraph> graph);
  void delete_vocab();

  int Set(int id, int value);
  void start_utterance(int id);
  // scores must hold score_count() values. Null scores: only the firm-up
  // test at frame t. 1: firm up now.
  int AdvanceFrame(const float* scores, int t);
  void PropagateNulls(float threshold);
  // PropagateNulls that also records every null-to-null arc scoring above
  // threshold, at time t + 1 (t: the latest frame decoded), after the
  // records that time holds already; each null token it enters or raises
  // points at its record. Tokens and scores come out as PropagateNulls
  // gives them. The frame loop does not call it (null arcs make no record
  // there); it may follow AdvanceFrame(scores, t). Nothing for t < 0.
  void PropagateNulls_lattice(float threshold, long t);
  int silence_firmup(int t);
  // The frame's own firm-up check (AdvanceFrame).
  int frame_firmup() { return pause_firmup(0); }
  // Firm-up after a pause that lasts until frame t (0: the best word end's
  // time); the host offers it too when the labels skip a silence run up to
  // t. Offered only while the best word end is itself a silence: a word
  // that ends long after the path's last silence is speech still going on,
  // not a pause to firm up after. The pause counts from where the speech
  // ended, the end of the last word before that silence: counted from the
  // silence record itself it would always be 0 within a frame. A path with
  // no word yet is checked as silence_firmup(t).
  int pause_firmup(int t);
  void finish_utterance();
  void TraceBack(long& index);
  void grow_search_space();
  void grow_succ_search_space();
  void make_lattice_records(long t, float threshold);
  void debug(long t);
  void print_path(TraceBackStruct* record);
  // Diagnostic: records of times up to t that can still reach t within the
  // lattice beam; logged and returned.
  long count_usefull_traces(long t);

  // Forwarders to the lattice; nothing without one.
  void compute_lattice(long t);
  void nbest_det(int depth);
  void dump_nbest();
  void print_nbest(FILE* out);
  void print_lattice(FILE* out);

  // Number of acoustic scores a frame's vector must hold.
  int32_t score_count() const { return score_count_; }
  // Best token score of the latest frame, word ends included.
  float frame_best() const { return frame_best_; }

  ArcGraph* graph() const { return graph_.get(); }
  const ViteCoreOptions& options() const { return opt_; }
  float beam() const { return beam_; }
  float word_end_beam() const { return word_end_beam_; }
  int command_timeout() const { return command_timeout_; }
  int unambig_timeout() const { return unambig_timeout_; }
  int max_active_states() const { return max_active_; }
  bool is_transparent(long lexeme) const {
    return lexeme >= 0 && transparent_.count(static_cast<int32_t>(lexeme)) != 0;
  }
  ViteCoreLat* lattice() const { return lat_.get(); }
  TraceRecordContainer& container() { return container_; }

  // Active list after the latest frame: entries [0, emitting) emitting.
  int32_t active_count() const { return active_count_; }
  int32_t emitting_count() const { return emitting_; }
  uint32_t active_state(int32_t i) const { return act_state_[i]; }
  float active_score(int32_t i) const { return act_score_[i]; }
  TraceBackStruct* active_trace(int32_t i) const { return act_trace_[i]; }
  int32_t utterance_id() const { return utt_id_; }
  int32_t trace_records() const { return trace_count_; }
  int32_t max_pages() const { return max_pages_; }

  // Per-frame record store, indexed by record time.
  Array<TraceBackStruct*> frame_blocks;
  Array<int32_t> frame_counts;

  // Traceback, last word first.
  growable_array<int32_t> tb_lexemes{100, 100};
  growable_array<int32_t> tb_times{100, 100};
  growable_array<float> tb_scores{100, 100};

  // Result lists: entry i is words[bounds[i], bounds[i+1]).
  growable_array<vitCoreResStruct> res_words{100, 512};
  growable_array<int32_t> res_bounds{10, 10};
  growable_array<float> res_scores{10, 10};
  growable_array<float> res_confidences{10, 10};

 private:
  void LoadGraph(std::unique_ptr<ArcGraph> graph);
  void AllocateLists();
  void AddSuccessor(uint32_t state_word, int32_t label, float v, TraceBackStruct* trace);
  int32_t AppendActive(uint32_t state, int32_t label, float v, TraceBackStruct* trace);
  template <class Visit>
  void ForNullArcs(int32_t i, float threshold, Visit&& visit);
  int32_t EnterNull(int32_t state, float v, TraceBackStruct* trace);
  void EndNulls();
  int32_t Stage(int32_t& n, const TraceBackStruct& record);
  TraceBackStruct* StoreRecords(long t, int32_t kept, int32_t n);
  void LogRecords(const TraceBackStruct* records, int32_t n) const;
  void NoteWordEnd(int32_t i, bool traced);
  void WordEnds(long t, float threshold);
  TraceBackStruct* NewRecord();
  void FillEntryZero();
  const char* WordSpelling(int32_t lexeme) const;

  ViteCoreOptions opt_;
  std::unique_ptr<ArcGraph> graph_;
  int32_t E_ = 0;
  int32_t N_ = 0;
  ViteCoreShareData* share_ = nullptr;
  VirtMap* vmap_ = nullptr;
  ChunkAlloc* arena_ = nullptr;
  int32_t max_active_ = 4000;
  int32_t A_ = 0;
  int32_t S_ = 0;
  int32_t score_count_ = 1;
  std::set<int32_t> transparent_;
  float beam_ = 6.0f;
  float word_end_beam_ = 6.0f;
  int command_timeout_ = 0;
  int unambig_timeout_ = 0;

  std::unique_ptr<uint32_t[]> act_state_;
  std::unique_ptr<int32_t[]> act_label_;
  std::unique_ptr<float[]> act_score_;
  std::unique_ptr<TraceBackStruct*[]> act_trace_;
  std::unique_ptr<uint32_t[]> suc_state_;
  std::unique_ptr<int32_t[]> suc_label_;
  std::unique_ptr<float[]> suc_score_;
  std::unique_ptr<TraceBackStruct*[]> suc_trace_;
  std::unique_ptr<float[]> scratch_;

  int32_t working_ = 0;
  int32_t active_count_ = 0;
  int32_t emitting_ = 0;
  float frame_best_ = kNoScore;
  float best_word_end_ = 0.0f;
  int32_t best_word_end_index_ = 0;

  std::unique_ptr<TraceBackStruct[]> staging_;
  int32_t staging_capacity_ = 0;

  std::unique_ptr<ViteCoreLat> lat_;
  TraceRecordContainer container_{this};

  int32_t utterances_ = 0;
  int32_t utt_id_ = 0;
  int32_t arena_at_start_ = 0;
  int32_t frames_ = 0;
  double succ_sum_ = 0.0;
  int32_t succ_max_ = 0;
  int32_t trace_count_ = 0;
  int32_t max_pages_ = 0;
  double arena_sum_ = 0.0;
  double arena_max_ = 0.0;
  int32_t last_frame_ = 0;
};

}  // namespace vitdec
