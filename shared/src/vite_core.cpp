/*
 * Runs a frame-by-frame beam search over an arc graph and turns the best path into a word list.
 * With a graph loaded, start_utterance places one token, AdvanceFrame moves tokens along emitting
 * arcs, prunes them and then follows arcs into null states, where words end, and finish_utterance
 * traces the best ending back through linked records. In the active list, emitting tokens come
 * first and null-state tokens start at emitting_. VirtMap finds a state's token, and its slots
 * must be cleared before its pages are handed back. Records live in the shared arena.
 */
#include "vitdec/vite_core.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>
#include <vector>

#include "foundation/logfile.h"
#include "foundation/resolve.h"
#include "vitdec/vit_error.h"
#include "vitdec/vite_core_lat.h"

namespace vitdec {

// ---- VirtMap ----

void VirtMap::Free() {
  pool_.reset();
  pool_capacity_ = 0;
  table_.reset();
  in_use_ = allocated_ = 0;
  highest_ = -1;
  table_length_ = 0;
}

// calloc leaves null page pointers, which mean that no state of that page has an entry.
void VirtMap::Reset(int32_t length) {
  Free();
  table_.reset(static_cast<uint32_t**>(std::calloc(static_cast<size_t>(length), sizeof(uint32_t*))));
  if (table_ == nullptr) throw std::bad_alloc();
  table_length_ = length;
}

// Returns a page for table entry index; putting it into table_ is left to the caller. The pool
// outlasts the frame and its pointer array doubles from 16. Moving the owning pointers leaves the
// pages where they are, so references into them stay good.
uint32_t* VirtMap::TakePage(int32_t index) {
  if (in_use_ == allocated_) {
    if (allocated_ == pool_capacity_) {
      const int32_t grown = pool_capacity_ == 0 ? 16 : pool_capacity_ * 2;
      auto fresh = std::make_unique<std::unique_ptr<uint32_t[]>[]>(static_cast<size_t>(grown));
      for (int32_t i = 0; i < allocated_; ++i) fresh[i] = std::move(pool_[i]);
      pool_ = std::move(fresh);
      pool_capacity_ = grown;
    }
    // Only new pages are zeroed. A reused one must have been cleared slot by slot before EndFrame,
    // or old entries would pass for tokens.
    pool_[allocated_].reset(new uint32_t[kSlots]());
    ++allocated_;
  }
  if (index > highest_) highest_ = index;
  return pool_[in_use_++].get();
}

void VirtMap::EndFrame() {
  for (int32_t i = 0; i <= highest_; ++i) table_[i] = nullptr;
  if (highest_ > high_water_) high_water_ = highest_;
  in_use_ = 0;
  highest_ = -1;
}

// ---- options ----

ViteCoreOptions ViteCoreOptions::Read(Resolve* r) {
  ViteCoreOptions o;
  if (r == nullptr) return o;
  // The lowest int marks a required key, so the range starts one above it.
  constexpr int kMin = INT_MIN + 1;
  r->Parameter("ViteCore.max_active_states", o.max_active_states, 4000, kMin, INT_MAX);
  r->Parameter("ViteCore.max_beam_size", o.max_beam_size, 6.0, -DBL_MAX, DBL_MAX);
  r->Parameter("ViteCore.max_beam_range", o.max_beam_range, 8.0, -DBL_MAX, DBL_MAX);
  r->Parameter("ViteCore.min_beam_range", o.min_beam_range, 4.0, -DBL_MAX, DBL_MAX);
  r->Parameter("ViteCore.generate_lattice", o.generate_lattice, 1, kMin, INT_MAX);
  r->Parameter("ViteCore.apply_final_scores", o.apply_final_scores, 1, kMin, INT_MAX);
  r->Parameter("ViteCore.debug_level", o.debug_level, 0, kMin, INT_MAX);
  r->Parameter("ViteCore.shared_mem_graph", o.shared_mem_graph, 1, kMin, INT_MAX);
  r->Parameter("ViteCore.apost_weight", o.apost_weight, 0.5, -DBL_MAX, DBL_MAX);
  r->Parameter("ViteCore.add_incomplete_to_lattice", o.add_incomplete_to_lattice, 0, kMin,
               INT_MAX);
  r->Parameter("ViteCore.nbest_size", o.nbest_size, 100, kMin, INT_MAX);
  // Both beams default to max_beam_size, so that key has to be read first.
  r->Parameter("ViteCore.lattice_beam", o.lattice_beam, o.max_beam_size, -DBL_MAX, DBL_MAX);
  r->Parameter("ViteCore.word_beam", o.word_beam, o.max_beam_size, -DBL_MAX, DBL_MAX);
  r->Parameter("ViteCore.debug_lattice", o.debug_lattice, 0, kMin, INT_MAX);
  return o;
}

// ---- construction ----

ViteCore::ViteCore(Resolve* resolve, int command_timeout, int unambig_timeout)
    : opt_(ViteCoreOptions::Read(resolve)),
      command_timeout_(command_timeout),
      unambig_timeout_(unambig_timeout) {
  // N-best lists need the lattice, so asking for them switches it on even when the option says 0.
  if (opt_.nbest_size >= 1) opt_.generate_lattice = 1;
  // No failure path for an empty list: at least one state stays active.
  max_active_ = std::max(opt_.max_active_states, 1);
  beam_ = static_cast<float>(opt_.max_beam_size);
  word_end_beam_ = beam_;
  KEL_TRACE(Logfile::SRCH, 1, "    %-23s = %d\n", "Unambiguous-Command-Timeout", unambig_timeout_);
  KEL_TRACE(Logfile::SRCH, 1, "    %-23s = %d\n", "Command-Timeout", command_timeout_);
  if (opt_.generate_lattice != 0) lat_ = std::make_unique<ViteCoreLat>(container_, resolve);
  KEL_TRACE(Logfile::SRCH, 1, "beam size    %.3f\n", static_cast<double>(beam_));
  KEL_TRACE(Logfile::SRCH, 1, "word beam    %.3f\n", static_cast<double>(word_end_beam_));
  KEL_TRACE(Logfile::SRCH, 1, "lattice beam %.3f\n", opt_.lattice_beam);
  KEL_TRACE(Logfile::SRCH, 1, "apost. weight %.3f\n", opt_.apost_weight);
  KEL_TRACE(Logfile::SRCH, 1, "generate lattice %d\n", opt_.generate_lattice);
  KEL_TRACE(Logfile::SRCH, 1, "apply_final_scores %d\n", opt_.apply_final_scores);
}

ViteCore::~ViteCore() {
  delete_vocab();
  KEL_TRACE(Logfile::SRCH, 1, "Total frames  %d\n", frames_);
  KEL_TRACE(Logfile::SRCH, 1, "Active states per frame: %.2f\n",
            frames_ > 0 ? succ_sum_ / frames_ : 0.0);
}

// Returns at once when nothing is loaded, so LoadGraph and the destructor can call it in any
// state. The shared map and arena are left alone.
void ViteCore::delete_vocab() {
  if (graph_ == nullptr && A_ == 0) return;
  KEL_TRACE(Logfile::SRCH, 1, "ViteCore: used search space size:  current %d, succ %d , %d bytes\n",
            A_, S_, (A_ + S_) * 16);
  KEL_TRACE(Logfile::SRCH, 1, "Max. traceback memory: %.0f\n", arena_max_);
  KEL_TRACE(Logfile::SRCH, 1, "Avg. traceback memory: %.0f\n",
            utterances_ > 0 ? arena_sum_ / utterances_ : 0.0);
  act_state_.reset();
  act_label_.reset();
  act_score_.reset();
  act_trace_.reset();
  suc_state_.reset();
  suc_label_.reset();
  suc_score_.reset();
  suc_trace_.reset();
  scratch_.reset();
  staging_.reset();
  staging_capacity_ = 0;
  graph_.reset();
  A_ = S_ = 0;
  E_ = N_ = 0;
  active_count_ = working_ = emitting_ = 0;
}

void ViteCore::load_vocab(ViteCoreShareData& share, const char* path, int flag, uint32_t length) {
  share_ = &share;
  auto g = std::make_unique<ArcGraph>();
  if (opt_.shared_mem_graph == 0) {
    std::fstream f;
    ArcGraph::GETFILE(f, path, std::ios::in | std::ios::binary);
    g->read(f);
    if (opt_.debug_level != 0) {
      g->print_fsm(stdout);
      g->print_lattice_info(stdout);
    }
    f.close();
  } else {
    g->read(path, flag, length);
  }
  LoadGraph(std::move(g));
}

void ViteCore::load_vocab(ViteCoreShareData& share, std::unique_ptr<ArcGraph> graph) {
  share_ = &share;
  LoadGraph(std::move(graph));
}

// The label checks come before delete_vocab, so a throw from them leaves the earlier graph loaded.
void ViteCore::LoadGraph(std::unique_ptr<ArcGraph> g) {
  if (share_->vmap == nullptr || share_->arena == nullptr) throw VitError("ViteCore: no shared data");
  // Scores are read by label: a negative one would read before the vector,
  // and the count of scores is one past the highest.
  int32_t max_label = 0;
  for (int32_t a = 0; a < g->narcs; ++a) {
    const ArcGraphArc& arc = g->arc_table[a];
    // Only arcs into emitting states are checked: on arcs into null states the label is a lexeme,
    // not a score index.
    if (arc.destination() < g->nstates) {
      if (arc.label < 0 || arc.label == INT32_MAX) throw VitError(kInvalidGraphText);
      max_label = std::max(max_label, arc.label);
    }
  }
  delete_vocab();
  graph_ = std::move(g);
  vmap_ = share_->vmap;
  arena_ = share_->arena;
  score_count_ = max_label + 1;
  const int32_t states = graph_->nstates + graph_->nnull;
  // A page covers 64 states. 130 states need (130 >> 6) + 1 = 3 table entries, and a table that is
  // already long enough is kept.
  if (vmap_->table_length() < (states >> 6) + 1) vmap_->Reset((states >> 6) + 1);
  E_ = graph_->nstates;
  N_ = graph_->nnull;
  // The limit is cut to the number of states but stays at least 1, which the pruning step relies
  // on.
  max_active_ = std::max(1, std::min(max_active_, states));
  AllocateLists();
  transparent_.clear();
  struct Prefix {
    const char* text;
    size_t n;
  };
  static constexpr Prefix kTransparent[] = {{"~SIL(", 4},      {".(TRM)", 6},
                                            {"BOUNDARY_WORD", 13}, {"<silence>", 9},
                                            {"<noisy_sil>", 11}};
  const LexVocabAPI* lex = graph_->lexvocab.get();
  const int32_t lexemes = lex != nullptr ? lex->lexemes() : 0;
  for (int32_t i = 0; i < lexemes; ++i) {
    const char* sp = lex->spelling(i);
    // Compared by prefix, so longer spellings with one of these starts count as transparent too.
    // The firm-up checks treat such lexemes as silence.
    for (const Prefix& p : kTransparent) {
      if (std::strncmp(sp, p.text, p.n) == 0) {
        transparent_.insert(i);
        break;
      }
    }
  }
  if (opt_.generate_lattice != 0) {
    staging_capacity_ = 100;
    staging_.reset(new TraceBackStruct[staging_capacity_]);
  }
}

// Leaves room for a tenth more than the active limit, as ties at the threshold and null tokens can
// go beyond it, and 1.8 times that for successors. A limit of 4000 in a large graph gives 4400 and
// 7920. The successor lists need at least two places because slot 0 is not used.
void ViteCore::AllocateLists() {
  const int32_t states = E_ + N_;
  A_ = static_cast<int32_t>(std::min<double>(max_active_ * 1.1, states));
  A_ = std::max(A_, 1);
  S_ = std::max(static_cast<int32_t>(A_ * 1.8), 2);
  act_state_.reset(new uint32_t[A_]);
  act_label_.reset(new int32_t[A_]);
  act_score_.reset(new float[A_]);
  act_trace_.reset(new TraceBackStruct*[A_]);
  suc_state_.reset(new uint32_t[S_]);
  suc_label_.reset(new int32_t[S_]);
  suc_score_.reset(new float[S_]);
  suc_trace_.reset(new TraceBackStruct*[S_]);
  scratch_.reset(new float[S_]);
}

// Frees the old array, so pointers and references into it must not be kept across a call.
template <class T>
static void GrowCopy(std::unique_ptr<T[]>& p, int32_t old_n, int32_t new_n) {
  std::unique_ptr<T[]> fresh(new T[new_n]);
  std::copy(p.get(), p.get() + old_n, fresh.get());
  p = std::move(fresh);
}

// The second term guarantees progress for small sizes: 4 * 1.2 truncates to 4, so 5 is taken.
static int32_t GrownCapacity(int32_t old) {
  return std::max(static_cast<int32_t>(old * 1.2), old + 1);
}

void ViteCore::grow_search_space() {
  const int32_t n = GrownCapacity(A_);
  GrowCopy(act_state_, A_, n);
  GrowCopy(act_label_, A_, n);
  GrowCopy(act_score_, A_, n);
  GrowCopy(act_trace_, A_, n);
  A_ = n;
  if (opt_.debug_level != 0) std::printf("New search size: %d\n", A_);
}

void ViteCore::grow_succ_search_space() {
  const int32_t n = GrownCapacity(S_);
  GrowCopy(suc_state_, S_, n);
  GrowCopy(suc_label_, S_, n);
  GrowCopy(suc_score_, S_, n);
  GrowCopy(suc_trace_, S_, n);
  // Not copied: the scratch scores are filled anew whenever pruning needs them, but the array must
  // be as long as the successor lists.
  scratch_.reset(new float[n]);
  S_ = n;
  if (opt_.debug_level != 0) std::printf("New succ search size: %d\n", S_);
}

// ---- Set ----

int ViteCore::Set(int id, int value) {
  KEL_TRACE(Logfile::SRCH, 2, "Set viterbi decoder parameters");
  const char* name = "*Invalid SPCH_SET flag*";
  int logged = id;
  int rc = 0;
  switch (id) {
    // Raising this timeout lifts the command timeout with it, and lowering that one pulls this one
    // down, so after either call the unambiguous timeout is not the longer.
    case kSetUnambigTimeout:
      unambig_timeout_ = value;
      if (command_timeout_ < value) command_timeout_ = value;
      name = "UnambigCmd-Timeout";
      logged = value;
      break;
    case kSetCommandTimeout:
      command_timeout_ = value;
      if (unambig_timeout_ > value) unambig_timeout_ = value;
      name = "Command-Timeout";
      logged = value;
      break;
    case kSetSpeedAccuracy: {
      // Negative values are codes already; of the others, 2 becomes -101, 4 becomes -1 and the
      // rest -51. These give 100, 0 and 50 percent of the way from min_beam_range to
      // max_beam_range: with 4 and 8, beams of 8, 4 and 6. Codes outside that span are not
      // clamped, and the word-end beam stays as it is.
      int code = value;
      if (value >= 0) code = value == 2 ? -101 : value == 4 ? -1 : -51;
      const double percent = -static_cast<double>(code) - 1.0;
      beam_ = static_cast<float>(opt_.min_beam_range +
                                 (opt_.max_beam_range - opt_.min_beam_range) * 0.01 * percent);
      name = "Speed-Accuracy";
      logged = code;
      break;
    }
    default:
      rc = 1;
      break;
  }
  KEL_TRACE(Logfile::SRCH, 1, "    %-23s = %d\n", name, logged);
  return rc;
}

// ---- utterance ----

TraceBackStruct* ViteCore::NewRecord() {
  // The arena frees in bulk, so a record is not deleted singly and keeps its address until that
  // memory is released.
  return reinterpret_cast<TraceBackStruct*>(arena_->alloc(sizeof(TraceBackStruct)));
}

// Without a graph this only counts the utterance and empties the results. The tokens and lattice
// blocks of the utterance before are dropped by resetting counts; the arena is not rewound here.
void ViteCore::start_utterance(int id) {
  ++utterances_;
  utt_id_ = id == -1 ? utterances_ : id;
  res_words.clear();
  res_bounds.clear();
  res_scores.clear();
  res_confidences.clear();
  if (graph_ == nullptr) return;
  act_state_[0] = static_cast<uint32_t>(graph_->start_state);
  // An emitting start state scores its first frame with label 0.
  act_label_[0] = 0;
  act_score_[0] = 0.0f;
  working_ = 1;
  emitting_ = 0;
  active_count_ = 1;
  best_word_end_ = 0.0f;
  best_word_end_index_ = 0;
  arena_at_start_ = arena_->peek();
  // Lexeme -1 marks the start of a path, and tracebacks stop there. Its memory counts toward the
  // utterance because peek was read before.
  TraceBackStruct* sentinel = NewRecord();
  *sentinel = {-1, graph_->start_state, 0, 0.0f, nullptr};
  act_trace_[0] = sentinel;
  // A null start token must be in the map, as index + 1, so that an arc leading back to it finds
  // it instead of adding a second token.
  if (graph_->is_null(graph_->start_state)) vmap_->at(graph_->start_state) = 1;
  PropagateNulls(kNoScore);
  frame_blocks.resize(0, 1);
  frame_counts.resize(0, 1);
  trace_count_ = 0;
  succ_max_ = 0;
}

// The map stores index + 1, since zero means that the state has no token. The lists may move when
// they grow.
int32_t ViteCore::AppendActive(uint32_t state, int32_t label, float v, TraceBackStruct* trace) {
  if (working_ >= A_) grow_search_space();
  const int32_t i = working_++;
  act_state_[i] = state;
  act_label_[i] = label;
  act_score_[i] = v;
  act_trace_[i] = trace;
  vmap_->at(static_cast<int32_t>(state)) = static_cast<uint32_t>(i + 1);
  return i;
}

// Keeps one token per state: a better score replaces the score and trace of the one present, an
// equal score changes nothing. Successor slots count from 1, so the slot itself can go into the
// map with zero still meaning none.
void ViteCore::AddSuccessor(uint32_t state_word, int32_t label, float v, TraceBackStruct* trace) {
  const int32_t d = static_cast<int32_t>(state_word & kDestMask);
  uint32_t& slot = vmap_->at(d);
  if (slot == 0) {
    if (working_ + 1 >= S_) grow_succ_search_space();
    const int32_t n = ++working_;
    suc_state_[n] = state_word;
    suc_label_[n] = label;
    suc_score_[n] = v;
    suc_trace_[n] = trace;
    slot = static_cast<uint32_t>(n);
  } else if (suc_score_[slot] < v) {
    suc_score_[slot] = v;
    suc_trace_[slot] = trace;
  }
}

// Arcs of token i into null states scoring strictly above threshold, in arc
// order. visit may append tokens and so move the lists: they are re-read
// for every arc.
template <class Visit>
void ViteCore::ForNullArcs(int32_t i, float threshold, Visit&& visit) {
  const ArcGraphArc* arcs = graph_->arc_table;
  const int32_t* begin = graph_->arc_begin_table;
  // The state word may carry flags such as kWordEndFlag; the arc tables are indexed by the bare
  // state number.
  const int32_t s = static_cast<int32_t>(act_state_[i] & kDestMask);
  for (int32_t a = begin[s]; a < begin[s + 1]; ++a) {
    const int32_t d = arcs[a].destination();
    if (d < E_) continue;
    const float v = arcs[a].cost + act_score_[i];
    if (v > threshold) visit(arcs[a], d, v);
  }
}

// The token of null state d after an arc scoring v: appended (label unset)
// when d has none yet, rescored when v is better. Its index, or -1 when no
// token changed.
int32_t ViteCore::EnterNull(int32_t d, float v, TraceBackStruct* trace) {
  const uint32_t slot = vmap_->get(d);
  if (slot == 0) return AppendActive(static_cast<uint32_t>(d), -1, v, trace);
  const int32_t k = static_cast<int32_t>(slot) - 1;
  // An equal score returns -1 too, so the first arrival keeps its trace.
  if (!(act_score_[k] < v)) return -1;
  act_score_[k] = v;
  act_trace_[k] = trace;
  return k;
}

// The null tokens are complete: the map goes back to all-zero pages.
void ViteCore::EndNulls() {
  active_count_ = working_;
  // Slots are cleared while their pages are still in the table; EndFrame then takes the pages
  // back, and TakePage hands them out again without zeroing.
  for (int32_t i = emitting_; i < active_count_; ++i)
    vmap_->clear(static_cast<int32_t>(act_state_[i] & kDestMask));
  max_pages_ = std::max(max_pages_, vmap_->pages_in_use());
  vmap_->EndFrame();
}

void ViteCore::PropagateNulls(float threshold) {
  // working_ is read anew on each pass, so null tokens appended here are expanded in their turn
  // and a chain of null states is followed in one sweep. A token entered this way inherits the
  // trace and gets no record of its own.
  for (int32_t i = emitting_; i < working_; ++i) {
    ForNullArcs(i, threshold, [this, i](const ArcGraphArc&, int32_t d, float v) {
      EnterNull(d, v, act_trace_[i]);
    });
  }
  EndNulls();
}

// Scores are read by label and need score_count_ entries; higher is better. A null pointer decodes
// nothing and only asks silence_firmup. With no graph or a negative t the result is 0.
int ViteCore::AdvanceFrame(const float* scores, int t) {
  if (graph_ == nullptr || t < 0) return 0;
  if (scores == nullptr) {
    const int r = silence_firmup(t);
    if (r == 1) KEL_TRACE(Logfile::SRCH, 1, "\nFirm up at time %d\n", t + 1);
    return r;
  }
  // Pruning starts against the shared best score, which rises as better successors turn up. Early
  // ones may pass the beam here and still fall at the final threshold.
  float best = share_->best;
  const bool trace_arcs = LoggerP->Enabled(Logfile::SRCH, 3);
  const ArcGraphArc* arcs = graph_->arc_table;
  const int32_t* begin = graph_->arc_begin_table;
  working_ = 0;
  for (int32_t i = 0; i < active_count_; ++i) {
    const uint32_t word = act_state_[i];
    const int32_t s = static_cast<int32_t>(word & kDestMask);
    const float score = act_score_[i];
    TraceBackStruct* trace = act_trace_[i];
    if (s < E_) {
      // Staying in the state adds the score of the token's own label. When the sum falls below the
      // beam, the token's outgoing arcs are skipped as well.
      const float v = scores[act_label_[i]] + score;
      if (v < best - beam_) continue;
      if (v > best) best = v;
      // The whole word goes in, so the word-end flag survives a stay in the state.
      AddSuccessor(word, act_label_[i], v, trace);
    }
    for (int32_t a = begin[s]; a < begin[s + 1]; ++a) {
      const ArcGraphArc& arc = arcs[a];
      // Arcs into null states wait until pruning is done and are taken by the word-end step.
      if (arc.destination() >= E_) continue;
      const float v = arc.cost + score + scores[arc.label];
      if (trace_arcs) {
        KEL_TRACE(Logfile::SRCH, 3, " %5ld -> %5ld (%5ld) %8.3f + %8.3f + %8.3f\n",
                  static_cast<long>(s), static_cast<long>(arc.destination()),
                  static_cast<long>(arc.label), static_cast<double>(arc.cost),
                  static_cast<double>(score), static_cast<double>(scores[arc.label]));
      }
      if (v >= best - beam_) {
        if (v > best) best = v;
        AddSuccessor(arc.dest, arc.label, v, trace);
      }
    }
  }
  const int32_t n = working_;
  succ_sum_ += n;
  succ_max_ = std::max(succ_max_, n);

  float thr = best - beam_;
  if (n > max_active_) {
    std::copy(suc_score_.get() + 1, suc_score_.get() + 1 + n, scratch_.get());
    // With 5 successors and a limit of 3, k is 2: nth_element puts the third lowest score at
    // scratch_[2], and three scores are at or above it. Ties at that score all survive, so the
    // limit can be exceeded.
    const int32_t k = n - max_active_;
    std::nth_element(scratch_.get(), scratch_.get() + k, scratch_.get() + n);
    thr = std::max(scratch_[k], best - beam_);
  }
  working_ = 0;
  // Survivors move down into the active list. The map is cleared for pruned successors as well,
  // because the null step needs it empty and gives its entries another meaning, index + 1.
  for (int32_t slot = 1; slot <= n; ++slot) {
    if (suc_score_[slot] >= thr) {
      if (working_ >= A_) grow_search_space();
      act_state_[working_] = suc_state_[slot];
      act_label_[working_] = suc_label_[slot];
      act_score_[working_] = suc_score_[slot];
      act_trace_[working_] = suc_trace_[slot];
      ++working_;
    }
    vmap_->clear(static_cast<int32_t>(suc_state_[slot] & kDestMask));
  }
  emitting_ = working_;
  thr = std::max(thr, best - word_end_beam_);

  best_word_end_ = kNoScore;
  best_word_end_index_ = 0;
  if (opt_.generate_lattice != 0) {
    make_lattice_records(t, thr);
  } else {
    WordEnds(t, thr);
  }
  // Follows null arcs out of the word-end tokens, then clears the map and fixes active_count_ for
  // the next frame.
  PropagateNulls(thr);
  ++frames_;
  share_->best = best;
  if (LoggerP->Enabled(Logfile::SRCH, 2)) debug(t);
  const int r = frame_firmup();
  if (r == 1) KEL_TRACE(Logfile::SRCH, 1, "\nFirm up at time %d\n", t + 1);
  last_frame_ = t;
  return r;
}

// Token i points at its word-end record now; the first of the highest
// scores is the frame's best word end.
void ViteCore::NoteWordEnd(int32_t i, bool traced) {
  if (act_score_[i] > best_word_end_) {
    best_word_end_ = act_score_[i];
    best_word_end_index_ = i;
  }
  if (!traced) return;
  KEL_TRACE(Logfile::SRCH, 1, "Best Null states\n");
  for (const TraceBackStruct* p = act_trace_[i]; p != nullptr && p->lexeme != -1; p = p->prev) {
    KEL_TRACE(Logfile::SRCH, 1, "               -> %8ld  %5ld %8.2f %s \n",
              static_cast<long>(p->state), static_cast<long>(p->time),
              static_cast<double>(p->score), WordSpelling(p->lexeme));
  }
}

void ViteCore::WordEnds(long t, float thr) {
  frame_best_ = kNoScore;
  for (int32_t i = 0; i < emitting_; ++i) frame_best_ = std::max(frame_best_, act_score_[i]);
  for (int32_t i = 0; i < emitting_; ++i) {
    // Unflagged states are taken to have no arcs into null states, so their arcs are not read.
    if ((act_state_[i] & kWordEndFlag) == 0) continue;
    ForNullArcs(i, thr, [this, i](const ArcGraphArc& arc, int32_t d, float v) {
      // The null token's label holds the lexeme of its best arc until the loop below puts it in a
      // record.
      const int32_t k = EnterNull(d, v, act_trace_[i]);
      if (k >= 0) act_label_[k] = arc.label;
    });
  }
  // Records are made after all arcs have competed, so each null state gets one, with the winner's
  // lexeme, score and predecessor. Their time is t + 1: frame 0 gives time 1, and time 0 is left
  // to the sentinel.
  for (int32_t i = emitting_; i < working_; ++i) {
    TraceBackStruct* r = NewRecord();
    *r = {act_label_[i], static_cast<int32_t>(act_state_[i]), static_cast<int32_t>(t + 1),
          act_score_[i], act_trace_[i]};
    act_trace_[i] = r;
    ++trace_count_;
    NoteWordEnd(i, false);
  }
  frame_best_ = std::max(frame_best_, best_word_end_);
}

// Record n of the frame, in the staging array (grown by 1.4 when full).
int32_t ViteCore::Stage(int32_t& n, const TraceBackStruct& record) {
  if (n == staging_capacity_) {
    const int32_t grown =
        std::max(static_cast<int32_t>(staging_capacity_ * 1.4), staging_capacity_ + 1);
    GrowCopy(staging_, staging_capacity_, grown);
    staging_capacity_ = grown;
  }
  staging_[n] = record;
  return n++;
}

// The block of time t + 1 becomes one fresh block: its first kept records,
// then the n staged ones. Returns it (null when empty).
TraceBackStruct* ViteCore::StoreRecords(long t, int32_t kept, int32_t n) {
  const uint32_t time = static_cast<uint32_t>(t + 1);
  // A skipped frame must not show an older utterance's block.
  for (uint32_t k = frame_counts.getSize(); k < time; ++k) {
    frame_blocks.get_item(k) = nullptr;
    frame_counts.get_item(k) = 0;
  }
  TraceBackStruct* block = kept > 0 ? frame_blocks.get_item(time) : nullptr;
  // With nothing new, the earlier block is kept as it is. Otherwise both parts go into one array,
  // since iterators walk a time's records as a single range.
  if (n > 0) {
    auto* fresh = reinterpret_cast<TraceBackStruct*>(
        arena_->alloc(static_cast<uint32_t>(kept + n) * sizeof(TraceBackStruct)));
    if (kept > 0) std::copy(block, block + kept, fresh);
    std::copy(staging_.get(), staging_.get() + n, fresh + kept);
    block = fresh;
  }
  frame_blocks.get_item(time) = block;
  frame_counts.get_item(time) = kept + n;
  trace_count_ += n;
  return block;
}

void ViteCore::LogRecords(const TraceBackStruct* records, int32_t n) const {
  for (int32_t k = 0; k < n; ++k) {
    const TraceBackStruct& r = records[k];
    KEL_TRACE(Logfile::SRCH, 1, " trace: %8ld -> %8ld: %8.2f  %s \n",
              static_cast<long>(r.prev != nullptr ? r.prev->state : -1), static_cast<long>(r.state),
              static_cast<double>(r.score), WordSpelling(r.lexeme));
    for (const TraceBackStruct* p = &r; p != nullptr && p->lexeme != -1; p = p->prev) {
      KEL_TRACE(Logfile::SRCH, 1, "              -> %8ld  %5ld  %s \n", static_cast<long>(p->state),
                static_cast<long>(p->time), WordSpelling(p->lexeme));
    }
  }
}

void ViteCore::make_lattice_records(long t, float thr) {
  frame_best_ = kNoScore;
  for (int32_t i = 0; i < emitting_; ++i) frame_best_ = std::max(frame_best_, act_score_[i]);
  int32_t n = 0;
  for (int32_t i = 0; i < emitting_; ++i) {
    if ((act_state_[i] & kWordEndFlag) == 0) continue;
    // Every surviving word end is recorded, not only the best per state;
    // the token's label holds the index of its best record.
    ForNullArcs(i, thr, [this, i, t, &n](const ArcGraphArc& arc, int32_t d, float v) {
      // The record's address is not known yet: the staging array may move as it grows, and its
      // contents are copied to the arena at the end. An index stays valid through both.
      const int32_t r = Stage(n, {arc.label, d, static_cast<int32_t>(t + 1), v, act_trace_[i]});
      const int32_t k = EnterNull(d, v, act_trace_[i]);
      if (k >= 0) act_label_[k] = r;
    });
  }
  TraceBackStruct* block = StoreRecords(t, 0, n);
  const bool traced = LoggerP->Enabled(Logfile::SRCH, 1);
  if (traced) LogRecords(block, n);
  for (int32_t i = emitting_; i < working_; ++i) {
    // Turns the index into the final address. Null tokens exist here only if something was staged,
    // so block is not null inside this loop.
    act_trace_[i] = block + act_label_[i];
    NoteWordEnd(i, traced);
  }
  frame_best_ = std::max(frame_best_, best_word_end_);
}

// Unlike PropagateNulls, this stages a record for each null arc it follows, so the lattice sees
// these steps too. It stages with indexes, stores the block, and only then turns the indexes into
// addresses.
void ViteCore::PropagateNulls_lattice(float threshold, long t) {
  if (graph_ == nullptr || t < 0 || t >= INT32_MAX) return;
  // Between frames the map is empty; after the word-end step it holds these
  // same slots already.
  for (int32_t i = emitting_; i < working_; ++i)
    vmap_->at(static_cast<int32_t>(act_state_[i] & kDestMask)) = static_cast<uint32_t>(i + 1);
  // Staged index of the record each null token (from emitting_ on) points
  // at since this call, -1 for none; and of each staged record's
  // predecessor when that is one of them. Such records have no address
  // until the block is taken.
  std::vector<int32_t> record_of(static_cast<size_t>(working_ - emitting_), -1);
  std::vector<int32_t> prev_of;
  const int32_t time = static_cast<int32_t>(t + 1);
  int32_t n = 0;
  for (int32_t i = emitting_; i < working_; ++i) {
    ForNullArcs(i, threshold, [&, i](const ArcGraphArc& arc, int32_t d, float v) {
      const int32_t from = record_of[static_cast<size_t>(i - emitting_)];
      // A predecessor staged in this same call is remembered by index in prev_of, and its pointer
      // stays null until the block exists.
      const int32_t r = Stage(n, {arc.label, d, time, v, from >= 0 ? nullptr : act_trace_[i]});
      prev_of.push_back(from);
      const int32_t k = EnterNull(d, v, act_trace_[i]);
      if (k < 0) return;
      const size_t at = static_cast<size_t>(k - emitting_);
      // EnterNull appends one token at a time at the end, so a new token's place is exactly the
      // size of record_of.
      if (at == record_of.size()) {
        record_of.push_back(r);
      } else {
        record_of[at] = r;
      }
    });
  }
  const uint32_t at = static_cast<uint32_t>(time);
  const int32_t kept = at < frame_counts.getSize() ? frame_counts[at] : 0;
  TraceBackStruct* old = kept > 0 ? frame_blocks[at] : nullptr;
  TraceBackStruct* block = StoreRecords(t, kept, n);
  // The time's earlier records were copied: pointers to them follow.
  auto moved = [old, kept, block](TraceBackStruct* p) {
    // std::less orders pointers into different arrays, where the built-in < promises nothing.
    // Anything outside the old block is returned unchanged.
    const std::less<const TraceBackStruct*> below;
    if (old == nullptr || below(p, old) || !below(p, old + kept)) return p;
    return block + (p - old);
  };
  // Indexes in prev_of count staged records, which follow the kept ones: with 3 kept, staged
  // record 1 is block + 4.
  for (int32_t r = 0; r < n; ++r) {
    TraceBackStruct& record = block[kept + r];
    const int32_t from = prev_of[static_cast<size_t>(r)];
    record.prev = from >= 0 ? block + kept + from : moved(record.prev);
  }
  const bool traced = LoggerP->Enabled(Logfile::SRCH, 1);
  if (traced && n > 0) LogRecords(block + kept, n);
  for (int32_t i = emitting_; i < working_; ++i) {
    const int32_t r = record_of[static_cast<size_t>(i - emitting_)];
    // Without a new record the token keeps its old one, at its new address if it was in the copied
    // block.
    if (r < 0) {
      act_trace_[i] = moved(act_trace_[i]);
      continue;
    }
    act_label_[i] = kept + r;
    act_trace_[i] = block + kept + r;
    NoteWordEnd(i, traced);
  }
  frame_best_ = std::max(frame_best_, best_word_end_);
  EndNulls();
}

int ViteCore::silence_firmup(int t) {
  // best_word_end_index_ is 0 when no word ended in the last frame; then the first active token's
  // trace is examined.
  if (graph_ == nullptr || active_count_ <= best_word_end_index_) return 0;
  const TraceBackStruct* r = act_trace_[best_word_end_index_];
  if (r == nullptr || r->lexeme < 0) return 0;
  if (t == 0) t = r->time;
  const TraceBackStruct* silence = nullptr;
  // Walks back to the latest silence, which need not be the latest record.
  for (const TraceBackStruct* p = r; p != nullptr && p->lexeme != -1; p = p->prev) {
    if (p->lexeme < -1 || is_transparent(p->lexeme)) {
      silence = p;
      break;
    }
  }
  if (silence == nullptr) return 0;
  const int d = t - silence->time;
  const int32_t s = silence->state;
  // With arcs leaving the state the command may still go on, so the command timeout applies.
  // Silence at 50 and t = 80 give d = 30: enough for an unambiguous timeout of 25, too little for
  // a command timeout of 40.
  const bool continues = graph_->arc_begin_table[s + 1] > graph_->arc_begin_table[s];
  return continues ? (d >= command_timeout_ ? 1 : 0) : (d >= unambig_timeout_ ? 1 : 0);
}

// Counts from the end of the last spoken word, where silence_firmup counts from the latest silence
// record. It applies only while the best path's latest record is a pause.
int ViteCore::pause_firmup(int t) {
  if (graph_ == nullptr || active_count_ <= best_word_end_index_) return 0;
  const TraceBackStruct* r = act_trace_[best_word_end_index_];
  if (r == nullptr || r->lexeme < 0 || !is_transparent(r->lexeme)) return 0;
  auto pause = [this](const TraceBackStruct* p) {
    return p->lexeme < -1 || is_transparent(p->lexeme);
  };
  const TraceBackStruct* spoken = r;
  while (spoken != nullptr && spoken->lexeme != -1 && pause(spoken)) spoken = spoken->prev;
  // Nothing said yet: no speech end to count from.
  if (spoken == nullptr || spoken->lexeme == -1) return silence_firmup(t);
  int ended = spoken->time;
  if (best_word_end_ == kNoScore) {
    // No word ended in the last frame: r is older, and the best path may
    // have gone on speaking since.
    if (t == 0) return 0;
    // Counting starts no earlier than the end of the last decoded frame, so the timeout cannot run
    // out on speech still in progress.
    ended = std::max(ended, last_frame_ + 1);
  }
  if (t == 0) t = r->time;
  const int d = t - ended;
  const int32_t s = r->state;
  const bool continues = graph_->arc_begin_table[s + 1] > graph_->arc_begin_table[s];
  return d >= (continues ? command_timeout_ : unambig_timeout_) ? 1 : 0;
}

// Fills the lists latest word first and leaves out the sentinel; FillEntryZero reads them from the
// back to get spoken order.
void ViteCore::TraceBack(long& index) {
  tb_lexemes.clear();
  tb_times.clear();
  tb_scores.clear();
  for (const TraceBackStruct* r = act_trace_[index]; r != nullptr && r->lexeme != -1; r = r->prev) {
    tb_lexemes.append(r->lexeme);
    tb_times.append(r->time);
    tb_scores.append(r->score);
  }
}

void ViteCore::finish_utterance() {
  res_words.clear();
  res_bounds.clear();
  res_scores.clear();
  res_confidences.clear();
  tb_lexemes.clear();
  tb_times.clear();
  tb_scores.clear();
  if (graph_ == nullptr) return;
  long index = -1;
  float best = kNoScore;
  for (int32_t i = emitting_; i < active_count_; ++i) {
    float v = act_score_[i];
    if (opt_.apply_final_scores != 0) {
      const int32_t f = graph_->find_final_state(static_cast<int32_t>(act_state_[i] & kDestMask));
      // With final scores on, tokens outside the final states are not candidates at all.
      if (f < 0) continue;
      v += graph_->final_cost_table[f];
    }
    if (index < 0 || v > best) {
      best = v;
      index = i;
    }
  }
  // Index 0 counts as not reached: a null token has it only when no emitting token is active, as
  // before the first frame.
  if (index <= 0) {
    KEL_TRACE(Logfile::SRCH, 1, "\nFinal state not reached in utterance %d.\n", utt_id_);
    // Keeps the four lists aligned by entry when N-best entries follow.
    res_scores.append(kNoScore);
  } else {
    TraceBack(index);
    res_scores.append(best);
  }
  KEL_TRACE(Logfile::SRCH, 1, "\nBest path in utterance %d.\n", utt_id_);
  // Runs on failure too: with empty lists it adds no words, a confidence of 0 and the bounds 0 and
  // 0.
  FillEntryZero();
  // peek measures from the newest mark, so this difference holds only if no mark was set or
  // released since start_utterance.
  const double used = static_cast<double>(arena_->peek() - arena_at_start_);
  arena_sum_ += used;
  arena_max_ = std::max(arena_max_, used);
  KEL_TRACE(Logfile::SRCH, 1, "Number of traceback records %d\n", trace_count_);
  KEL_TRACE(Logfile::SRCH, 1, "Traceback memory:%d\n", static_cast<int>(used));
  KEL_TRACE(Logfile::SRCH, 1, "VirtMap allocated pages  %d , total size %d, %d bytes\n",
            vmap_->pages_allocated(), vmap_->pages_allocated() * 64,
            vmap_->pages_allocated() * VirtMap::kPageBytes);
  KEL_TRACE(Logfile::SRCH, 1, "Max. active states %d\n", succ_max_);
}

const char* ViteCore::WordSpelling(int32_t lexeme) const {
  const LexVocabAPI* lex = graph_->lexvocab.get();
  if (lex == nullptr || lexeme < 0 || lexeme >= lex->lexemes()) return graph_->epsilon_spelling;
  return lex->spelling(lexeme);
}

void ViteCore::FillEntryZero() {
  const int32_t words = tb_lexemes.size();
  // Confidences left from a lattice with another word count do not fit this path; zeros give 100 *
  // 10^0 = 100 percent for each word.
  if (lat_ != nullptr && static_cast<int32_t>(lat_->log_conf.size()) != words)
    lat_->log_conf.assign(static_cast<size_t>(words), 0.0f);
  // Two words ending at 30 and 55 get the ranges 2 to 30 and 31 to 55.
  int32_t prev_end = 1;
  float prev_score = 0.0f;
  double sum = 0.0;
  for (int32_t j = words - 1; j >= 0; --j) {
    vitCoreResStruct w{};
    w.word_id = tb_lexemes[j];
    w.spelling = WordSpelling(tb_lexemes[j]);
    w.start = prev_end + 1;
    w.end = tb_times[j];
    w.score = tb_scores[j];
    w.confidence =
        lat_ != nullptr ? static_cast<float>(100.0 * std::pow(10.0, lat_->log_conf[j])) : 100.0f;
    // Record scores run from the start of the utterance, so a word's own share is the difference
    // from the word before.
    const float word_score = w.score - prev_score;
    const int frames = w.end - prev_end;
    KEL_TRACE(Logfile::SRCH, 1, " %d>V2  %s    %d  %6.2f  %6.2f spf %5.3f probS %5.3f\n", utt_id_,
              w.spelling, w.end, static_cast<double>(w.score), static_cast<double>(word_score),
              frames != 0 ? static_cast<double>(word_score) / frames : 0.0,
              static_cast<double>(w.confidence));
    res_words.append(w);
    sum += w.confidence;
    prev_end = w.end;
    prev_score = w.score;
  }
  res_confidences.append(words > 0 ? static_cast<float>(sum / words) : 0.0f);
  res_bounds.append(0);
  res_bounds.append(words);
}

// ---- trace output ----

void ViteCore::print_path(TraceBackStruct* record) {
  if (!LoggerP->Enabled(Logfile::SRCH, 2)) return;
  KEL_TRACE(Logfile::SRCH, 2, "-->");
  for (const TraceBackStruct* r = record; r != nullptr && r->lexeme != -1; r = r->prev) {
    KEL_TRACE(Logfile::SRCH, 2, "     %8ld  %5ld %8.2f %s\n", static_cast<long>(r->state),
              static_cast<long>(r->time), static_cast<double>(r->score), WordSpelling(r->lexeme));
  }
  std::fputc('\n', stdout);
}

// Counts the records that a lattice ending at time t would have to look at. It sweeps back from t,
// keeping for each time the best score still to come, and opens an earlier time only when some
// record leads there within lattice_beam of the best record at t.
long ViteCore::count_usefull_traces(long t) {
  const TraceRecordContainer& c = container_;
  if (t < 1 || t > c.get_max_time()) return 0;
  std::vector<char> needed(static_cast<size_t>(t) + 1, 0);
  std::vector<float> continuation(static_cast<size_t>(t) + 1, kNoScore);
  needed[static_cast<size_t>(t)] = 1;
  continuation[static_cast<size_t>(t)] = 0.0f;
  float best = kNoScore;
  for (TraceRecordIterator it = c.begin(static_cast<int32_t>(t)), e = c.end(static_cast<int32_t>(t));
       it != e; ++it)
    best = std::max(best, it->score);
  const float threshold = best - static_cast<float>(opt_.lattice_beam);
  long count = 0;
  // Predecessors are strictly earlier, so when u is reached, its mark and continuation score are
  // complete and one pass is enough.
  for (long u = t; u >= 1; --u) {
    if (needed[static_cast<size_t>(u)] == 0) continue;
    const float cont = continuation[static_cast<size_t>(u)];
    for (TraceRecordIterator it = c.begin(static_cast<int32_t>(u)),
                             e = c.end(static_cast<int32_t>(u));
         it != e; ++it) {
      ++count;
      const TraceBackStruct* p = it->prev;
      if (p == nullptr || p->time < 0 || p->time >= u || !(it->score + cont > threshold)) continue;
      needed[static_cast<size_t>(p->time)] = 1;
      float& pc = continuation[static_cast<size_t>(p->time)];
      // If the best record at 80 scores -10 and its predecessor at 50 scores -6, continuation[50]
      // is -4. Another record at 50 scoring -7 then stands for -11, which passes if lattice_beam
      // is above 1.
      pc = std::max(pc, it->score - p->score + cont);
    }
  }
  KEL_TRACE(Logfile::SRCH, 1, "Number of necessary traces: %ld\n", count);
  return count;
}

void ViteCore::debug(long t) {
  KEL_TRACE(Logfile::SRCH, 2, "Time: %ld\n", t);
  for (int32_t i = 0; i < active_count_; ++i) {
    KEL_TRACE(Logfile::SRCH, 2, "  %5ld state: %8ld lik: %8.3f from: %5ld\n", static_cast<long>(i),
              static_cast<long>(act_state_[i] & kDestMask), static_cast<double>(act_score_[i]),
              static_cast<long>(act_trace_[i] != nullptr ? act_trace_[i]->state : -1));
  }
  for (int32_t i = emitting_; i < active_count_; ++i) {
    KEL_TRACE(Logfile::SRCH, 2, "->> %ld\n", static_cast<long>(act_state_[i]));
    for (const TraceBackStruct* r = act_trace_[i]; r != nullptr; r = r->prev) {
      KEL_TRACE(Logfile::SRCH, 2, "              %8ld  %5ld %8.2f %s\n",
                static_cast<long>(r->state), static_cast<long>(r->time),
                static_cast<double>(r->score), r->lexeme >= 0 ? WordSpelling(r->lexeme) : "");
      // Breaks after printing, so the sentinel is listed as well, unlike in print_path.
      if (r->lexeme == -1) break;
    }
    KEL_TRACE(Logfile::SRCH, 2, "\n");
  }
}

// ---- lattice forwarders ----

void ViteCore::compute_lattice(long) {
  // lat_ is created only with lattice generation on; without it these forwarders do nothing. The
  // time argument is not used.
  if (lat_ != nullptr) lat_->compute_lattice();
}
void ViteCore::nbest_det(int depth) {
  if (lat_ != nullptr) lat_->nbest_det(depth);
}
void ViteCore::dump_nbest() {
  if (lat_ != nullptr) lat_->dump_nbest(res_words, res_bounds, res_scores, res_confidences);
}
void ViteCore::print_nbest(FILE* out) {
  if (lat_ != nullptr) lat_->print_nbest(out);
}
void ViteCore::print_lattice(FILE* out) {
  if (lat_ != nullptr) lat_->print_lattice(out);
}

// ---- trace record view ----

ArcGraph* TraceRecordContainer::graph() const { return core_->graph(); }

bool TraceRecordContainer::is_epsilon(long lexeme) const {
  return core_->graph() != nullptr && lexeme == core_->graph()->epsilon;
}

bool TraceRecordContainer::is_transparent(long lexeme) const {
  return core_->is_transparent(lexeme);
}

float TraceRecordContainer::final_cost(const TraceRecordIterator& it) const {
  const ArcGraph* g = core_->graph();
  const int32_t f = g->find_final_state(it->state);
  return f < 0 ? kNoScore : g->final_cost_table[f];
}

int32_t TraceRecordContainer::get_max_time() const {
  // With no frames stored the result is -1, so a loop up to it does not run.
  return static_cast<int32_t>(core_->frame_counts.getSize()) - 1;
}

// An empty or unknown time gives a default iterator, and end gives the same, so a loop over the
// pair runs zero times.
TraceRecordIterator TraceRecordContainer::begin(int32_t t) const {
  if (t < 0 || static_cast<uint32_t>(t) >= core_->frame_counts.getSize() ||
      core_->frame_counts[static_cast<uint32_t>(t)] == 0)
    return TraceRecordIterator();
  return TraceRecordIterator(core_->frame_blocks[static_cast<uint32_t>(t)]);
}

TraceRecordIterator TraceRecordContainer::end(int32_t t) const {
  if (t < 0 || static_cast<uint32_t>(t) >= core_->frame_counts.getSize() ||
      core_->frame_counts[static_cast<uint32_t>(t)] == 0)
    return TraceRecordIterator();
  return TraceRecordIterator(core_->frame_blocks[static_cast<uint32_t>(t)] +
                             core_->frame_counts[static_cast<uint32_t>(t)]);
}

const char* TraceRecordContainer::spelling_of_lexeme(long lexeme) const {
  ArcGraph* g = core_->graph();
  if (g == nullptr || lexeme < 0 || lexeme > INT32_MAX) return "";
  const char* s = g->spelling_of_lexeme(static_cast<int32_t>(lexeme));
  return s != nullptr ? s : "";
}

// word is a byte offset into the spelling text, not a running number, hence the test against
// spellingBytes.
const char* TraceRecordContainer::spelling_of_word(long word) const {
  const ArcGraph* g = core_->graph();
  if (g == nullptr || g->lexvocab == nullptr || word < 0 ||
      word >= g->lexvocab->hdr->spellingBytes)
    return "";
  return g->lexvocab->spelling_of_word(static_cast<uint32_t>(word));
}

long TraceRecordContainer::lexeme2word(long lexeme) const {
  const ArcGraph* g = core_->graph();
  if (g == nullptr || g->lexvocab == nullptr || lexeme < 0 || lexeme >= g->lexvocab->lexemes())
    return -1;
  return static_cast<long>(g->lexvocab->word_of(static_cast<int32_t>(lexeme)));
}

long TraceRecordContainer::lexeme2baseformid(long lexeme) const {
  const ArcGraph* g = core_->graph();
  if (g == nullptr || g->lexvocab == nullptr || lexeme < 0 || lexeme >= g->lexvocab->lexemes())
    return -1;
  return g->lexvocab->lex_table[lexeme].baseform;
}

void print_path(TraceRecordIterator&) {}

}  // namespace vitdec
