/*
 * Brings a built grammar into its final numbered form and offers three separate rewrites of its
 * arcs. The top-level pass fills in the referenced sub-grammars, hands out ids to words, externs
 * and sub-grammars, then normalizes itself and each sub-grammar. Words and annotations live in
 * lists on the owning grammar, so what one sub-grammar adds or marks is seen by the others. The
 * order matters: entries are added before lists are sorted and numbered, and annotations are
 * compacted after the arcs have marked theirs.
 */
#include "grammar/grammar_diag.h"
#include "grammar/tfsg.h"

namespace grammar {

// Moves an annotation one arc earlier, from the single arc out of t to the arc into t. It relies
// on Reachable() leaving in counter the number of arcs that arrive at a state. The result tells
// whether anything moved, since a move can open the way for another one in a later pass.
bool TSubFSG::PropagateAnnotations() {
  Enter("PropagateAnnotations");
  Reachable();
  bool moved = false;
  for (auto& s : states) {
    s->SortArcs();
    for (int i = 0; i < s->arcCount(); ++i) {
      TArc* a = s->arc(i);
      TState* t = a->target;
      if (dbglevel >= 2) {
        Out("  Arc %d word %p '%s' anno %p %p '%s' next %p (%d) has %d arcs out %d in\n", i,
            static_cast<void*>(a->word), TextOr(a->word->text.c_str()),
            static_cast<void*>(a->annotation), static_cast<void*>(a->annotation),
            TextOr(a->annotation->text.c_str()), static_cast<void*>(t),
            t != nullptr ? t->number : -1, t != nullptr ? t->arcCount() : 0,
            t != nullptr ? t->counter : 0);
      }
      // With a second arc in or out of t, the annotation would land on paths that did not have it.
      // The initial state starts with a count of one for itself, so an arc back to it gives at
      // least 2 and is passed over.
      if (IsEmptyWord(a->word) || t == nullptr || a->annotated != 0 ||
          a->annotation->text.c_str() != nullptr || t->arcCount() != 1 || t->counter != 1) {
        continue;
      }
      TArc* b = t->arc(0);
      if (b->annotation->text.c_str() == nullptr) continue;
      if (dbglevel >= 2) {
        Out("     moving anno %p %p '%s'\n", static_cast<void*>(b->annotation),
            static_cast<void*>(b->annotation), b->annotation->text.c_str());
      }
      // The swap leaves b with the annotation that had no text, so both arcs still point at an
      // entry.
      std::swap(a->annotation, b->annotation);
      moved = true;
    }
  }
  Exit("PropagateAnnotations");
  return moved;
}

// Arcs are duplicates here when word and target are the same pointers, even if their annotations
// differ. The one that compare2 sorts first survives, and the result is the number removed.
int TSubFSG::DeleteAmbiguousArcs() {
  Enter("DeleteAmbiguousArcs");
  int deleted = 0;
  for (auto& s : states) {
    if (s->arcCount() == 0) continue;
    s->arcs.Sort([](const std::unique_ptr<TArc>& a, const std::unique_ptr<TArc>& b) {
      return TArc::compare2(*a, *b);
    });
    int kept = 0;
    int i = 1;
    while (i < s->arcCount()) {
      TArc* last = s->arc(kept);
      TArc* a = s->arc(i);
      if (a->word == last->word && a->target == last->target) {
        ErrOut("Deleting duplicate arc '%s' : %s\n", TextOr(a->word->text.c_str()),
               TextOr(a->annotation->text.c_str()));
        // Deleting slides the next arc into position i, so i stays where it is.
        s->DelArcs(i, 1);
        ++deleted;
      } else {
        kept = i++;
      }
    }
  }
  Exit("DeleteAmbiguousArcs");
  return deleted;
}

// Leaves the initial state with no arcs into it by sending them to a copy. If state 0 loops on
// itself by word a, the copy 1 gets the same arcs, 0 goes to 1 by a, and 1 then loops on itself.
void TSubFSG::EngineBug() {
  Enter("EngineBug");
  TState* initial = Initial();
  TState* copy = nullptr;
  // The count is read again on each turn, so the new copy is visited too and its own arcs to the
  // initial state are redirected.
  for (int i = 0; i < stateCount(); ++i) {
    TState* s = state(i);
    for (int j = 0; j < s->arcCount(); ++j) {
      TArc* arc = s->arc(j);
      if (arc->target != initial) continue;
      if (copy == nullptr) {
        copy = AddState();
        copy->AddArcsFromState(initial, 1.0f, nullptr);
      }
      arc->target = copy;
    }
  }
  Exit("EngineBug");
}

// Gives arcs of one state that share a word different word entries with the same text. Three arcs
// with the word yes end up with the entry itself, its duplicate, and the duplicate of that. The
// chain hangs on the word, so other states reuse it instead of adding more.
void TSubFSG::AddDuplicateWords() {
  Enter("AddDuplicateWords");
  TWordList& list = owner->words;
  for (auto& s : states) {
    s->SortArcs();
    TWord* previous = nullptr;  // word entry of the previous arc as it was
    TWord* used = nullptr;      // word the previous arc ended up with
    TWord* first = nullptr;     // word of the run's first arc
    for (auto& arc : s->arcs) {
      TWord* original = arc->word;
      // The comparison needs the word as it was before the change, because arc->word of the
      // previous arc may already be a duplicate.
      if (previous != nullptr && original == previous) {
        if (used->duplicate == nullptr) {
          // The list may grow: take the text before adding.
          std::string text = TextOr(first->text.c_str());
          if (text.empty()) Warning("added duplicate null word");
          used->duplicate = list.Add(text.c_str());
        }
        used = used->duplicate;
        arc->word = used;
      } else {
        first = original;
        used = original;
      }
      previous = original;
    }
  }
  Exit("AddDuplicateWords");
}

void TSubFSG::Normalize() {
  TFSG* grammar = owner;
  if (grammar->eq == kEqArcs) EqualizeArcProbabilities();
  if (grammar->eq == kEqSentences) EqualizeSentenceProbabilities();
  // Numbers are set to positions, since EngineBug or earlier steps may have added or moved states.
  for (int i = 0; i < stateCount(); ++i) state(i)->number = i;
  for (auto& s : states) s->SortArcs();
  for (auto& s : states) {
    for (auto& arc : s->arcs) {
      // A marked arc on a plain word with no annotation text takes the word's own text as its
      // translation.
      if (arc->annotated != 0 && arc->word->kind == kWordPlain &&
          arc->annotation->text.c_str() == nullptr) {
        arc->annotation = grammar->annotations.Lookup(arc->word->text.c_str(), 1);
      }
      // Marks the annotation as in use, for the compaction at the end of TFSG::Normalize.
      arc->annotation->id = 1;
    }
  }
}

void TFSG::Normalize() {
  Enter("Normalize");
  EngineBug();
  // A version already set above zero is kept together with its id limit. Otherwise one count over
  // kVersion2MaxItems is enough to choose version 3.
  if (version <= 0) {
    bool large = subs.count() + words.count() + externs.count() > kVersion2MaxItems ||
                 annotations.count() > kVersion2MaxItems || stateCount() > kVersion2MaxItems;
    version = large ? 3 : 2;
    idLimit = large ? kIdLimitV3 : kIdLimitV2;
    version1 = false;
  }
  // j runs on through both lists, so subs holds the annotated sub-grammars first and the plain
  // ones after them. With two annotated and one plain, the ids are idLimit, idLimit - 1 and
  // idLimit - 2.
  int j = 0;
  for (int pass = 0; pass < 2; ++pass) {
    TWordList& list = pass == 0 ? annotatedSubs : plainSubs;
    for (int i = 0; i < list.count(); ++i, ++j) {
      TWord* entry = list[i];
      entry->id = idLimit - j;
      if (dictionary == nullptr) continue;
      TSubFSG* sub = dictionary->GetFSG(entry->text.c_str(), pass == 0 ? 1 : 0, nullptr);
      if (subs[j] != nullptr && subs[j] != this) Release(subs[j]);
      subs[j] = sub;
      // A rule that refers to itself holds no count on itself.
      if (sub != this) Retain(sub);
    }
  }
  // This adds words, so it has to come before the words are sorted and numbered.
  if (useNullArcs == 0) {
    AddDuplicateWords();
    for (int i = 0; i < subs.count(); ++i) {
      if (subs[i] != nullptr && subs[i] != this) subs[i]->AddDuplicateWords();
    }
  }
  words.Sort();
  for (int i = 0; i < words.count(); ++i) words[i]->id = i;
  externs.Sort();
  // Externs carry on downwards below the sub-grammars: with three of those, the first extern gets
  // idLimit - 3. Words count up from 0 at the other end.
  for (int m = 0; m < externs.count(); ++m) externs[m]->id = idLimit - m - subs.count();
  // Clears the in-use marks before the arcs set them again. Entry 0 is marked here so that it
  // survives even if no arc uses it.
  for (int i = 0; i < annotations.count(); ++i) annotations[i]->id = i == 0 ? 1 : 0;
  TSubFSG::Normalize();
  for (int i = 0; i < subs.count(); ++i) {
    if (subs[i] != nullptr && subs[i] != this) subs[i]->Normalize();
  }
  annotations.Compact([](const TWord& w) { return w.id != 1; });
  normalized = 1;
  Exit("Normalize");
}

}  // namespace grammar
