/*
 * Turns rules as read into chains of arcs in a grammar graph, and keeps the dictionary that finds
 * rules by name. A rule list scales the weights of its alternatives, settles their marks and
 * translations when these are wanted, and lets each rule add its chain from the common initial
 * state. While doing so a rule looks up each name it refers to, which decides the kind of arc and
 * records the name as used.
 */
#include "grammar/trule.h"

#include <string>
#include <vector>

#include "grammar/grammar_actions.h"
#include "grammar/grammar_diag.h"

namespace grammar {

TPhraseItem::TPhraseItem(const char* text, const char* annotation, int terminal)
    : text(text), annotation(annotation), terminal(static_cast<uint8_t>(terminal)) {}

// The phrase owns the new item. The pointer returned is for setting its op or mark, which start
// out plain and unmarked.
TPhraseItem* TPhrase::AddTerminal(const char* word, const char* annotation) {
  return Append(std::make_unique<TPhraseItem>(word, annotation, 1)).get();
}

TPhraseItem* TPhrase::AddNonterminal(const char* name) {
  return Append(std::make_unique<TPhraseItem>(name, nullptr, 0)).get();
}

// Makes the number of marked items agree with the highest argument the translation uses. Without a
// translation it builds one that strings the marked items together. It must run before Compile,
// which reads both the marks and the translation.
void TRule::DefaultTranslation(TSubFSG*) {
  int n = count();
  int m = 0;
  for (auto& item : *this) m += item->marked != 0 ? 1 : 0;
  if (!translation.null()) {
    int a = MaxActionArg(translation.c_str());
    if (a > n) Error("too many args in rule, line %d, column %d", line, column);
    // With automatic marking, the marks go to the first a references in order; words keep the
    // marks they had.
    if (autoMark != 0) {
      m = 0;
      for (auto& item : *this) {
        if (item->terminal != 0) continue;
        item->marked = m < a ? 1 : 0;
        m += item->marked;
      }
    }
    // When nothing is marked, the arguments stand for the first a items of the rule, words
    // included.
    if (a >= 1 && m == 0) {
      for (int i = 0; i < a; ++i) (*this)[i]->marked = 1;
      m = a;
    }
    if (m > a) Error("too many marks in rule, line %d, column %d", line, column);
    if (m < a) Error("too few marks in rule, line %d, column %d", line, column);
    // Arguments are numbered from 1, so one more slot is needed than there are arguments.
    std::vector<int> used(static_cast<std::size_t>(a) + 1);
    translation = mbstring(RemapArgs(translation.c_str(), a, used.data()).c_str());
    int k = 0;
    for (auto& item : *this) {
      if (item->marked == 0) continue;
      // k counts the items as they were marked before this loop. If the translation uses arguments
      // 1 and 3 only, the second marked item loses its mark.
      ++k;
      item->marked = used[static_cast<std::size_t>(k)] != 0 ? 1 : 0;
    }
    return;
  }
  if (m == 0) {
    for (auto& item : *this) item->marked = 1;
    m = n;
  }
  // With fewer than two marked items there is nothing to put together, and the translation stays
  // null.
  if (m < 2) return;
  std::string text = "{1}";
  // Three marked items give {1} {2} {3}.
  for (int k = 2; k <= m; ++k) text += " {" + std::to_string(k) + "}";
  translation = mbstring(text.c_str());
}

// A rule of n items becomes n arcs through n - 1 new states, with a null target as the exit on the
// last. Alternatives compiled into the same graph therefore branch at its initial state.
void TRule::Compile(TDictionary* dictionary, int withTranslations, TSubFSG* into, float p) {
  int n = count();
  if (n == 0) {
    Warning("empty rule ignored; use  for empty rule, line %d, column %d", line, column);
    return;
  }
  TState* from = into->Initial();
  for (int i = 0; i < n; ++i) {
    TPhraseItem* item = (*this)[i].get();
    bool last = i == n - 1;
    TState* target = last ? nullptr : into->AddState();
    // The first arc carries the whole probability of the rule, so the product along the chain is
    // p: for three items and 0.25 it is 0.25, 1 and 1.
    float probability = i == 0 ? p : 1.0f;
    TArc* arc = nullptr;
    if (item->terminal != 0) {
      arc = from->AddArc(target, probability, item->text.c_str(), item->annotation.c_str(),
                         item->op);
    } else {
      TRuleList* rules = nullptr;
      if (dictionary->Lookup(item->text.c_str(), rules, 1) == 0) {
        Error("%s is not defined", TextOr(item->text.c_str()));
      }
      // A name with rules of its own becomes an internal reference; a defined name without rules
      // is an extern.
      if (rules != nullptr) {
        arc = from->AddInternArc(target, probability, item->text.c_str(),
                                 item->annotation.c_str(), item->op);
      } else {
        const char* annotation =
            withTranslations != 0 && item->marked != 0 ? "{}" : item->annotation.c_str();
        arc = from->AddExternArc(target, probability, item->text.c_str(), annotation, item->op);
      }
    }
    if (withTranslations != 0) {
      arc->annotated = item->marked;
      // The translation is attached to the last arc, where the whole rule has been matched.
      if (last) from->AddArcPostAction(arc, translation.c_str());
    }
    from = target;
  }
}

TRuleList::~TRuleList() {
  Release(plain);
  Release(translated);
}

// Compiles the alternatives into one graph, with weights scaled to probabilities: weights 1 and 3
// become 0.25 and 0.75.
void TRuleList::Compile(TDictionary* dictionary, int withTranslations, TSubFSG* into) {
  float sum = 0.0f;
  for (auto& rule : *this) sum = sum + rule->weight;
  for (auto& rule : *this) {
    if (withTranslations != 0) rule->DefaultTranslation(into);
    rule->Compile(dictionary, withTranslations, into, rule->weight / sum);
  }
  into->Print(dbglevel - 1, withTranslations != 0 ? "initial (with tr)" : "initial (without tr)");
}

// Finds the entry for a name or makes an empty one. The index offers the next free position for a
// new name, so the entry must be appended at once to keep index and array in step.
TDictionaryEntry* TDictionary::Entry(const char* name, bool* created) {
  int position = index_.Add(name, entries.count());
  *created = position == entries.count();
  if (*created) {
    auto entry = std::make_unique<TDictionaryEntry>();
    entry->name = mbstring(name);
    entries.Append(std::move(entry));
  }
  return entries[position].get();
}

// Takes ownership of the rule, and the pointer returned stays valid as long as the list holds it.
// A name that already has rules gains another alternative, and one that was only referred to
// becomes defined.
TRule* TDictionary::Add(const char* name, TRule* rule, int generated) {
  std::unique_ptr<TRule> owned(rule);
  bool created = false;
  TDictionaryEntry* entry = Entry(name, &created);
  entry->defined = 1;
  entry->generated = generated;
  if (entry->rules == nullptr) entry->rules = std::make_unique<TRuleList>(name);
  entry->rules->Append(std::move(owned));
  return rule;
}

void TDictionary::AddExtern(const char* name) {
  bool created = false;
  TDictionaryEntry* entry = Entry(name, &created);
  if (created) {
    // An extern is an entry that is defined but has no rule list, which is how TRule::Compile
    // recognizes it.
    entry->defined = 1;
    return;
  }
  if (entry->rules != nullptr) Error("extern %s already defined", name);
}

int TDictionary::Lookup(const char* name, TRuleList*& rules, int markUsed) {
  bool created = false;
  TDictionaryEntry* entry = Entry(name, &created);
  if (created) {
    // A name can be used before its rules arrive. The entry made here stays undefined, and a later
    // Add fills in the same one.
    entry->used = markUsed;
    rules = nullptr;
    return 0;
  }
  rules = entry->rules.get();
  // The mark is only ever set here, so a lookup with markUsed 0 does not clear an earlier use.
  if (markUsed != 0) entry->used = 1;
  return entry->defined;
}

}  // namespace grammar
