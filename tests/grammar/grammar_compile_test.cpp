/*
 * Builds two small grammars in memory, compiles each into a state machine and compares the
 * complete printed result with a fixed text. Rules go into a dictionary, SetDictionary names the
 * rule to start from, and Compile returns the machine, which is normalized before it is printed.
 * The first grammar has its references expanded into a single machine, while the second keeps the
 * referenced rule as a machine of its own so that its translations stay separate. No words are
 * matched here; only the structure, probabilities and tables are checked.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "grammar/grammar_diag.h"
#include "grammar/trule.h"

namespace grammar_compile_test {

using namespace grammar;

class Compile : public ::testing::Test {
 protected:
  Compile() { ResetGrammarDiagnostics(); }
  ~Compile() override { ResetGrammarDiagnostics(); }
};

// One word or rule reference of a rule under construction. The annotation counts only for words:
// MakeRule drops it when reference is true.
struct Item {
  const char* text;
  bool reference;
  Op op;
  const char* annotation;
};

// Builds a rule item by item, in the order given. The operator is set afterwards on the item that
// the Add call returns, since neither call takes one. A null translation means the rule gets none
// at all, and the caller receives a bare pointer that it hands on to a dictionary.
TRule* MakeRule(std::vector<Item> items, float weight = 1.0f, const char* translation = nullptr) {
  auto* rule = new TRule;
  for (const Item& item : items) {
    TPhraseItem* added = item.reference ? rule->AddNonterminal(item.text)
                                        : rule->AddTerminal(item.text, item.annotation);
    added->op = item.op;
  }
  rule->weight = weight;
  if (translation != nullptr) rule->Translation(translation);
  return rule;
}

// top: open <thing> | close <thing> | stop (twice as likely, tagged S)
// thing: [the] door | window+
void CommandRules(TDictionary* d) {
  d->Add("top", MakeRule({{"open", false, kOpPlain, nullptr}, {"thing", true, kOpPlain, nullptr}}),
         0);
  d->Add("top", MakeRule({{"close", false, kOpPlain, nullptr}, {"thing", true, kOpPlain, nullptr}}),
         0);
  // The weights of the three top rules are 1, 1 and 2, so stop gets 2/4 = 0.50 and the other two
  // 0.25 each.
  d->Add("top", MakeRule({{"stop", false, kOpPlain, "S"}}, 2.0f), 0);
  // The optional word gives two ways in: door straight to the end, or the and then door. With
  // window that makes three arcs out of the state, each with probability 1/3, although thing has
  // only two rules.
  d->Add("thing",
         MakeRule({{"the", false, kOpOptional, nullptr}, {"door", false, kOpPlain, nullptr}}), 0);
  // Repetition becomes a state that window enters and loops on; from there, leaving and repeating
  // get 0.50 each.
  d->Add("thing", MakeRule({{"window", false, kOpOneOrMore, nullptr}}), 0);
}

TEST_F(Compile, CommandGrammar) {
  TGrammar grammar(0);
  auto* d = new TDictionary("cmd");
  grammar.PushDictionary(d);
  CommandRules(d);
  grammar.SetDictionary(d, "top");
  TFSG* fsg = grammar.Compile(0, 1, 1, 0, TSubFSG::kEqNone);
  // Held until the Release at the end. The comparison is an EXPECT, so a mismatch does not return
  // early and the Release still runs.
  Retain(fsg);
  // The expected figures are those after this step, where the arcs leaving a state add up to 1.
  fsg->Normalize();
  GrammarOutputCapture capture;
  fsg->PrintFSM();
  fsg->Print(2, "final");
  // Both printouts land in one capture, so the two strings must stay in the order of the calls.
  // The first lists costs, the negative base 10 logarithm of the probability: 0.25 gives 0.602060,
  // and 1 gives a zero printed with a minus sign. The second calls the end state * instead of 4,
  // and its w and a values are indexes into the word and annotation tables at the bottom.
  EXPECT_EQ(capture.out(),
            std::string("0 1 close 0.602060\n"
                        "0 1 open 0.602060\n"
                        "0 4 stop 0.301030\n"
                        "1 4 door 0.477121\n"
                        "1 2 the 0.477121\n"
                        "1 3 window 0.477121\n"
                        "2 4 door -0.000000\n"
                        "3 4 <epsilon> 0.301030\n"
                        "3 3 window 0.301030\n"
                        "4\n") +
                std::string("--- fsg top --- final\n"
                            "\n"
                            "state 0\n"
                            "         close   -> state 1    p=0.25           w=1     \n"
                            "         open    -> state 1    p=0.25           w=3     \n"
                            "         stop    -> state *    p=0.50     'S'   w=4     a=1   S\n"
                            "state 1\n"
                            "         door    -> state *    p=0.33           w=2     \n"
                            "         the     -> state 2    p=0.33           w=5     \n"
                            "         window  -> state 3    p=0.33           w=6     \n"
                            "state 2\n"
                            "         door    -> state *    p=1.0            w=2     \n"
                            "state 3\n"
                            "                 -> state *    p=0.50           w=0     \n"
                            "         window  -> state 3    p=0.50           w=6     \n"
                            "state *\n"
                            "\n"
                            "--- shared\n"
                            "\n"
                            "word   0: ''\n"
                            "word   1: 'close'\n"
                            "word   2: 'door'\n"
                            "word   3: 'open'\n"
                            "word   4: 'stop'\n"
                            "word   5: 'the'\n"
                            "word   6: 'window'\n"
                            "\n"
                            "annotation     1: 'S'\n"
                            "\n"));
  Release(fsg);
}

// top: call <name> "dial {2}" | <name> again "{1}{1}"
// name: john "J" | mary "M"
TEST_F(Compile, TranslationGrammar) {
  TGrammar grammar(1);
  auto* d = new TDictionary("tr");
  grammar.PushDictionary(d);
  // The text counts items of the rule, so {2} is name. As call supplies no translation, the
  // compiled action is renumbered to dial {1}, and john with its J would give dial J.
  d->Add("top",
         MakeRule({{"call", false, kOpPlain, nullptr}, {"name", true, kOpPlain, nullptr}}, 1.0f,
                  "dial {2}"),
         0);
  // One reference may be used twice: john again would give JJ. The action sits on the arc of
  // again, the last of the rule.
  d->Add("top",
         MakeRule({{"name", true, kOpPlain, nullptr}, {"again", false, kOpPlain, nullptr}}, 1.0f,
                  "{1}{1}"),
         0);
  d->Add("name", MakeRule({{"john", false, kOpPlain, nullptr}}, 1.0f, "J"), 0);
  d->Add("name", MakeRule({{"mary", false, kOpPlain, nullptr}}, 1.0f, "M"), 0);
  grammar.SetDictionary(d, "top");
  TFSG* fsg = grammar.Compile(0, 1, 1, 1, TSubFSG::kEqNone);
  Retain(fsg);
  fsg->Normalize();
  GrammarOutputCapture capture;
  fsg->PrintFSM();
  fsg->Print(2, "final");
  // The first printout covers only the top machine and shows name there like a word. The second
  // adds the machine for name, and the word table leaves name out because its arcs carry 65535
  // instead of a table index.
  EXPECT_EQ(
      capture.out(),
      std::string("0 1 call 0.301030\n"
                  "0 2 name 0.301030\n"
                  "1 3 name -0.000000\n"
                  "2 3 again -0.000000\n"
                  "3\n") +
          std::string(
              "--- fsg top --- final\n"
              "\n"
              "state 0\n"
              "         call   -> state 1    p=0.50                  w=2     \n"
              "         #65535 name  -> state 2    p=0.50                  w=65535 \n"
              "state 1\n"
              "         #65535 name  -> state *    p=1.0      'dial {1}'   w=65535 a=1   dial {1}\n"
              "state 2\n"
              "         again  -> state *    p=1.0      '{1}{1}'     w=1     a=2   {1}{1}\n"
              "state *\n"
              "\n"
              "--- fsg name --- final\n"
              "\n"
              "state 0\n"
              "         john   -> state *    p=0.50     'J'          w=3     a=3   J\n"
              "         mary   -> state *    p=0.50     'M'          w=4     a=4   M\n"
              "state *\n"
              "\n"
              "--- shared\n"
              "\n"
              "word   0: ''\n"
              "word   1: 'again'\n"
              "word   2: 'call'\n"
              "word   3: 'john'\n"
              "word   4: 'mary'\n"
              "\n"
              "annotation     1: 'dial {1}'\n"
              "annotation     2: '{1}{1}'\n"
              "annotation     3: 'J'\n"
              "annotation     4: 'M'\n"
              "\n"));
  Release(fsg);
}

}  // namespace grammar_compile_test
