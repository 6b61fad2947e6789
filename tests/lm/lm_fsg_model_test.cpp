/*
 * Runs LM_FSGrammar for both arc forms, chiefly on a small eight-state grammar, and checks the
 * route through LM_Caller that builds the model. Define_Grammar comes first. Fetch then gives the
 * paths a state and switches on the words they allow; Lookup scores words from that state,
 * switches the words off and, outside the final state, uses the state up. Get_State and Complete
 * work on a selection and need no Fetch before them. The fake vocabulary records the switches, so
 * tests clear that record before the calls they want to observe.
 */
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "fake_search.h"
#include "fake_vocabularies.h"
#include "lm/lm_caller.h"
#include "lm/lm_fsg.h"
#include "lm/lm_weight.h"
#include "lm_fsg_grammar.h"

namespace lm_fsg_model {

using lm_fakes::ArcKind;
using lm_fakes::FakeSearch;
using lm_fakes::GrammarImage;

constexpr int kOwn = 3;      // the grammar vocabulary
constexpr int kOther = 1;    // a vocabulary paths come from
constexpr int kTarget = 4;   // the vocabulary external slot 1 is bound to
constexpr int kFinal = 7;
constexpr int16_t kUniform = -512;  // 1 / (99 + 1)

// State 0 reaches 9 only through a null arc to 5, and the external word
// leads to 3; state 1 has the same shape; 2, 3 and 4 end through null
// arcs; 6 has no arcs though it is not final.
template <class Arc>
GrammarImage<Arc> Sample(int32_t flags = 0) {
  // The number that stands for an external slot depends on the arc form: for slot 1 it is 0xFFFF
  // with FSGarc_ and 0x7FFFFFFF with FSGarcX_.
  const int ext = ArcKind<Arc>::External(1);
  return GrammarImage<Arc>(
      {
          {{0, 5, -10}, {3, 1, -20, 1}, {8, 2, -30, 6}, {ext, 3, -7}},
          {{0, 5, -11}, {3, kFinal, -21}, {8, kFinal, -31}},
          {{0, kFinal, -5}},
          {{0, 4, -3}},
          {{0, kFinal, -6}},
          {{9, kFinal, -40}},
          {},
          {},
      },
      flags);
}

template <class Arc>
class LmFsgModel : public testing::Test {
 protected:
  LmFsgModel() : image_(Sample<Arc>()) {
    voc_ = &vocabularies_.Add(kOwn);
    voc_->words.assign(10, "w");
    vocabularies_.Add(kOther);
    model_.SetVocabNumber(kOwn);
  }

