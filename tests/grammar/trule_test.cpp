/*
 * Follows grammar rules on their way to state graphs. DefaultTranslation settles which items of a
 * rule are marked and how its translation refers to them, a rule list compiles its rules into arcs
 * against a dictionary, and a TGrammar starts from a root name and resolves the references it
 * meets. The last tests build graphs by hand to check how repetition is expanded and how one graph
 * is copied into another. Errors arrive as GrammarError exceptions, while warnings are left as
 * text in ZvMsgBuf.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "grammar/grammar_diag.h"
#include "grammar/trule.h"

namespace trule_test {

using namespace grammar;

class Rules : public ::testing::Test {
 protected:
  Rules() {
    ResetGrammarDiagnostics();
    // Set after the reset so that the reset cannot undo it; two tests below read warning text from
    // ZvMsgBuf.
    warnings = 1;
  }
  ~Rules() override { ResetGrammarDiagnostics(); }

  // A rule from items: "w" is a word, "<r>" a reference to r, a trailing
  // '*' marks the item.
  TRule* Rule(const std::vector<std::string>& items, const char* translation = nullptr,
              float weight = 1.0f) {
    // The rule is handed back as a bare pointer. Tests put it in a unique_ptr or pass it on to a
    // dictionary.
    auto* rule = new TRule;
    for (std::string item : items) {
      bool marked = !item.empty() && item.back() == '*';
      // The star goes first so that the bracket test and substr see the bare item: "<<num>>*"
      // becomes "<<num>>" and then the reference "<num>". An item needs at least one character
      // besides the star, since front() requires a non-empty string.
      if (marked) item.pop_back();
      TPhraseItem* added = item.front() == '<'
                               ? rule->AddNonterminal(item.substr(1, item.size() - 2).c_str())
                               : rule->AddTerminal(item.c_str(), nullptr);
      added->marked = marked ? 1 : 0;
    }
    // Without a translation the rule is left for DefaultTranslation to complete.
    if (translation != nullptr) rule->Translation(translation);
    rule->weight = weight;
    rule->Where(3, 7);
    return rule;
  }

  // Gives "" when nothing is thrown, so a table of cases can list success as an empty error. It
  // runs DefaultTranslation, which may change the rule's marks and translation.
  std::string ErrorOf(TRule* rule) {
    try {
      rule->DefaultTranslation(nullptr);
    } catch (const GrammarError& e) {
      return e.text();
    }
    return "";
  }

  std::vector<int> Marks(TRule* rule) {
    std::vector<int> out;
    for (auto& item : *rule) out.push_back(item->marked);
    return out;
  }
};

TEST_F(Rules, DefaultTranslationJoinsAllItems) {
  std::unique_ptr<TRule> three(Rule({"a", "b", "<c>"}));
  // With no marks at all, each item is marked and gets one argument, joined by spaces.
  three->DefaultTranslation(nullptr);
  EXPECT_STREQ(three->translation.c_str(), "{1} {2} {3}");
  EXPECT_EQ(Marks(three.get()), (std::vector<int>{1, 1, 1}));
  std::unique_ptr<TRule> one(Rule({"a"}));
  one->DefaultTranslation(nullptr);
  // A single item needs no joining, so the translation stays null.
  EXPECT_TRUE(one->translation.null());
  std::unique_ptr<TRule> two_marked(Rule({"a*", "b", "c*"}));
  two_marked->DefaultTranslation(nullptr);
  // Arguments number the marked items, not the positions: c is the third item but the second mark,
  // so it is {2}.
  EXPECT_STREQ(two_marked->translation.c_str(), "{1} {2}");
}

TEST_F(Rules, TranslationArgumentsMustMatchTheMarks) {
  // Once a rule has marks, their count must agree with the highest argument: {2} with one mark is
  // too few, with three marks too many. A rule without marks only needs enough items, so {3} fails
  // on two items while {1}{2} passes on three.
  struct Case {
    std::vector<std::string> items;
    const char* translation;
    std::string error;
  } cases[] = {
      {{"a", "b"}, "{3}", "too many args in rule, line 3, column 7"},
      {{"a*", "b*"}, "{1}{2}", ""},
      {{"a*", "b"}, "{1}{2}", "too few marks in rule, line 3, column 7"},
      {{"a*", "b*", "c*"}, "{1}{2}", "too many marks in rule, line 3, column 7"},
      {{"a", "b", "c"}, "{1}{2}", ""},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh rule, because DefaultTranslation alters the one it checks.
    std::unique_ptr<TRule> rule(Rule(c.items, c.translation));
    EXPECT_EQ(ErrorOf(rule.get()), c.error) << c.translation;
  }
  // No marks: the first a items are marked.
  std::unique_ptr<TRule> rule(Rule({"a", "b", "c"}, "x{2}y{1}"));
  rule->DefaultTranslation(nullptr);
  EXPECT_EQ(Marks(rule.get()), (std::vector<int>{1, 1, 0}));
  EXPECT_STREQ(rule->translation.c_str(), "x{2}y{1}");
}

TEST_F(Rules, UnusedArgumentsLoseTheirMarks) {
  std::unique_ptr<TRule> rule(Rule({"a*", "b*", "c*"}, "{1}-{3}"));
  rule->DefaultTranslation(nullptr);
  // Three marks agree with the highest argument, 3, so the rule is accepted. Nothing uses {2}, so
  // b loses its mark, and {3} becomes {2} because c is now the second marked item.
  EXPECT_STREQ(rule->translation.c_str(), "{1}-{2}");
  EXPECT_EQ(Marks(rule.get()), (std::vector<int>{1, 0, 1}));
}

TEST_F(Rules, AutoMarkMarksReferencesOnly) {
  std::unique_ptr<TRule> rule(Rule({"w", "<r>", "<s>", "v"}, "{1}+{2}"));
  // Without autoMark the first two items, w and <r>, would be marked. With it, {1} means r and {2}
  // means s.
  rule->autoMark = 1;
  rule->DefaultTranslation(nullptr);
  EXPECT_EQ(Marks(rule.get()), (std::vector<int>{0, 1, 1, 0}));
}

TEST_F(Rules, DictionaryEntries) {
  auto* dictionary = new TDictionary("d");
  // The test holds its own reference, given back by Release at the end, so the dictionary outlives
  // its use by rule lists and lookups.
  Retain(dictionary);
  dictionary->Add("r", Rule({"a"}), 0);
  dictionary->AddExtern("<ext>");
  dictionary->AddExtern("<ext>");
  TRuleList* rules = nullptr;
  EXPECT_EQ(dictionary->Lookup("r", rules, 0), 1);
  ASSERT_NE(rules, nullptr);
  EXPECT_EQ(rules->count(), 1);
  // An extern counts as defined, yet has no rules to compile: the result is 1 and the list pointer
  // is set to null.
  EXPECT_EQ(dictionary->Lookup("<ext>", rules, 1), 1);
  EXPECT_EQ(rules, nullptr);
  EXPECT_EQ(dictionary->Lookup("unknown", rules, 1), 0);
  // The entries are r, <ext> once despite two declarations, and unknown, which the failed lookup
  // added itself. The last argument of Lookup decides whether the entry is noted as used: 1 for
  // unknown, 0 for r.
  EXPECT_EQ(dictionary->entries.count(), 3);
  EXPECT_EQ(dictionary->entries[2]->used, 1);
  EXPECT_EQ(dictionary->entries[0]->used, 0);
  try {
    // Repeating an extern is accepted, but an extern may not take the name of a rule.
    dictionary->AddExtern("r");
    FAIL();
  } catch (const GrammarError& e) {
    EXPECT_EQ(e.text(), "extern r already defined");
  }
  Release(dictionary);
}

TEST_F(Rules, RuleListsBecomeWeightedChains) {
  TFSG fsg("g", TSubFSG::kEqNone);
  auto* dictionary = new TDictionary("d");
  Retain(dictionary);
  TRuleList list("top");
  list.Append(std::unique_ptr<TRule>(Rule({"a", "b", "c"}, nullptr, 1.0f)));
  list.Append(std::unique_ptr<TRule>(Rule({"d", "e"}, nullptr, 3.0f)));
  list.Append(std::unique_ptr<TRule>(Rule({}, nullptr, 0.0f)));
  // Weights become shares of their sum: 1 / (1 + 3) = 0.25 and 3 / 4 = 0.75. The third rule has no
  // items, so it adds no arc and only causes the warning.
  list.Compile(dictionary, 0, &fsg);
  EXPECT_STREQ(ZvMsgBuf, "\tempty rule ignored; use  for empty rule, line 3, column 7\n");
  TState* s0 = fsg.Initial();
  ASSERT_EQ(s0->arcCount(), 2);
  EXPECT_FLOAT_EQ(s0->arc(0)->probability, 0.25f);
  EXPECT_FLOAT_EQ(s0->arc(1)->probability, 0.75f);
  // a -> 1 -> b -> 2 -> c -> out; d -> 3 -> e -> out
  ASSERT_EQ(fsg.stateCount(), 4);
  // A rule of n items adds n - 1 states, as its last arc leaves through a null target. Three and
  // two items add 2 + 1 states to the initial one, which makes 4.
  TState* s1 = s0->arc(0)->target;
  EXPECT_FLOAT_EQ(s1->arc(0)->probability, 1.0f);
  EXPECT_EQ(s1->arc(0)->target->arc(0)->target, nullptr);
  EXPECT_EQ(s0->arc(1)->target->arc(0)->target, nullptr);
  Release(dictionary);
}

TEST_F(Rules, CompiledItemsCarryOpsMarksAndTranslation) {
  TFSG fsg("g", TSubFSG::kEqNone);
  auto* dictionary = new TDictionary("d");
  Retain(dictionary);
  dictionary->AddExtern("<num>");
  TRuleList list("top");
  TRule* rule = Rule({"say*", "<<num>>*"}, "S({1},{2})");
  (*rule)[0]->op = kOpOptional;
  list.Append(std::unique_ptr<TRule>(rule));
  list.Compile(dictionary, 1, &fsg);
  TArc* say = fsg.Initial()->arc(0);
  EXPECT_EQ(say->op, kOpOptional);
  // The mark is carried over to the arc so that {1} can later pick up this word.
  EXPECT_EQ(say->annotated, 1);
  TArc* num = say->target->arc(0);
  EXPECT_EQ(num->word->kind, kWordExtern);
  // The translation sits on the rule's last arc. There {2}, the argument for that arc's own item,
  // is written as {}.
  EXPECT_STREQ(num->annotation->text.c_str(), "S({1},{})");
  Release(dictionary);
}

TEST_F(Rules, UndefinedReferencesFail) {
  TFSG fsg("g", TSubFSG::kEqNone);
  auto* dictionary = new TDictionary("d");
  Retain(dictionary);
  TRuleList list("top");
  // The rule list takes a reference to a name that has no definition yet; the name is resolved,
  // and refused, in Compile.
  list.Append(std::unique_ptr<TRule>(Rule({"a", "<missing>"})));
  try {
    list.Compile(dictionary, 0, &fsg);
    FAIL();
  } catch (const GrammarError& e) {
    EXPECT_EQ(e.text(), "missing is not defined");
  }
  Release(dictionary);
}

// A grammar over a dictionary built by the test.
struct Built {
  explicit Built(int withTranslations = 0) : grammar(withTranslations) {
    dictionary = new TDictionary("d");
    // Tests add their rules after this, then name the root with SetDictionary, and only then call
    // Compile.
    grammar.PushDictionary(dictionary);
  }
  TGrammar grammar;
  TDictionary* dictionary;
};

TEST_F(Rules, GrammarRootAndUnknownNames) {
  Built built;
  try {
    // The root must already have rules when it is named, and the dictionary is still empty here.
    built.grammar.SetDictionary(built.dictionary, "top");
    FAIL();
  } catch (const GrammarError& e) {
    EXPECT_EQ(e.text(), "no root");
  }
  try {
    built.grammar.GetFSG("nothing", 0, nullptr);
    FAIL();
  } catch (const GrammarError& e) {
    EXPECT_EQ(e.text(), "nothing is undefined");
  }
}

TEST_F(Rules, GetFSGCompilesOnce) {
  Built built;
  built.dictionary->Add("top", Rule({"<r>"}), 0);
  built.dictionary->Add("r", Rule({"a"}), 0);
  built.grammar.SetDictionary(built.dictionary, "top");
  // Kept separate, the compiled rule stays cached after compilation.
  TFSG* fsg = built.grammar.Compile(0, 0, 0, 1, TSubFSG::kEqNone);
  Retain(fsg);
  // The second lookup returns the graph built by the first, not a new one. A different second
  // argument, as in the last GetFSG call of this test, gets a graph of its own.
  TSubFSG* first = built.grammar.GetFSG("r", 0, nullptr);
  TSubFSG* second = built.grammar.GetFSG("r", 0, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->count, 1);
  EXPECT_EQ(first->keepSeparate, 1);
  EXPECT_EQ(first->Initial()->arcCount(), 1);
  EXPECT_NE(built.grammar.GetFSG("r", 1, nullptr), first);
  // The reference stays a reference to the kept rule.
  EXPECT_EQ(fsg->Initial()->arc(0)->word, fsg->plainSubs.Lookup("r", 0));
  // Before this call the kept rule is found through plainSubs; subs and the word id are checked
  // only afterwards.
  fsg->Normalize();
  ASSERT_EQ(fsg->subs.count(), 1);
  EXPECT_EQ(fsg->subs[0], first);
  EXPECT_EQ(fsg->Initial()->arc(0)->word->id, 0xFFFF);
  Release(fsg);
}

TEST_F(Rules, UnusedRulesWarn) {
  Built built;
  built.dictionary->Add("top", Rule({"a"}), 0);
  built.dictionary->Add("spare", Rule({"b"}), 0);
  // The last argument, 1, says the rule is generated. It is just as unused as spare but stays out
  // of the warning.
  built.dictionary->Add("made", Rule({"c"}), 1);
  built.grammar.SetDictionary(built.dictionary, "top");
  TFSG* fsg = built.grammar.Compile(0, 0, 1, 0, TSubFSG::kEqNone);
  Retain(fsg);
  // Compiling the root counts as its use; generated rules are never reported.
  EXPECT_STREQ(ZvMsgBuf, "\tspare defined but not used\n");
  Release(fsg);
}

TEST_F(Rules, TailSelfReferenceBecomesALoop) {
  Built built;
  built.dictionary->Add("top", Rule({"go", "<top>"}), 0);
  built.dictionary->Add("top", Rule({"stop"}), 0);
  built.grammar.SetDictionary(built.dictionary, "top");
  // Nothing follows <top> in its rule, so the reference can lead back to the initial state. The
  // grammar accepts any number of go and then stop, with a single state.
  TFSG* fsg = built.grammar.Compile(0, 0, 0, 0, TSubFSG::kEqNone);
  Retain(fsg);
  // 0: go -> 0 (loop), stop -> out
  ASSERT_EQ(fsg->stateCount(), 1);
  TState* s0 = fsg->Initial();
  ASSERT_EQ(s0->arcCount(), 2);
  EXPECT_STREQ(s0->arc(0)->word->text.c_str(), "go");
  EXPECT_EQ(s0->arc(0)->target, s0);
  EXPECT_STREQ(s0->arc(1)->word->text.c_str(), "stop");
  EXPECT_EQ(s0->arc(1)->target, nullptr);
  Release(fsg);
}

TEST_F(Rules, NonTailRecursionFails) {
  // Neither rule can become a simple loop. In the first, "end" would have to follow each inner use
  // of r; in the second, the reference is last but is itself repeated.
  struct Case {
    std::vector<std::string> items;
    Op op;
  } cases[] = {
      {{"go", "<r>", "end"}, kOpPlain},
      {{"go", "<r>"}, kOpOneOrMore},
  };
  for (const Case& c : cases) {
    Built built;
    built.dictionary->Add("top", Rule({"<r>"}), 0);
    TRule* rule = Rule(c.items);
    (*rule)[1]->op = c.op;
    built.dictionary->Add("r", rule, 0);
    // This alternative gives r a way to finish, so the refusal is due to the recursion alone.
    built.dictionary->Add("r", Rule({"x"}), 0);
    built.grammar.SetDictionary(built.dictionary, "top");
    try {
      built.grammar.Compile(0, 0, 0, 0, TSubFSG::kEqNone);
      FAIL();
    } catch (const GrammarError& e) {
      EXPECT_EQ(e.text(), "illegal recursive use of r");
    }
  }
}

TEST_F(Rules, RepetitionBecomesALoopAndAnExit) {
  TFSG fsg("g", TSubFSG::kEqNone);
  TState* end = fsg.AddState();
  fsg.Initial()->AddArc(end, 0.5f, "w", nullptr, kOpOneOrMore);
  fsg.Initial()->AddArc(nullptr, 0.5f, "x", nullptr, kOpPlain);
  end->AddArc(nullptr, 1.0f, "y", nullptr, kOpPlain);
  fsg.ExpandOps();
  TState* s0 = fsg.Initial();
  ASSERT_EQ(s0->arcCount(), 2);
  // The repeated arc is replaced by one added at the end, so x moves to the front and w is arc 1.
  EXPECT_STREQ(s0->arc(0)->word->text.c_str(), "x");
  EXPECT_FLOAT_EQ(s0->arc(0)->probability + s0->arc(1)->probability, 1.0f);
  // The first w leads to a new state, which loops on w or goes on to end, each with 0.5. At least
  // one w is needed, and two are expected on average: 1 + 1.
  TState* s = s0->arc(1)->target;
  ASSERT_EQ(s->arcCount(), 2);
  EXPECT_EQ(s->arc(0)->target, s);
  EXPECT_FLOAT_EQ(s->arc(0)->probability, 0.5f);
  EXPECT_TRUE(s->arc(1)->IsNull());
  EXPECT_EQ(s->arc(1)->target, end);
  EXPECT_FLOAT_EQ(s->arc(1)->probability, 0.5f);
}

TEST_F(Rules, OptionalAndZeroOrMoreAddSkips) {
  TFSG fsg("g", TSubFSG::kEqNone);
  TState* end = fsg.AddState();
  fsg.Initial()->AddArc(end, 1.0f, "w", nullptr, kOpOptional);
  end->AddArc(nullptr, 1.0f, "v", nullptr, kOpZeroOrMore);
  fsg.ExpandOps();
  TState* s0 = fsg.Initial();
  ASSERT_EQ(s0->arcCount(), 2);
  EXPECT_EQ(s0->arc(0)->op, kOpPlain);
  // The skip is a null arc beside the now plain word arc.
  EXPECT_TRUE(s0->arc(1)->IsNull());
  EXPECT_FLOAT_EQ(s0->arc(1)->probability, 1.0f);
  // end: v -> loop state, and the skip out; renormalised to halves.
  ASSERT_EQ(end->arcCount(), 2);
  EXPECT_FLOAT_EQ(end->arc(0)->probability, 0.5f);
  // The skipped arc had no target, so its skip leaves the graph too and is an exit.
  EXPECT_TRUE(end->arc(1)->IsExit());
  EXPECT_FLOAT_EQ(end->arc(1)->probability, 0.5f);
}

TEST_F(Rules, CopyScalesTheInitialArcs) {
  TFSG fsg("g", TSubFSG::kEqNone);
  // Declared after fsg, which it refers to, so that it is destroyed first.
  TSubFSG rule("r", &fsg);
  TState* r1 = rule.AddState();
  rule.Initial()->AddArc(r1, 0.5f, "a", nullptr, kOpPlain);
  rule.Initial()->AddArc(nullptr, 0.5f, "b", nullptr, kOpPlain);
  r1->AddArc(rule.Initial(), 0.25f, "again", nullptr, kOpPlain);
  r1->AddArc(nullptr, 0.75f, "c", nullptr, kOpPlain);
  TState* to = fsg.AddState();
  // Only the rule's initial arcs are scaled, 0.5 * 0.4 = 0.2, since each path enters through one
  // of them; scaling inner arcs too would apply the weight twice. The rule's initial state becomes
  // the start state given here, and its exits lead to the end state, carrying the annotation.
  rule.Copy(&fsg, fsg.Initial(), to, "<{1}>", 0.4f);
  TState* s0 = fsg.Initial();
  ASSERT_EQ(s0->arcCount(), 2);
  EXPECT_FLOAT_EQ(s0->arc(0)->probability, 0.2f);
  EXPECT_FLOAT_EQ(s0->arc(1)->probability, 0.2f);
  EXPECT_EQ(s0->arc(1)->target, to);
  EXPECT_STREQ(s0->arc(1)->annotation->text.c_str(), "<{1}>");
  TState* copy = s0->arc(0)->target;
  EXPECT_NE(copy, r1);
  // An arc back to the rule's initial state returns to the start state, as that state stands in
  // for it.
  EXPECT_EQ(copy->arc(0)->target, s0);
  EXPECT_FLOAT_EQ(copy->arc(0)->probability, 0.25f);
  EXPECT_EQ(copy->arc(1)->target, to);
  // The link from an original state to its copy is cleared, ready for another Copy of the same
  // rule.
  EXPECT_EQ(r1->copy, nullptr);
}

}  // namespace trule_test
