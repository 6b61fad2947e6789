/*
 * Turns a grammar whose arcs may name other rules or carry repeat operators into one with the
 * operators rewritten and the referenced rules pasted in, except those kept separate. Compile
 * drives the work: CheckRecursion first refuses recursion that cannot become a jump, then Expand
 * runs twice, depth first, using ExpandOps for the operators and Copy for the references. Both
 * walks share the visit field, where 1 marks a rule in progress, so the check must finish before
 * expansion starts.
 */
#include <string>

#include "grammar/grammar_bounds.h"
#include "grammar/grammar_diag.h"
#include "grammar/tfsg.h"

namespace grammar {

namespace {

// Both walks follow rule references: a chain of them as long as a file can
// hold must end in an error, not a stack overflow.
RecursionBound check_nesting("rule references nest");
RecursionBound expand_nesting("rule references nest");

}  // namespace

TSubFSG* TSubFSG::Referenced(TArc* arc) {
  const char* text = arc->word->text.c_str();
  TFSGDictionary* dictionary = owner->dictionary;
  if (dictionary == nullptr) Error("%s is undefined", TextOr(text));
  return dictionary->GetFSG(text, arc->annotated, nullptr);
}

void TFSG::Compile(TFSGDictionary* dictionary, int useNullArcs, int emitAnnotations) {
  this->dictionary = dictionary;
  this->useNullArcs = useNullArcs;
  // Passing the grammar itself makes it its own parent, which is how the parent walk recognises
  // the top of the chain.
  CheckRecursion(this);
  if (dbglevel > 0) Debug("\n--- PASS 1 ---\n\n");
  Expand(1);
  if (dbglevel > 0) Debug("\n--- PASS 2 ---\n\n");
  Expand(2);
  if (useNullArcs == 0) {
    EliminateNullArcs();
    EliminateDuplicateArcs();
    TSubFSG::Optimize();
  }
  int deleted = 0;
  if (emitAnnotations >= 1) {
    deleted = DeleteAmbiguousArcs();
    if (emitAnnotations >= 2) {
      while (PropagateAnnotations()) {
        EliminateDuplicateArcs();
        TSubFSG::Optimize();
      }
      deleted += DeleteAmbiguousArcs();
    }
  }
  if (deleted > 0) Warning("Deleted %d ambiguous arcs (differed only in annotations)\n", deleted);
}

// visit is 1 while a rule is on the current path and 2 once its references are checked. parentLink
// is the referring rule for a tail reference and null otherwise, so a non-tail step breaks the
// chain. If A refers to B in the middle and B ends with A, B's parent is null, the chain from B
// does not meet A, and the recursion is refused. If both are tails, the chain runs B, A and is
// accepted.
void TSubFSG::CheckRecursion(TSubFSG* parentLink) {
  if (visit == 2) return;
  if (visit == 1) {
    // Allowed only when every step back to this rule was a tail reference.
    for (TSubFSG* p = parentLink; p != nullptr; p = p->parent == p ? nullptr : p->parent) {
      if (p == this) return;
    }
    Error("illegal recursive use of %s", TextOr(name.c_str()));
  }
  RecursionBound::Level level(check_nesting);
  parent = parentLink;
  visit = 1;
  Enter("check recursion loop");
  for (int i = 0; i < stateCount(); ++i) {
    TState* s = state(i);
    for (int j = 0; j < s->arcCount(); ++j) {
      TArc* arc = s->arc(j);
      if (arc->word->kind != kWordReference) continue;
      TSubFSG* referenced = Referenced(arc);
      // Nothing may follow a tail: its arc leaves the rule and has no operator. Expand relies on
      // this to turn recursion into a jump.
      bool tail = arc->target == nullptr && arc->op == kOpPlain;
      referenced->CheckRecursion(tail ? this : nullptr);
    }
  }
  Exit("check recursion loop");
  visit = 2;
  parent = nullptr;
}

// A sub-grammar already in progress returns at once on every call, not only
// before its first expansion: kept-separate rules that refer to themselves
// would otherwise re-run their substitution loop without end.
void TSubFSG::Expand(int level) {
  if (visit == 1) return;
  RecursionBound::Level nesting(expand_nesting);
  visit = 1;
  if (expanded < level) {
    if (level == 1) {
      ExpandOps();
      EliminateDuplicateArcs();
      Optimize();
    } else {
      EliminateDuplicateArcs();
      Optimize();
    }
  }
  Enter("substitution loop");
  TFSG* grammar = owner;
  // Both counts are read again on every turn, so states and arcs that Copy appends are worked
  // through by the same loops.
  for (int i = 0; i < stateCount(); ++i) {
    TState* s = state(i);
    int j = 0;
    while (j < s->arcCount()) {
      TArc* arc = s->arc(j);
      if (arc->op != kOpPlain) {
        ++j;
        continue;
      }
      if (arc->word->kind == kWordPlain) {
        // Copied arcs can point into another grammar's lists. Looking the texts up again moves
        // them to this owner's lists, as TArc::eq compares words and annotations by pointer.
        arc->word = grammar->words.Lookup(arc->word->text.c_str(), 1);
        arc->annotation = grammar->annotations.Lookup(arc->annotation->text.c_str(), 1);
        ++j;
        continue;
      }
      if (arc->word->kind != kWordReference) {
        ++j;
        continue;
      }
      TSubFSG* r = Referenced(arc);
      r->Expand(level);
      if (r->keepSeparate != 0) {
        TWordList& list = arc->annotated != 0 ? grammar->annotatedSubs : grammar->plainSubs;
        arc->word = list.Lookup(arc->word->text.c_str(), 1);
        arc->annotation = grammar->annotations.Lookup(arc->annotation->text.c_str(), 1);
        ++j;
        continue;
      }
      // The arc may move while states and arcs are added: keep what is needed.
      float p = arc->probability;
      TState* to = arc->target;
      std::string action;
      const char* actionText = arc->annotation->text.c_str();
      if (actionText != nullptr) action = actionText;
      // The rule is still being expanded further up the call chain and cannot be copied yet. Since
      // such recursion is a tail, there is no following state to lose, and a null arc to its
      // initial state is enough.
      if (r->visit == 1) {
        s->AddArcX(r->Initial(), p, nullptr, grammar->annotations.Lookup(actionText, 1),
                   kOpPlain);
      } else {
        r->Copy(this, s, to, actionText != nullptr ? action.c_str() : nullptr, p);
      }
      // j stays, because the next arc moves into the freed place.
      s->DelArcs(j, 1);
    }
  }
  Exit("substitution loop");
  EliminateDuplicateArcs();
  Optimize();
  expanded = level;
  visit = 0;
}

// An optional arc gets a parallel null arc. A repeated x of weight p becomes x into a new state, a
// loop there at 0.5 and a null exit at 0.5, so before normalizing one x weighs 0.5p and two weigh
// 0.25p. Zero-or-more adds a null arc past it all.
void TSubFSG::ExpandOps() {
  Enter("ExpandOps");
  TFSG* grammar = owner;
  bool keepNull = grammar->useNullArcs != 0;
  for (int i = 0; i < stateCount(); ++i) {
    TState* r = state(i);
    int j = 0;
    while (j < r->arcCount()) {
      TArc* a = r->arc(j);
      if (a->op == kOpOptional) {
        TArc* skip = r->AddArcX(a->target, a->probability, nullptr, nullptr, kOpPlain);
        a = r->arc(j);
        // Must come before the actions are merged: ActionBase falls back to the word itself only
        // for a plain arc without annotation, which is also why the annotation is reset below.
        a->op = kOpPlain;
        if (keepNull) {
          std::string t;
          bool hasText = a->annotation->text.c_str() != nullptr;
          if (hasText) t = a->annotation->text.c_str();
          a->annotation = grammar->annotations.Lookup(nullptr, 0);
          const char* action = hasText ? t.c_str() : nullptr;
          r->AddArcPostAction(a, action);
          skip->annotated = a->annotated;
          r->AddArcPostAction(skip, action);
        }
        ++j;
        continue;
      }
      if (a->op != kOpOneOrMore && a->op != kOpZeroOrMore) {
        ++j;
        continue;
      }
      TArc arc = *a;
      TState* s = AddState();
      if (keepNull) {
        TArc* in = r->AddArcX(s, arc.probability, arc.word, nullptr, kOpPlain);
        in->annotated = arc.annotated;
        TArc* loop = s->AddArcX(s, 0.5f, arc.word, nullptr, kOpPlain);
        loop->annotated = arc.annotated;
        if (arc.annotated != 0) s->AddArcPostAction(loop, "{1}{2}");
        // The action sits on the exit, so a path takes it once however often the word repeats. In
        // the other branch every repetition carries it.
        s->AddArcX(arc.target, 0.5f, nullptr, arc.annotation, kOpPlain);
        if (arc.op == kOpZeroOrMore) {
          TArc* skip = r->AddArcX(arc.target, arc.probability, nullptr, nullptr, kOpPlain);
          skip->annotated = arc.annotated;
          r->AddArcPostAction(skip, arc.annotation->text.c_str());
        }
      } else {
        r->AddArcX(s, arc.probability, arc.word, arc.annotation, kOpPlain);
        s->AddArcX(s, 0.5f, arc.word, arc.annotation, kOpPlain);
        s->AddArcX(arc.target, 0.5f, nullptr, nullptr, kOpPlain);
        if (arc.op == kOpZeroOrMore) r->AddArcX(arc.target, arc.probability, nullptr, nullptr,
                                                kOpPlain);
      }
      r->DelArcs(j, 1);
      r->NormalizeArcProbabilities();
    }
  }
  Exit("ExpandOps");
}

// The start state is merged with from, the other states get new twins, and the copy field maps old
// to new during the call. p is multiplied into the start state's arcs alone: with p 0.5 and arcs
// of 0.6 and 0.4, from gets 0.3 and 0.2.
void TSubFSG::Copy(TSubFSG* into, TState* from, TState* to, const char* action, float p) {
  TFSG* grammar = into->owner;
  int n = stateCount();
  state(0)->copy = from;
  for (int i = 1; i < n; ++i) state(i)->copy = into->AddState();
  bool keepNull = grammar->useNullArcs != 0;
  if (keepNull) {
    TState* x = into->AddState();
    x->AddArcX(to, 1.0f, nullptr, grammar->annotations.Lookup(action, 1), kOpPlain);
    to = x;
  }
  for (int i = 0; i < n; ++i) {
    TState* s = state(i);
    int arcsHere = s->arcCount();
    for (int j = 0; j < arcsHere; ++j) {
      TArc* arc = s->arc(j);
      TState* target = to;
      if (arc->target != nullptr) {
        // A target without a copy lies in another rule, reached by a jump made in Expand, and is
        // kept.
        target = arc->target->copy != nullptr ? arc->target->copy : arc->target;
      }
      float prob = i == 0 ? arc->probability * p : arc->probability;
      TArc* added = s->copy->AddArcX(target, prob, arc->word, arc->annotation, arc->op);
      // Set before the post action, because ActionBase reads it.
      added->annotated = arc->annotated;
      if (target == to && action != nullptr && !keepNull) s->copy->AddArcPostAction(added, action);
    }
  }
  // A pointer left behind would defeat the null test above in a later Copy and redirect jumps into
  // this paste.
  for (int i = 0; i < n; ++i) state(i)->copy = nullptr;
}

}  // namespace grammar
