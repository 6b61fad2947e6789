/*
 * Drives the uniform word model through the global LM object and checks which search paths may
 * enter a vocabulary and what score its words get there. The fixture lends LM its parameters,
 * defines fake vocabularies and takes model 0 of the mixture as the one under test. A test fills a
 * FakeSearch, calls Fetch to work out an entry per path, then reads the entries with LikePath or
 * scores words with Lookup. Fetch has to come first, since Lookup answers from the entries it
 * left.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_search.h"
#include "fake_vocabularies.h"
#include "foundation/score.h"
#include "lm/lm_caller.h"
#include "lm/lm_weight.h"
#include "lm/lm_zerogram.h"

namespace lm_zerogram {

using lm_fakes::FakeSearch;

// Uniform vocabularies in the global front door, discarded afterwards.
class Zerogram : public testing::Test {
 protected:
  // LM goes on using this pointer after the call, so TearDown replaces it with null before parms_
  // goes away.
  void SetUp() override { LM.SetRecoParms(&parms_); }
  void TearDown() override {
    for (int v : defined_) LM.Discard_Vocab(v);
    LM.SetRecoParms(nullptr);
  }
  LM_Zerogram& Define(int v, uint32_t typeBits, int words) {
    lm_fakes::FakeVocabulary& voc = vocabularies_.Add(v);
    voc.type_bits = typeBits;
    voc.words.assign(words, "w");
    EXPECT_EQ(LM.Define_Vocab(v, "", 0, static_cast<int>(typeBits)), 0);
    defined_.push_back(v);
    auto* model = dynamic_cast<LM_Zerogram*>(LM.Mixture(v)->Model(0));
    EXPECT_NE(model, nullptr);
    return *model;
  }
  // Goes straight to the model, past LM.Fetch, so it must mark the list as fetched itself. With
  // nested set to 1, first names the path to enter from.
  int Fetch(int v, FakeSearch& search, int first = -1, int nested = 0) {
    LM_List* list = LM.Mixture(v);
    const int r = list->Model(0)->Fetch(list, search.get(), first, nested);
    list->SetFetched(true);
    return r;
  }

  lm_fakes::FakeLmParms parms_;
  lm_fakes::FakeVocabularies vocabularies_;
  std::vector<int> defined_;
};

TEST_F(Zerogram, UniformScoreFollowsTheWordCount) {
  struct Case {
    int words;
    short score;
  };
  // The values fit -256 * log10(words), cut to a whole number: 4 words give 256 * 0.602 = 154,
  // 1000 give 768 and 3 give 122. No words give 0, as the logarithm has no value there.
  for (const Case& c : {Case{4, -154}, Case{1000, -768}, Case{3, -122}, Case{0, 0}}) {
    SCOPED_TRACE(c.words);
    LM_Zerogram& m = Define(10, 0, c.words);
    FakeSearch search(1);
    Fetch(10, search);
    EXPECT_EQ(m.UniformScore(), c.score);
    EXPECT_EQ(m.Mass(), c.words);
    LM.Discard_Vocab(10);
  }
}

TEST_F(Zerogram, CommandVocabularyAfterAPhraseBoundary) {
  LM_Zerogram& m = Define(10, 0, 4);
  FakeSearch search(3);
  search.Add(0, 0, sel::kPhraseBoundary, 0);  // boundary silence
  search.Add(1, 0, 0, 3);                      // inside a grammar phrase
  search.Add(2, 0, 0, 0);                      // no boundary
  EXPECT_EQ(Fetch(10, search), 1);
  EXPECT_EQ(m.LikePath(0), 0);
  EXPECT_EQ(m.LikePath(1), kNoLikePath);
  // Path 2 stays closed although its state is 0, because a command vocabulary needs the boundary
  // flag here.
  EXPECT_EQ(m.LikePath(2), kNoLikePath);
  int words[] = {0, 1, 2, 3};
  short scores[4] = {1, 1, 1, 1};
  EXPECT_EQ(m.Lookup(LM.Mixture(10), 10, 0, 4, words, -20, scores), 0);
  for (short s : scores) EXPECT_EQ(s, iadd(-20, -154));
  short untouched[4] = {1, 1, 1, 1};
  // A closed path and a path number past the search both answer kNoLikePath, and the score array
  // must keep its old values.
  EXPECT_EQ(m.Lookup(LM.Mixture(10), 10, 1, 4, words, -20, untouched), kNoLikePath);
  EXPECT_EQ(untouched[0], 1);
  EXPECT_EQ(m.Lookup(LM.Mixture(10), 10, 40, 4, words, -20, untouched), kNoLikePath);
}

TEST_F(Zerogram, AttentionVocabularyAtGrammarStateZeroOrInitial) {
  LM_Zerogram& m = Define(10, LM_Zerogram::kAttention, 2);
  FakeSearch search(4);
  search.Add(0, 0, 0, 0);
  search.Add(1, 0, sel::kInitial, -1);
  search.Add(2, 0, sel::kPhraseBoundary, -1);
  search.Add(3, 0, sel::kPhraseBoundary, 2);
  // Path 0 opens by its state 0, path 1 by the initial flag in spite of state -1. A boundary flag
  // alone, which opens a command vocabulary, does nothing for paths 2 and 3.
  EXPECT_EQ(Fetch(10, search), 1);
  EXPECT_EQ(m.LikePath(0), 0);
  EXPECT_EQ(m.LikePath(1), 1);
  EXPECT_EQ(m.LikePath(2), kNoLikePath);
  EXPECT_EQ(m.LikePath(3), kNoLikePath);
}

TEST_F(Zerogram, IsolatedDecodingSharesPathZero) {
  parms_.continuous = 0;
  LM_Zerogram& m = Define(10, 0, 4);
  FakeSearch search(6);
  search.Add(0, 0, 0, 3);
  search.Add(5, 0, 0, 3);
  EXPECT_EQ(Fetch(10, search), 1);
  for (int p = 0; p < 6; ++p) EXPECT_EQ(m.LikePath(p), 0) << p;
  int words[] = {1};
  short scores[1] = {};
  EXPECT_EQ(m.Lookup(LM.Mixture(10), 10, 5, 1, words, 0, scores), 0);
  EXPECT_EQ(scores[0], -154);
}

TEST_F(Zerogram, SilenceVocabularyExcludesWordZeroAfterAnEndingPhrase) {
  Define(10, 0, 4);  // a command vocabulary: its phrases may end anywhere
  LM_Zerogram& m = Define(11, LM_Zerogram::kSystem, 4);
  FakeSearch search(4);
  search.Add(0, 10);                          // phrase may end: -2
  search.Add(1, 11);                          // in the silence vocabulary
  search.Add(2, 10, sel::kPhraseBoundary);    // boundary
  sel& outer = search.Add(-1, 10);
  search.Add(3, 10).owner = &outer;           // nested: untouched
  // The result is 1 although paths 0 to 2 are all open, so it must not be read as a path count.
  EXPECT_EQ(Fetch(11, search), 1);
  EXPECT_EQ(m.LikePath(0), LM_Zerogram::kNotWordZero);
  EXPECT_EQ(m.LikePath(1), 1);
  EXPECT_EQ(m.LikePath(2), 2);
  EXPECT_EQ(m.LikePath(3), kNoLikePath);
  int words[] = {0, 2, 3};
  short scores[3] = {};
  // kNotWordZero is a mark and not a path: Lookup turns it back into path 0 and refuses just word
  // 0, so words 0, 2 and 3 get kNoScore, -154 and -154.
  EXPECT_EQ(m.Lookup(LM.Mixture(11), 11, 0, 3, words, 0, scores), 0);
  EXPECT_EQ(scores[0], kNoScore);
  EXPECT_EQ(scores[1], -154);
  EXPECT_EQ(scores[2], -154);
  int others[] = {1, 2};
  EXPECT_EQ(m.Lookup(LM.Mixture(11), 11, 0, 2, others, 0, scores), 0);
  EXPECT_EQ(scores[0], -154);
  EXPECT_EQ(m.Complete(nullptr), kNoScore);
}

TEST_F(Zerogram, SilenceVocabularyAfterAPhraseThatCannotEnd) {
  LM_Zerogram& m = Define(11, LM_Zerogram::kSystem, 4);
  FakeSearch search(2);
  search.Add(0, 11 + 1);  // no mixture: cannot end
  search.Add(1, 11 + 1, sel::kInitial);
  // Vocabulary 12 is not defined, so path 0 stays closed. The initial flag opens path 1 without an
  // ending phrase, still with word 0 excluded.
  EXPECT_EQ(Fetch(11, search), 1);
  EXPECT_EQ(m.LikePath(0), kNoLikePath);
  EXPECT_EQ(m.LikePath(1), LM_Zerogram::kNotWordZero);
}

TEST_F(Zerogram, DictationVocabularyTakesOnlyTheFirstInitialPath) {
  LM_Zerogram& m = Define(10, LM_Zerogram::kDictation, 5);
  FakeSearch search(3);
  // Three equal initial paths compete, and the lowest numbered one gets the single entry.
  for (int p = 0; p < 3; ++p) search.Add(p, 20, sel::kInitial);
  EXPECT_EQ(Fetch(10, search), 1);
  EXPECT_EQ(m.LikePath(0), 0);
  EXPECT_EQ(m.LikePath(1), kNoLikePath);
  EXPECT_EQ(m.LikePath(2), kNoLikePath);
  EXPECT_EQ(m.Complete(nullptr), 0);
}

TEST_F(Zerogram, DictationVocabularyEnteredFromAnEndingPhrase) {
  Define(20, 0, 3);
  LM_Zerogram& m = Define(10, LM_Zerogram::kDictation, 5);
  FakeSearch search(3);
  sel& from = search.Add(0, 20);
  search.Add(1, 10);
  // Path 0 enters from the command phrase of vocabulary 20, while path 1 is already inside
  // vocabulary 10. Fetch also writes kEnteredNested into the search entry of path 0, visible here
  // through the reference.
  EXPECT_EQ(Fetch(10, search), 2);
  EXPECT_EQ(m.LikePath(0), 0);
  EXPECT_EQ(from.silflag & sel::kEnteredNested, sel::kEnteredNested);
  EXPECT_EQ(m.LikePath(1), 1);
  EXPECT_EQ(m.LikePath(2), kNoLikePath);
}

TEST_F(Zerogram, ImplicitEntryTakesTheGrammarStateBehindTransparentWords) {
  LM_Zerogram& m = Define(10, 0, 4);
  FakeSearch search(2);
  sel& before = search.Add(-1, 20, 0, 6);
  sel& mumble = search.Add(0, 20, 0, -1);
  mumble.flags = sel::kMumbleWord;
  mumble.from = &before;
  // State -1 on a transparent word is no grammar state, so Fetch follows the from link to the
  // entry before it and stores that state, 6, in the mumble entry.
  EXPECT_EQ(Fetch(10, search, 0, 1), 1);
  EXPECT_EQ(mumble.lmst, 6);
  EXPECT_EQ(m.LikePath(0), LM_Zerogram::kEnteredImplicitly);
  sel& boundary = search.Add(1, 20, sel::kPhraseBoundary, 4);
  EXPECT_EQ(Fetch(10, search, 1, 1), 1);
  // At a phrase boundary the state starts again at 0 instead of keeping 4.
  EXPECT_EQ(boundary.lmst, 0);
  FakeSearch empty(1);
  EXPECT_EQ(Fetch(10, empty, 0, 1), 0);
}

TEST_F(Zerogram, TableGrowsToThePathCount) {
  LM_Zerogram& m = Define(10, 0, 4);
  FakeSearch search(30);
  search.Add(29, 0, sel::kPhraseBoundary);
  EXPECT_EQ(Fetch(10, search), 1);
  EXPECT_EQ(m.LikePath(29), 29);
  EXPECT_EQ(m.LikePath(28), kNoLikePath);
}

TEST_F(Zerogram, FrontDoorLookupThroughTheMixture) {
  Define(10, 0, 4);
  FakeSearch search(2);
  search.Add(0, 0, sel::kPhraseBoundary);
  int list[] = {10};
  int count = 1;
  // LM.Fetch does the marking that the fixture's Fetch does by hand. LM.Lookup then answers 1 for
  // scored or 0 for not, where the model's own Lookup returns the like path.
  LM.Fetch(search.get(), count, list, -1);
  ASSERT_EQ(count, 1);
  int words[] = {0, 1};
  short scores[2] = {};
  EXPECT_EQ(LM.Lookup(10, 0, 2, words, scores), 1);
  EXPECT_EQ(scores[0], -154);
  EXPECT_EQ(LM.Lookup(10, 1, 2, words, scores), 0);
}

}  // namespace lm_zerogram
