/*
 * Sets arc probabilities in different ways: scaled to a sum of 1, equal within a state, one fixed
 * value, or such that sentences become equally likely. The last one needs a walk over the graph
 * that counts the sentences behind each state, and it keeps these counts in the states' counter
 * field. That field is shared with the reachability pass, so either one overwrites the other's
 * values.
 */
#include <climits>
#include <cstdint>
#include <vector>

#include "grammar/tfsg.h"

namespace grammar {

// Keeps the proportions between arcs: 2 and 6 become 0.25 and 0.75.
void TState::NormalizeArcProbabilities() {
  float sum = 0.0f;
  for (auto& arc : arcs) sum = sum + arc->probability;
  // Nothing to share out: dividing would only make NaNs.
  if (sum == 0.0f) return;
  for (auto& arc : arcs) arc->probability = arc->probability / sum;
}

void TSubFSG::NormalizeArcProbabilities() {
  Enter("NormalizeArcProbabilities");
  for (auto& state : states) state->NormalizeArcProbabilities();
  Exit("NormalizeArcProbabilities");
}

void TSubFSG::EqualizeArcProbabilities() {
  Enter("EqualizeArcProbabilities");
  for (auto& state : states) {
    if (state->arcCount() == 0) continue;
    // Arcs leading to the exit count like the others, so four arcs get 0.25 each.
    float share = 1.0f / static_cast<float>(state->arcCount());
    for (auto& arc : state->arcs) arc->probability = share;
  }
  Exit("EqualizeArcProbabilities");
}

// Each arc gets w as it is, so the sum over a state depends on its number of arcs.
void TSubFSG::UniformArcWeights(float w) {
  Enter("UniformArcWeights");
  for (auto& state : states) {
    for (auto& arc : state->arcs) arc->probability = w;
  }
  Exit("UniformArcWeights");
}

void TSubFSG::EqualizeSentenceProbabilities() {
  Enter("EqualizeSentenceProbabilities");
  // -1 means not yet counted. Values left by an earlier pass would otherwise be taken for finished
  // counts.
  for (auto& state : states) state->counter = -1;
  EqualizeSentenceProbabilities(Initial());
  Exit("EqualizeSentenceProbabilities");
}

// Sentence counting walks paths with its own stack, so long chains do not
// exhaust the call stack. Counts saturate at INT32_MAX.
int TSubFSG::EqualizeSentenceProbabilities(TState* start) {
  if (start == nullptr) return 1;
  if (start->counter >= 0) return start->counter;
  struct Frame {
    TState* state;
    int next;
    int64_t sum;
    int zeros;
  };
  std::vector<Frame> stack;
  start->counter = 0;
  stack.push_back(Frame{start, 0, 0, 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    TState* s = top.state;
    if (top.next < s->arcCount()) {
      TState* t = s->arc(top.next)->target;
      int c = 1;
      if (t != nullptr) {
        if (t->counter < 0) {
          // While a state is on the stack it counts 0, so an arc that loops back to it does not
          // add endless sentences.
          t->counter = 0;
          stack.push_back(Frame{t, 0, 0, 0});
          continue;
        }
        c = t->counter;
      }
      if (c != 0) {
        // The addition is done in 64 bits, so it cannot overflow before it is capped.
        top.sum = std::min<int64_t>(top.sum + c, INT32_MAX);
      } else {
        ++top.zeros;
      }
      ++top.next;
      continue;
    }
    // All targets are counted (or on the current path, counting 0).
    int sum = static_cast<int>(top.sum);
    // Arcs that count 0 share one half and the counted arcs the other. With two looping arcs and a
    // sum of 4, each looping arc gets 0.25 and each counted sentence 0.125.
    float e = top.zeros > 0 ? 0.5f / static_cast<float>(top.zeros) : 0.0f;
    float g = 0.0f;
    if (sum > 0) g = top.zeros > 0 ? 0.5f / static_cast<float>(sum) : 1.0f / static_cast<float>(sum);
    for (auto& arc : s->arcs) {
      int c = arc->target != nullptr ? arc->target->counter : 1;
      arc->probability = c != 0 ? g * static_cast<float>(c) : e;
    }
    // Set after the loop above, which must still see 0 for an arc from s to itself, as it did when
    // zeros was counted.
    s->counter = sum;
    stack.pop_back();
    if (!stack.empty()) {
      Frame& parent = stack.back();
      if (sum != 0) {
        parent.sum = std::min<int64_t>(parent.sum + sum, INT32_MAX);
      } else {
        ++parent.zeros;
      }
      ++parent.next;
    }
  }
  return start->counter;
}

}  // namespace grammar