  int Define(GrammarImage<Arc>& image) {
    // Word 0 is a special word and also the word of a null arc. Word 7 is on no arc of the sample,
    // so a score for it can come only from the rule for special words.
    int special[] = {0, 7};
    return model_.Define_Grammar(nullptr, 99, image.get(), 2, special, slots_);
  }
  void Define() {
    ASSERT_EQ(Define(image_), 0);
    voc_->active_words.clear();
  }
  // Words switched on (true) or off among the recorded calls, sorted.
  std::vector<int> Switched(bool on) const {
    std::vector<int> out;
    for (int w : voc_->active_words) {
      // The fake records word w as w when it is switched on and as -1 - w when it is switched off,
      // so even word 0 can be told apart: 0 is on, -1 is off, and -8 is word 7 off.
      if ((w >= 0) == on) out.push_back(on ? w : -1 - w);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // A path whose last selection is a phrase boundary of another vocabulary.
  sel& BoundaryPath(FakeSearch& search, int slot) {
    // State -1 means that the selection has no state in this grammar yet; the boundary flag on
    // another vocabulary's selection lets Fetch start it in state 0.
    sel& s = search.Add(slot, kOther, sel::kPhraseBoundary, -1);
    s.start = -1;
    return s;
  }
  // A path whose last selection is this vocabulary's, already in state.
  sel& OwnPath(FakeSearch& search, int slot, int state) {
    sel& s = search.Add(slot, kOwn, 0, state);
    s.start = -1;
    return s;
  }

  lm_fakes::FakeVocabularies vocabularies_;
  lm_fakes::FakeVocabulary* voc_ = nullptr;
  int slots_[2] = {1, kTarget};
  // Being declared ahead of model_, the image is destroyed after it. It holds raw pointers into
  // its own vectors, so it may be moved but must not be copied.
  GrammarImage<Arc> image_;
  LM_FSGrammar<Arc> model_;
};

using ArcTypes = testing::Types<FSGarc_, FSGarcX_>;
TYPED_TEST_SUITE(LmFsgModel, ArcTypes);

TYPED_TEST(LmFsgModel, DefinitionRefusesALastStateWithArcs) {
  GrammarImage<TypeParam> image({{{3, 1, -20}}, {{4, 1, -1}}});
  EXPECT_EQ(this->Define(image), 99);
}

TYPED_TEST(LmFsgModel, DefinitionSwitchesOnTheSpecialWordsAndReportsTheStartMass) {
  ASSERT_EQ(this->Define(this->image_), 0);
  EXPECT_EQ(this->Switched(true), (std::vector<int>{0, 7}));
  // 4 is the number of arcs leaving state 0, with the null arc and the external one included.
  EXPECT_EQ(this->model_.Mass(), 4);
  EXPECT_EQ(this->model_.LmType(), kLmGrammar);
  EXPECT_EQ(this->model_.UniformScore(), kUniform);
  EXPECT_EQ(this->model_.LastState(), kFinal);
}

TYPED_TEST(LmFsgModel, DefinitionFlagsRescoreArcsUnlessTheImageIsMapped) {
  struct Case {
    int32_t flags;
    int16_t start;   // each arc of state 0
    int16_t later;   // the first arc of state 1
  };
  // kNormalize gives the four arcs of state 0 a share of one quarter each, which is -154, and
  // leaves state 1 at -11. kConstant puts constScore on state 1 and leaves state 0 alone; a start
  // of 0 in this table means unchanged. With kFromImage the scores stay as written, although
  // normalizing is asked for.
  for (const Case& c : {Case{FSGram_::kNormalize, -154, -11}, Case{FSGram_::kConstant, 0, -77},
                        Case{FSGram_::kNormalize | FSGram_::kConstant, -154, -77},
                        Case{FSGram_::kNormalize | FSGram_::kFromImage, 0, -11}}) {
    SCOPED_TRACE(c.flags);
    GrammarImage<TypeParam> image = Sample<TypeParam>(c.flags);
    image.get().constScore = -77;
    ASSERT_EQ(this->Define(image), 0);
    EXPECT_EQ(this->model_.Mass(), 4);
    const int16_t original[] = {-10, -20, -30, -7};
    for (int a = 0; a < 4; ++a) EXPECT_EQ(image.arc(a).score, c.start != 0 ? c.start : original[a]);
    EXPECT_EQ(image.arc(4).score, c.later);
  }
}

TYPED_TEST(LmFsgModel, LookupScoresArcsNullArcsAndSpecialWords) {
  struct Case {
    int state;  // -1: a phrase boundary of another vocabulary (state 0)
    int16_t weight;
    int16_t expect[3];  // words 3, 7, 9
  };
  // Word 9 lies behind a null arc, so two scores add up: -10 - 40 = -50 from state 0 and -11 - 40
  // = -51 from state 1. Word 7 gets the uniform score except in state 0, where it has none. The
  // weight is added to each word found: -21 - 100 = -121.
  const Case cases[] = {
      {-1, 0, {-20, kNoScore, -50}},
      {0, 0, {-20, kNoScore, -50}},
      {1, 0, {-21, kUniform, -51}},
      {1, -100, {-121, iadd(kUniform, -100), -151}},
      {5, 0, {kNoScore, kUniform, -40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    this->Define();
    FakeSearch search(1);
    if (c.state < 0)
      this->BoundaryPath(search, 0);
    else
      this->OwnPath(search, 0, c.state);
    ASSERT_EQ(this->model_.Fetch(nullptr, search.get(), -1, 0), 1);
    int words[] = {3, 7, 9};
    short scores[] = {1, 1, 1};
    EXPECT_EQ(this->model_.Lookup(nullptr, kOwn, 0, 3, words, c.weight, scores), 0);
    EXPECT_EQ(std::vector<short>(scores, scores + 3),
              std::vector<short>(c.expect, c.expect + 3));
  }
}

TYPED_TEST(LmFsgModel, FetchSwitchesOnExactlyTheAllowedWordsAndLookupSwitchesThemOff) {
  struct Case {
    bool shared;
    std::vector<int> words;  // state 0's words, and 9 through the null arc
  };
  // When state zero is shared, the words on its own arcs are left alone and only 9, which comes
  // from state 5, is switched on.
  for (const Case& c : {Case{false, {3, 8, 9}}, Case{true, {9}}}) {
    SCOPED_TRACE(c.shared);
    this->voc_->shares_state_zero = c.shared;
    this->Define();
    FakeSearch search(1);
    this->BoundaryPath(search, 0);
    ASSERT_EQ(this->model_.Fetch(nullptr, search.get(), -1, 0), 1);
    EXPECT_EQ(this->Switched(true), c.words);
    EXPECT_TRUE(this->Switched(false).empty());
    EXPECT_EQ(this->model_.ActiveCount(), 1);
    this->voc_->active_words.clear();
    // Word 8 is not asked for here and is still switched off: Lookup clears everything that the
    // fetch had switched on for this path.
    int words[] = {3, 7, 9};
    short scores[3];
    this->model_.Lookup(nullptr, kOwn, 0, 3, words, 0, scores);
    EXPECT_EQ(this->Switched(false), c.words);
    EXPECT_TRUE(this->Switched(true).empty());
    EXPECT_EQ(this->model_.ActiveCount(), 0);
  }
}

TYPED_TEST(LmFsgModel, NextStepFetchSwitchesOffWhatTheLastStepLeftOn) {
  this->Define();
  FakeSearch search(1);
  this->OwnPath(search, 0, 1);
  ASSERT_EQ(this->model_.Fetch(nullptr, search.get(), -1, 0), 1);
  this->voc_->active_words.clear();
  // Never looked up: the next step's first fetch cleans up.
  FakeSearch next(1);
  ASSERT_EQ(this->model_.Fetch(nullptr, next.get(), -1, 0), 0);
  EXPECT_EQ(this->Switched(false), (std::vector<int>{3, 8, 9}));
  EXPECT_EQ(this->model_.ActiveCount(), 0);
  EXPECT_EQ(this->model_.PathState(0), -1);
}

TYPED_TEST(LmFsgModel, ExternalWordRecordsAnImplicitEnableWithTheNextState) {
  // The model leaves its records in the global LM, not in a door of the test, so the target has to
  // be defined there and the count is compared with its value before the fetch.
  ASSERT_EQ(LM.Define_Vocab(kTarget, "", 0, 0), 0);
  const int threshold = LM.ImplicitThreshold();
  LM.SetImplicitThreshold(30000);  // a record of path score 0 is kept all the same
  this->Define();
  FakeSearch search(1);
  this->BoundaryPath(search, 0);
  const int before = LM.ImplicitCount();
  ASSERT_EQ(this->model_.Fetch(nullptr, search.get(), -1, 0), 1);
  ASSERT_EQ(LM.ImplicitCount(), before + 1);
  const implicits* r = LM.GetImplicit(before);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->vocabulary, kTarget);
  EXPECT_EQ(r->path, 0);
  EXPECT_EQ(r->conditional, 1);
  EXPECT_EQ(r->source, kOwn);
  EXPECT_EQ(r->word, ArcKind<TypeParam>::External(1));
  EXPECT_EQ(r->state, 3);
  EXPECT_EQ(r->word_score, -7);
  EXPECT_EQ(r->path_score, 0);
  // The external word is neither switched on nor scored.
  EXPECT_EQ(this->Switched(true), (std::vector<int>{3, 8, 9}));
  // LM is shared with the run for the other arc form, where defining kTarget again would be
  // refused as in use, so both changes are undone.
  LM.SetImplicitThreshold(threshold);
  LM.Discard_Vocab(kTarget);
}

TYPED_TEST(LmFsgModel, LookupAnswersOncePerFetch) {
  this->Define();
  FakeSearch search(2);
  this->OwnPath(search, 0, 1);
  ASSERT_EQ(this->model_.Fetch(nullptr, search.get(), -1, 0), 1);
  int words[] = {3};
  short scores[] = {1};
  EXPECT_EQ(this->model_.Lookup(nullptr, kOwn, 0, 1, words, 0, scores), 0);
  scores[0] = 1;
  // The first Lookup used up the path's state, so this one refuses and leaves the scores as they
  // were.
  EXPECT_EQ(this->model_.Lookup(nullptr, kOwn, 0, 1, words, 0, scores), kNoLikePath);
  EXPECT_EQ(scores[0], 1);
  // An empty slot and a path beyond the table have no state either.
  EXPECT_EQ(this->model_.Lookup(nullptr, kOwn, 1, 1, words, 0, scores), kNoLikePath);
  EXPECT_EQ(this->model_.Lookup(nullptr, kOwn, 40, 1, words, 0, scores), kNoLikePath);
}

TYPED_TEST(LmFsgModel, NestedFetchLooksUpFromStateZeroWithANegativeResult) {
  this->Define();
  FakeSearch search(2);
  this->OwnPath(search, 0, 6);  // no arcs: not fetched
  search.Add(1, kOther, 0, -1).start = -1;
  // Path 1 has neither a state nor a phrase boundary; only the last argument, 1 for a nested
  // fetch, lets it in. Its state then reads -2, distinct from the -1 of a path that has none.
  ASSERT_EQ(this->model_.Fetch(nullptr, search.get(), 1, 1), 1);
  EXPECT_EQ(this->model_.PathState(1), -2);
  int words[] = {3};
  short scores[1];
  const int r = this->model_.Lookup(nullptr, kOwn, 1, 1, words, 0, scores);
  EXPECT_LT(r, 0);
  EXPECT_EQ(r & 0xFFFF, 1);
  EXPECT_EQ(scores[0], -20);
}

TYPED_TEST(LmFsgModel, LookupInTheFinalStateScoresOnlySpecialWordsAndKeepsTheState) {
  this->Define();
  FakeSearch search(1);
  this->OwnPath(search, 0, kFinal);
  ASSERT_EQ(this->model_.Fetch(nullptr, search.get(), -1, 0), 1);
  int words[] = {0, 3, 7};
  short scores[3];
  // A Lookup in the final state does not use the state up, so the second round must give the same
  // answers without a new Fetch. Word 7 gets -512 - 4 = -516.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(this->model_.Lookup(nullptr, kOwn, 0, 3, words, -4, scores), 0);
    EXPECT_EQ(scores[0], kNoScore);  // word 0 as the first special word is skipped
    EXPECT_EQ(scores[1], kNoScore);
    EXPECT_EQ(scores[2], kUniform - 4);
  }
}

TYPED_TEST(LmFsgModel, FetchDropsTheWorseOfTwoPathsInOneState) {
  struct Case {
    int lik0, lik1;
    int state0, state1;
  };
  // Both paths share start and state, so lik decides: 10 beats 5 in either slot. On a tie at 7 the
  // earlier slot is kept, and the loser's state reads -1.
  for (const Case& c : {Case{10, 5, 1, -1}, Case{5, 10, -1, 1}, Case{7, 7, 1, -1}}) {
    SCOPED_TRACE(testing::Message() << c.lik0 << "/" << c.lik1);
    this->Define();
    FakeSearch search(2);
    sel& a = this->OwnPath(search, 0, 1);
    sel& b = this->OwnPath(search, 1, 1);
    a.start = b.start = 12;
    a.lik = c.lik0;
    b.lik = c.lik1;
    ASSERT_EQ(this->model_.Fetch(nullptr, search.get(), -1, 0), 1);
    EXPECT_EQ(this->model_.PathState(0), c.state0);
    EXPECT_EQ(this->model_.PathState(1), c.state1);
  }
}

TYPED_TEST(LmFsgModel, FetchRefusesPathsItCannotExtend) {
  this->Define();
  FakeSearch search(3);
  search.Add(0, kOther, 0, -1).start = -1;  // no boundary, not nested
  sel& nested = this->OwnPath(search, 1, 1);
  sel owner{};
  nested.owner = &owner;
  this->OwnPath(search, 2, 2).silflag = 0x1;  // initial entry beyond state 0
  EXPECT_EQ(this->model_.Fetch(nullptr, search.get(), -1, 0), 0);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(this->model_.PathState(p), -1);
  EXPECT_TRUE(this->Switched(true).empty());
}

TYPED_TEST(LmFsgModel, SelectGrammarIsUpdatedWhenFetchedInStateOne) {
  GrammarImage<TypeParam> image = Sample<TypeParam>(FSGram_::kUpdateOnFetch);
  ASSERT_EQ(this->Define(image), 0);
  FakeSearch search(2);
  this->OwnPath(search, 0, 2);
  this->OwnPath(search, 1, 1);
  // The third argument names one path, where -1 takes them all. Path 0 sits in state 2 and causes
  // no update; path 1 in state 1 causes exactly one.
  ASSERT_EQ(this->model_.Fetch(nullptr, search.get(), 0, 0), 1);
  EXPECT_EQ(this->voc_->grammar_updates, 0);
  ASSERT_EQ(this->model_.Fetch(nullptr, search.get(), 1, 0), 1);
  EXPECT_EQ(this->voc_->grammar_updates, 1);
}

TYPED_TEST(LmFsgModel, CompleteFollowsTheFirstNullPathToTheFinalState) {
  struct Case {
    int state;
    uint32_t flags;
    int16_t expect;
  };
  // State 3 adds up its two null arcs: -3 - 6 = -9. State 0 gives 0 although its null arc leads to
  // state 5 and not to the end. The mumble flag turns state 2, otherwise -5, into a refusal.
  const Case cases[] = {
      {0, 0, 0},        {kFinal, 0, 0},   {2, 0, -5},
      {3, 0, -9},       {5, 0, kNoScore},  // first arc is a word
      {6, 0, kNoScore},                    // not final, no arcs
      {2, sel::kMumbleWord, kNoScore},
  };
  this->Define();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    FakeSearch search(1);
    sel& s = this->OwnPath(search, 0, c.state);
    s.flags = c.flags;
    EXPECT_EQ(this->model_.Complete(&s), c.expect);
  }
}

TYPED_TEST(LmFsgModel, CompleteAfterAMumbleFollowedBySilencesIsRefused) {
  this->Define();
  FakeSearch search(1);
  sel& mumble = this->OwnPath(search, -1, 2);
  mumble.flags = sel::kMumbleWord;
  sel& silence = this->OwnPath(search, -1, 2);
  silence.flags = sel::kSilenceWord;
  // Complete steps back over silences through from: last, silence, then mumble. Clearing the flag
  // on mumble alone brings back the -5 of state 2.
  silence.from = &mumble;
  sel& last = this->OwnPath(search, 0, 2);
  last.flags = sel::kSilenceWord;
  last.from = &silence;
  EXPECT_EQ(this->model_.Complete(&last), kNoScore);
  mumble.flags = 0;
  EXPECT_EQ(this->model_.Complete(&last), -5);
}

TYPED_TEST(LmFsgModel, GetStateWalksFromThePredecessor) {
  struct Case {
    int prevState;   // -1: no predecessor
    int word;
    uint32_t flags;
    int expectState;
    int expectAnno;  // -1: not written
  };
  // With FSGarc_ annotations below 4 go through the table, so 1 becomes 41 while 6 stays 6; with
  // FSGarcX_ they stay as they are. Word 4 has no arc from state 1, which gives -1 and writes no
  // annotation. A transparent word keeps state 2 and gets a plain 0, not the table's 40.
  const Case cases[] = {
      {-1, 3, 0, 0, -1},
      {0, 3, 0, 1, ArcKind<TypeParam>::Annotation(1)},
      {0, 8, 0, 2, ArcKind<TypeParam>::Annotation(6)},
      {0, 9, 0, kFinal, ArcKind<TypeParam>::Annotation(0)},  // through the null arc to state 5
      {1, 9, 0, kFinal, ArcKind<TypeParam>::Annotation(0)},
      {1, 4, 0, -1, -1},
      {2, 4, sel::kTransparentWord, 2, 0},
  };
  this->Define();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.prevState << " " << c.word);
    FakeSearch search(1);
    sel* prev = c.prevState >= 0 ? &this->OwnPath(search, -1, c.prevState) : nullptr;
    sel& s = this->OwnPath(search, 0, -1);
    s.from = prev;
    s.word = c.word;
    s.flags = c.flags;
    s.arcinfo = -1;
    EXPECT_EQ(this->model_.Get_State(&s), c.expectState);
    EXPECT_EQ(s.lmst, c.expectState);
    EXPECT_EQ(s.arcinfo, c.expectAnno);
  }
}

