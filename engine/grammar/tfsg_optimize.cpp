/*
 * Shrinks a grammar graph without null arcs, duplicate arcs or equal states in mind of the reader
 * of the result: null arcs are replaced by what lies behind them, arcs with the same entries are
 * merged into one, and states with equal arcs are joined. Steps that leave states unused finish
 * with Compress, which drops what the initial state no longer reaches and renumbers the rest. The
 * hash keys and the order of mixes are built on state numbers, so numbers must be distinct while a
 * step runs. Mixes and replacement links are bare pointers between states and hold only during
 * their own step.
 */
#include <algorithm>
#include <vector>

#include "grammar/grammar_diag.h"
#include "grammar/tfsg.h"

namespace grammar {

namespace {

// The number a null state sorts and hashes by, which places it after states with lower numbers.
constexpr int kNoMixState = 100000;
constexpr uint32_t kKeyFactor = 48923u;
constexpr uint32_t kKeyTerm = 17u;

uint32_t MixNumber(const TState* state) {
  return static_cast<uint32_t>(state != nullptr ? state->number : kNoMixState);
}

// Arcs of one run in determinisation: same entries, op, flag and exit-ness.
bool SameRun(const TArc& a, const TArc& b) {
  return a.word == b.word && a.annotation == b.annotation && a.op == b.op &&
         a.annotated == b.annotated && a.IsExit() == b.IsExit();
}

// A state that only ends the phrase, and says nothing as it does, can be
// left out: arcs into it leave instead. An exit that carries an action (a
// rule's translation after its last reference, or the empty text of a
// skipped marked item) keeps its state, or the translation loses it.
bool OnlySilentExit(TState* state) {
  if (state->arcCount() != 1 || !state->arc(0)->IsExit()) return false;
  const TArc* exit = state->arc(0);
  return exit->annotated == 0 && (exit->annotation == nullptr || exit->annotation->text.null());
}

}  // namespace

// Orders by state number alone; weights play no part, so entries for one state become neighbours.
int TMixState::compare(const TMixState& a, const TMixState& b) {
  uint32_t x = MixNumber(a.state);
  uint32_t y = MixNumber(b.state);
  int xi = static_cast<int>(x);
  int yi = static_cast<int>(y);
  return xi < yi ? -1 : (xi > yi ? 1 : 0);
}

// A state that was itself made from a mix is replaced by its members, so a mix names original
// states only. Adding a mix of A 0.4 and B 0.6 with weight 0.5 appends A 0.2 and B 0.3. Because
// the original states are finite in number, so are the possible mixes, and determinisation ends
// even on loops.
void TMix::Add(TState* state, float weight) {
  if (state != nullptr && state->originMix != nullptr) {
    TMix* origin = state->originMix;
    for (int i = 0; i < origin->members.count(); ++i) {
      const TMixState& member = origin->members.at(i);
      members.Append(TMixState{weight * member.weight, member.state});
    }
    return;
  }
  members.Append(TMixState{weight, state});
}

// Brings a mix into the one form that Key and operator== expect: ordered by state, each state
// once, with the weights of repeated entries added up.
void TMix::Sort() {
  members.Sort(TMixState::compare);
  int out = 0;
  for (int i = 0; i < members.count(); ++i) {
    if (out > 0 && members[out - 1].state == members[i].state) {
      members[out - 1].weight += members[i].weight;
    } else {
      members[out++] = members[i];
    }
  }
  if (out < members.count()) members.Delete(out, members.count() - out);
}

// The key depends on member order, so Sort must run first. For states 2 and 5 it is 34 after the
// first step and 34 * 48923 + 85 = 1663467 after the second; larger values wrap in 32 bits.
uint32_t TMix::Key() const {
  uint32_t h = 0;
  for (int i = 0; i < members.count(); ++i) {
    h = h * kKeyFactor + kKeyTerm * MixNumber(members.at(i).state);
  }
  return h;
}

// Weights are left out, as they are in Key. Two mixes of the same states therefore share one
// state, whose arcs carry the weights of the mix that came first.
bool TMix::operator==(const TMix& other) const {
  if (members.count() != other.members.count()) return false;
  for (int i = 0; i < members.count(); ++i) {
    if (members.at(i).state != other.members.at(i).state) return false;
  }
  return true;
}

// Annotations and probabilities are not part of the key; states that differ only there collide,
// and operator== decides. Arcs must be sorted first, or equal states could get different keys.
uint32_t TState::Key() {
  uint32_t h = 0;
  for (auto& arc : arcs) {
    h = h * kKeyFactor + kKeyTerm * static_cast<uint32_t>(arc->word->id);
    h = h * kKeyFactor + kKeyTerm * MixNumber(arc->target);
  }
  return h;
}

bool TState::operator==(TState& other) {
  if (arcCount() != other.arcCount()) return false;
  // When the grammar is set to equalize, Normalize will assign new probabilities, so a difference
  // in them need not keep two states apart.
  int ignoreProbability = owner->owner->eq != TSubFSG::kEqNone ? 1 : 0;
  for (int i = 0; i < arcCount(); ++i) {
    if (!arc(i)->eq(*other.arc(i), ignoreProbability)) return false;
  }
  return true;
}

TState* TState::Optimize() { return owner->OptimizeFrom(this); }

// Replaces each null arc by copies of the arcs of the state it leads to. Copies that are null arcs
// themselves are handled in the same loop, because the arc count is read again on each turn.
void TSubFSG::EliminateNullArcs() {
  Enter("EliminateNullArcs");
  std::vector<TState*> visited;
  for (int i = 0; i < stateCount(); ++i) {
    TState* r = state(i);
    // Each state is expanded at most once into r, and r itself counts as done. That ends loops of
    // null arcs and simply drops a null arc from r to itself.
    visited.assign(1, r);
    int j = 0;
    while (j < r->arcCount()) {
      TArc* arc = r->arc(j);
      if (!arc->IsNull()) {
        ++j;
        continue;
      }
      TState* t = arc->target;
      if (std::find(visited.begin(), visited.end(), t) == visited.end()) {
        visited.push_back(t);
        const char* pre = arc->annotation->text.c_str();
        // A marked arc without text passes on an empty action instead of none, so that the mark is
        // not lost with the arc.
        if (pre == nullptr && arc->annotated != 0) pre = "";
        // Copying may grow r's arcs; the null arc is found again by index.
        float p = arc->probability;
        std::string action = pre != nullptr ? pre : "";
        r->AddArcsFromState(t, p, pre != nullptr ? action.c_str() : nullptr);
      }
      r->DelArcs(j, 1);
    }
    // A null arc dropped without expansion takes its probability with it, so the remaining arcs
    // are scaled back to a sum of 1.
    r->NormalizeArcProbabilities();
  }
  Exit("EliminateNullArcs");
  Compress();
}

// Returns the state that stands for a mix, building it on first request. It takes ownership of the
// argument: a mix already known is freed and the stored one's state returned, a new one moves into
// mixes_, which keeps it alive for the table's pointer.
TState* TSubFSG::GetMix(TMix* given) {
  std::unique_ptr<TMix> mix(given);
  if (mixTable_ == nullptr) mixTable_ = std::make_unique<ProbeTable<TMix>>();
  uint32_t key = mix->Key();
  if (TMix* stored = mixTable_->Find(*mix, key)) return stored->state;
  TMix* kept = mix.get();
  mixes_.push_back(std::move(mix));
  mixTable_->Insert(kept, key);
  TState* s = AddState();
  for (int i = 0; i < kept->members.count(); ++i) {
    // Members are original states, and their arcs are copied into s scaled by the member's weight.
    const TMixState member = kept->members[i];
    if (member.state != nullptr) {
      s->AddArcsFromState(member.state, member.weight, nullptr);
    } else {
      s->AddArcX(nullptr, member.weight, nullptr, nullptr, kOpPlain);
    }
  }
  kept->state = s;
  s->originMix = kept;
  return s;
}

// Makes the graph deterministic by merging arcs of a state that differ only in target and
// probability. The loop also reaches the states GetMix adds, since stateCount() is read again on
// each turn. Original states stay in place until the loop is over, because mixes point to them.
void TSubFSG::EliminateDuplicateArcs() {
  Enter("EliminateDuplicateArcs");
  for (int i = 0; i < stateCount(); ++i) {
    TState* r = state(i);
    r->SortArcs();
    int j = 0;
    int n = r->arcCount();
    while (j < n - 1) {
      int end = j + 1;
      float sum = r->arc(j)->probability;
      while (end < n && SameRun(*r->arc(j), *r->arc(end))) sum = sum + r->arc(end++)->probability;
      if (end - j == 1) {
        ++j;
        continue;
      }
      TArc* first = r->arc(j);
      TState* target = nullptr;
      if (!first->IsExit()) {
        auto mix = std::make_unique<TMix>();
        // Dividing by the sum makes the weights shares of the run. Arcs of 0.2 to X and 0.3 to Y
        // become one arc of 0.5 to a mix of X 0.4 and Y 0.6.
        for (int k = j; k < end; ++k) mix->Add(r->arc(k)->target, r->arc(k)->probability / sum);
        mix->Sort();
        target = GetMix(mix.release());
      }
      TArc* merged = r->AddArcX(target, sum, first->word, first->annotation, first->op);
      merged->annotated = first->annotated;
      // The run goes last, since first points into it. The merged arc sits at the end, and n
      // shrinks by the run's length so that it is not looked at again; j stays, as the next run
      // has moved down to it.
      r->DelArcs(j, end - j);
      n -= end - j;
    }
  }
  if (!mixes_.empty()) {
    if (dbglevel >= 2) Print(dbglevel - 1, "in elim.dup.arcs before compress");
    Compress();
    PrintStats("mixes", mixTable_->capacity(), mixTable_->in_use(), mixTable_->searches(),
               mixTable_->extras());
    // The mixes are about to be freed, so no state may keep a link to one.
    for (auto& s : states) s->originMix = nullptr;
  }
  mixTable_.reset();
  mixes_.clear();
  Exit("EliminateDuplicateArcs");
}

// Memoised in the replacement links; walks with its own stack so that long
// chains do not exhaust the call stack.
TState* TSubFSG::OptimizeFrom(TState* start) {
  // Answers without a walk where it can: the exit stays the exit, a state already seen gives its
  // replacement, and a silent exit state becomes the exit.
  auto quick = [](TState* q, TState** result) {
    if (q == nullptr) {
      *result = nullptr;
      return true;
    }
    if (q->replacement != nullptr) {
      *result = q->replacement;
      return true;
    }
    if (OnlySilentExit(q)) {
      *result = nullptr;
      return true;
    }
    return false;
  };
  TState* result = nullptr;
  if (quick(start, &result)) return result;
  struct Frame {
    TState* state;
    int next;
  };
  std::vector<Frame> stack;
  // Set before the arcs are followed, so a loop back to a state still on the stack finds it and
  // stops there.
  start->replacement = start;
  stack.push_back(Frame{start, 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    TState* q = top.state;
    if (top.next < q->arcCount()) {
      TState* t = q->arc(top.next)->target;
      TState* r = nullptr;
      if (!quick(t, &r)) {
        t->replacement = t;
        // The push may move the frames, so top is not used after it. next is left on this arc
        // until the new state is finished.
        stack.push_back(Frame{t, 0});
        continue;
      }
      q->arc(top.next++)->target = r;
      continue;
    }
    // By now the targets have been replaced by their representatives, so equal states show equal
    // arcs. If two states each have one arc x to the same target, the second finds the first in
    // the table and arcs into it are turned there.
    q->SortArcs();
    uint32_t key = q->Key();
    TState* found = optTable_->Find(*q, key);
    if (found == nullptr) {
      optTable_->Insert(q, key);
      found = q;
    }
    q->replacement = found;
    stack.pop_back();
    if (!stack.empty()) {
      Frame& parent = stack.back();
      parent.state->arc(parent.next++)->target = found;
    }
  }
  return start->replacement;
}

void TSubFSG::Optimize() {
  Enter("Optimize");
  optTable_ = std::make_unique<ProbeTable<TState>>();
  for (auto& s : states) s->replacement = nullptr;
  TState* rep = Initial()->Optimize();
  if (rep != nullptr) {
    int at = 0;
    while (at < stateCount() && state(at) != rep) ++at;
    // The representative of the initial state must itself come first in the list, ahead of the
    // renumbering in Compress.
    if (at < stateCount()) std::swap(states[at], states[0]);
    PrintStats("opts", optTable_->capacity(), optTable_->in_use(), optTable_->searches(),
               optTable_->extras());
    // The table points at states that Compress may delete, so it is dropped first.
    optTable_.reset();
    Compress();
  } else {
    optTable_.reset();
  }
  Exit("Optimize");
}

// Leaves in counter the number of arcs that arrive from reached states, plus one for the initial
// state. Zero means not reachable. A state's arcs are pushed on its first visit only, which ends
// loops.
void TSubFSG::Reachable() {
  ClearStateFlags();
  std::vector<TState*> stack;
  stack.push_back(Initial());
  while (!stack.empty()) {
    TState* s = stack.back();
    stack.pop_back();
    if (s == nullptr || s->counter++ != 0) continue;
    for (int i = s->arcCount() - 1; i >= 0; --i) stack.push_back(s->arc(i)->target);
  }
}

// Removes unreachable states and closes the gaps while keeping the order. Only the owning pointers
// move, so arc targets stay valid, and afterwards a state's number equals its position.
void TSubFSG::Compress() {
  Enter("Compress");
  Reachable();
  int kept = 0;
  for (int i = 0; i < stateCount(); ++i) {
    if (states[i]->counter == 0) continue;
    if (kept != i) states[kept] = std::move(states[i]);
    states[kept]->number = kept;
    ++kept;
  }
  if (kept < stateCount()) states.Delete(kept, stateCount() - kept);
  nextState = kept;
  Exit("Compress");
}

}  // namespace grammar
