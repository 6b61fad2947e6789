#pragma once

// Rules as the BNF reader builds them, the rule dictionary, and the
// compilation of a root rule into a TFSG. Rules, rule lists and entries
// belong to their dictionary; the dictionary is counted and lives as long
// as a grammar holds it.

#include <cstdint>
#include <memory>
#include <vector>

#include "grammar/grammar_bounds.h"
#include "grammar/grammar_support.h"
#include "grammar/tfsg.h"

namespace grammar {

struct TPhraseItem {
  TPhraseItem(const char* text, const char* annotation, int terminal);

  mbstring text;        // the word, or the referenced rule's name
  mbstring annotation;  // may be null
  uint8_t terminal;     // 1 word, 0 reference
  uint8_t marked = 0;   // the item's translation is one of the rule's arguments
  Op op = kOpPlain;
};

class TPhrase : public TArrayX<std::unique_ptr<TPhraseItem>> {
 public:
  TPhraseItem* AddTerminal(const char* word, const char* annotation);
  TPhraseItem* AddNonterminal(const char* name);
};

class TDictionary;

class TRule : public TPhrase {
 public:
  void Where(int line, int column) {
    this->line = line;
    this->column = column;
  }
  void Translation(const char* text) { translation = mbstring(text); }
  // Settles the marks and the translation (the argument is not used).
  void DefaultTranslation(TSubFSG* unused);
  // Adds the rule's chain of arcs from into's initial state; p is the
  // first arc's probability.
  void Compile(TDictionary* dictionary, int withTranslations, TSubFSG* into, float p);

  int32_t autoMark = 0;
  float weight = 1.0f;
  mbstring translation;
  int32_t line = 0;
  int32_t column = 0;
};

// The alternatives of one rule name, and their compiled sub-grammars.
class TRuleList : public TArrayX<std::unique_ptr<TRule>> {
 public:
  explicit TRuleList(const char* name) : name(name) {}
  ~TRuleList();
  TRuleList(const TRuleList&) = delete;
  TRuleList& operator=(const TRuleList&) = delete;

  void Compile(TDictionary* dictionary, int withTranslations, TSubFSG* into);

  mbstring name;
  TSubFSG* plain = nullptr;       // counted; compiled without translations
  TSubFSG* translated = nullptr;  // counted; compiled with translations
};

struct TDictionaryEntry {
  mbstring name;
  std::unique_ptr<TRuleList> rules;  // null for an extern or a name only referred to
  int32_t used = 0;
  int32_t defined = 0;
  int32_t generated = 0;  // made by the reader; never reported unused
};

class TDictionary : public virtual TCounted {
 public:
  explicit TDictionary(const char* name) : name(name) {}

  TRule* Add(const char* name, TRule* rule, int generated);
  void AddExtern(const char* name);
  // The defined flag of name; rules receives its list (null for an extern
  // or an unknown name, which gets an entry).
  int Lookup(const char* name, TRuleList*& rules, int markUsed);

  TArrayX<std::unique_ptr<TDictionaryEntry>> entries;
  TDictionary* previous = nullptr;
  mbstring name;

 private:
  TDictionaryEntry* Entry(const char* name, bool* created);
  TMap index_;
};

class TGrammar : public TFSGDictionary {
 public:
  explicit TGrammar(int withTranslations) : withTranslations_(withTranslations) {}
  ~TGrammar() override;
  TGrammar(const TGrammar&) = delete;
  TGrammar& operator=(const TGrammar&) = delete;

  void PushDictionary(TDictionary* d);
  void SetDictionary(TDictionary* d, const char* root);
  TSubFSG* GetFSG(const char* name, int withTranslations, TFSG* target) override;
  // The compiled grammar, with no count of the caller's yet: the caller
  // takes its own count and releases it.
  // Refused with an error once it would create more than the size limit's
  // states and arcs (CompileBudget::kDefaultLimit unless set).
  TFSG* Compile(int useNullArcs, int emitAnnotations, int warnUnused, int keepSeparate,
                TSubFSG::Eq eq);
  void SetSizeLimit(int64_t limit) { size_limit_ = limit; }

  TDictionary* dictionary() { return dictionary_; }
  TRuleList* root() { return root_; }

 private:
  int withTranslations_;
  int keepSeparate_ = 0;
  TDictionary* dictionary_ = nullptr;
  // Every dictionary this grammar took a count of, released with it.
  std::vector<TDictionary*> held_;
  TRuleList* root_ = nullptr;
  TFSG* fsg_ = nullptr;
  int64_t size_limit_ = CompileBudget::kDefaultLimit;
};

}  // namespace grammar
