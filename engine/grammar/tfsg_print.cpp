/*
 * Writes a grammar out in several text forms and measures how complex it is. The dumps show
 * states, arcs and shared lists for debugging, while the word list, the state machine listing and
 * the graph description are plain output for other uses. Complexity is worked out in two steps:
 * ComputeComplexity walks the probabilities and stores its results in the grammar, and
 * GetComplexity gathers these with simple counts. The listings identify states by number, so the
 * numbers should match the positions, as they do after Compress or Normalize.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "grammar/grammar_diag.h"
#include "grammar/tfsg.h"

namespace grammar {

namespace {

// Takes the longest length so far, so that calls can be chained over several lists to get one
// column width.
int LongestText(TWordList& list, int longest) {
  for (int i = 0; i < list.count(); ++i) {
    const char* text = list[i] != nullptr ? list[i]->text.c_str() : nullptr;
    if (text != nullptr) longest = std::max(longest, static_cast<int>(std::strlen(text)));
  }
  return longest;
}

char OpChar(Op op) {
  switch (op) {
    case kOpOptional:
      return '?';
    case kOpOneOrMore:
      return '+';
    case kOpZeroOrMore:
      return '*';
    default:
      return ' ';
  }
}

// A reference shows its id before the name, such as #12 date, while other words show their text
// alone.
std::string WordLabel(const TWord* word) {
  const char* text = word->text.c_str();
  if (word->kind != kWordReference) return TextOr(text);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "#%d", word->id);
  std::string label = buffer;
  if (text != nullptr) label += std::string(" ") + text;
  return label;
}

// The exit has no state of its own, so it gets the number after the last one: with states 0 to 4
// it is 5.
int FinalNumber(TSubFSG* sub, const TState* target) {
  return target != nullptr ? target->number : sub->stateCount();
}

// Steps past this many, mass that never leaves a cycle is given up on.
constexpr int kComplexityMaxSteps = 100000;

}  // namespace

// Level 0 or less prints nothing, so callers can pass dbglevel - 1 without a test. From level 2
// on, the word and annotation ids are added to each arc.
void TSubFSG::Print(int level, const char* title) {
  if (level <= 0) return;
  Out("--- fsg %s --- %s\n\n", TextOr(name.c_str()), TextOr(title));
  TFSG* grammar = owner;
  int w = LongestText(grammar->externs, LongestText(grammar->words, 0));
  int a = LongestText(grammar->annotations, 0);
  for (auto& s : states) {
    Out("state %d\n", s->number);
    for (auto& arc : s->arcs) {
      std::string target = arc->target != nullptr ? std::to_string(arc->target->number) : "*";
      const char* text = arc->annotation->text.c_str();
      std::string annotation = text != nullptr ? std::string("'") + text + "'" : std::string();
      char op[2] = {OpChar(arc->op), '\0'};
      // The widths come from the longest texts in the shared lists. The annotation column is two
      // wider, for the quotes around the text.
      Out("         %-*s%s -> state %-4s p=%-#8.2g %-*s", w, WordLabel(arc->word).c_str(), op,
          target.c_str(), static_cast<double>(arc->probability), a + 2, annotation.c_str());
      if (level >= 2) {
        Out("   w=%-5d ", arc->word->id);
        if (arc->annotation->id != 0) Out("a=%-3d %s", arc->annotation->id, TextOr(text));
      }
      Out("\n");
    }
  }
  Out("state *\n");
  Out("\n");
}

void TFSG::Print(int level, const char* title) {
  TSubFSG::Print(level, title);
  for (int i = 0; i < subs.count(); ++i) {
    // The list may hold this grammar itself when a rule refers to itself; printing it again here
    // would never end.
    if (subs[i] != nullptr && subs[i] != this) subs[i]->Print(level, title);
  }
  if (level < 2) return;
  Out("--- shared\n\n");
  for (int i = 0; i < words.count(); ++i) {
    Out("word %3d: '%s'\n", words[i]->id, TextOr(words[i]->text.c_str()));
  }
  if (words.count() > 0) Out("\n");
  for (int i = 0; i < externs.count(); ++i) {
    Out("extern %5d: '%s'\n", externs[i]->id, TextOr(externs[i]->text.c_str()));
  }
  if (externs.count() > 0) Out("\n");
  // Entry 0 is left out of the listing.
  for (int i = 1; i < annotations.count(); ++i) {
    Out("annotation %5d: '%s'\n", annotations[i]->id, TextOr(annotations[i]->text.c_str()));
  }
  Out("\n");
}

// Prints neighbours with equal text once, which also hides the entries AddDuplicateWords made. It
// needs the list sorted, as Normalize leaves it. Since previous starts out empty, empty texts at
// the front are not printed.
void TFSG::PrintWords() {
  const char* previous = "";
  for (int i = 0; i < words.count(); ++i) {
    const char* text = TextOr(words[i]->text.c_str());
    if (std::strcmp(text, previous) != 0) Out("%s\n", text);
    previous = text;
  }
}

// Writes one line per arc with source, destination, word and cost, then the number of the final
// state. The cost is the negative decimal logarithm of the probability, so 0.01 becomes 2 and less
// likely arcs cost more.
void TFSG::PrintFSM() {
  for (auto& s : states) {
    for (auto& arc : s->arcs) {
      const char* text = TextOr(arc->word->text.c_str());
      Out("%d %d %s %f\n", s->number, FinalNumber(this, arc->target),
          *text != '\0' ? text : "<epsilon>", std::log10(arc->probability) * -1);
    }
  }
  Out("%d\n", stateCount());
}

// Writes the graph in the DOT language, one edge per arc, labelled with word, annotation and
// probability. Long texts are cut to 18 and 32 bytes to keep the drawing readable and the label
// within its buffer.
void TFSG::PrintDG() {
  Out("digraph FSM{\nrankdir  = LR;\nsize     = \"11.0,6\";\nfontsize = 14.0;\ncenter   =1;\n"
      "orientation = landscape;\n");
  for (int i = 0; i < stateCount(); ++i) {
    Out("%d [lable = \"%d\", shape = circle, stype = solid]\n", i, i);
    for (auto& arc : state(i)->arcs) {
      char label[92];
      std::snprintf(label, sizeof label, "%.18s", TextOr(arc->word->text.c_str()));
      if (label[0] == '\0') std::snprintf(label, sizeof label, "NULL");
      std::size_t n = std::strlen(label);
      const char* annotation = arc->annotation->text.c_str();
      if (annotation != nullptr && *annotation != '\0') {
        std::snprintf(label + n, sizeof label - n, " :%.32s", annotation);
        n = std::strlen(label);
      }
      // A probability of exactly 1 is written apart, because the stripping of zeros below would
      // turn 1.000 into a 1 with a bare point.
      if (arc->probability == 1.0f) {
        std::snprintf(label + n, sizeof label - n, "/1");
      } else {
        std::snprintf(label + n, sizeof label - n, "/%4.3f",
                      static_cast<double>(arc->probability));
      }
      n = std::strlen(label);
      while (n > 0 && label[n - 1] == '0') label[--n] = '\0';
      Out("  %d -> %d [label = \"%s\"];\n", i, FinalNumber(this, arc->target), label);
    }
  }
  Out("%d [lable = \"%d\", shape = doublecircle, stype = solid]\n", stateCount(), stateCount());
  Out("}\n");
}

// Follows the probability mass through the graph step by step until it has left by the exit,
// adding up entropy and length on the way. A single state with two exit arcs of 0.5 gives entropy
// 0.301, length 1 and branch factor 2. With enable below 1 it returns 0 and leaves the stored
// results as they were.
float TFSG::ComputeComplexity(int enable) {
  if (enable < 1) return 0.0f;
  // State numbers index the arrays below, so they must run from 0 without gaps.
  Compress();
  int n = stateCount();
  int totalArcs = 0;
  for (auto& s : states) {
    totalArcs += s->arcCount();
    double sum = 0.0;
    for (auto& arc : s->arcs) sum += arc->probability;
    if (sum == 0.0) continue;
    // This rescales the grammar's own arcs, not a copy, so the change outlasts the measurement.
    for (auto& arc : s->arcs) arc->probability = static_cast<float>(arc->probability / sum);
  }
  branchFactor = static_cast<float>(totalArcs) / static_cast<float>(n);
  averageLength = 0.0f;
  entropy = 0.0;
  // m holds the probability of being in a state after j arcs, and h that probability times the
  // cost of the paths so far, summed over the paths. m2 and h2 collect the values for the next
  // step.
  std::vector<double> m(static_cast<std::size_t>(n)), h(static_cast<std::size_t>(n));
  std::vector<double> m2(static_cast<std::size_t>(n)), h2(static_cast<std::size_t>(n));
  m[0] = 1.0;
  for (int j = 0; j < kComplexityMaxSteps; ++j) {
    std::fill(m2.begin(), m2.end(), 0.0);
    std::fill(h2.begin(), h2.end(), 0.0);
    double remaining = 0.0;
    for (int k = 0; k < n; ++k) {
      double mk = m[static_cast<std::size_t>(k)];
      double hk = h[static_cast<std::size_t>(k)];
      // Mass this small is dropped, since it no longer affects the result.
      if (mk < 1e-32) continue;
      for (auto& arc : state(k)->arcs) {
        double q = arc->probability;
        // A zero arc carries no mass and would only add 0 * log 0.
        if (q <= 0.0) continue;
        if (arc->target != nullptr) {
          if (arc->target->number < 0 || arc->target->number >= n) continue;
          auto t = static_cast<std::size_t>(arc->target->number);
          m2[t] += q * mk;
          // Both parts of a path's cost move on: the cost so far scaled by q, and the cost of this
          // arc weighted by the mass that takes it.
          h2[t] += q * hk - std::log10(q) * q * mk;
          remaining += q * mk;
        } else {
          entropy += q * hk - q * mk * std::log10(q);
          // Mass leaving in step j has crossed j + 1 arcs.
          averageLength += static_cast<float>(q * mk * (j + 1));
        }
      }
    }
    m.swap(m2);
    h.swap(h2);
    // A graph without loops ends when no mass is left. With loops some always remains, so after at
    // least 25 steps a remainder of 0.0001 or less is good enough.
    if (remaining == 0.0 || (remaining <= 0.0001 && j + 1 >= 25)) break;
  }
  return static_cast<float>(entropy);
}

// Length, branch factor and entropy are the values stored by ComputeComplexity, which has to run
// first for them to match the graph. The arc and state counts cover this grammar's own states, not
// its sub-grammars.
void TFSG::GetComplexity(FSGComplexity& summary) {
  // One entry of the word list is not counted.
  summary.words = words.count() - 1;
  summary.states = stateCount();
  summary.arcs = 0;
  summary.maxArcs = 0;
  for (auto& s : states) {
    summary.arcs += s->arcCount();
    summary.maxArcs = std::max(summary.maxArcs, s->arcCount());
  }
  summary.initialArcs = Initial()->arcCount();
  summary.branchFactor = branchFactor;
  summary.length = averageLength;
  summary.entropy = static_cast<float>(entropy);
  // Entropy was summed in decimal logarithms, so the power is taken of 10: an entropy of 0.301
  // gives a perplexity of about 2.
  summary.perplexity = static_cast<float>(std::pow(10.0, entropy));
}

}  // namespace grammar
