#include <gtest/gtest.h>

#include <vector>

#include "decoder/dc_nbest.h"
#include "fixtures/log_capture.h"
#include "nbest_fixture.h"

namespace dc_nbest_test {

using nbest_fixture::kBad;
using nbest_fixture::kCab;
using nbest_fixture::kDab;
using nbest_fixture::kFab;
using nbest_fixture::kGab;
using nbest_fixture::kHab;
using nbest_fixture::NbestScope;
using Words = std::vector<std::vector<int>>;

constexpr uint32_t kFallsBack = 0x800000;  // the firm point may fall back over it

// One frame-30 stack after the utterance's head: cab (decoded, best), dab, bad.
struct ThreeWords {
  explicit ThreeWords(NbestScope& n)
      : cab(n.Add(n.root, kCab, 30, -1000)), dab(n.Add(n.root, kDab, 30, -1100)), bad(n.Add(n.root, kBad, 30, -1300)) {}
  sel* cab;
  sel* dab;
  sel* bad;
};

TEST(NbestPhrases, TwinsOfTheDecodedWordAreItsAlternativesBestFirst) {
  NbestScope n;
  ThreeWords w(n);
  ASSERT_TRUE(w.cab && w.dab && w.bad);
  nBest.Compute_Alternates(w.cab);
  EXPECT_EQ(NbestScope::Alternatives(), (Words{{kDab}, {kBad}}));
  EXPECT_EQ(nBest.entry(0).count, 1);
  EXPECT_EQ(nBest.entry(0).hash, n.voc + kCab);
  // Path scores: the weighted completion (0 here) on the last word's score.
  EXPECT_EQ(nBest.entry(0).score, -1000);
  EXPECT_EQ(nBest.entry(nBest.entry(0).next).score, -1100);
}

TEST(NbestPhrases, CompletionIsWeightedAndRaisedToThePenalty) {
  struct Case {
    short complete;
    int16_t penalty;
    int16_t weight;
    int32_t decoded;
  };
  // (weight * c + 128) >> 8 on the last word's -1000; the penalty is stored negated.
  for (const Case& c : {Case{-512, 0, 256, -1000}, Case{-512, -768, 256, -1512}, Case{-100, -768, 128, -1050},
                        Case{-3, -768, 256, -1003}}) {
    SCOPED_TRACE(c.complete);
    NbestScope n;
    n.stack.settings.incomplete_command_penalty = c.penalty;
    n.stack.settings.lm_weight2 = c.weight;
    ThreeWords w(n);
    nbest_fixture::Completions()[w.cab] = c.complete;
    nBest.Compute_Alternates(w.cab);
    EXPECT_EQ(nBest.entry(0).score, c.decoded);
  }
}

TEST(NbestPhrases, ImpossibleCompletionAndFarEndsAreNotAlternatives) {
  NbestScope n;
  ThreeWords w(n);
  nbest_fixture::Completions()[w.dab] = -32512;
  // A word ending more than 30 frames after the decoded one.
  sel* late = n.Add(n.root, kFab, 61, -900);
  // An open word with a nested-path owner is no candidate of its own.
  sel* owned = n.Add(n.root, kGab, 35, -900);
  ASSERT_TRUE(late && owned);
  owned->owner = n.root;
  nBest.Compute_Alternates(w.cab);
  // dab still comes as a twin of cab: the completion only gates candidates.
  EXPECT_EQ(NbestScope::Alternatives(), (Words{{kDab}, {kBad}}));
}

TEST(NbestPhrases, DepthZeroKeepsNone) {
  NbestScope n;
  ThreeWords w(n);
  nBest.setDepth(0);
  nBest.Compute_Alternates(w.cab);
  int count = 0;
  short score = 0;
  EXPECT_EQ(nBest.getAlt(count, score), nullptr);
  EXPECT_EQ(nBest.wordTable().size(), 1);  // the decoded word only
}

TEST(NbestPhrases, DepthIsClampedToTheEntryTable) {
  NbestScope n;
  struct Case {
    int asked, kept;
  };
  for (const Case& c : {Case{-5, 0}, Case{0, 0}, Case{37, 37}, Case{100, 100}, Case{101, 100}, Case{100000, 100}}) {
    nBest.setDepth(c.asked);
    int d = -1;
    nBest.queryDepth(&d);
    EXPECT_EQ(d, c.kept) << c.asked;
  }
}

TEST(NbestPhrases, DifferingOnlyInSilenceOrMumbleIsADuplicate) {
  for (uint32_t filler : {sel::kSilenceWord, sel::kMumbleWord}) {
    SCOPED_TRACE(filler);
    NbestScope n;
    sel* cab = n.Add(n.root, kCab, 30, -1000);
    sel* gap = n.Add(n.root, 0, 10, -300, 0, filler);
    ASSERT_TRUE(cab && gap);
    // cab again after the filler, and dab as a real alternative.
    sel* cab2 = n.Add(gap, kCab, 30, -1050, 0, 0, 1);
    sel* dab = n.Add(gap, kDab, 30, -1100, 0, 0, 1);
    ASSERT_TRUE(cab2 && dab);
    nBest.Compute_Alternates(cab);
    EXPECT_EQ(NbestScope::Alternatives(), (Words{{kDab}}));
  }
}

TEST(NbestPhrases, FullListDropsAWorsePathAndTakesItsWordsBack) {
  NbestScope n;
  nBest.setDepth(2);
  sel* cab = n.Add(n.root, kCab, 30, -1000);
  n.Add(n.root, kDab, 30, -1100);
  n.Add(n.root, kFab, 30, -1200);
  n.Add(n.root, kBad, 30, -1300);
  nBest.Compute_Alternates(cab);
  EXPECT_EQ(NbestScope::Alternatives(), (Words{{kDab}, {kFab}}));
  // cab, dab and fab: bad's word went back when its path was dropped.
  EXPECT_EQ(nBest.wordTable().size(), 3);
  EXPECT_EQ(nBest.floorScore(), nbest::kNoFloor);
}

TEST(NbestPhrases, BetterPathInAFullListReplacesTheLastAndRaisesTheFloor) {
  struct Case {
    int32_t lik;
    Words alternatives;
    int32_t floor;
  };
  // The better path comes from an older stack, after the list has filled.
  for (const Case& c : {Case{-1050, {{kHab}, {kDab}}, -1100}, Case{-1150, {{kDab}, {kHab}}, -1150}}) {
    SCOPED_TRACE(c.lik);
    NbestScope n;
    nBest.setDepth(2);
    sel* cab = n.Add(n.root, kCab, 30, -1000);
    n.Add(n.root, kDab, 30, -1100);
    n.Add(n.root, kFab, 30, -1200);
    n.Add(n.root, kHab, 25, c.lik);
    nBest.Compute_Alternates(cab);
    EXPECT_EQ(NbestScope::Alternatives(), c.alternatives);
    EXPECT_EQ(nBest.floorScore(), c.floor);
  }
}

TEST(NbestPhrases, ADuplicateFoundBelowABetterScoreMovesUp) {
  NbestScope n;
  sel* cab = n.Add(n.root, kCab, 30, -1000);
  n.Add(n.root, kDab, 30, -1100);
  n.Add(n.root, kFab, 30, -1200);
  // fab again from an older stack, after silence, with a better score. (A
  // path whose rest is the very path just followed is not looked at again.)
  sel* sil = n.Add(n.root, 0, 5, -100, 0, sel::kSilenceWord);
  ASSERT_TRUE(sil);
  n.Add(sil, kFab, 27, -1050, 0, 0, 1);
  nBest.Compute_Alternates(cab);
  EXPECT_EQ(NbestScope::Alternatives(), (Words{{kFab}, {kDab}}));
  EXPECT_EQ(nBest.entry(nBest.entry(0).next).score, -1050);
}

TEST(NbestPhrases, MultiWordAlternativesKeepTheirOrder) {
  NbestScope n;
  sel* bad = n.Add(n.root, kBad, 12, -400);
  sel* dab = n.Add(n.root, kDab, 12, -450);
  ASSERT_TRUE(bad && dab);
  sel* cab = n.Add(bad, kCab, 30, -1000);
  sel* cab2 = n.Add(dab, kCab, 30, -1040, 0, 0, 1);
  ASSERT_TRUE(cab && cab2);
  nBest.Compute_Alternates(cab);
  EXPECT_EQ(nBest.entry(0).count, 2);
  EXPECT_EQ(NbestScope::Alternatives(), (Words{{kDab, kCab}}));
}

TEST(NbestPhrases, PhraseStartEndsThePathAndFirmWordsAreNotAlternatives) {
  NbestScope n;
  sel* bad = n.Add(n.root, kBad, 12, -400);
  ASSERT_TRUE(bad);
  bad->silflag = sel::kPhraseBoundary;
  sel* cab = n.Add(bad, kCab, 30, -1000);
  sel* dab = n.Add(bad, kDab, 30, -1100);
  ASSERT_TRUE(cab && dab);
  nBest.Compute_Alternates(cab);
  // bad closes the previous phrase: it is in neither.
  EXPECT_EQ(nBest.entry(0).count, 1);
  EXPECT_EQ(NbestScope::Alternatives(), (Words{{kDab}}));

  // A firm-marked candidate is not followed.
  dab->mark = sel::kFirm;
  nBest.Compute_Alternates(cab);
  EXPECT_TRUE(NbestScope::Alternatives().empty());
}

TEST(NbestPhrases, TwinWithFallbackFlagNeedsAPredecessorOutsideItsOwner) {
  NbestScope n;
  sel* gab = n.Add(n.root, kGab, 12, -400);
  ASSERT_TRUE(gab);
  sel* cab = n.Add(gab, kCab, 30, -1000);
  sel* dab = n.Add(gab, kDab, 30, -1100, 0, kFallsBack);
  ASSERT_TRUE(cab && dab);
  dab->xtns = 2;  // extended: reached only as a twin of cab
  // gab shares dab's (absent) owner: dab is not followed.
  nBest.Compute_Alternates(cab);
  EXPECT_TRUE(NbestScope::Alternatives().empty());
  gab->owner = n.root;
  nBest.Compute_Alternates(cab);
  EXPECT_EQ(NbestScope::Alternatives(), (Words{{kGab, kDab}}));
}

TEST(NbestStacks, DictationTakesTheBestOfEachStackInTheFuzzWindow) {
  NbestScope n(DC_Vocab::kDictation);
  deco_parms.dictation = 1;
  n.stack.settings.altword_fuzziness = 2;
  sel* cab = n.Add(n.root, kCab, 30, -1000);
  n.Add(n.root, kDab, 32, -1100);
  n.Add(n.root, kBad, 28, -1200);
  n.Add(n.root, kFab, 33, -900);  // outside the window
  n.Add(n.root, kGab, 27, -900);
  nBest.Compute_Alternates(cab);
  EXPECT_EQ(NbestScope::Alternatives(), (Words{{kDab}, {kBad}}));
}

TEST(NbestStacks, StampWrapsPastZero) {
  NbestScope n(DC_Vocab::kDictation);
  deco_parms.dictation = 1;
  sel* cab = n.Add(n.root, kCab, 30, -1000);
  n.Add(n.root, kDab, 30, -1100);
  nBest.setStamp(65534);
  nBest.Compute_Alternates(cab);
  EXPECT_EQ(nBest.stamp(), 65535);
  EXPECT_EQ(NbestScope::Alternatives(), (Words{{kDab}}));
  nBest.Compute_Alternates(cab);
  EXPECT_EQ(nBest.stamp(), 1);
  EXPECT_EQ(NbestScope::Alternatives(), (Words{{kDab}}));
}

TEST(NbestStacks, ManyReplacementsOfLongPathsStayWithinTheWordTable) {
  NbestScope n(DC_Vocab::kDictation);
  deco_parms.dictation = 1;
  n.stack.settings.altword_fuzziness = 89;  // frames 401 .. 490
  nBest.setDepth(1);
  // A 400-word path, then one last word per frame after it, each better
  // than the newer ones: every path found replaces the one before.
  sel* from = n.root;
  for (int t = 1; t <= 400; ++t) {
    from = n.Add(from, 1 + t % 6, t, -t * 10);
    ASSERT_TRUE(from);
  }
  sel* last = nullptr;
  sel* best = nullptr;
  for (int t = 401; t <= 490; ++t) {
    sel* s = n.Add(from, 1 + t % 6, t, -100000 - t * 10);
    ASSERT_TRUE(s);
    if (t == 490) last = s;
    if (t == 401) best = s;
  }
  nBest.Compute_Alternates(last);
  int count = 0;
  short score = 0;
  sel** alt = nBest.getAlt(count, score);
  ASSERT_NE(alt, nullptr);
  EXPECT_EQ(alt[0], best);
  EXPECT_EQ(count, 401);
  EXPECT_EQ(nBest.getAlt(count, score), nullptr);
  EXPECT_LE(nBest.wordTable().size(), 32768);
}

TEST(NbestList, GetAltWalksFromTheCursorAndEmptyingStopsIt) {
  NbestScope n;
  ThreeWords w(n);
  nBest.Compute_Alternates(w.cab);
  int count = 0;
  short score = 0;
  sel** a = nBest.getAlt(count, score);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(a[0], w.dab);
  EXPECT_EQ(nBest.cursor, nBest.entry(0).next);
  a = nBest.getAlt(count, score);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a[0], w.bad);
  EXPECT_EQ(nBest.getAlt(count, score), nullptr);
  nBest.cursor = 0;
  EXPECT_NE(nBest.getAlt(count, score), nullptr);
  nBest.empty();
  EXPECT_EQ(nBest.cursor, 0);
  EXPECT_EQ(nBest.getAlt(count, score), nullptr);
}