TYPED_TEST(LmFsgModel, StateZeroSwitchesStartWordsAgainstSpecialWords) {
  struct Case {
    int on;
    std::vector<int> calls;  // recorded as the fake does: off is -1 - word
  };
  // The words to go off are switched before those to go on. Word 0 is in both groups, as a special
  // word and as the null arc of state 0, so in the reverse order it would end up off. With on at 1
  // the calls read: off 0, off 7, on 0, on 3, on 8.
  for (const Case& c : {Case{1, {-1, -8, 0, 3, 8}}, Case{0, {-1, -4, -9, 0, 7}}}) {
    SCOPED_TRACE(c.on);
    this->Define();
    this->model_.Set_StateZero(c.on);
    EXPECT_EQ(this->voc_->active_words, c.calls);
  }
}

// Forty levels of paired null arcs (2^40 walks) end in a state that loops
// on itself: every walk must stop early and still give the first walk's
// answer.
TYPED_TEST(LmFsgModel, NullArcFanOutAndLoopsEndTheWalk) {
  constexpr int kLevels = 40;
  constexpr int kLoop = kLevels;
  constexpr int kLast = kLevels + 1;
  std::vector<std::vector<lm_fakes::ArcSpec>> states;
  for (int i = 0; i < kLevels; ++i) states.push_back({{0, i + 1, -1}, {0, i + 1, -1}});
  states.push_back({{0, kLoop, 0}, {9, kLast, -5}});
  states.push_back({});
  GrammarImage<TypeParam> image(states);
  ASSERT_EQ(this->Define(image), 0);
  int words[] = {9};
  short scores[] = {1};
  this->model_.Lookup_R(0, 1, words, 0, scores, 0, 0);
  // Forty null arcs at -1 each and the arc for word 9 at -5 give -45; the loop itself costs 0.
  EXPECT_EQ(scores[0], -45);
  // The first null arc of state 40 leads back to state 40, so a walk along first null arcs never
  // arrives at the final state.
  EXPECT_EQ(this->model_.Complete_R(0), kNoScore);
  this->voc_->active_words.clear();
  EXPECT_EQ(this->model_.activateFM(0, 0, 0), 1);
  std::vector<int> on = this->Switched(true);
  on.erase(std::unique(on.begin(), on.end()), on.end());
  EXPECT_EQ(on, std::vector<int>{9});
  EXPECT_EQ(this->model_.deactivateFM(0, 0), 1);
  FakeSearch search(1);
  sel& s = this->OwnPath(search, 0, 0);
  s.word = 9;
  EXPECT_EQ(this->model_.Get_State_R(0, &s), kLast);
}

TYPED_TEST(LmFsgModel, FrontDoorMakesTheModelOfTheArcForm) {
  LM_Caller door;
  GrammarImage<TypeParam> image = Sample<TypeParam>();
  LmGrammarHead head;
  // The annotation count differs between the arc forms, 4 for FSGarc_ and -1 for FSGarcX_, and is
  // the one field of the head set here. The cast below checks that the matching model was made.
  head.annotations = image.get().annotations;
  int special[] = {7};
  ASSERT_EQ(door.Define_Vocab(kOwn, "g", 99, image.get(), head, 1, special, this->slots_), 0);
  EXPECT_EQ(door.LmType(kOwn, 0), kLmGrammar);
  auto* model = dynamic_cast<LM_FSGrammar<TypeParam>*>(door.Mixture(kOwn)->Model(0));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->Mass(), 4);
  GrammarImage<TypeParam> bad({{{3, 1, -20}}, {{4, 1, -1}}});
  head.annotations = bad.get().annotations;
  EXPECT_EQ(door.Define_Vocab(kOther, "b", 99, bad.get(), head, 1, special, this->slots_), 99);
  EXPECT_EQ(door.Mixture(kOther), nullptr);
}

}  // namespace lm_fsg_model
