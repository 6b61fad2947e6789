/*
 * Compares the scores from LM_Trigram::Lookup with values worked out from the toy model's numbers.
 * A case defines the model, places one path in a scene, calls Fetch to build its context and then
 * looks up one word; the wanted score usually comes from ByHand, which repeats the interpolation.
 * Scores are logarithms, so iadd multiplies probabilities and logadd sums them. Separate tests
 * cover order 0, topic words that pass through a vocabulary's word map, and the trace output.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/toy_trigram.h"
#include "fixtures/trace_levels.h"
#include "foundation/score.h"
#include "lm/lm_trigram.h"
#include "lm/lm_weight.h"
#include "lm/ngram_file.h"
#include "lm_trigram_stanza.h"

namespace lm_trigram_scores_test {

using namespace fixtures;
using lm_trigram_support::ToyScene;
using lm_trigram_support::TrigramStanza;

// Not zero, so a lookup that left the weight out would miss the wanted scores in the table.
constexpr short kWeight = -10;
constexpr int kAbsent = kNgramAbsent;
constexpr short kUniform = -179;  // five non-zero classes
// Takes the within-class place for class 0, even when an in-class table has an entry for word 0.
constexpr short kOutOfVocab = -333;   // 0.05
// The whole score of a transparent word before the weight. No lambdas take part, so the wanted
// value is -512 + -10 = -522.
constexpr short kTransparentScore = -512;  // 0.01
constexpr short kHalf = -77;  // class of size 2

// The toy lambda records by key pair.
using Weights = std::vector<short>;
// The weights are in the order uniform, unigram, bigram, trigram, and the digits in the name are
// the two keys.
const Weights kL00 = {-400, -300, -200, -100};
const Weights kL01 = {-256, -256, -128, -64};
const Weights kL03 = {-500, -256, -100, -50};
const Weights kL21 = {-600, -300, -200, -30};
const Weights kL43 = {-700, -350, -150, -20};
const Weights kL63 = {-650, -320, -160, -25};
const Weights kL77 = {-300, -310, -320, -330};

// The score by hand: interpolated class terms, then the within-class term.
short ByHand(const Weights& l, short unigram, int bigram, int trigram, short within) {
  short e = iadd(l[1], unigram);
  // An absent term is left out and its weight is not given to the others. The arguments are int so
  // that the absent mark is compared before the cast to short.
  if (bigram != kAbsent) e = logadd(e, iadd(l[2], static_cast<short>(bigram)));
  if (trigram != kAbsent) e = logadd(e, iadd(l[3], static_cast<short>(trigram)));
  // Each sum is stored in a short, so the result can depend on the order of the terms; keep the
  // uniform term last. For bad after <silence>, a the terms are -606, -278, -84 and -879.
  e = logadd(e, iadd(l[0], kUniform));
  // The within-class score and the weight apply to the mixture as a whole, so they follow the
  // sums.
  return iadd(iadd(e, within), kWeight);
}

// path holds the words before word, oldest first. version picks the layout of the toy files;
// version 3, the 16-bit one, must score the same as 5.
struct ScoreCase {
  const char* name;
  std::function<void(TrigramStanza&)> edit;  // may be empty
  std::vector<int> path;
  int word;
  short want;
  int version = 5;
};

// At order 2 the history <silence>, a uses lambda record 0,3 instead of 4,3, and the trigram term
// disappears. A class without successors still uses 7,7.
void Bigrams(TrigramStanza& s) { s.Set("LM-Model", "2-gram"); }
// Dab keeps its place in the path but not in the history: after <silence>, a, dab the model scores
// bad as it does after <silence>, a.
void DabTransparent(TrigramStanza& s) {
  s.SetFile("LM-Class-of-Word", "t.cls", Le16Bytes({0, 1, 2, 3, 4, 0xffff}));
}
// Class 4 has size 2 with a minus sign. Cab is then scored with -77 for one word out of two, but
// it is skipped when it stands in the history.
void CabHidden(TrigramStanza& s) { s.SetFile("LM-Class-Size", "h.siz", Le16Bytes({0, 1, 1, 1, -2, 1})); }
// With class 1 as the boundary, a history of two silences loses the older one. The lambda record
// changes from 2,1 to 0,1 and the trigram term of -50 drops out.
void SentenceBoundary(TrigramStanza& s) { s.Set("LM Sentence Boundary Number", "1"); }
// The table is read by word number: bad is word 3 and takes -40, while cab, word 4, lies past the
// end and takes 0.
void InClass(TrigramStanza& s) {
  s.Remove("LM-Class-Size");
  s.SetFile("LM-InClass-Probs", "in.prb", Le16Bytes({-10, -20, -30, -40}));
}
// Sizes for classes 0 to 2 only. Cab has class 4, past the table, and gets a within-class term of
// 0.
void ThreeSizes(TrigramStanza& s) { s.SetFile("LM-Class-Size", "3.siz", Le16Bytes({0, 1, 1})); }

// A trigram counts even when its bigram is absent, as in other_history_of_same_class, so the two
// terms are looked up independently.
const ScoreCase kScoreCases[] = {
    {"unigram_bigram_trigram", nullptr, {kToySilence, kToyA}, kToyBad,
     ByHand(kL43, -256, -128, -64, 0)},
    {"sixteen_bit_file_same", nullptr, {kToySilence, kToyA}, kToyBad,
     ByHand(kL43, -256, -128, -64, 0), 3},
    {"bigram_without_trigram", nullptr, {kToySilence, kToyA}, kToyCab,
     ByHand(kL43, -512, -300, kAbsent, 0)},
    {"other_history_of_same_class", nullptr, {kToyBad, kToyA}, kToyDab,
     ByHand(kL63, -512, kAbsent, -32, 0)},
    {"no_successor_list", nullptr, {kToyA, kToyBad}, kToyA, ByHand(kL77, -179, kAbsent, kAbsent, 0)},
    {"no_block", nullptr, {kToyA, kToyDab}, kToyCab, ByHand(kL00, -512, kAbsent, kAbsent, 0)},
    {"class_0_takes_out_of_vocab", nullptr, {kToySilence, kToyA}, kToyUnknown,
     ByHand(kL43, -32768, kAbsent, kAbsent, kOutOfVocab)},
    {"order_2_lambdas_0_t", Bigrams, {kToySilence, kToyA}, kToyBad,
     ByHand(kL03, -256, -128, kAbsent, 0)},
    {"order_2_no_successors_t_t", Bigrams, {kToyA, kToyBad}, kToyA,
     ByHand(kL77, -179, kAbsent, kAbsent, 0)},
    {"transparent_word_scored", DabTransparent, {kToySilence, kToyA}, kToyDab,
     iadd(kTransparentScore, kWeight)},
    {"transparent_word_not_history", DabTransparent, {kToySilence, kToyA, kToyDab}, kToyBad,
     ByHand(kL43, -256, -128, -64, 0)},
    {"hidden_class_scored", CabHidden, {kToySilence, kToyA}, kToyCab,
     ByHand(kL43, -512, -300, kAbsent, kHalf)},
    {"hidden_class_not_history", CabHidden, {kToySilence, kToyA, kToyCab}, kToyBad,
     ByHand(kL43, -256, -128, -64, 0)},
    {"trigram_without_boundary", nullptr, {kToySilence, kToySilence}, kToyA,
     ByHand(kL21, -179, -100, -50, 0)},
    {"boundary_drops_class_before", SentenceBoundary, {kToySilence, kToySilence}, kToyA,
     ByHand(kL01, -179, -100, kAbsent, 0)},
    {"in_class_score", InClass, {kToySilence, kToyA}, kToyBad, ByHand(kL43, -256, -128, -64, -40)},
    {"word_past_in_class_table", InClass, {kToySilence, kToyA}, kToyCab,
     ByHand(kL43, -512, -300, kAbsent, 0)},
    {"in_class_class_0", InClass, {kToySilence, kToyA}, kToyUnknown,
     ByHand(kL43, -32768, kAbsent, kAbsent, kOutOfVocab)},
    {"class_past_size_table", ThreeSizes, {kToySilence, kToyA}, kToyCab,
     ByHand(kL43, -512, -300, kAbsent, 0)},
};

std::ostream& operator<<(std::ostream& os, const ScoreCase& c) { return os << c.name; }

class Scores : public testing::TestWithParam<ScoreCase> {};

TEST_P(Scores, MatchHandComputation) {
  const ScoreCase& c = GetParam();
  TrigramStanza stanza(c.version);
  if (c.edit) c.edit(stanza);
  LM_Trigram model;
  ASSERT_EQ(stanza.Define(model), 0);
  ToyScene scene;
  scene.Path(0, c.path);
  ASSERT_EQ(model.Fetch(nullptr, scene.search.get(), -1, 0), 1);
  int word = c.word;
  short score = 1;
  EXPECT_EQ(model.Lookup(nullptr, 0, 0, 1, &word, kWeight, &score), 0);
  EXPECT_EQ(score, c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, Scores, testing::ValuesIn(kScoreCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The history plays no part at order 0, so the path in slot 3 shares the record of slot 2 although
// their words differ. Word 99 is scored too, though the toy model has only six words.
TEST(TrigramScores, ZerogramScoresEveryWordUniformly) {
  TrigramStanza stanza;
  stanza.Set("LM-Model", "0-gram");
  LM_Trigram model;
  ASSERT_EQ(stanza.Define(model, nullptr, 1000), 0);
  ToyScene scene;
  scene.Path(2, {kToyA});
  scene.Path(3, {kToyBad});
  ASSERT_EQ(model.Fetch(nullptr, scene.search.get(), -1, 0), 1);
  std::vector<int> words = {0, 2, 5, 99};
  std::vector<short> scores(words.size(), 1);
  // Every path shares the first one's record.
  EXPECT_EQ(model.Lookup(nullptr, 0, 3, 4, words.data(), 0, scores.data()), 2);
  for (short s : scores) EXPECT_EQ(s, -768);
  // Slot 0 holds no path, and even order 0 gives no result for it.
  EXPECT_EQ(model.Lookup(nullptr, 0, 0, 4, words.data(), 0, scores.data()), kNoLikePath);
}

TEST(TrigramScores, TopicWordsGoThroughTheWordMap) {
  TrigramStanza stanza;
  LM_Trigram model;
  ASSERT_EQ(stanza.Define(model), 0);
  model.SetVocabNumber(0);
  ToyScene scene;
  // Vocabulary 0's map: topic word 0 is bad, 1 is cab, 2 is outside.
  scene.vocabularies.ByNumber(0);
  // ByNumber returns a base pointer. The cast down is valid because ToyScene added vocabulary 0 as
  // a FakeVocabulary.
  static_cast<lm_fakes::FakeVocabulary*>(scene.vocabularies.ByNumber(0))->word_map = {kToyBad,
                                                                                      kToyCab, 77};
  scene.Path(0, {kToySilence, kToyA});
  ASSERT_EQ(model.Fetch(nullptr, scene.search.get(), -1, 0), 1);
  std::vector<int> words = {0, 1, 2, 9};
  std::vector<short> scores(words.size(), 1);
  // With 4 in place of 0 as the second argument, the numbers are topic words. Number 2 maps to 77,
  // outside the class map, and 9 has no entry in the map of three; both end as class 0.
  EXPECT_EQ(model.Lookup(nullptr, 4, 0, 4, words.data(), kWeight, scores.data()), 0);
  EXPECT_EQ(scores[0], ByHand(kL43, -256, -128, -64, 0));
  EXPECT_EQ(scores[1], ByHand(kL43, -512, -300, kAbsent, 0));
  // Map entries outside the class map count as class 0.
  const short unknown = ByHand(kL43, -32768, kAbsent, kAbsent, kOutOfVocab);
  EXPECT_EQ(scores[2], unknown);
  EXPECT_EQ(scores[3], unknown);
}

TEST(TrigramScores, LookupTracesEachTerm) {
  TrigramStanza stanza;
  LM_Trigram model;
  ASSERT_EQ(stanza.Define(model), 0);
  ToyScene scene;
  scene.Path(0, {kToySilence, kToyA});
  scene.Path(1, {kToySilence, kToyA});
  TraceLevels levels;
  // Raised before Fetch so that the context lines are traced as well as the lookup.
  levels.Set(Logfile::LM, 3);
  LogCapture log;
  ASSERT_EQ(model.Fetch(nullptr, scene.search.get(), -1, 0), 1);
  int word = kToyBad;
  short score = 0;
  ASSERT_EQ(model.Lookup(nullptr, 0, 1, 1, &word, 0, &score), 0);
  // Traces count paths and vocabularies from 1, so slot 0 appears as path 1 and slot 1 as path 2.
  // The context )1 2( is the class pair of <silence>, a.
  for (const char* line : {"lm_trigram: context of path 1 in V1 is )1 2(",
                           "lm_trigram: path 2 in V1 is same as path 1", "lambdas: 4 3 => 4 3",
                           "lm[   0 ] )3( 3: p1 ", " p2 ", " p3 ", " pc "}) {
    EXPECT_TRUE(Traced(log, line)) << line << "\n" << Dump(log);
  }
}

}  // namespace lm_trigram_scores_test