TEST(NbestList, NoLastGivesAnEmptyListAndPhraseScoreOne) {
  NbestScope n;
  ThreeWords w(n);
  nBest.Compute_Alternates(w.cab);
  EXPECT_EQ(nBest.Compute_Alternates(nullptr), 1);
  EXPECT_TRUE(NbestScope::Alternatives().empty());
}

TEST(NbestTrace, ComputationAndListAreTraced) {
  NbestScope n;
  n.stack.settings.score_type = 4;
  ThreeWords w(n);
  n.stack.levels.Set(Logfile::NBST, 2);
  n.stack.levels.Set(Logfile::CONF, 1);
  fixtures::LogCapture cap;
  nBest.Compute_Alternates(w.cab);
  for (const char* line : {"Score Type 4, score weight 0.586000", "Consider paths at time 30",
                           "lik  -3.91 > -4194304.00 complete   0.00", "N-Best:", "\tdecoded\t(cab  -3.91)\t",
                           "\t 1 best\t(dab  -4.30)\t", "\t 2 best\t(bad  -5.08)\t",
                           "Start Time 1, End Time 30, accumulate 3 paths", "Path 0: phrase_score"})
    EXPECT_TRUE(fixtures::Traced(cap, line)) << line << "\n" << fixtures::Dump(cap);
  cap.clear();
  nBest.logPrint();
  EXPECT_TRUE(fixtures::Traced(cap, "Path 1: index 1 lik  -4.30, next 2, count 1, first 1 hash"))
      << fixtures::Dump(cap);
}

TEST(NbestTrace, AlternativeAboveTheDecodedScoreIsReported) {
  NbestScope n;
  ThreeWords w(n);
  w.cab->score = 50;
  w.dab->score = 80;
  n.stack.levels.Set(Logfile::NBST, 1);
  fixtures::LogCapture cap;
  nBest.Compute_Alternates(w.cab);
  EXPECT_TRUE(fixtures::Traced(cap, "NBest: path 1 got score 80, higher than decoded score 50."))
      << fixtures::Dump(cap);
}

}  // namespace dc_nbest_test
