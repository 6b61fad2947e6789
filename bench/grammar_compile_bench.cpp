// Grammar compilation of rule sets built in code.
// Targets: a number grammar 0 .. 999 999 (nested rules, optional parts)
// compiles in at most 20 ms; an alternative of 10,000 words in at most 100 ms.

#include <benchmark/benchmark.h>

#include <string>

#include "grammar/grammar_diag.h"
#include "grammar/trule.h"

namespace {

using namespace grammar;

// Builds grammars in memory and times turning them into a normalized TFSG. Words makes one rule
// from a list of texts, and rules added to a TDictionary under the same name become alternatives.
// Each iteration starts from a new TGrammar and dictionary, so the measured time also covers
// building the rules and destroying the grammar.
TRule* Words(std::initializer_list<std::pair<const char*, bool>> items, Op lastOp = kOpPlain) {
  auto* rule = new TRule;
  TPhraseItem* item = nullptr;
  for (const auto& [text, reference] : items) {
    // True makes the item a reference to another rule, false a literal word.
    item = reference ? rule->AddNonterminal(text) : rule->AddTerminal(text, nullptr);
  }
  if (item != nullptr) item->op = lastOp;
  return rule;
}

void Alternatives(TDictionary* d, const char* name, std::initializer_list<const char*> words) {
  // Each word gets a rule of its own under the one name, so "digit" ends up with nine.
  for (const char* w : words) d->Add(name, Words({{w, false}}), 0);
}

// number: units | tens [units] | hundreds | thousands, nested up to 999 999.
void NumberRules(TDictionary* d) {
  Alternatives(d, "digit", {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"});
  Alternatives(d, "teen", {"ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen",
                           "seventeen", "eighteen", "nineteen"});
  Alternatives(d, "tens",
               {"twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"});
  d->Add("below100", Words({{"digit", true}}), 0);
  d->Add("below100", Words({{"teen", true}}), 0);
  // Takes 21 to 99 except the multiples of ten: "forty two" is tens, then digit. A bare "forty"
  // needs the next rule.
  d->Add("below100", Words({{"tens", true}, {"digit", true}}), 0);
  d->Add("below100", Words({{"tens", true}}), 0);
  d->Add("below1000", Words({{"below100", true}}), 0);
  d->Add("below1000", Words({{"digit", true}, {"hundred", false}}), 0);
  d->Add("below1000", Words({{"digit", true}, {"hundred", false}, {"and", false}, {"below100", true}}),
         0);
  // With its third item optional, this takes "two hundred forty two" and also "two hundred".
  TRule* and_rest = Words({{"digit", true}, {"hundred", false}, {"below100", true}});
  (*and_rest)[2]->op = kOpOptional;
  d->Add("below1000", and_rest, 0);
  // Zero stands only at this level, so "twenty zero" and "zero thousand" are not numbers.
  d->Add("number", Words({{"zero", false}}), 0);
  d->Add("number", Words({{"below1000", true}}), 0);
  d->Add("number", Words({{"below1000", true}, {"thousand", false}}), 0);
  // Reaches 999 999 when both below1000 parts are "nine hundred ninety nine"; without the optional
  // tail it ends at "thousand".
  TRule* thousands = Words({{"below1000", true}, {"thousand", false}, {"below1000", true}});
  (*thousands)[2]->op = kOpOptional;
  d->Add("number", thousands, 0);
}

void CompileNumbers(benchmark::State& state) {
  ResetGrammarDiagnostics();
  for (auto _ : state) {
    TGrammar grammar(0);
    auto* d = new TDictionary("numbers");
    grammar.PushDictionary(d);
    NumberRules(d);
    grammar.SetDictionary(d, "number");
    TFSG* fsg = grammar.Compile(0, 0, 0, 0, TSubFSG::kEqNone);
    Retain(fsg);
    fsg->Normalize();
    benchmark::DoNotOptimize(fsg->stateCount());
    Release(fsg);
  }
}
BENCHMARK(CompileNumbers)->Unit(benchmark::kMillisecond);

void CompileWordList(benchmark::State& state) {
  ResetGrammarDiagnostics();
  for (auto _ : state) {
    TGrammar grammar(0);
    auto* d = new TDictionary("words");
    grammar.PushDictionary(d);
    for (int i = 0; i < 10000; ++i) {
      std::string word = "word" + std::to_string(i);
      // One flat alternative, word0 to word9999, with no nesting.
      d->Add("top", Words({{word.c_str(), false}}), 0);
    }
    grammar.SetDictionary(d, "top");
    TFSG* fsg = grammar.Compile(0, 0, 0, 0, TSubFSG::kEqNone);
    Retain(fsg);
    fsg->Normalize();
    benchmark::DoNotOptimize(fsg->stateCount());
    Release(fsg);
  }
}
BENCHMARK(CompileWordList)->Unit(benchmark::kMillisecond);

}  // namespace
