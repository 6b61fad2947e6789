/*
 * Checks the parts a TFSG is built from, without running a whole optimisation: word lists and
 * their ids, arcs and their order, annotation merging, tracing and counted sub-grammars. Each test
 * gets a fresh grammar that holds only state 0 and works on its lists and states directly. Words
 * and annotations are shared entries in the grammar's lists, and arcs point to them, so the ids
 * given out there also decide how arcs are sorted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grammar/grammar_diag.h"
#include "grammar/tfsg.h"

namespace tfsg_model_test {

using namespace grammar;

class Model : public ::testing::Test {
 protected:
  Model() { ResetGrammarDiagnostics(); }
  ~Model() override { ResetGrammarDiagnostics(); }
  TFSG fsg{"g", TSubFSG::kEqNone};
};

TEST_F(Model, NewGrammarHasStateZeroAndTheEmptyEntries) {
  EXPECT_EQ(fsg.stateCount(), 1);
  EXPECT_EQ(fsg.Initial()->number, 0);
  ASSERT_EQ(fsg.words.count(), 1);
  EXPECT_STREQ(fsg.words[0]->text.c_str(), "");
  EXPECT_EQ(fsg.words[0]->id, 0);
  // Slot 0 of annotations has a null text, not an empty one, and stands for "no annotation" on an
  // arc.
  ASSERT_EQ(fsg.annotations.count(), 1);
  EXPECT_TRUE(fsg.annotations[0]->text.null());
  EXPECT_EQ(fsg.idLimit, 0xFFFF);
  EXPECT_EQ(fsg.version, 0);
  EXPECT_FLOAT_EQ(fsg.probabilityScale, 111.17939f);
}

TEST_F(Model, LookupAddsWithBasePlusPosition) {
  EXPECT_EQ(fsg.words.Lookup(nullptr, 0), fsg.words[0]);
  // With 0 as the second argument Lookup only searches. With 1 it adds a missing text and returns
  // the existing entry for a known one.
  EXPECT_EQ(fsg.words.Lookup("go", 0), nullptr);
  EXPECT_EQ(fsg.words.count(), 1);
  TWord* go = fsg.words.Lookup("go", 1);
  EXPECT_EQ(go->id, 1);
  EXPECT_EQ(fsg.words.Lookup("go", 1), go);
  TWord* other = fsg.externs.Lookup("<other>", 1);
  // The id is the list's base plus the position. externs starts empty, so the first entry gets
  // 50000 + 0, while words already holds its empty entry and "go" gets 0 + 1.
  EXPECT_EQ(other->id, 50000);
  EXPECT_EQ(other->kind, kWordExtern);
  EXPECT_EQ(fsg.rules.Lookup("r", 1)->id, 40000);
  EXPECT_EQ(fsg.annotatedSubs.Lookup("r", 1)->id, 20000);
  EXPECT_EQ(fsg.plainSubs.Lookup("r", 1)->id, 30000);
  // An empty list gets its slot 0 on demand.
  EXPECT_EQ(fsg.plainSubs.count(), 1);
  TWordList empty(7, kWordPlain);
  EXPECT_EQ(empty.Lookup(nullptr, 0), nullptr);
  // The search finds nothing, yet it leaves the list with its slot 0.
  EXPECT_EQ(empty.count(), 1);
}

TEST_F(Model, StoringByPositionKeepsIds) {
  TWordList list(0, kWordPlain);
  // Storing at position 2 of an empty list stretches it to three slots; the id 12 is taken as
  // given, not derived from the position.
  list.Add(2, "c", 12);
  EXPECT_EQ(list.count(), 3);
  EXPECT_EQ(list.Lookup("c", 0)->id, 12);
  list.Add(2, "d", 12);
  EXPECT_STREQ(list[2]->text.c_str(), "d");
  try {
    // An occupied slot may change its text under the same id, as above, but not its id. The
    // message gives the new id first, then the stored one.
    list.Add(2, "e", 13);
    FAIL();
  } catch (const GrammarError& e) {
    EXPECT_EQ(e.text(), "id changed (id 13 w->id 12)");
  }
}

TEST_F(Model, SortOrdersByTextThenIdAndIndexesTheLast) {
  TWord* b = fsg.words.Add("b");
  TWord* a = fsg.words.Add("a");
  TWord* dup = fsg.words.Add("a");
  a->duplicate = dup;
  fsg.words.Sort();
  // The empty entry stays in front, and the two entries for "a" follow by id, 2 and then 3.
  ASSERT_EQ(fsg.words.count(), 4);
  EXPECT_STREQ(fsg.words[0]->text.c_str(), "");
  EXPECT_EQ(fsg.words[1], a);
  EXPECT_EQ(fsg.words[2], dup);
  EXPECT_EQ(fsg.words[3], b);
  // Equal texts share one index key, and the entry sorted last holds it.
  EXPECT_EQ(fsg.words.Lookup("a", 0), dup);
  EXPECT_EQ(fsg.words.Lookup("b", 0), b);
}

TEST_F(Model, DelArcsClosesTheGap) {
  TState* s = fsg.Initial();
  // The probabilities 0 to 4 serve as labels, so the checks show which arcs are left and in what
  // order.
  for (int i = 0; i < 5; ++i) s->AddArc(nullptr, static_cast<float>(i), "w", nullptr, kOpPlain);
  s->DelArcs(1, 2);
  ASSERT_EQ(s->arcCount(), 3);
  EXPECT_FLOAT_EQ(s->arc(0)->probability, 0.0f);
  EXPECT_FLOAT_EQ(s->arc(1)->probability, 3.0f);
  EXPECT_FLOAT_EQ(s->arc(2)->probability, 4.0f);
}

TEST_F(Model, ArcActionsMergeWithTheirBase) {
  TState* s = fsg.Initial();
  TArc* annotated = s->AddArc(nullptr, 1.0f, "w", "{1}x", kOpPlain);
  s->AddArcPostAction(annotated, "[{1}]");
  // A post-action wraps the text already there: "{1}x" takes the place of {1} in "[{1}]".
  EXPECT_STREQ(annotated->annotation->text.c_str(), "[{1}x]");
  TArc* go = s->AddArc(nullptr, 1.0f, "go", nullptr, kOpPlain);
  go->annotated = 1;
  s->AddArcPostAction(go, "[{1}]");
  // An arc marked annotated but without a text stands for its own word, so "go" fills the {1}. The
  // unmarked arc below has nothing to fill in and keeps "[{1}]" as it is.
  EXPECT_STREQ(go->annotation->text.c_str(), "[go]");
  TArc* plain = s->AddArc(nullptr, 1.0f, "up", nullptr, kOpPlain);
  s->AddArcPostAction(plain, "[{1}]");
  EXPECT_STREQ(plain->annotation->text.c_str(), "[{1}]");
  s->AddArcPostAction(plain, nullptr);
  EXPECT_STREQ(plain->annotation->text.c_str(), "[{1}]");
  TArc* pre = s->AddArc(nullptr, 1.0f, "w", "f({1})", kOpPlain);
  s->AddArcPreAction(pre, "g({1})");
  // A pre-action works the other way round and goes into the {1} of the arc's own text.
  EXPECT_STREQ(pre->annotation->text.c_str(), "f(g({1}))");
  s->MergeArcActions(pre, "a({1})", "b({1})");
  // MergeArcActions replaces the arc's text instead of extending it: the f(g({1})) from before is
  // gone, and the first action is nested in the second.
  EXPECT_STREQ(pre->annotation->text.c_str(), "b(a({1}))");
  s->MergeArcActions(pre, nullptr, "c");
  EXPECT_STREQ(pre->annotation->text.c_str(), "c");
  s->MergeArcActions(pre, nullptr, nullptr);
  // With neither action the arc goes back to the shared null entry, not to a new one.
  EXPECT_EQ(pre->annotation, fsg.annotations[0]);
}

TEST_F(Model, CopiedArcsScaleAndAcceptingReadsTheExit) {
  TState* s1 = fsg.AddState();
  TState* s2 = fsg.AddState();
  s1->AddNullArc(nullptr, 0.25f, nullptr);
  TArc* w = s1->AddArc(s2, 0.75f, "w", "{1}!", kOpOptional);
  w->annotated = 1;
  TState* s0 = fsg.Initial();
  s0->AddArcsFromState(s1, 0.5f, "<{1}>");
  EXPECT_EQ(s1->counter, 1);
  ASSERT_EQ(s0->arcCount(), 2);
  // Each copied arc is scaled by the 0.5 passed in: 0.5 * 0.25 = 0.125 for the exit and 0.5 * 0.75
  // = 0.375 for w. The passed action is put into the {1} of the copied arc's text, which turns
  // "{1}!" into "<{1}>!".
  EXPECT_FLOAT_EQ(s0->arc(0)->probability, 0.125f);
  EXPECT_STREQ(s0->arc(0)->annotation->text.c_str(), "<{1}>");
  EXPECT_FLOAT_EQ(s0->arc(1)->probability, 0.375f);
  EXPECT_EQ(s0->arc(1)->op, kOpOptional);
  EXPECT_EQ(s0->arc(1)->annotated, 1);
  EXPECT_EQ(s0->arc(1)->target, s2);
  EXPECT_STREQ(s0->arc(1)->annotation->text.c_str(), "<{1}>!");
  // Accepting gives the probability of ending at a state: that of its null exit, 0 without one,
  // and 1 for a null state, which is itself the end.
  EXPECT_FLOAT_EQ(TState::Accepting(s1), 0.25f);
  EXPECT_FLOAT_EQ(TState::Accepting(s2), 0.0f);
  EXPECT_FLOAT_EQ(TState::Accepting(nullptr), 1.0f);
}

TEST_F(Model, ArcOrders) {
  TState* s = fsg.Initial();
  TState* t = fsg.AddState();
  TArc* b = s->AddArc(t, 0.1f, "b", nullptr, kOpPlain);
  TArc* a_exit = s->AddArc(nullptr, 0.2f, "a", nullptr, kOpPlain);
  TArc* a_t = s->AddArc(t, 0.3f, "a", nullptr, kOpPlain);
  TArc* a_ann = s->AddArc(t, 0.4f, "a", "x", kOpPlain);
  s->SortArcs();
  // Word ids first (b was added first), then annotation ids, then targets.
  EXPECT_EQ(s->arc(0), b);
  EXPECT_EQ(s->arc(1), a_t);
  // With word and annotation equal, an arc to a state sorts before an exit.
  EXPECT_EQ(s->arc(2), a_exit);
  EXPECT_EQ(s->arc(3), a_ann);
  // Same word and target: equal annotations tie, others by probability.
  EXPECT_LT(TArc::compare2(*a_ann, *a_t), 0);
  EXPECT_GT(TArc::compare2(*a_t, *a_ann), 0);
  EXPECT_LT(TArc::compare2(*a_t, *a_exit), 0);
  EXPECT_TRUE(a_t->eq(*a_t, 0));
  TArc other = *a_t;
  other.probability = 0.9f;
  EXPECT_FALSE(a_t->eq(other, 0));
  // A second argument of 1 leaves the probability out of the comparison.
  EXPECT_TRUE(a_t->eq(other, 1));
}

TEST_F(Model, AddingAnArcIntoAStateClearsNormalized) {
  fsg.normalized = 1;
  // An exit arc leaves the flag alone; only an arc that leads to a state clears it. Code that sets
  // normalized by hand has to do so after such arcs are in place.
  fsg.Initial()->AddArc(nullptr, 1.0f, "w", nullptr, kOpPlain);
  EXPECT_EQ(fsg.normalized, 1);
  fsg.Initial()->AddArc(fsg.Initial(), 1.0f, "w", nullptr, kOpPlain);
  EXPECT_EQ(fsg.normalized, 0);
}

TEST_F(Model, PassesTraceEnterAndExit) {
  GrammarOutputCapture capture;
  fsg.Enter("Compress");
  // Nothing is printed at level 0. Level 1 gives one line per call, and level 2 makes Exit dump
  // the whole grammar too.
  EXPECT_EQ(capture.out(), "");
  dbglevel = 1;
  fsg.Enter("Compress");
  fsg.Exit("Compress");
  EXPECT_EQ(capture.out(),
            "Enter Compress                  for g                  1 states\n"
            "Exit  Compress                  for g                  1 states\n");
  capture.clear();
  dbglevel = 2;
  fsg.Exit("Pass");
  EXPECT_EQ(capture.out(),
            "Exit  Pass                      for g                  1 states\n"
            "\n"
            "--- fsg g --- after Pass\n\n"
            "state 0\n"
            "state *\n\n");
}

TEST_F(Model, CountedObjectsDieWithTheLastCount) {
  auto* sub = new TSubFSG("s", &fsg);
  Retain(sub);
  Retain(sub);
  Release(sub);
  // Two Retains and one Release leave 1, so a new object starts at count 0, and the first Retain
  // is what gives it an owner. After the last Release the pointer must not be used.
  EXPECT_EQ(sub->count, 1);
  Release(sub);  // destroyed: the leak checker would see it otherwise
}

}  // namespace tfsg_model_test
