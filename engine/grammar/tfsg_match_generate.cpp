/*
 * Produces sentences from a grammar, either by printing them path by path or by drawing one at
 * random. Enumerate recurses over the arcs with one shared sentence string that is cut back after
 * each arc, and it uses the states' counters to bound loops. Random walks forward in a loop and
 * returns the product of the probabilities it took. Both put out a reference's name as it stands
 * and do not enter the rule.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "grammar/grammar_bounds.h"
#include "grammar/grammar_diag.h"
#include "grammar/tfsg.h"

namespace grammar {

namespace {

constexpr std::size_t kSentenceBuffer = 10000;
// A random walk stops after this many arcs (a loop of probability 1).
constexpr int kMaxRandomArcs = 10000;
// The depth asked for may exceed what the stack holds.
RecursionBound enumerate_depth("grammar too deep to enumerate: its paths nest");

}  // namespace

void TSubFSG::Enumerate(int showTranslations, int showProbabilities, int allPaths, int maxVisits,
                        int maxDepth) {
  // The counters are also set by AddArcsFromState, and a leftover value would count as a visit.
  ClearStateFlags();
  std::string sentence;
  Enumerate(Initial(), sentence, 1.0f, showTranslations, showProbabilities, allPaths, maxVisits,
            maxDepth);
}

void TSubFSG::Enumerate(TState* state, std::string& sentence, float p, int showTranslations,
                        int showProbabilities, int allPaths, int maxVisits, int maxDepth) {
  if (normalized == 0) Error("fsg not normalized");
  if (state == nullptr) {
    if (showProbabilities != 0) {
      Out("%-#8.2g %s\n", static_cast<double>(p), sentence.c_str());
    } else {
      Out("%s\n", sentence.c_str());
    }
    return;
  }
  // The counter goes down again on return, so it limits visits on the current path, not in the
  // whole listing. With maxVisits 1 no state repeats within a sentence.
  if (state->counter >= maxVisits) return;
  RecursionBound::Level level(enumerate_depth);
  ++state->counter;
  std::vector<bool> explored;
  if (allPaths == 0) explored.assign(static_cast<std::size_t>(stateCount()) + 1, false);
  const std::size_t cursor = sentence.size();
  for (int i = 0; i < state->arcCount(); ++i) {
    TArc* arc = state->arc(i);
    // The slot past the states stands for leaving the grammar.
    const std::size_t slot = arc->target != nullptr && arc->target->number >= 0 &&
                                     arc->target->number < stateCount()
                                 ? static_cast<std::size_t>(arc->target->number)
                                 : static_cast<std::size_t>(stateCount());
    // Without allPaths, only the first arc to each target is followed from this state.
    if (allPaths == 0 && explored[slot]) continue;
    // At depth 0 only arcs that leave the grammar remain, so a maxDepth of 2 allows sentences of
    // up to three arcs.
    if (maxDepth < 1 && arc->target != nullptr) continue;
    std::string text;
    const char* word = TextOr(arc->word->text.c_str());
    const char* annotation = arc->annotation->text.c_str();
    if (showTranslations != 0 && annotation != nullptr) {
      text = std::string(word) + ":" + annotation + " ";
    } else if (!IsEmptyWord(arc->word)) {
      text = std::string(word) + " ";
    }
    // The buffer bounds a sentence: what does not fit is left out.
    if (cursor + text.size() < kSentenceBuffer) sentence += text;
    Enumerate(arc->target, sentence, p * arc->probability, showTranslations, showProbabilities,
              allPaths, maxVisits, maxDepth - 1);
    sentence.resize(cursor);
    if (allPaths == 0) explored[slot] = true;
  }
  --state->counter;
}

float TSubFSG::Random(TStringList* words, TStringList* translation) {
  float p = 1.0f;
  TState* state = Initial();
  for (int steps = 0; state != nullptr && state->arcCount() > 0 && steps < kMaxRandomArcs;
       ++steps) {
    double r = static_cast<double>(std::rand()) / 2147483648.0;
    TArc* taken = nullptr;
    for (int i = 0; i < state->arcCount(); ++i) {
      TArc* arc = state->arc(i);
      // Takes the arc whose share of the range holds r. With probabilities 0.5, 0.3 and 0.2 and r
      // at 0.6, the first leaves 0.1, which falls in the second. The last arc is taken whatever is
      // left, so rounding cannot leave taken null.
      if (r < arc->probability || i + 1 == state->arcCount()) {
        taken = arc;
        break;
      }
      r -= arc->probability;
    }
    p *= taken->probability;
    // An empty word still adds an entry, which keeps words and translation in step.
    words->Add(IsEmptyWord(taken->word) ? "" : TextOr(taken->word->text.c_str()));
    if (translation != nullptr) translation->Add(taken->annotation->text.c_str());
    state = taken->target;
  }
  return p;
}

}  // namespace grammar
