/*
 * Turns a root rule into a compiled TFSG. Dictionaries come in through PushDictionary or
 * SetDictionary, and the latter also looks up the root that Compile refuses to run without.
 * Compile asks GetFSG for the root's graph; GetFSG caches one graph per rule in a plain or a
 * translated slot, and Compile empties those slots at the end unless their graph is kept separate.
 */
#include "grammar/grammar_diag.h"
#include "grammar/trule.h"

namespace grammar {

TGrammar::~TGrammar() {
  for (TDictionary* d : held_) Release(d);
}

void TGrammar::PushDictionary(TDictionary* d) {
  d->previous = dictionary_;
  dictionary_ = d;
  Retain(d);
  held_.push_back(d);
}

void TGrammar::SetDictionary(TDictionary* d, const char* root) {
  dictionary_ = d;
  Retain(d);
  held_.push_back(d);
  if (d->Lookup(root, root_, 0) == 0) Error("no root");
}

TSubFSG* TGrammar::GetFSG(const char* name, int withTranslations, TFSG* target) {
  TRuleList* rules = nullptr;
  if (dictionary_ == nullptr || dictionary_->Lookup(name, rules, 1) == 0 || rules == nullptr) {
    Error("%s is undefined", TextOr(name));
  }
  TSubFSG*& slot = withTranslations != 0 ? rules->translated : rules->plain;
  if (slot != nullptr) {
    slot->owner = fsg_;
    return slot;
  }
  TSubFSG* sub = target;
  // Rules compile into the words of a grammar: none exists before Compile.
  if (sub == nullptr && fsg_ == nullptr) Error("no root");
  if (sub == nullptr) sub = new TSubFSG(rules->name.c_str(), fsg_);
  // The slot is filled before the rule's body compiles, so a nested request for the same rule gets
  // this graph instead of starting another compile.
  slot = sub;
  sub->keepSeparate = keepSeparate_;
  rules->Compile(dictionary_, withTranslations, sub);
  Retain(sub);
  return sub;
}

TFSG* TGrammar::Compile(int useNullArcs, int emitAnnotations, int warnUnused, int keepSeparate,
                        TSubFSG::Eq eq) {
  if (root_ == nullptr) Error("no root");
  CompileBudget budget(size_limit_);
  keepSeparate_ = keepSeparate;
  fsg_ = new TFSG(root_->name.c_str(), eq);
  GetFSG(root_->name.c_str(), withTranslations_, fsg_);
  fsg_->Compile(this, useNullArcs, emitAnnotations);
  if (warnUnused != 0) {
    for (auto& entry : dictionary_->entries) {
      if (entry->used == 0 && entry->generated == 0) {
        Warning("%s defined but not used", TextOr(entry->name.c_str()));
      }
    }
  }
  // The root's own slot can hold fsg_, so this extra count keeps it alive while the loop releases
  // the slots.
  Retain(fsg_);
  for (auto& entry : dictionary_->entries) {
    if (entry->rules == nullptr) continue;
    for (TSubFSG** slot : {&entry->rules->plain, &entry->rules->translated}) {
      if (*slot != nullptr && (*slot)->keepSeparate == 0) {
        Release(*slot);
        *slot = nullptr;
      }
    }
  }
  // Lowered directly rather than through Release, so the grammar is returned alive; a caller that
  // keeps it must Retain it.
  --fsg_->count;
  return fsg_;
}

}  // namespace grammar
