/*
 * Drives an LM_Caller through a search step against scripted models whose mass, score and
 * completion value the tests set. Fetch comes first: it drops list entries that cannot go on,
 * shrinks count to match and sets the vocabulary weights that Lookup later adds. Fetch and
 * ImplicitEnable also leave implicit records, and FetchImplicit turns such a record into further
 * list entries. Complete instead follows the owner links of a selection, and the cache calls work
 * on whole mixtures.
 */
#include <gtest/gtest.h>

#include "fake_search.h"
#include "fake_vocabularies.h"
#include "lm/lm_caller.h"
#include "foundation/score.h"
#include "lm/lm_weight.h"
#include "lm_list_fixture.h"

namespace lm_caller_step {

using lm_fakes::FakeSearch;
using lm_fakes::Scripted;
using lm_fakes::ScriptedModels;

// One-model mixtures whose scripted masses are given.
struct Door {
  // Members are built from the top down and destroyed in reverse, so models and vocabularies exist
  // before door and outlast it.
  ScriptedModels models;
  lm_fakes::FakeVocabularies vocabularies;
  LM_Caller door;
  lm_fakes::FakeLmParms parms;

  Door() { door.SetRecoParms(&parms); }
  lm_fakes::ScriptedLm& Define(int v, int mass) {
    vocabularies.Add(v);
    // EXPECT and not ASSERT, because an ASSERT can only be used in a function that returns void.
    // The reference handed back lets a test set fetch, score or complete on the model after it is
    // defined.
    EXPECT_EQ(door.Define_Vocab(v, "", 0, 0), 0);
    door.Mixture(v)->SetWeightFactor(1);
    lm_fakes::ScriptedLm& m = Scripted(*door.Mixture(v), 0);
    m.mass = mass;
    return m;
  }
};

TEST(LmCallerFetch, VocabularyWeightsAreSharesOfTheMass) {
  struct Case {
    int mass_a, mass_b;
    short weight_a, weight_b;
  };
  // The weights match 256 times the base-ten logarithm of the share: 300 of 400 gives -32 and 100
  // of 400 gives -154. With no mass at all there is nothing to share out and both weights are 0.
  for (const Case& c : {Case{300, 100, -32, -154}, Case{0, 0, 0, 0}, Case{100, 0, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.mass_a << "/" << c.mass_b);
    Door d;
    d.Define(1, c.mass_a);
    d.Define(2, c.mass_b);
    FakeSearch search(1);
    int list[] = {1, 2};
    int count = 2;
    ASSERT_EQ(d.door.Fetch(search.get(), count, list, -1), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(d.door.VocabWeight(1), c.weight_a);
    // A vocabulary without mass gets log zero against a positive total.
    EXPECT_EQ(d.door.VocabWeight(2),
              c.mass_a > 0 && c.mass_b == 0 ? iadd(kNoScore, -512) : c.weight_b);
  }
}

TEST(LmCallerFetch, SharingNumberBeforeItsOwnerIsDropped) {
  Door d;
  d.Define(1, 100);
  d.door.Shared(1, 3);
  FakeSearch search(1);
  {
    // 3 comes before 1, whose mixture it uses, so it falls out and 1 moves to the front. In the
    // other order both stay and carry the same weight.
    int list[] = {3, 1};
    int count = 2;
    d.door.Fetch(search.get(), count, list, -1);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0], 1);
  }
  {
    int list[] = {1, 3};
    int count = 2;
    d.door.Fetch(search.get(), count, list, -1);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[1], 3);
    EXPECT_EQ(d.door.VocabWeight(3), d.door.VocabWeight(1));
  }
}

TEST(LmCallerFetch, VocabulariesThatCannotExtendArePassedOver) {
  Door d;
  d.Define(1, 100).fetch = 0;
  d.Define(2, 100);
  FakeSearch search(1);
  int list[] = {1, 2};
  int count = 2;
  d.door.Fetch(search.get(), count, list, -1);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(list[0], 2);
  // 0 means the whole mass: only 2 counts towards the total. If the 100 of vocabulary 1 were still
  // in it, the share of one half would give -77.
  EXPECT_EQ(d.door.VocabWeight(2), 0);
}

