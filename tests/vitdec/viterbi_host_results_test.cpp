/*
 * Checks how ViterbiHost::get_results turns the result lists of its cores into phrases, scores and
 * confidences. No decoding takes place: Entry writes finished lists straight into a ViteCore, the
 * fake Cores offers that core to the host, and get_results fills the rig's HostResults. Expected
 * values are worked out from word lengths and confidences, then passed through Squeeze, the test's
 * own form of the final compression. The order of entries matters, since a core's entry 0 is its
 * best path and later ones are alternatives. Settings go in through Set before get_results runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vitdec/viterbi_host.h"
#include "viterbi_host_fakes.h"

namespace viterbi_host_results_test {

using vitdec::HostResults;
using vitdec::ViteCore;
using vitdec::ViterbiHost;
using vitdec::vitCoreResStruct;
using viterbi_host_fakes::Cores;
using viterbi_host_fakes::Frames;
using viterbi_host_fakes::Ranks;

// Start and end are both inclusive, so a word from 11 to 20 lasts 10 frames.
struct W {
  const char* spelling;
  int start, end;
  float score, confidence;
};

// Appends an entry to a core's result lists as finish_utterance and the
// N-best dump leave them.
void Entry(ViteCore& core, const std::vector<W>& words, float score, float confidence) {
  // Entry i owns the words from res_bounds[i] up to res_bounds[i + 1], so the list needs a leading
  // 0 and holds one bound more than there are entries. Two entries of two words each give 0, 2, 4.
  if (core.res_bounds.size() == 0) core.res_bounds.append(0);
  for (const W& w : words) core.res_words.append({0, 1, w.spelling, w.start, w.end, w.score, w.confidence});
  core.res_bounds.append(core.res_words.size());
  core.res_scores.append(score);
  core.res_confidences.append(confidence);
}

// The second bend tests the value left by the first, so it starts at an input of 164: 53 + 111 / 3
// = 90. An input of 200 becomes 102 and then 92.4; 400 becomes about 168.7, then 105.7, and the
// clamp brings it to 99. Values from 1 to 53 pass unchanged.
float Squeeze(float v) {
  if (v > 53.0f) v = 53.0f + (v - 53.0f) / 3.0f;
  if (v > 90.0f) v = 90.0f + (v - 90.0f) * 0.2f;
  return std::min(std::max(v, 1.0f), 99.0f);
}

// The host is declared after the fakes it is given, so they exist when its constructor loads the
// tables and outlive it on destruction.
struct Rig {
  Ranks ranks;
  Frames frames;
  Cores cores;
  ViteCore a{nullptr, 30, 20};
  ViteCore b{nullptr, 30, 20};
  ViterbiHost host{nullptr, &ranks, &frames, &cores};
  HostResults out;
  std::vector<std::string> Spellings(int phrase) const {
    std::vector<std::string> s;
    for (int i = out.bounds[phrase]; i < out.bounds[phrase + 1]; ++i) s.push_back(out.words[i].spelling);
    return s;
  }
};

TEST(ViterbiHostResults, NoEntriesGiveNothing) {
  Rig rig;
  rig.cores.Add(&rig.a, "a", 1);
  rig.host.get_results(&rig.out);
  EXPECT_EQ(rig.out.nphrases, 0);
  EXPECT_EQ(rig.out.nwords, 0);
  EXPECT_EQ(rig.out.words, nullptr);
  // A core without results still supplies the vocabulary, although there is no phrase to go with
  // it.
  EXPECT_EQ(rig.out.vocabulary, &rig.a);
}

TEST(ViterbiHostResults, OnePhraseIsSqueezed) {
  Rig rig;
  rig.cores.Add(&rig.a, "order", 1);
  // Words of 6 frames or fewer take no part; silence spellings are dropped.
  Entry(rig.a,
        {{"~SIL", 2, 10, -1, 100}, {"dab", 11, 20, -2, 80}, {"a", 21, 26, -3, 5},
         {"bad", 27, 46, -4, 60}, {"<silence>", 47, 50, -5, 100}},
        -4, 70);
  rig.host.get_results(&rig.out);
  ASSERT_EQ(rig.out.nphrases, 1);
  ASSERT_EQ(rig.out.nwords, 3);
  EXPECT_EQ(rig.Spellings(0), (std::vector<std::string>{"dab", "a", "bad"}));
  EXPECT_STREQ(rig.out.names[0], "order");
  EXPECT_EQ(rig.out.best, 0);
  EXPECT_EQ(rig.out.best_core, &rig.a);
  // Length-weighted mean (80 x 10 + 60 x 20) / 30 and lowest 60.
  const float score = ((800.0f + 1200.0f) / 30.0f + 60.0f) * 0.5f;
  // The score is 63.33 before squeezing and 56.44 after. Had the 6-frame "a" counted, the lowest
  // confidence would be 5 instead of 60.
  EXPECT_FLOAT_EQ(rig.out.scores[0], Squeeze(score));
  EXPECT_FLOAT_EQ(rig.out.words[0].confidence, 62.0f);  // 53 + 27 / 3
  EXPECT_FLOAT_EQ(rig.out.words[1].confidence, 5.0f);
  EXPECT_FLOAT_EQ(rig.out.words[2].confidence, Squeeze(60.0f));
}

TEST(ViterbiHostResults, SqueezeCapsAndFloors) {
  struct Case {
    float in, out;
  };
  const Case cases[] = {{0.5f, 1.0f}, {53.0f, 53.0f}, {83.0f, 63.0f}, {200.0f, 90.0f + (102.0f - 90.0f) * 0.2f},
                        {400.0f, 99.0f}};
  // Entry appends, so each input needs a fresh rig: in a shared one the second input would become
  // an alternative of the first.
  for (const Case& c : cases) {
    Rig rig;
    rig.cores.Add(&rig.a, "order", 1);
    Entry(rig.a, {{"dab", 2, 20, -1, c.in}}, -1, 0);
    rig.host.get_results(&rig.out);
    ASSERT_EQ(rig.out.nwords, 1);
    EXPECT_FLOAT_EQ(rig.out.words[0].confidence, c.out) << c.in;
  }
}

TEST(ViterbiHostResults, ManyWordsRaiseTheFirstPhrase) {
  Rig rig;
  rig.cores.Add(&rig.a, "order", 1);
  std::vector<W> words;
  // Ten frames each, long enough to count, and all at confidence 10: mean and lowest are both 10,
  // so any rise comes from the number of words.
  for (int k = 0; k < 13; ++k) words.push_back({"w", 2 + 10 * k, 11 + 10 * k, 0, 10});
  Entry(rig.a, words, 0, 0);
  rig.host.get_results(&rig.out);
  // 13 words: factor 2 on the score and on every word.
  EXPECT_FLOAT_EQ(rig.out.scores[0], Squeeze(10.0f * 2.0f));
  EXPECT_FLOAT_EQ(rig.out.words[0].confidence, 20.0f);
}

// Entry 0 (the best path) and an N-best entry with the same words: the
// alternative's posterior blends into the first phrase, then goes.
TEST(ViterbiHostResults, SecondEntryBlendsEvenWithoutNbest) {
  Rig rig;
  rig.cores.Add(&rig.a, "order", 1);
  // The best path starts at frame 2 and the alternative at frame 0, yet their words have to match
  // up: "dab" at 2..11 takes the weight of "dab" at 0..9.
  Entry(rig.a, {{"dab", 2, 11, -10, 50}, {"bad", 12, 21, -20, 50}}, -20, 50);
  // Each alternative word: 10 ^ (-10 / 10) x 10 = 1 over 10 frames; mass 10.
  Entry(rig.a, {{"dab", 0, 9, -10, 0}, {"bad", 10, 19, -10, 0}}, -21, 0);
  ASSERT_EQ(rig.host.nbest_size(), 0);
  rig.host.get_results(&rig.out);
  ASSERT_EQ(rig.out.nphrases, 1);
  EXPECT_EQ(rig.out.nwords, 2);
  const float alt = 10.0f;       // each alternative word: 1 / 10 x 100
  const float first = 50.0f;     // mean 50, lowest 50
  // (10 x 6 + 50) x 0.5 = 55, squeezed to 53.67; each word's 50 + 60 = 110 is squeezed to 72.
  EXPECT_FLOAT_EQ(rig.out.scores[0], Squeeze((alt * 6 + first) * 0.5f));
  EXPECT_FLOAT_EQ(rig.out.words[0].confidence, Squeeze(50 + 6 * alt));
  EXPECT_FLOAT_EQ(rig.out.words[1].confidence, Squeeze(50 + 6 * alt));
}

TEST(ViterbiHostResults, LaterPhrasesScaledByTheRatio) {
  Rig rig;
  rig.cores.Add(&rig.a, "order", 1);
  rig.host.Set(40, 1);
  Entry(rig.a, {{"dab", 2, 11, -10, 50}, {"bad", 12, 21, -20, 50}}, -20, 50);
  Entry(rig.a, {{"dab", 0, 9, -10, 0}, {"bad", 10, 19, -10, 0}}, -21, 0);
  Entry(rig.a, {{"cab", 0, 9, -10, 0}, {"bad", 10, 19, -10, 0}}, -22, 0);
  rig.host.get_results(&rig.out);
  // nbest 1: up to 3 phrases, the second removed.
  ASSERT_EQ(rig.out.nphrases, 2);
  EXPECT_EQ(rig.Spellings(0), (std::vector<std::string>{"dab", "bad"}));
  EXPECT_EQ(rig.Spellings(1), (std::vector<std::string>{"cab", "bad"}));
  EXPECT_EQ(rig.out.nwords, 4);
  // Mass 20; "bad" at 10..19 carries both alternatives' weight 2.
  const float dab = 1.0f / 20 * 100, bad = 2.0f / 20 * 100, cab = dab;
  const float s1 = ((dab + bad) / 2 + dab) * 0.5f;
  const float s2 = ((cab + bad) / 2 + cab) * 0.5f;
  // s1 and s2 are both 6.25, so s0 is (37.5 + 50) x 0.5 = 43.75 and R is 7.
  const float s0 = Squeeze((s1 * 6 + 50.0f) * 0.5f);
  const float R = s0 / s1;
  EXPECT_FLOAT_EQ(rig.out.scores[0], s0);
  EXPECT_FLOAT_EQ(rig.out.words[0].confidence, Squeeze(50 + 6 * dab));
  EXPECT_FLOAT_EQ(rig.out.words[1].confidence, Squeeze(50 + 6 * bad));
  // Later phrases are scaled and capped at 99 but not squeezed: "bad" ends at 10 x 7 = 70, where
  // Squeeze would give 58.67.
  EXPECT_FLOAT_EQ(rig.out.scores[1], std::min(99.0f, std::min(s2, s1) * R));
  EXPECT_FLOAT_EQ(rig.out.words[2].confidence, std::min(99.0f, cab * R));
  EXPECT_FLOAT_EQ(rig.out.words[3].confidence, std::min(99.0f, bad * R));
  EXPECT_STREQ(rig.out.names[1], "order");
}

TEST(ViterbiHostResults, ShortAlternativeKeepsScoreZeroAndRatioHundred) {
  Rig rig;
  rig.cores.Add(&rig.a, "order", 1);
  rig.host.Set(40, 1);
  Entry(rig.a, {{"dab", 2, 11, -10, 40}}, -20, 40);
  Entry(rig.a, {{"dab", 0, 5, -10, 0}}, -21, 0);  // 6 frames: no mass
  Entry(rig.a, {{"cab", 0, 9, -10, 0}}, -22, 0);
  rig.host.get_results(&rig.out);
  ASSERT_EQ(rig.out.nphrases, 2);
  // The removed alternative scored 0, which cannot serve as the divisor of the ratio, so a fixed
  // 100 takes its place.
  EXPECT_FLOAT_EQ(rig.out.scores[0], 20.0f);  // (0 x 6 + 40) x 0.5
  // Phrase 2 is capped at phrase 1's 0, then scaled by 100 and clamped.
  EXPECT_FLOAT_EQ(rig.out.scores[1], 1.0f);
  EXPECT_FLOAT_EQ(rig.out.words[1].confidence, 99.0f);  // 100 x 100
}

TEST(ViterbiHostResults, TwoCoresTieToTheEarlierAndSkipEntryZero) {
  struct Case {
    float b_best;
    int best;
    const char* first;
  };
  const Case cases[] = {{-5.0f, 0, "a"}, {-4.0f, 1, "b"}};
  for (const Case& c : cases) {
    Rig rig;
    rig.cores.Add(&rig.a, "a", 1);
    rig.cores.Add(&rig.b, "b", 2);
    rig.host.Set(40, 5);
    Entry(rig.a, {{"dab", 2, 11, -5, 50}}, -5, 50);
    Entry(rig.a, {{"dab", 0, 9, -5, 0}}, -7, 0);
    Entry(rig.a, {{"cab", 0, 9, -5, 0}}, -9, 0);
    Entry(rig.b, {{"bad", 2, 11, -5, 50}}, c.b_best, 50);
    Entry(rig.b, {{"bad", 0, 9, -5, 0}}, -6, 0);
    rig.host.get_results(&rig.out);
    EXPECT_EQ(rig.out.best, c.best);
    EXPECT_EQ(rig.out.vocabulary, c.best == 0 ? static_cast<void*>(&rig.a) : &rig.b);
    // Picks: the winner's entry 0, then each core's next entry by score:
    // -6 (b), -7 (a), -9 (a); the loser's entry 0 never; the second pick
    // removed.
    ASSERT_EQ(rig.out.nphrases, 3);
    EXPECT_STREQ(rig.out.names[0], c.first);
    // Both rows end with the same two alternatives from "a", because the removed pick is b's entry
    // at -6 whichever core wins.
    EXPECT_STREQ(rig.out.names[1], "a");
    // Repeated words are not merged: when "a" wins, "dab" is both phrase 0 and phrase 1.
    EXPECT_EQ(rig.Spellings(1), (std::vector<std::string>{"dab"}));
    EXPECT_EQ(rig.Spellings(2), (std::vector<std::string>{"cab"}));
  }
}

}  // namespace viterbi_host_results_test
