/*
 * Checks the passes that rewrite a whole TFSG: sharing out probabilities, merging duplicate arcs
 * and equal states, removing null arcs, splitting state 0, duplicating words, moving annotations
 * and the final numbering. Each test builds a small graph, runs a pass and reads the result back
 * from the states. Passes can drop or merge states, so where that may happen the tests start again
 * from Initial and follow the arcs instead of relying on earlier pointers. A null target is the
 * end of the phrase and counts as a way to finish a sentence.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grammar/grammar_diag.h"
#include "grammar/tfsg.h"

namespace tfsg_passes_test {

using namespace grammar;

class Passes : public ::testing::Test {
 protected:
  Passes() { ResetGrammarDiagnostics(); }
  ~Passes() override { ResetGrammarDiagnostics(); }
};

// The lists are compared for exact float equality, so expected values are either exact in binary
// or written as the same division the pass has to perform, such as 2.0f / 10.0f.
std::vector<float> Probabilities(TState* s) {
  std::vector<float> out;
  for (int i = 0; i < s->arcCount(); ++i) out.push_back(s->arc(i)->probability);
  return out;
}

// TextOr supplies a substitute for a null text, from which a std::string could not be built.
std::string WordOf(TArc* arc) { return TextOr(arc->word->text.c_str()); }

TEST_F(Passes, RenormalisingSharesOutTheSum) {
  TFSG fsg("g", TSubFSG::kEqNone);
  TState* s = fsg.Initial();
  // The weights add up to 10, so each arc ends up with its weight divided by 10.
  for (float p : {2.0f, 3.0f, 5.0f}) s->AddArc(nullptr, p, "w", nullptr, kOpPlain);
  fsg.NormalizeArcProbabilities();
  EXPECT_EQ(Probabilities(s), (std::vector<float>{2.0f / 10.0f, 3.0f / 10.0f, 5.0f / 10.0f}));
  // A state with nothing to share is left alone (no NaNs).
  TState* zero = fsg.AddState();
  zero->AddArc(nullptr, 0.0f, "w", nullptr, kOpPlain);
  zero->NormalizeArcProbabilities();
  EXPECT_EQ(Probabilities(zero), std::vector<float>{0.0f});
}

TEST_F(Passes, EqualAndUniformWeights) {
  TFSG fsg("g", TSubFSG::kEqNone);
  TState* s = fsg.Initial();
  for (float p : {0.5f, 0.3f, 0.2f}) s->AddArc(nullptr, p, "w", nullptr, kOpPlain);
  // Equalising divides 1 by the number of arcs, so a state with none has to be passed over.
  fsg.AddState();  // no arcs
  fsg.EqualizeArcProbabilities();
  EXPECT_EQ(Probabilities(s), std::vector<float>(3, 1.0f / 3.0f));
  fsg.UniformArcWeights(0.7f);
  // The weight is written as it is, without sharing out: the three arcs now add up to 2.1.
  EXPECT_EQ(Probabilities(s), std::vector<float>(3, 0.7f));
}

TEST_F(Passes, SentenceEqualisation) {
  // State 0: an exit and an arc to state 1, which has three exits.
  TFSG fsg("g", TSubFSG::kEqNone);
  TState* s1 = fsg.AddState();
  fsg.Initial()->AddArc(nullptr, 0.9f, "end", nullptr, kOpPlain);
  fsg.Initial()->AddArc(s1, 0.1f, "more", nullptr, kOpPlain);
  for (const char* w : {"a", "b", "c"}) s1->AddArc(nullptr, 0.1f, w, nullptr, kOpPlain);
  fsg.EqualizeSentenceProbabilities();
  // One sentence ends at once and three go through state 1, so the four share the probability as
  // 1/4 and 3/4, whatever weights the arcs had before.
  EXPECT_EQ(Probabilities(fsg.Initial()), (std::vector<float>{0.25f, 0.75f}));
  EXPECT_EQ(Probabilities(s1), std::vector<float>(3, 1.0f / 3.0f));
  // After the pass counter holds the number of sentences that can be spoken from the state.
  EXPECT_EQ(fsg.Initial()->counter, 4);
}

TEST_F(Passes, SentenceEqualisationSharesHalfWithCycles) {
  // State 1: a cycle back to state 0, one exit, an arc to a 3-sentence state;
  // state 4 has no arcs and counts like a cycle.
  TFSG fsg("g", TSubFSG::kEqNone);
  TState* s0 = fsg.Initial();
  TState* s1 = fsg.AddState();
  TState* s2 = fsg.AddState();
  TState* dead = fsg.AddState();
  s0->AddArc(s1, 1.0f, "go", nullptr, kOpPlain);
  s1->AddArc(s0, 1.0f, "again", nullptr, kOpPlain);
  s1->AddArc(nullptr, 1.0f, "end", nullptr, kOpPlain);
  s1->AddArc(s2, 1.0f, "more", nullptr, kOpPlain);
  for (const char* w : {"a", "b", "c"}) s2->AddArc(nullptr, 1.0f, w, nullptr, kOpPlain);
  s2->AddArc(dead, 1.0f, "dead", nullptr, kOpPlain);
  fsg.EqualizeSentenceProbabilities();
  // The cycle takes half. The other half is shared by the 1 + 3 sentences on the remaining arcs:
  // 0.5 * 1/4 = 0.125 for the exit and 0.5 * 3/4 = 0.375 for the arc to s2.
  EXPECT_EQ(Probabilities(s1), (std::vector<float>{0.5f, 0.125f, 0.375f}));
  // The arc to the dead state takes half here, and the three exits divide the rest.
  EXPECT_EQ(Probabilities(s2), (std::vector<float>{0.5f / 3, 0.5f / 3, 0.5f / 3, 0.5f}));
  EXPECT_EQ(dead->counter, 0);
}

TEST_F(Passes, DuplicateWordsMergeIntoAMix) {
  TFSG fsg("g", TSubFSG::kEqNone);
  TState* s1 = fsg.AddState();
  TState* s2 = fsg.AddState();
  fsg.Initial()->AddArc(s1, 0.2f, "a", nullptr, kOpPlain);
  fsg.Initial()->AddArc(s2, 0.6f, "a", nullptr, kOpPlain);
  fsg.Initial()->AddArc(nullptr, 0.2f, "z", nullptr, kOpPlain);
  s1->AddArc(nullptr, 1.0f, "x", nullptr, kOpPlain);
  s2->AddArc(nullptr, 1.0f, "y", nullptr, kOpPlain);
  fsg.EliminateDuplicateArcs();
  TState* s0 = fsg.Initial();
  ASSERT_EQ(s0->arcCount(), 2);
  // The merged arc comes after the arcs that were left as they were, so z moves to the front.
  EXPECT_EQ(WordOf(s0->arc(0)), "z");
  TArc* merged = s0->arc(1);
  EXPECT_EQ(WordOf(merged), "a");
  // The two arcs for "a" add up: 0.2 + 0.6 = 0.8.
  EXPECT_FLOAT_EQ(merged->probability, 0.8f);
  // s1 and s2 became unreachable and were dropped.
  ASSERT_EQ(fsg.stateCount(), 2);
  TState* mix = merged->target;
  ASSERT_EQ(mix->arcCount(), 2);
  EXPECT_EQ(WordOf(mix->arc(0)), "x");
  // The mix state holds the arcs of both old targets, weighted by each one's part of the sum: 0.2
  // / 0.8 = 0.25 for x and 0.6 / 0.8 = 0.75 for y. Multiplied by 0.8 again, each sentence keeps
  // its old probability.
  EXPECT_FLOAT_EQ(mix->arc(0)->probability, 0.25f);
  EXPECT_EQ(WordOf(mix->arc(1)), "y");
  EXPECT_FLOAT_EQ(mix->arc(1)->probability, 0.75f);
  EXPECT_EQ(mix->originMix, nullptr);
}

TEST_F(Passes, ExitArcsMergeWithoutAMix) {
  TFSG fsg("g", TSubFSG::kEqNone);
  fsg.Initial()->AddNullArc(nullptr, 0.3f, nullptr);
  fsg.Initial()->AddNullArc(nullptr, 0.2f, nullptr);
  fsg.Initial()->AddArc(nullptr, 0.5f, "w", nullptr, kOpPlain);
  fsg.EliminateDuplicateArcs();
  // Both null arcs lead to the end of the phrase, so there are no target states to combine. Only
  // their probabilities are added: 0.3 + 0.2 = 0.5.
  ASSERT_EQ(fsg.stateCount(), 1);
  ASSERT_EQ(fsg.Initial()->arcCount(), 2);
  EXPECT_EQ(WordOf(fsg.Initial()->arc(0)), "w");
  EXPECT_TRUE(fsg.Initial()->arc(1)->IsExit());
  EXPECT_FLOAT_EQ(fsg.Initial()->arc(1)->probability, 0.5f);
}

TEST_F(Passes, MixStatisticsAtTraceLevelOne) {
  TFSG fsg("g", TSubFSG::kEqNone);
  TState* s1 = fsg.AddState();
  fsg.Initial()->AddArc(s1, 0.5f, "a", nullptr, kOpPlain);
  // The second "a" ends the phrase while the first goes on to s1, so merging them needs a mix, the
  // one reported as in use.
  fsg.Initial()->AddArc(nullptr, 0.5f, "a", nullptr, kOpPlain);
  s1->AddArc(nullptr, 1.0f, "b", nullptr, kOpPlain);
  // The statistics are asked for through the global trace level, which has to be raised before the
  // pass runs.
  dbglevel = 1;
  GrammarOutputCapture capture;
  fsg.EliminateDuplicateArcs();
  EXPECT_NE(capture.out().find("g mixes: 64 entries, 1 in use, 1 searches, 0 extras\n"),
            std::string::npos)
      << capture.out();
}

// Two states with the same arcs into the same place, reached by b and c.
struct Diamond {
  explicit Diamond(TSubFSG::Eq eq, float second) : fsg("g", eq) {
    left = fsg.AddState();
    right = fsg.AddState();
    fsg.Initial()->AddArc(left, 0.5f, "b", nullptr, kOpPlain);
    fsg.Initial()->AddArc(right, 0.5f, "c", nullptr, kOpPlain);
    left->AddArc(nullptr, 0.5f, "x", nullptr, kOpPlain);
    left->AddArc(nullptr, 0.5f, "y", nullptr, kOpPlain);
    right->AddArc(nullptr, 0.5f, "x", nullptr, kOpPlain);
    // second is the one value in which left and right can differ: 0.5 makes them equal, while 0.25
    // leaves the same words and targets with another probability.
    right->AddArc(nullptr, second, "y", nullptr, kOpPlain);
  }
  TFSG fsg;
  TState* left;
  TState* right;
};

TEST_F(Passes, EqualStatesMerge) {
  struct Case {
    TSubFSG::Eq eq;
    float second;
    int states;
  } cases[] = {
      {TSubFSG::kEqNone, 0.5f, 2},      {TSubFSG::kEqNone, 0.25f, 3},
      {TSubFSG::kEqArcs, 0.25f, 2},     {TSubFSG::kEqSentences, 0.25f, 2},
  };
  // Two states mean that left and right became one beside state 0; three mean that they stayed
  // apart. With kEqNone the probabilities have to agree, while the other two modes let the states
  // merge in spite of the 0.25.
  for (const Case& c : cases) {
    Diamond d(c.eq, c.second);
    d.fsg.Optimize();
    EXPECT_EQ(d.fsg.stateCount(), c.states) << c.eq << " " << c.second;
    TState* s0 = d.fsg.Initial();
    ASSERT_EQ(s0->arcCount(), 2);
    // The count alone would not show which states merged, so this also asks whether both arcs of
    // state 0 now meet in one place.
    EXPECT_EQ(s0->arc(0)->target == s0->arc(1)->target, c.states == 2);
  }
}

TEST_F(Passes, OnlyTheEmptyPhrasePassesOptimizeUnchanged) {
  TFSG fsg("g", TSubFSG::kEqNone);
  TArc* exit = fsg.Initial()->AddNullArc(nullptr, 1.0f, nullptr);
  fsg.AddState();  // unreachable, but no merge means no compression
  fsg.Optimize();
  EXPECT_EQ(fsg.stateCount(), 2);
  ASSERT_EQ(fsg.Initial()->arcCount(), 1);
  // Comparing the pointer shows that the arc itself was left in place and not replaced by an equal
  // one.
  EXPECT_EQ(fsg.Initial()->arc(0), exit);
}

// A state whose one arc ends the phrase folds into the arcs that reach it
// only when that exit says nothing; an exit with an action, or a marked one
// (it stands for an empty text), keeps its state, so the action stays on
// the path.
TEST_F(Passes, ExitsThatCarryAnActionKeepTheirState) {
  struct Case {
    const char* annotation;
    uint8_t annotated;
    bool kept;
  } cases[] = {{nullptr, 0, false}, {"{2} {1}", 0, true}, {nullptr, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(TextOr(c.annotation));
    TFSG fsg("g", TSubFSG::kEqNone);
    TState* end = fsg.AddState();
    fsg.Initial()->AddArc(end, 1.0f, "go", nullptr, kOpPlain);
    // The three cases differ only in this exit: nothing on it, an action, or just the mark.
    end->AddNullArc(nullptr, 1.0f, c.annotation)->annotated = c.annotated;
    fsg.Optimize();
    TArc* go = fsg.Initial()->arc(0);
    // A null target means that go now ends the phrase itself, and the state behind it is gone,
    // which leaves one state.
    EXPECT_EQ(go->target != nullptr, c.kept);
    EXPECT_EQ(fsg.stateCount(), c.kept ? 2 : 1);
    // EXPECT_EQ does not stop the test, so a failed check above could bring a null target here;
    // the second condition keeps it from being followed.
    if (!c.kept || go->target == nullptr) continue;
    ASSERT_EQ(go->target->arcCount(), 1);
    TArc* exit = go->target->arc(0);
    EXPECT_TRUE(exit->IsExit());
    EXPECT_EQ(exit->annotated, c.annotated);
    EXPECT_EQ(std::string(TextOr(exit->annotation->text.c_str())), TextOr(c.annotation));
  }
}

TEST_F(Passes, MergingKeepsTheInitialStateFirst) {
  // State 0 equals state 2 (both: a -> 1, exit); merging picks one of them.
  TFSG fsg("g", TSubFSG::kEqNone);
  TState* s1 = fsg.AddState();
  TState* s2 = fsg.AddState();
  fsg.Initial()->AddArc(s2, 1.0f, "go", nullptr, kOpPlain);
  s2->AddArc(s1, 1.0f, "a", nullptr, kOpPlain);
  // This gives s1 the same single arc as state 0, go to s2, so those two are the pair that merges
  // and two states remain.
  s1->AddArc(s2, 1.0f, "go", nullptr, kOpPlain);
  fsg.Optimize();
  ASSERT_EQ(fsg.stateCount(), 2);
  EXPECT_EQ(WordOf(fsg.Initial()->arc(0)), "go");
  // Sentences start at Initial, so the merged state has to keep number 0 whichever of the two was
  // picked.
  EXPECT_EQ(fsg.Initial()->number, 0);
}

TEST_F(Passes, NullArcsAreReplacedByTheirTargetsArcs) {
  TFSG fsg("g", TSubFSG::kEqNone);
  TState* s1 = fsg.AddState();
  TState* s2 = fsg.AddState();
  fsg.Initial()->AddArc(s1, 0.5f, "a", nullptr, kOpPlain);
  fsg.Initial()->AddNullArc(s1, 0.5f, nullptr);
  s1->AddNullArc(s2, 0.5f, "[{1}]");
  s1->AddArc(nullptr, 0.5f, "b", nullptr, kOpPlain);
  s2->AddArc(nullptr, 1.0f, "c", "{1}c", kOpPlain);
  // A null loop must not copy its own state again.
  s2->AddNullArc(s1, 0.0f, nullptr);
  fsg.EliminateNullArcs();
  TState* s0 = fsg.Initial();
  std::vector<std::string> words;
  for (int i = 0; i < s0->arcCount(); ++i) words.push_back(WordOf(s0->arc(i)));
  EXPECT_EQ(words, (std::vector<std::string>{"a", "b", "c"}));
  // The null arc to s1 brings in b at 0.5 * 0.5 = 0.25. The further null arc from there to s2
  // brings in c at 0.5 * 0.5 * 1.0 = 0.25. The arc for a keeps its 0.5.
  EXPECT_EQ(Probabilities(s0), (std::vector<float>{0.5f, 0.25f, 0.25f}));
  // The skipped arc's output first, then the copied arc's own.
  EXPECT_STREQ(s0->arc(2)->annotation->text.c_str(), "[{1}]c");
  // Every remaining state is searched, because null arcs have to go everywhere and not just in
  // state 0.
  for (int i = 0; i < fsg.stateCount(); ++i) {
    for (int j = 0; j < fsg.state(i)->arcCount(); ++j) EXPECT_FALSE(fsg.state(i)->arc(j)->IsNull());
  }
}

TEST_F(Passes, LoopIntoStateZeroGetsACopy) {
  TFSG fsg("g", TSubFSG::kEqNone);
  TState* s1 = fsg.AddState();
  fsg.Initial()->AddArc(s1, 1.0f, "a", nullptr, kOpPlain);
  s1->AddArc(fsg.Initial(), 0.5f, "again", nullptr, kOpPlain);
  s1->AddArc(nullptr, 0.5f, "end", nullptr, kOpPlain);
  // The pass appends a copy of state 0 and sends the arcs that led into state 0 to that copy, so
  // state 0 is only ever a start.
  fsg.EngineBug();
  ASSERT_EQ(fsg.stateCount(), 3);
  TState* copy = fsg.state(2);
  EXPECT_EQ(s1->arc(0)->target, copy);
  ASSERT_EQ(copy->arcCount(), 1);
  EXPECT_EQ(WordOf(copy->arc(0)), "a");
  // The copy shares its targets with state 0, so the loop goes on between s1 and the copy.
  EXPECT_EQ(copy->arc(0)->target, s1);
  for (int i = 0; i < fsg.stateCount(); ++i) {
    for (int j = 0; j < fsg.state(i)->arcCount(); ++j) {
      EXPECT_NE(fsg.state(i)->arc(j)->target, fsg.Initial());
    }
  }
}

TEST_F(Passes, SelfLoopOnStateZeroMovesToTheCopy) {
  TFSG fsg("g", TSubFSG::kEqNone);
  fsg.Initial()->AddArc(fsg.Initial(), 0.5f, "a", nullptr, kOpPlain);
  fsg.Initial()->AddArc(nullptr, 0.5f, "end", nullptr, kOpPlain);
  fsg.EngineBug();
  ASSERT_EQ(fsg.stateCount(), 2);
  TState* copy = fsg.state(1);
  EXPECT_EQ(fsg.Initial()->arc(0)->target, copy);
  // The copy's own loop has to lead to the copy as well. Left at its old target, it would enter
  // state 0 again.
  EXPECT_EQ(copy->arc(0)->target, copy);
}

TEST_F(Passes, RepeatedWordsGetDistinctDuplicates) {
  TFSG fsg("g", TSubFSG::kEqNone);
  TState* s1 = fsg.AddState();
  TState* s2 = fsg.AddState();
  TState* s3 = fsg.AddState();
  // The three arcs share a word but differ in annotation and target, so the word alone could not
  // tell them apart.
  fsg.Initial()->AddArc(s1, 0.3f, "w", "x", kOpPlain);
  fsg.Initial()->AddArc(s2, 0.3f, "w", "y", kOpPlain);
  fsg.Initial()->AddArc(s3, 0.4f, "w", "z", kOpPlain);
  s1->AddArc(nullptr, 0.5f, "w", "x", kOpPlain);
  s1->AddArc(nullptr, 0.5f, "w", "y", kOpPlain);
  TWord* w = fsg.words.Lookup("w", 0);
  fsg.AddDuplicateWords();
  TState* s0 = fsg.Initial();
  ASSERT_NE(w->duplicate, nullptr);
  ASSERT_NE(w->duplicate->duplicate, nullptr);
  // The first arc keeps the original entry, and each further one takes the next link of the
  // duplicate chain. All links have the same text and differ by id.
  EXPECT_EQ(s0->arc(0)->word, w);
  EXPECT_EQ(s0->arc(1)->word, w->duplicate);
  EXPECT_EQ(s0->arc(2)->word, w->duplicate->duplicate);
  EXPECT_STREQ(w->duplicate->text.c_str(), "w");
  EXPECT_EQ(w->duplicate->id, 2);
  // Shared between states: no third entry for state 1.
  EXPECT_EQ(s1->arc(1)->word, w->duplicate);
  // The empty entry, w and its two duplicates.
  EXPECT_EQ(fsg.words.count(), 4);
}

TEST_F(Passes, DuplicateNullWordsWarn) {
  TFSG fsg("g", TSubFSG::kEqNone);
  TState* s1 = fsg.AddState();
  TState* s2 = fsg.AddState();
  fsg.Initial()->AddNullArc(s1, 0.5f, "x");
  fsg.Initial()->AddNullArc(s2, 0.5f, "y");
  // The message is produced only with warnings switched on, and it is left in ZvMsgBuf.
  warnings = 1;
  fsg.AddDuplicateWords();
  EXPECT_STREQ(ZvMsgBuf, "\tadded duplicate null word\n");
}

TEST_F(Passes, AmbiguousArcsKeepTheMostProbable) {
  TFSG fsg("g", TSubFSG::kEqNone);
  TState* s1 = fsg.AddState();
  fsg.Initial()->AddArc(s1, 0.3f, "w", "low", kOpPlain);
  fsg.Initial()->AddArc(s1, 0.7f, "w", "high", kOpPlain);
  // This arc has the same word but ends the phrase, so it is not in conflict with the two that
  // lead to s1.
  fsg.Initial()->AddArc(nullptr, 0.7f, "w", "other", kOpPlain);
  GrammarOutputCapture capture;
  EXPECT_EQ(fsg.DeleteAmbiguousArcs(), 1);
  ASSERT_EQ(fsg.Initial()->arcCount(), 2);
  EXPECT_STREQ(fsg.Initial()->arc(0)->annotation->text.c_str(), "high");
  // The survivor keeps its own 0.7; the 0.3 of the deleted arc is not added to it.
  EXPECT_FLOAT_EQ(fsg.Initial()->arc(0)->probability, 0.7f);
  EXPECT_EQ(capture.err(), "Deleting duplicate arc 'w' : low\n");
}

TEST_F(Passes, AnnotationsMoveTowardsTheStart) {
  TFSG fsg("g", TSubFSG::kEqNone);
  TState* s1 = fsg.AddState();
  TState* s2 = fsg.AddState();
  fsg.Initial()->AddArc(s1, 1.0f, "a", nullptr, kOpPlain);
  s1->AddArc(s2, 1.0f, "b", nullptr, kOpPlain);
  s2->AddArc(nullptr, 1.0f, "c", "tag", kOpPlain);
  // One call moves the text back by one arc, here from c to b. The next takes it to a, and the
  // result turns false once there is nowhere left to go, so a caller can repeat the call until
  // then.
  EXPECT_TRUE(fsg.PropagateAnnotations());
  EXPECT_STREQ(s1->arc(0)->annotation->text.c_str(), "tag");
  EXPECT_TRUE(s2->arc(0)->annotation->text.null());
  EXPECT_TRUE(fsg.PropagateAnnotations());
  EXPECT_STREQ(fsg.Initial()->arc(0)->annotation->text.c_str(), "tag");
  EXPECT_FALSE(fsg.PropagateAnnotations());
}

TEST_F(Passes, AnnotationsStayBehindSharedStates) {
  // State 1 has two incoming arcs: its annotation may not move.
  TFSG fsg("g", TSubFSG::kEqNone);
  TState* s1 = fsg.AddState();
  fsg.Initial()->AddArc(s1, 0.5f, "a", nullptr, kOpPlain);
  fsg.Initial()->AddArc(s1, 0.5f, "b", nullptr, kOpPlain);
  s1->AddArc(nullptr, 1.0f, "c", "tag", kOpPlain);
  // Nothing moves even on the first call, unlike in the single chain above.
  EXPECT_FALSE(fsg.PropagateAnnotations());
  EXPECT_STREQ(s1->arc(0)->annotation->text.c_str(), "tag");
}

TEST_F(Passes, VersionFollowsTheGrammarSize) {
  struct Case {
    int words;
    int version;
    int limit;
  } cases[] = {{100, 2, 0xFFFF}, {70000, 3, 0x7FFFFFFF}};
  // 100 words fit ids up to 0xFFFF, which is 65535, and give version 2. 70000 words do not, so
  // version 3 raises the limit.
  for (const Case& c : cases) {
    TFSG fsg("g", TSubFSG::kEqNone);
    for (int i = 0; i < c.words; ++i) fsg.words.Add(("w" + std::to_string(i)).c_str());
    // Just one of the words is used on an arc, so the version follows the size of the word list
    // and not the words in use.
    fsg.Initial()->AddArc(nullptr, 1.0f, "w1", nullptr, kOpPlain);
    fsg.version1 = true;
    fsg.Normalize();
    EXPECT_EQ(fsg.version, c.version);
    EXPECT_EQ(fsg.idLimit, c.limit);
    EXPECT_FALSE(fsg.version1);
    EXPECT_EQ(fsg.normalized, 1);
  }
}

TEST_F(Passes, NormalisationNumbersWordsExternsAndAnnotations) {
  TFSG fsg("g", TSubFSG::kEqNone);
  TState* s1 = fsg.AddState();
  fsg.annotations.Add("unused");
  fsg.Initial()->AddArc(s1, 1.0f, "zebra", "z", kOpPlain);
  s1->AddExternArc(nullptr, 0.5f, "<b>", nullptr, kOpPlain);
  s1->AddExternArc(nullptr, 0.5f, "<a>", nullptr, kOpPlain);
  TArc* self = fsg.Initial()->AddArc(nullptr, 1.0f, "apple", nullptr, kOpPlain);
  self->annotated = 1;
  fsg.Normalize();
  // Words are numbered in text order after the empty entry with id 0, so apple comes before zebra
  // although it was added later.
  EXPECT_EQ(fsg.words.Lookup("apple", 0)->id, 1);
  EXPECT_EQ(fsg.words.Lookup("zebra", 0)->id, 2);
  // Externs are numbered downwards from idLimit in text order, which keeps them at the far end
  // from the words: <a> gets 0xFFFF and <b> one less.
  EXPECT_EQ(fsg.externs.Lookup("<a>", 0)->id, 0xFFFF);
  EXPECT_EQ(fsg.externs.Lookup("<b>", 0)->id, 0xFFFE);
  // The annotated word translates to itself; "unused" is gone.
  std::vector<std::string> kept;
  for (int i = 1; i < fsg.annotations.count(); ++i) {
    kept.push_back(fsg.annotations[i]->text.c_str());
    EXPECT_EQ(fsg.annotations[i]->id, i);
  }
  // Annotations are not sorted by text: z keeps its place ahead of apple, which was not in the
  // list before. The ids are again the positions.
  EXPECT_EQ(kept, (std::vector<std::string>{"z", "apple"}));
  EXPECT_EQ(fsg.annotations.Lookup("apple", 0), fsg.annotations[2]);
  EXPECT_EQ(fsg.annotations.Lookup("unused", 0), nullptr);
}

TEST_F(Passes, LongChainsNeedNoDeepRecursion) {
  // A pass that called itself once per state would need 100000 nested calls on this chain and
  // could run out of stack.
  constexpr int kStates = 100000;
  TFSG fsg("g", TSubFSG::kEqSentences);
  TState* from = fsg.Initial();
  for (int i = 1; i < kStates; ++i) {
    TState* next = fsg.AddState();
    from->AddArc(next, 1.0f, i % 2 ? "a" : "b", nullptr, kOpPlain);
    from = next;
  }
  from->AddArc(nullptr, 1.0f, "end", nullptr, kOpPlain);
  fsg.Compress();
  fsg.Optimize();
  // No two states merge, because each is a different number of words away from the end.
  EXPECT_EQ(fsg.stateCount(), kStates);
  fsg.Normalize();
  // The grammar has only a handful of words, so here it is the 100000 states, more than 65535,
  // that call for version 3.
  EXPECT_EQ(fsg.version, 3);
  // The chain has no branches, so one sentence can be spoken from the start.
  EXPECT_EQ(fsg.Initial()->counter, 1);
}

}  // namespace tfsg_passes_test