TEST(LmCallerFetch, NestedPathMayContinueWhereItsPhraseNeedNotEnd) {
  Door d;
  d.Define(1, 1).complete = -5;
  d.Define(2, 1).complete = 0;
  FakeSearch search(3);
  sel& outer = search.Add(-1, 0);
  search.Add(0, 1).owner = &outer;  // phrase need not end: continues
  search.Add(1, 2).owner = &outer;  // complete: no record
  search.Add(2, 1);                 // not nested
  int list[] = {1, 2};
  int count = 2;
  d.door.Fetch(search.get(), count, list, -1);
  ASSERT_EQ(d.door.ImplicitCount(), 1);
  EXPECT_EQ(d.door.GetImplicit(0)->vocabulary, 1);
  EXPECT_EQ(d.door.GetImplicit(0)->path, 0);
  EXPECT_EQ(d.door.GetImplicit(1), nullptr);
}

TEST(LmCallerImplicit, ThresholdFollowsTheEnvelope) {
  Door d;
  d.Define(1, 1);
  d.parms.envelope = 2000;
  d.door.SetImplicitThreshold(-5000);
  // The last two arguments are the word score and the path score. -4000 beats the threshold of
  // -5000 but not -5000 + 2000 = -3000, so it is recorded and the threshold stays.
  ASSERT_EQ(d.door.ImplicitEnable(1, 0, 1, 2, 7, 0, -10, -4000), 0);
  ASSERT_EQ(d.door.ImplicitEnable(1, 1, 0, -1, 0, 0, 0, 0), 0);
  ASSERT_EQ(d.door.ImplicitEnable(1, 2, 1, 2, 7, 0, -10, -3000), 0);  // not above
  ASSERT_EQ(d.door.ImplicitCount(), 3);
  ASSERT_EQ(d.door.ImplicitThreshold(), -5000);
  // Above threshold + envelope: the threshold rises and poorer records go.
  ASSERT_EQ(d.door.ImplicitEnable(1, 3, 1, 2, 7, 0, -10, -1000), 0);
  // -1000 less the envelope of 2000 gives -3000. The record at -4000 falls below that and goes,
  // the one at exactly -3000 stays, and the rest close up in their old order.
  EXPECT_EQ(d.door.ImplicitThreshold(), -3000);
  ASSERT_EQ(d.door.ImplicitCount(), 3);
  EXPECT_EQ(d.door.GetImplicit(0)->path, 1);  // score 0: never dropped
  EXPECT_EQ(d.door.GetImplicit(1)->path, 2);
  EXPECT_EQ(d.door.GetImplicit(2)->path, 3);
  EXPECT_EQ(d.door.GetImplicit(2)->word_score, -10);
  // Below the threshold: nothing recorded; score 0 always is.
  EXPECT_EQ(d.door.ImplicitEnable(1, 4, 1, 2, 7, 0, -10, -3500), 0);
  EXPECT_EQ(d.door.ImplicitEnable(1, 5, 0, -1, 0, 0, 0, 0), 0);
  ASSERT_EQ(d.door.ImplicitCount(), 4);
  EXPECT_EQ(d.door.GetImplicit(3)->path, 5);
  // No such vocabulary.
  EXPECT_EQ(d.door.ImplicitEnable(9, 0, 0, -1, 0, 0, 0, 0), -1);
  EXPECT_EQ(d.door.ImplicitEnable(-1, 0, 0, -1, 0, 0, 0, 0), -1);
  EXPECT_EQ(d.door.ImplicitEnable(500, 0, 0, -1, 0, 0, 0, 0), -1);
}

TEST(LmCallerImplicit, RecordsGrowPastTheirFirstCapacity) {
  Door d;
  d.Define(1, 1);
  for (int i = 0; i < 1200; ++i) ASSERT_EQ(d.door.ImplicitEnable(1, i, 0, -1, 0, 0, 0, 0), 0);
  ASSERT_EQ(d.door.ImplicitCount(), 1200);
  EXPECT_EQ(d.door.GetImplicit(1199)->path, 1199);
  EXPECT_EQ(d.door.GetImplicit(0)->path, 0);
}

TEST(LmCallerImplicit, FetchImplicitEnablesTheVocabularyAndItsSharers) {
  Door d;
  d.Define(1, 10);
  d.Define(4, 10);
  d.door.Shared(4, 5);
  d.door.Shared(4, 6);
  d.vocabularies.Add(5);
  d.vocabularies.Add(6).suspended = true;
  FakeSearch search(2);
  search.Add(0, 1);
  // FetchImplicit appends to this list, so it has room beyond the one entry that Fetch is given.
  int list[8] = {1};
  int count = 1;
  d.door.Fetch(search.get(), count, list, -1);
  implicits record{4, 1, 0, -1, 0, 0, 0, 0};
  EXPECT_EQ(d.door.FetchImplicit(search.get(), &record, count, list), 1);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(list[1], 4);
  EXPECT_EQ(list[2], 5);  // 6 is suspended
  EXPECT_EQ(d.door.VocabWeight(4), 0);
  // Once enabled, a second record adds nothing.
  EXPECT_EQ(d.door.FetchImplicit(search.get(), &record, count, list), 1);
  EXPECT_EQ(count, 3);
}

