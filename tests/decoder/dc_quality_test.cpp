/*
 * Checks how words are accepted, held back or turned into silence by weighing their score against
 * a criterion that depends on their energy. check_sel_quality judges one pair of values on a
 * piecewise linear curve, while check_for_problems takes a list of words and keeps running totals
 * in the global dc_quality_burst, so its result depends on earlier calls. A word is judged once:
 * its noenergy goes from 0 to 1, and later calls leave it out of the counts. QualityScope resets
 * the burst and the phrase flags around a test to keep tests independent.
 */
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "decoder/dc_quality.h"
#include "stack_fixture.h"

namespace dc_quality_test {

using stack_fixture::StackScope;

// The curve through (0, 0), (400, 0), (500, 10), (800, 13); burst state
// and phrase flags clean before and after.
class QualityScope {
 public:
  QualityScope() {
    DecoderSettings& d = s.settings;
    const float x[4] = {0, 400, 500, 800};
    const float y[4] = {0, 0, 10, 13};
    for (int i = 0; i < 4; ++i) {
      d.curve_x[i] = x[i];
      d.curve_y[i] = y[i];
    }
    // Turns the points into one line per segment, criterion = slope * energy + intercept. The
    // middle segment gets slope 10 / 100 = 0.1 and intercept 0 - 0.1 * 400 = -40, so energy 450
    // asks for a score of 5; the last gets 0.01 and 5.
    for (int i = 1; i < 4; ++i) {
      d.curve_slope[i - 1] = (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
      d.curve_intercept[i - 1] = y[i - 1] - d.curve_slope[i - 1] * x[i - 1];
    }
    d.start_on_firmup = 0;
    d.phrase_min_length = 0;
    ResetQualityBurst();
    // Leaves the phrase open, which keeps the rule for short lone words after a completed phrase
    // out of the way.
    dc_phrase_flags = 0;
  }
  ~QualityScope() {
    ResetQualityBurst();
    dc_phrase_flags = kPhraseComplete;
  }
  QualityScope(const QualityScope&) = delete;
  QualityScope& operator=(const QualityScope&) = delete;

  // A word not judged yet: score in log10 units, energy, frames.
  sel* Word(float score, uint32_t energy, int frames = 20, uint32_t flags = 0) {
    words_.push_back(sel{});
    sel& w = words_.back();
    w.voc = -1;
    // dm is stored in 1/256 units: a score of 5 becomes 1280.
    w.dm = static_cast<int32_t>(score * 256.0f);
    w.energy = energy;
    w.frames = frames;
    w.flags = flags;
    // 0 marks the word as still to be judged; tests set 1 themselves on silence and mumble entries
    // to keep them out of the judging.
    w.noenergy = 0;
    return &w;
  }

  StackScope s;

 private:
  std::deque<sel> words_;  // stable addresses
};

// A boundary energy belongs to the band above it, and a score equal to the criterion is accepted.
// The type is the band number for a rejection and 0 for an acceptance, so a rejection in band 0
// can be told apart just by the return value.
TEST(DcQuality, BandsAndCriteria) {
  struct Case {
    float energy;
    float score;
    int reject;
    float criterion;
    int type;
  };
  const Case cases[] = {
      {399, 1, 0, 0, 0},     // band 0, accepted
      {100, -5, 1, 0, 0},    // band 0 rejects with type 0
      {400, -1, 1, 0, 1},    // exactly DC-Energy-1: band 1
      {450, 5, 0, 5, 0},     // on the line of band 1
      {499, 4, 1, 9.9f, 1},  //
      {500, 9, 1, 10, 2},    // band 2
      {800, 12, 1, 13, 3},   // exactly DC-Energy-3: DC-DM-avg-3
      {5000, 13, 0, 13, 0},  // above: still DC-DM-avg-3
  };
  QualityScope q;
  for (const Case& c : cases) {
    float criterion = -1;
    int type = -1;
    EXPECT_EQ(check_sel_quality(c.energy, c.score, 0, &criterion, &type), c.reject) << c.energy;
    EXPECT_NEAR(criterion, c.criterion, 1e-3) << c.energy;
    EXPECT_EQ(type, c.type) << c.energy;
  }
}

// The scores 5 and 20 meet their criteria 5 and 13, so both words count and nothing stays held
// back.
TEST(DcQuality, AnAcceptableBurstIsDeliveredAndEnds) {
  QualityScope q;
  sel* words[] = {q.Word(5, 450), q.Word(20, 900)};
  int acceptable = -1;
  EXPECT_EQ(check_for_problems(words, 2, 0, &acceptable), kQualityDeliver);
  EXPECT_EQ(acceptable, 2);
  EXPECT_EQ(dc_quality_burst.back_up_deliver, 0);
  EXPECT_EQ(words[0]->noenergy, 1);
}

TEST(DcQuality, AHoldUpKeepsTheBurstAndFirmUpTurnsTheRestIntoSilence) {
  QualityScope q;
  sel* words[] = {q.Word(5, 450), q.Word(-9, 900, 30), q.Word(-9, 900, 30)};
  int acceptable = -1;
  EXPECT_EQ(check_for_problems(words, 3, 0, &acceptable), kQualityHoldUp);
  // Counts the acceptable words before the first bad one, here the word with score 5.
  EXPECT_EQ(acceptable, 1);
  EXPECT_EQ(dc_quality_burst.back_up_deliver, 3);
  EXPECT_EQ(dc_quality_burst.partial_path_flag, 1);
  // The totals cover the three words: 20 + 30 + 30 frames, scores (5 - 9 - 9) / 3, and energies
  // (450 + 900 + 900) / 3.
  EXPECT_EQ(dc_quality_burst.hold_time, 80);
  EXPECT_NEAR(dc_quality_burst.prob_block_avg, -13.0f / 3, 1e-4);
  EXPECT_NEAR(dc_quality_burst.enrgy_block_avg, 750, 1e-3);

  // The next call adds one more word and firms up: the held words go.
  sel* more[] = {words[0], words[1], words[2], q.Word(-9, 900)};
  EXPECT_EQ(check_for_problems(more, 4, 1, &acceptable), kQualitySilenced);
  EXPECT_EQ(acceptable, 0);  // words judged before are not counted again
  // The first word is silenced too, although it passed in the earlier call: it belongs to the
  // burst that was held.
  for (sel* w : more) EXPECT_EQ(w->flags, kRejectedWordFlags);
  EXPECT_EQ(dc_quality_burst.back_up_deliver, 0);
}

TEST(DcQuality, FirmUpKeepsTheAcceptableWordsAndSilencesTheOthers) {
  QualityScope q;
  // The last word would pass alone, 20 against 13, but it follows a bad one and goes with it. So
  // does the silence in between, and just the first word is kept.
  sel* words[] = {q.Word(5, 450), q.Word(0, 0, 5, sel::kSilenceWord), q.Word(-9, 900), q.Word(20, 900)};
  words[1]->noenergy = 1;
  int acceptable = -1;
  EXPECT_EQ(check_for_problems(words, 4, 1, &acceptable), kQualitySilenced);
  EXPECT_EQ(acceptable, 1);
  EXPECT_EQ(words[0]->flags, 0u);
  EXPECT_EQ(words[1]->flags, kRejectedWordFlags);
  EXPECT_EQ(words[2]->flags, kRejectedWordFlags);
  EXPECT_EQ(words[3]->flags, kRejectedWordFlags);
}

TEST(DcQuality, StartOnFirmupJudgesNoWordSingly) {
  QualityScope q;
  q.s.settings.start_on_firmup = 1;
  // The first word lies far above its criterion of 5, yet acceptable stays 0 in both calls,
  // because with this setting the words are weighed together.
  sel* words[] = {q.Word(20, 450), q.Word(-30, 900)};
  int acceptable = -1;
  EXPECT_EQ(check_for_problems(words, 2, 0, &acceptable), kQualityHoldUp);
  EXPECT_EQ(acceptable, 0);
  EXPECT_EQ(check_for_problems(words, 2, 1, &acceptable), kQualitySilenced);
  EXPECT_EQ(acceptable, 0);
  EXPECT_EQ(words[0]->flags, kRejectedWordFlags);
}

TEST(DcQuality, AShortLoneWordAfterACompletedPhraseBecomesSilence) {
  struct Case {
    int32_t phrase_flags;
    int frames;
    int result;
  };
  const Case cases[] = {
      {kPhraseComplete, 9, kQualitySilenced},  // below 10.7 truncated
      {kPhraseComplete, 10, kQualityDeliver},  // not below 10
      {0, 9, kQualityDeliver},                 // the phrase is still open
  };
  for (const Case& c : cases) {
    QualityScope q;
    q.s.settings.phrase_min_length = 10.7f;
    dc_phrase_flags = c.phrase_flags;
    // The mumble does not count as a word here, so the second entry is still a lone one. Its score
    // passes the curve, which leaves its length as the reason for silencing it.
    sel* words[] = {q.Word(0, 0, 3, sel::kMumbleWord), q.Word(20, 900, c.frames)};
    words[0]->noenergy = 1;
    int acceptable = -1;
    EXPECT_EQ(check_for_problems(words, 2, 1, &acceptable), c.result) << c.frames;
    EXPECT_EQ(acceptable, c.result == kQualitySilenced ? 0 : 1);
    EXPECT_EQ(words[1]->flags, c.result == kQualitySilenced ? kRejectedWordFlags : 0u);
    EXPECT_EQ(words[0]->flags, sel::kMumbleWord);
  }
}

TEST(DcQuality, WordsJudgedBeforeOnlyChangeTheBurstCheck) {
  QualityScope q;
  sel* words[] = {q.Word(-9, 900), q.Word(-9, 900)};
  int acceptable = -1;
  ASSERT_EQ(check_for_problems(words, 2, 0, &acceptable), kQualityHoldUp);
  // A copy taken between the calls, so that the totals can be compared with what the first call
  // left.
  const QualityBurst before = dc_quality_burst;
  // The same words again: nothing is counted, the burst still fails.
  EXPECT_EQ(check_for_problems(words, 2, 0, &acceptable), kQualityHoldUp);
  EXPECT_EQ(acceptable, 0);
  EXPECT_EQ(dc_quality_burst.back_up_deliver, before.back_up_deliver);
  EXPECT_EQ(dc_quality_burst.hold_time, before.hold_time);
  EXPECT_EQ(dc_quality_burst.prob_block_avg, before.prob_block_avg);
  // Holding up leaves the flags alone; they change when a firm-up turns the words into silence.
  EXPECT_EQ(words[0]->flags, 0u);
}

}  // namespace dc_quality_test
