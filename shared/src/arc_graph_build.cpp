/*
 * Derives word links between states from the arc table, and also rewrites that table. Walk follows
 * arcs through emitting states to the null states they reach and reports each word with its summed
 * cost; its callers run CheckWalkable first, since a cycle would keep it going forever. Two
 * builders and the single-state lookup put the results into maps, while the hashing builder fills
 * the flex arrays and stores equal word lists once. Other methods add, drop or reprice arcs, and
 * maps built before such a change do not show it.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "vitdec/arc_graph.h"
#include "vitdec/chunk_alloc.h"
#include "vitdec/tehash.h"
#include "vitdec/vit_error.h"

namespace vitdec {

namespace {

constexpr int32_t kHashBucketBytes = 4194304;
constexpr const char kCycleText[] = "ArcGraph: emitting states form a cycle";

// Bits 24-31 of a forward-lexeme entry: the cost in 1/32 steps, 0 to 255.
uint32_t QuantisedCost(float cost) {
  if (cost > 0) return 0;
  // The fraction is cut off: a cost of -1.5 gives 48 and -0.05 gives 1. From -7.96875 down the
  // result stays at 255, and the negated test sends NaN there too.
  const double steps = static_cast<double>(cost) * -32.0;
  if (!(steps < 255.0)) return 255;
  return static_cast<uint32_t>(steps);
}

}  // namespace

// Adds up count, the two zero words and three words per arc. index is left out, as it is set only
// once the record is in the table. A sum ignores order, so the same arcs in another order share a
// hash and same_as has to tell them apart.
uint32_t LeafGraphBuildState::hash_value() const {
  const char* words = reinterpret_cast<const char*>(&count);
  const uint32_t n = 3u * static_cast<uint32_t>(count) + 3u;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t w;
    std::memcpy(&w, words + 4 * i, 4);
    sum += w;
  }
  return sum;
}

// Compares bits, not values, from the zero words through the last arc: 4 * (3 * 2 + 2) = 32 bytes
// for two arcs.
bool LeafGraphBuildState::same_as(const LeafGraphBuildState& other) const {
  if (count != other.count) return false;
  const size_t bytes = 4 * (3 * static_cast<size_t>(count) + 2);
  return std::memcmp(zero, other.zero, bytes) == 0;
}

// The word walks never end on a cycle of emitting states, so the builders
// refuse such graphs before walking.
void ArcGraph::CheckWalkable() {
  // Arcs only change through the readers and the builders, which replace
  // the table.
  if (walk_checked_ != nullptr && walk_checked_ == arc_table) return;
  // Depth-first search with its own stack, so a long chain of states does not deepen the call
  // stack. kOpen marks the states on the current path: with arcs from 0 to 1 and from 1 to 0,
  // state 0 is still open when 1 leads back to it, and the graph is refused.
  enum : char { kNew, kOpen, kDone };
  std::vector<char> mark(static_cast<size_t>(nstates), kNew);
  std::vector<std::pair<int32_t, int32_t>> path;  // state, next arc
  for (int32_t root = 0; root < nstates; ++root) {
    if (mark[root] != kNew) continue;
    mark[root] = kOpen;
    path.push_back({root, arc_begin_table[root]});
    while (!path.empty()) {
      auto& [s, a] = path.back();
      if (a == arc_begin_table[s + 1]) {
        mark[s] = kDone;
        path.pop_back();
        continue;
      }
      // The arc index advances before a push, so the state later resumes at its next arc. s and a
      // refer into path and must not be used after push_back, which may move its elements.
      const int32_t d = arc_table[a++].destination();
      // Walk stops at null states, so a cycle that passes through one is allowed.
      if (d >= nstates) continue;
      if (mark[d] == kOpen) throw VitError(kCycleText);
      if (mark[d] == kNew) {
        mark[d] = kOpen;
        path.push_back({d, arc_begin_table[d]});
      }
    }
  }
  walk_checked_ = arc_table;
}

// Reports each arc into a null state that s reaches directly or through emitting states. States
// are not marked as visited, so two routes to the same arc give two records, each with its own
// summed cost. Arcs into null states that are labelled epsilon are skipped unless keep_epsilon is
// set.
template <class Record>
void ArcGraph::Walk(int32_t s, bool keep_epsilon, Array<ArcStateCost>& stack, Record record) const {
  stack.resize(0, 0);
  stack.push_back({s, 0.0f});
  while (stack.getSize() != 0) {
    // Taken as a copy, because the pushes below reuse this slot and may move the array.
    const ArcStateCost top = stack[stack.getSize() - 1];
    stack.resize(static_cast<int32_t>(stack.getSize() - 1), 0);
    for (int32_t a = arc_begin_table[top.state]; a < arc_begin_table[top.state + 1]; ++a) {
      const ArcGraphArc& arc = arc_table[a];
      const float cost = top.cost + arc.cost;
      const int32_t d = arc.destination();
      if (!is_null(d)) {
        stack.push_back({d, cost});
      } else if (keep_epsilon || arc.label != epsilon) {
        record(arc.label, d, cost);
      }
    }
  }
}

// Fills one map per null state, indexed by the state's number minus nstates. recorded counts what
// Walk reports, not the entries the maps end up with.
void ArcGraph::build_forward_lex_graph() {
  if (verbose) std::printf("Building forward lexeme map\n");
  CheckWalkable();
  forward_lex.assign(static_cast<size_t>(nnull), {});
  Array<ArcStateCost> stack(100);
  long recorded = 0;
  for (int32_t k = 0; k < nnull; ++k) {
    auto& map = forward_lex[k];
    Walk(nstates + k, false, stack, [&](int32_t lexeme, int32_t d, float cost) {
      map.insert({lexeme, ArcStateCost{d, cost}});
      ++recorded;
    });
  }
  if (verbose) {
    std::printf("Forward lexeme map:\n");
    for (int32_t k = 0; k < nnull; ++k) {
      for (const auto& [lexeme, to] : forward_lex[k])
        PrintForwardEntry(stdout, nstates + k, to.state, to.cost, lexeme);
    }
    std::printf("Finished building forward lexeme map, size: %ld\n", recorded);
  }
}

// Runs the same forward walks but files each result under the null state it arrives at, with the
// start state in the entry. Unlike the forward maps, these take epsilon words too.
void ArcGraph::build_backward_lex_graph() {
  CheckWalkable();
  backward_lex.assign(static_cast<size_t>(nnull), {});
  Array<ArcStateCost> stack(100);
  for (int32_t k = 0; k < nnull; ++k) {
    const int32_t s = nstates + k;
    Walk(s, true, stack, [&](int32_t lexeme, int32_t d, float cost) {
      backward_lex[d - nstates].insert({lexeme, ArcStateCost{s, cost}});
    });
  }
  if (verbose) {
    std::printf("Reverse lexeme map:\n");
    for (int32_t k = 0; k < nnull; ++k) {
      for (const auto& [lexeme, from] : backward_lex[k]) {
        const char* text = spelling_of_lexeme(lexeme);
        std::printf("%8ld -> %8ld  %6.2f %s", static_cast<long>(from.state),
                    static_cast<long>(nstates + k), from.cost, text != nullptr ? text : "(null)");
      }
    }
  }
}

// Accepts emitting states as well as null ones; a state out of range gives an empty map. The
// result is a member that the next call clears, so callers must copy what they want to keep.
const std::map<int32_t, ArcStateCost>& ArcGraph::get_forward_lex(int32_t state) {
  single_state_lex.clear();
  if (state < 0 || state >= nstates + nnull) return single_state_lex;
  CheckWalkable();
  if (forward_stack_.capacity == 0) forward_stack_.resize(100, 0);
  Walk(state, false, forward_stack_, [&](int32_t lexeme, int32_t d, float cost) {
    // insert leaves an existing entry alone, so when a lexeme is reached twice the route walked
    // first stays, even if the other has a better cost.
    single_state_lex.insert({lexeme, ArcStateCost{d, cost}});
    ++single_state_count;
  });
  if (verbose) {
    std::printf("Added to forward lexeme map:\n");
    for (const auto& [lexeme, to] : single_state_lex)
      PrintForwardEntry(stdout, state, to.state, to.cost, lexeme);
  }
  return single_state_lex;
}

// Gives each null state a slice of flex_arcs, shared by states with identical word lists. Lists
// are compared in walk order and with full costs, so two that differ only in order, or only until
// costs are quantised, stay separate.
void ArcGraph::build_forward_lex_hash() {
  if (verbose) std::printf("Building forward lexeme map\n");
  CheckWalkable();
  TeHash<LeafGraphBuildState> hash(1000);
  ChunkAlloc arena;
  arena.init(kHashBucketBytes);
  Array<ArcStateCost> stack(100);
  Array<GraphArc> words(100);
  std::vector<LeafGraphBuildState*> unique;
  std::vector<int32_t> index_of(static_cast<size_t>(nnull));
  long total_arcs = 0;
  int64_t hashed_arcs = 0;
  for (int32_t k = 0; k < nnull; ++k) {
    const int32_t s = nstates + k;
    words.resize(0, 0);
    Walk(s, false, stack, [&](int32_t lexeme, int32_t d, float cost) {
      words.push_back({d, lexeme, cost});
    });
    const int32_t n = static_cast<int32_t>(words.getSize());
    // The record is built in the arena just for the lookup. A new one is kept by dropping the
    // mark; a duplicate is released again, and the state uses the index of the record already
    // stored.
    arena.mark();
    auto* record =
        reinterpret_cast<LeafGraphBuildState*>(arena.alloc(LeafGraphBuildState::Bytes(n)));
    record->next = nullptr;
    record->index = 0;
    record->count = n;
    // hash_value and same_as both read these words, so leftover bytes here would keep equal lists
    // apart.
    record->zero[0] = record->zero[1] = 0;
    if (n != 0)
      std::memcpy(static_cast<void*>(record->arcs()), words.array,
                  sizeof(GraphArc) * static_cast<size_t>(n));
    if (verbose) {
      std::printf("Adding to hash:\n");
      for (int32_t i = 0; i < n; ++i)
        PrintForwardEntry(stdout, s, words[i].dest, words[i].cost, words[i].lexeme);
    }
    int is_new = 0;
    LeafGraphBuildState* stored = hash.insert(record, is_new);
    if (is_new) {
      arena.delete_mark();
      stored->index = static_cast<int32_t>(unique.size());
      unique.push_back(stored);
      hashed_arcs += n;
    } else {
      arena.release();
      if (verbose) std::printf("Found\n");
    }
    total_arcs += n;
    index_of[k] = stored->index;
  }

  // Suppose three null states have word lists A, B and A with 4, 2 and 4 entries. Then unique
  // holds two records, flex_arcs gets 6 entries instead of 10, starts is 0 and 4, and the states
  // get flex_start 0, 4, 0 and flex_count 4, 2, 4.
  flex_arcs.resize(static_cast<int32_t>(hashed_arcs), 0);
  std::vector<int32_t> starts(unique.size());
  int64_t at = 0;
  for (size_t u = 0; u < unique.size(); ++u) {
    const LeafGraphBuildState* record = unique[u];
    starts[u] = static_cast<int32_t>(at);
    for (int32_t i = 0; i < record->count; ++i) {
      if (at >= hashed_arcs) throw VitError("curr_arc <= num_hash_arcs");
      const GraphArc& word = record->arcs()[i];
      FLexArc& entry = flex_arcs[static_cast<uint32_t>(at++)];
      entry.packed =
          (static_cast<uint32_t>(word.lexeme) & 0xFFFFFFu) | (QuantisedCost(word.cost) << 24);
      entry.dest = word.dest;
    }
    // find_forward_lexeme halves the slice and needs this order. Entries with equal lexemes come
    // out in no set order.
    std::sort(flex_arcs.array + starts[u], flex_arcs.array + at,
              [](const FLexArc& a, const FLexArc& b) { return a.lexeme() < b.lexeme(); });
  }
  flex_count.resize(nnull, 0);
  flex_start.resize(nnull, 0);
  for (int32_t k = 0; k < nnull; ++k) {
    flex_count[k] = unique[index_of[k]]->count;
    flex_start[k] = starts[index_of[k]];
  }
  nflex = static_cast<int32_t>(hashed_arcs);
  flex_table = flex_arcs.array;
  flex_count_table = flex_count.array;
  flex_start_table = flex_start.array;
  if (verbose) {
    print_lattice_info(stdout);
    std::printf("Total arcs: %ld\n", total_arcs);
    std::printf("Hashed arcs: %ld\n", static_cast<long>(hashed_arcs));
    std::printf("Total map memory: %ld\n", static_cast<long>(8 * (hashed_arcs + nnull)));
  }
}

void ArcGraph::remove_backoff_arcs() {
  auto first_backoff = [&](int32_t s) -> const ArcGraphArc* {
    for (int32_t a = arc_begin_table[s]; a < arc_begin_table[s + 1]; ++a) {
      if (is_null(arc_table[a].destination())) return &arc_table[a];
    }
    return nullptr;
  };
  auto print_arc = [&](const char* what, int32_t from, int32_t to, int32_t label, float cost) {
    if (!verbose) return;
    const char* text = spelling_of_lexeme(label);
    std::printf("%s:\n%ld\t%ld\t%s\t%.3f\n", what, static_cast<long>(from), static_cast<long>(to),
                text != nullptr ? text : "(null)", cost);
  };
  std::vector<std::vector<ArcGraphArc>> added(static_cast<size_t>(nstates));
  std::vector<char> flagged(static_cast<size_t>(nnull), 0);
  long added_count = 0;
  for (int32_t s = 0; s < nstates; ++s) {
    for (int32_t i = arc_begin_table[s]; i < arc_begin_table[s + 1]; ++i) {
      const ArcGraphArc a = arc_table[i];
      const int32_t d1 = a.destination();
      if (!is_null(d1)) continue;
      const ArcGraphArc* b = first_backoff(d1);
      if (b == nullptr) continue;
      const ArcGraphArc via_b{b->dest, a.cost + b->cost, a.label};
      added[s].push_back(via_b);
      ++added_count;
      flagged[d1 - nstates] = 1;
      print_arc("Adding arc", s, via_b.destination(), a.label, via_b.cost);
      const int32_t d2 = b->destination();
      const ArcGraphArc* c = first_backoff(d2);
      if (c == nullptr) continue;
      // The chain ends with this arc: the state it leads to is not flagged by this path.
      const ArcGraphArc via_c{c->dest, a.cost + b->cost + c->cost, a.label};
      added[s].push_back(via_c);
      ++added_count;
      flagged[d2 - nstates] = 1;
      print_arc("Adding arc", s, via_c.destination(), a.label, via_c.cost);
    }
  }
  const long removed = std::count(flagged.begin(), flagged.end(), 1);
  std::printf("Adding %ld new lexeme arcs\n", added_count);
  std::printf("Removing %ld backoff arcs\n", removed);
  const int64_t new_count = static_cast<int64_t>(narcs) + added_count - removed;

  const int32_t states = nstates + nnull;
  Array<ArcGraphArc> fresh;
  fresh.resize(static_cast<int32_t>(std::max<int64_t>(new_count, narcs)), 0);
  fresh.resize(0, 0);
  Array<int32_t> begin(static_cast<uint32_t>(states) + 1);
  for (int32_t s = 0; s < states; ++s) {
    begin[s] = static_cast<int32_t>(fresh.getSize());
    const bool drop = is_null(s) && flagged[s - nstates];
    for (int32_t i = arc_begin_table[s]; i < arc_begin_table[s + 1]; ++i) {
      const ArcGraphArc& arc = arc_table[i];
      if (drop && is_null(arc.destination())) {
        print_arc("Removing arc", s, arc.destination(), arc.label, arc.cost);
        continue;
      }
      fresh.push_back(arc);
    }
    // New arcs go at the end of their state's range, before the next state's begin is taken.
    if (s < nstates) {
      for (const ArcGraphArc& arc : added[s]) fresh.push_back(arc);
    }
  }
  begin[states] = static_cast<int32_t>(fresh.getSize());
  // removed counts one arc per flagged state, while the loop drops all of its arcs into null
  // states, so a flagged state with two of them raises here. The members are replaced only below,
  // so the graph's tables are still the old ones.
  if (begin[states] != new_count) throw VitError("curr_arc == num_new_arcs");
  arcs = std::move(fresh);
  arc_begin = std::move(begin);
  narcs = arc_begin[states];
  arc_table = arcs.array;
  arc_begin_table = arc_begin.array;
}

// visits is kept across all starts, so an emitting state is expanded at most once and cycles end
// by themselves. A destination counts when first reached if it has two or more arcs, and again at
// each later arrival: one with 3 arcs reached twice adds 2.
void ArcGraph::count_factor_size() {
  const int32_t states = nstates + nnull;
  std::vector<int32_t> visits(static_cast<size_t>(states), 0);
  long factors = 0;
  std::vector<int32_t> stack;
  for (int32_t s = nstates; s < states; ++s) {
    stack.assign(1, s);
    while (!stack.empty()) {
      const int32_t t = stack.back();
      stack.pop_back();
      for (int32_t a = arc_begin_table[t]; a < arc_begin_table[t + 1]; ++a) {
        const int32_t d = arc_table[a].destination();
        if (visits[d] != 0) {
          ++factors;
        } else {
          if (arc_begin_table[d + 1] - arc_begin_table[d] >= 2) ++factors;
          if (d < nstates) stack.push_back(d);
        }
        ++visits[d];
      }
    }
  }
  if (verbose) std::printf("Number of factors %ld\n", factors);
}

// Makes sure that arc_table is the graph's own array before arcs are changed. Pointers taken from
// arc_table earlier may no longer lead to the current table.
ArcGraphArc* ArcGraph::WritableArcs() {
  if (arc_table != arcs.array || static_cast<int64_t>(arcs.getSize()) != narcs) {
    // A mapped graph's arcs are read-only: change a copy.
    Array<ArcGraphArc> copy(static_cast<uint32_t>(narcs));
    if (narcs != 0)
      std::memcpy(static_cast<void*>(copy.array), arc_table,
                  sizeof(ArcGraphArc) * static_cast<size_t>(narcs));
    arcs = std::move(copy);
    arc_table = arcs.array;
  }
  return arcs.array;
}

// Changes only arcs into emitting states, whose labels are what api is asked about. With weight
// 0.5, first -0.2 and second -1.2 an arc's cost changes by -0.5. The sum is made in place, so a
// second call adds the amount again. A null api raises at the first such arc.
void ArcGraph::add_trans_probs(double weight, BsfCloudApi* api) {
  ArcGraphArc* table = WritableArcs();
  for (int32_t i = 0; i < narcs; ++i) {
    ArcGraphArc& arc = table[i];
    if (is_null(arc.destination())) continue;
    double first = 0;
    double second = 0;
    const int rc = api != nullptr
                       ? api->get_trans_probs(static_cast<int16_t>(arc.label), &first, &second)
                       : -1;
    if (rc != 0) throw VitError("rc == 0");
    arc.cost += static_cast<float>(weight * (second - first));
  }
}

}  // namespace vitdec