TEST(LmCallerLookup, WeightOnlyWherePhrasesMayBegin) {
  Door d;
  d.Define(1, 300).score = -100;
  d.Define(2, 100);
  FakeSearch search(3);
  search.Add(0, 2, sel::kPhraseBoundary);
  search.Add(1, 2);
  int list[] = {1, 2};
  int count = 2;
  d.door.Fetch(search.get(), count, list, -1);
  int words[] = {0, 1};
  short scores[2] = {};
  struct Case {
    short path;
    int result;
    short score;
  };
  // Path 0 is at a phrase boundary and adds the weight for 300 of 400: -100 - 32 = -132, with
  // result 1. Path 1 is not, and keeps the bare -100. No selection was added for path 2.
  for (const Case& c : {Case{0, 1, -132}, Case{1, 0, -100}, Case{2, 0, 0}}) {
    SCOPED_TRACE(c.path);
    scores[0] = scores[1] = 0;
    EXPECT_EQ(d.door.Lookup(1, c.path, 2, words, scores), c.result);
    EXPECT_EQ(scores[1], c.score);
  }
  EXPECT_EQ(d.door.Lookup(-1, 0, 2, words, scores), 0);
  EXPECT_EQ(d.door.Lookup(9, 0, 2, words, scores), 0);
}

TEST(LmCallerComplete, ChainAddsEveryNestingsEndScore) {
  struct Case {
    short inner, middle, outer, chained;
  };
  // With the flag at 1 the end scores along the owner links are summed: -10 - 20 - 30 = -60. A
  // kNoScore at whatever level makes the whole chain kNoScore instead of being added as a number.
  // With the flag at 0 only the selection's own value counts.
  for (const Case& c : {Case{-10, -20, -30, -60}, Case{-10, kNoScore, -30, kNoScore},
                        Case{kNoScore, -20, -30, kNoScore}, Case{-10, -20, kNoScore, kNoScore}}) {
    SCOPED_TRACE(testing::Message() << c.inner << " " << c.middle << " " << c.outer);
    Door d;
    d.Define(1, 1).complete = c.inner;
    d.Define(2, 1).complete = c.middle;
    d.Define(3, 1).complete = c.outer;
    FakeSearch search(1);
    sel& outer = search.Add(-1, 3);
    sel& middle = search.Add(-1, 2);
    middle.owner = &outer;
    sel& inner = search.Add(0, 1);
    inner.owner = &middle;
    EXPECT_EQ(d.door.Complete(&inner, 0), c.inner);
    EXPECT_EQ(d.door.Complete(&inner, 1), c.chained);
  }
}

TEST(LmCallerComplete, NoMixtureGivesNoScore) {
  Door d;
  d.Define(1, 1).complete = 0;
  FakeSearch search(1);
  // Vocabulary 7 was never defined. That matters only once the chain reaches it through owner, or
  // when it is asked for directly.
  sel& outer = search.Add(-1, 7);
  sel& inner = search.Add(0, 1);
  EXPECT_EQ(d.door.Complete(&inner, 1), 0);
  inner.owner = &outer;
  EXPECT_EQ(d.door.Complete(&inner, 1), kNoScore);
  EXPECT_EQ(d.door.Complete(&outer, 0), kNoScore);
}

TEST(LmCallerCache, SharedMixtureIsVisitedOnce) {
  Door d;
  d.Define(1, 1);
  d.door.Shared(1, 2);
  d.door.Shared(1, 3);
  EXPECT_EQ(d.door.Reset_Cache(), 0);
  EXPECT_EQ(d.door.Merge_Cache(), 0);
  int words[] = {1};
  // The last argument picks the mixture: -1 means all of them, 1 just the one held by that number.
  EXPECT_EQ(d.door.Adapt(0, nullptr, words, 1, -1), 0);
  EXPECT_EQ(d.door.Adapt(1, nullptr, words, 1, -1), 0);
  EXPECT_EQ(d.door.Adapt(1, nullptr, words, 1, 1), 0);
}

}  // namespace lm_caller_step
