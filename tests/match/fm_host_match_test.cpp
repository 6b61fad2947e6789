#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/model_set.h"
#include "fake_baseforms.h"
#include "fm_host_fixture.h"
#include "fixtures/planted_labels.h"
#include "fixtures/temp_dir.h"
#include "fixtures/toy_acoustic_data.h"
#include "frontend/label_buffer.h"
#include "match/fm_host.h"
#include "match/fm_item.h"
#include "match/match_vocabularies.h"
#include "server/search_hooks.h"
#include "server/session.h"

namespace fmhost_match {

using fmhost_test::ChargeCounter;

// Vocabulary 0: the toy words; other numbers hold nothing.
class OneVocabulary : public MatchVocabularies {
 public:
  explicit OneVocabulary(FM_Item* tree) : tree_(tree) {}
  Entry Get(int vocabulary) const override {
    Entry e;
    if (vocabulary != 0) return e;
    e.own = tree_;
    e.personal = personal;
    e.state_zero = state_zero;
    return e;
  }
  FM_Item* personal = nullptr;
  FM_Item* state_zero = nullptr;

 private:
  FM_Item* tree_;
};

constexpr int kSilenceLex = 1, kCab = 2, kDab = 3, kBad = 4, kCad = 5;

class FmHostMatch : public fmhost_test::ToyHostTest {
 protected:
  void SetUp() override {
    LoadModel();
    MakeHost();
    BuildTree({{kSilenceLex, "X"}, {kCab, "cab"}, {kDab, "dab"}, {kBad, "bad"}, {kCad, "cad"}}, 6);
    Install(&vocabs_);
  }

  fixtures::PlantedLabels Planter() {
    return fixtures::PlantedLabels(data_.trans(), ranks_,
                                   {Phone("e"), Phone("i"), Phone("o"), Phone("u"), Phone("#")});
  }
  // Silence, "cab", silence; the utterance ends.
  void PlantCab() {
    fixtures::PlantedLabels p = Planter();
    p.Silence(6);
    p.Phones({Phone("c"), Phone("a"), Phone("b")});
    p.Silence(40);
    Write(p);
    lb_.stopUtterance();
  }
  static int16_t ScoreOf(const std::vector<FM_ScoreStruct>& r, int lexeme) {
    int16_t best = -32768;
    for (const auto& e : r)
      if (e.lexeme == lexeme) best = std::max(best, e.score);
    return best;
  }

  OneVocabulary vocabs_{&tree_};
};

TEST_F(FmHostMatch, PlantedCabIsBestAndSilenceCarriesTheMeanBinScore) {
  PlantCab();
  bndy b = At(6, 6);
  int vocabs[] = {0};
  ASSERT_EQ(host_->Run_Match(1, vocabs, &b, 0), 0);
  const auto r = Results();
  ASSERT_FALSE(r.empty());
  int16_t best_other = -32768;
  for (const auto& e : r)
    if (e.lexeme != kSilenceLex && e.lexeme != kCab) best_other = std::max(best_other, e.score);
  EXPECT_GT(ScoreOf(r, kCab), best_other);
  EXPECT_GT(ScoreOf(r, kCab), ScoreOf(r, kDab));
  // The silence word heads the range with the mean bin score.
  const FM_SearchState& st = FM_Host::State();
  int64_t sum = 0;
  for (int bin = st.lvl_pruned; bin < FM_Host::kBins - 1; ++bin) sum += int64_t{bin} * host_->histogram[bin];
  const int mean = static_cast<int>(sum / (st.matched - host_->histogram[FM_Host::kBins - 1] + 1));
  EXPECT_EQ(r[0].lexeme, kSilenceLex);
  EXPECT_EQ(r[0].score, static_cast<int16_t>(((mean + 1) << st.hist_shift) + st.min_path_prob));
  EXPECT_NE(r[0].score, FM_Host::kSilenceScore);
  EXPECT_EQ(charges_.charges, 1);
  EXPECT_EQ(charges_.last, st.phones_extended);
  EXPECT_GT(st.phones_extended, 0);
}

// A tree whose silence phone is none of the model's (a model without one)
// ends its words without the implicit silence, as with it switched off.
TEST_F(FmHostMatch, ATreeWithoutAModelSilencePhoneEndsWordsWithoutIt) {
  PlantCab();
  int vocabs[] = {0};
  host_->implicit_silence = 0;
  bndy b = At(6, 6);
  ASSERT_EQ(host_->Run_Match(1, vocabs, &b, 0), 0);
  const auto without = Results();
  ASSERT_FALSE(without.empty());
  host_->implicit_silence = 1;
  for (const int32_t silence : {-1, 300}) {
    SCOPED_TRACE(silence);
    tree_.header[FM_Item::kSilencePhone] = silence;
    FM_Host::State().voc_count = -1;  // no reuse of the last list
    bndy again = At(6, 6);
    ASSERT_EQ(host_->Run_Match(1, vocabs, &again, 0), 0);
    const auto r = Results();
    ASSERT_EQ(r.size(), without.size());
    for (std::size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(r[i].lexeme, without[i].lexeme) << i;
      EXPECT_EQ(r[i].score, without[i].score) << i;
    }
  }
}

TEST_F(FmHostMatch, SameBoundaryAndVocabulariesAreReusedAnotherBoundaryIsNot) {
  PlantCab();
  int vocabs[] = {0};
  bndy b = At(6, 6);
  ASSERT_EQ(host_->Run_Match(1, vocabs, &b, 0), 0);
  const int charged = charges_.charges;
  const int extended = FM_Host::State().phones_extended;
  ASSERT_EQ(host_->Run_Match(1, vocabs, &b, 0), 0);
  EXPECT_EQ(charges_.charges, charged);
  EXPECT_EQ(FM_Host::State().phones_extended, extended);
  bndy other = At(6, 8);
  ASSERT_EQ(host_->Run_Match(1, vocabs, &other, 0), 0);
  EXPECT_EQ(charges_.charges, charged + 1);
}

TEST_F(FmHostMatch, ModelWithLiaisonsIsNeverReused) {
  PlantCab();
  int vocabs[] = {0};
  bndy b = At(6, 6);
  data_.trans().liaisons_enabled = 1;
  ASSERT_EQ(host_->Run_Match(1, vocabs, &b, 0), 0);
  ASSERT_EQ(host_->Run_Match(1, vocabs, &b, 0), 0);
  data_.trans().liaisons_enabled = 0;
  EXPECT_EQ(charges_.charges, 2);
}

TEST_F(FmHostMatch, SliderBelowLimitListsEveryLeafWithScoreZero) {
  PlantCab();
  int vocabs[] = {0};
  bndy b = At(6, 6);
  host_->Static_Path_Cutoff = -200;
  ASSERT_EQ(host_->Run_Match(1, vocabs, &b, 0), 0);
  const auto r = Results();
  EXPECT_EQ(r.size(), 5u);
  for (const auto& e : r) EXPECT_EQ(e.score, 0);
  EXPECT_EQ(charges_.charges, 0);
}

TEST_F(FmHostMatch, PoorMatchSearchesAgainWithLowerCutoffsAndIsNotReused) {
  PlantCab();
  int vocabs[] = {0};
  bndy b = At(6, 6);
  host_->bad_list_length = 25;
  host_->list_scores[2] = 32000;  // every best counts as poor
  ASSERT_EQ(host_->Run_Match(1, vocabs, &b, 0), 0);
  EXPECT_EQ(charges_.charges, 2);
  const FM_SearchState& st = FM_Host::State();
  EXPECT_EQ(st.static_path_cutoff, static_cast<int16_t>(256 * host_->Static_Path_Cutoff) - 2560);
  ASSERT_EQ(host_->Run_Match(1, vocabs, &b, 0), 0);
  EXPECT_EQ(charges_.charges, 4);
}

// A rematch that still lists nothing is widened a bounded number of times:
// an empty list would make the decoder mumble over the rest of the speech.
TEST_F(FmHostMatch, AnEmptyRematchIsWidenedUntilTheSaidWordIsListed) {
  PlantCab();
  int vocabs[] = {0};
  bndy b = At(6, 6);
  ASSERT_EQ(host_->Run_Match(1, vocabs, &b, 0), 0);
  const int16_t cab = ScoreOf(Results(), kCab);
  ASSERT_GT(cab, -32768);
  host_->bad_list_length = 25;
  host_->list_scores[2] = 32000;  // every best counts as poor
  const double rematch = host_->list_scores[3] / 256.0;
  ASSERT_LT(rematch, 0);
  struct Case {
    double above_cab;  // the search's cutoff over cab's score, in rematch steps
    int searches;      // the search and its rematches
    bool listed;
  };
  // 0.5: the first rematch lists cab; 1.5: only the second; 2.5: the third;
  // 10: nothing within the bound, and the search stops there.
  for (const Case c :
       {Case{0.5, 2, true}, Case{1.5, 3, true}, Case{2.5, 4, true}, Case{10, 4, false}}) {
    SCOPED_TRACE(c.above_cab);
    const double cutoff = cab / 256.0 - c.above_cab * rematch;
    host_->Static_Path_Cutoff = host_->Dynamic_Path_Cutoff = cutoff;
    FM_Host::State().voc_count = -1;  // no reuse of the last list
    charges_.charges = 0;
    bndy again = At(6, 6);
    ASSERT_EQ(host_->Run_Match(1, vocabs, &again, 0), 0);
    EXPECT_EQ(charges_.charges, c.searches);
    EXPECT_EQ(ScoreOf(Results(), kCab) > -32768, c.listed);
    if (!c.listed) {
      for (const auto& e : Results()) EXPECT_EQ(e.lexeme, kSilenceLex);
    }
  }
}

// A word whose last phone trails off into frames another phone labels
// better has its best ends there; the search keeps only ends within the
// output truncation of the phone's earliest, so a first search makes the
// silence after it start inside the tail. A poor-match rematch widens the
// truncation with the cutoffs, and lists the word with the path through its
// tail, as a search that was that wide from the start does.
TEST_F(FmHostMatch, APoorMatchRematchKeepsTheEndsOfALastPhoneThatTrailsOff) {
  constexpr int kTrailingFrames = 9;
  fixtures::PlantedLabels p = Planter();
  p.Silence(6);
  p.Phones({Phone("c"), Phone("a"), Phone("b")});
  Write(p);
  // The tail: "e" first, "b" behind it, the other fillers, silence last.
  fixtures::PlantedLabels rest = Planter();
  std::vector<int16_t> row;
  for (const char* phone : {"e", "b", "i", "o", "u", "#"})
    for (int16_t l : rest.PhoneAlloarcs(Phone(phone))) row.push_back(l);
  for (int16_t l : rest.PhoneAlloarcs(data_.trans().silence_phone)) row.push_back(l);
  row.resize(static_cast<std::size_t>(ranks_), row.back());
  std::vector<int16_t> tail;
  for (int f = 0; f < kTrailingFrames; ++f) tail.insert(tail.end(), row.begin(), row.end());
  std::vector<uint32_t> energies(kTrailingFrames, 100);
  ASSERT_EQ(lb_.writeLabels(tail.data(), kTrailingFrames, 0, energies.data()), kTrailingFrames);
  rest.Silence(40);
  Write(rest);
  lb_.stopUtterance();

  int vocabs[] = {0};
  const auto cab_score = [&] {
    FM_Host::State().voc_count = -1;  // no reuse of the last list
    bndy b = At(6, 6);
    EXPECT_EQ(host_->Run_Match(1, vocabs, &b, 0), 0);
    return ScoreOf(Results(), kCab);
  };
  // Searches with the cutoffs a rematch has, without one: the configured
  // truncation, then one widened as much.
  const double path_cutoffs[] = {host_->Static_Path_Cutoff, host_->Dynamic_Path_Cutoff};
  const double delta = host_->list_scores[3] / 256.0;
  host_->Static_Path_Cutoff += delta;
  host_->Dynamic_Path_Cutoff += delta;
  const int16_t narrow = cab_score();
  const int32_t truncation = host_->loop_cutoffs[2];
  host_->loop_cutoffs[2] = truncation + host_->list_scores[3];
  const int16_t wide = cab_score();
  host_->loop_cutoffs[2] = truncation;
  host_->Static_Path_Cutoff = path_cutoffs[0];
  host_->Dynamic_Path_Cutoff = path_cutoffs[1];
  ASSERT_GT(narrow, -32768);
  ASSERT_GT(wide, narrow) << "the tail must lie beyond the narrow truncation";

  host_->bad_list_length = 25;
  host_->list_scores[2] = 32000;  // every best counts as poor
  charges_.charges = 0;
  EXPECT_EQ(cab_score(), wide);
  EXPECT_EQ(charges_.charges, 2);
  EXPECT_EQ(FM_Host::State().output_truncation, truncation + host_->list_scores[3]);
  // The next search starts from the configured truncation again.
  host_->bad_list_length = 0;
  cab_score();
  EXPECT_EQ(FM_Host::State().output_truncation, truncation);
}

TEST_F(FmHostMatch, TooFewLabelsWaitWithTheAlarmSet) {
  fixtures::PlantedLabels p = Planter();
  p.Silence(6);
  p.Phones({Phone("c")});
  Write(p);
  int vocabs[] = {0};
  bndy b = At(6, 6);
  EXPECT_EQ(host_->Run_Match(1, vocabs, &b, 0), FM_Class::kWaitLabels);
  EXPECT_NE(lb_.queryAlarm(), 0);
  EXPECT_EQ(charges_.charges, 0);
}

TEST_F(FmHostMatch, CandidatesShareTheirFirstPhoneAndFailTogether) {
  PlantCab();
  bndy b = At(6, 6);
  const auto entry = [&](int level, const char* phone, bool ends) {
    return static_cast<unsigned short>((Phone(phone) << 8) | (ends ? 0x80 : 0) | level);
  };
  unsigned short entries[] = {entry(1, "c", false), entry(2, "a", true), entry(2, "o", true), 0};
  ASSERT_EQ(host_->Init_Bsfgen(&b, 50), 0);
  const int before = FM_Host::State().phones_extended;
  ASSERT_EQ(host_->Run_Tree(entries), 0);
  EXPECT_EQ(FM_Host::State().phones_extended - before, 3);
  FM_ScoreStruct* scores = nullptr;
  short* ends = nullptr;
  ASSERT_EQ(host_->Wait_Tree(&scores, &ends), 0);
  EXPECT_EQ(scores[0].lexeme, 1);
  EXPECT_EQ(scores[1].lexeme, 2);
  EXPECT_EQ(scores[2].lexeme, 0);
  EXPECT_EQ(host_->Close_Bsfgen(), 0);

  // A first phone below the cutoff skips both candidates.
  host_->Static_Path_Cutoff = 100;
  ASSERT_EQ(host_->Init_Bsfgen(&b, 50), 0);
  const int again = FM_Host::State().phones_extended;
  ASSERT_EQ(host_->Run_Tree(entries), 0);
  EXPECT_EQ(FM_Host::State().phones_extended - again, 1);
  ASSERT_EQ(host_->Wait_Tree(&scores, &ends), 0);
  EXPECT_EQ(scores[0].lexeme, 0);
  host_->Close_Bsfgen();
}

// A candidate's depth has seven bits: a path of 64 phones or more scores
// level by level like a short one, up to the deepest a word can say.
class FmHostDepths : public FmHostMatch {
 protected:
  static constexpr const char* kCycle[] = {"c", "a", "b"};
  // One candidate of depth phones, c a b c a b ...
  std::vector<unsigned short> Path(int depth) {
    std::vector<unsigned short> entries;
    for (int level = 1; level <= depth; ++level)
      entries.push_back(static_cast<unsigned short>((Phone(kCycle[(level - 1) % 3]) << 8) |
                                                    (level == depth ? 0x80 : 0) | level));
    entries.push_back(0);
    return entries;
  }
};

TEST_F(FmHostDepths, DeepPathsScoreLevelByLevel) {
  PlantCab();
  bndy b = At(6, 6);
  // The lowest cutoff the 16-bit scores have: no level fails.
  host_->Static_Path_Cutoff = -118;
  for (int depth : {3, 63, 64, 65, 100, 127}) {
    SCOPED_TRACE(depth);
    ASSERT_LT(depth, FM_SearchState::kLevels);
    ASSERT_EQ(host_->Init_Bsfgen(&b, 50), 0);
    ASSERT_EQ(FM_Host::State().static_path_cutoff, -32768);
    int16_t want = 0;
    for (int level = 1; level <= depth; ++level) {
      want = host_->Path_Score(Phone(kCycle[(level - 1) % 3]), level);
      host_->Normalize(level);
    }
    const int16_t want_end = FM_Host::State().stk[depth].last;
    host_->Close_Bsfgen();

    std::vector<unsigned short> entries = Path(depth);
    ASSERT_EQ(host_->Init_Bsfgen(&b, 50), 0);
    ASSERT_EQ(host_->Run_Tree(entries.data()), 0);
    FM_ScoreStruct* scores = nullptr;
    short* ends = nullptr;
    ASSERT_EQ(host_->Wait_Tree(&scores, &ends), 0);
    EXPECT_EQ(scores[0].lexeme, 1);
    EXPECT_EQ(scores[0].score, want);
    EXPECT_EQ(ends[0], want_end);
    EXPECT_EQ(scores[1].lexeme, 0);
    host_->Close_Bsfgen();
  }
}

// A level under the cutoff ends the path: none of its deeper phones,
// beyond 63 either, starts again as a first phone.
TEST_F(FmHostDepths, DeepPhonesAfterAFailedLevelStaySkipped) {
  PlantCab();
  bndy b = At(6, 6);
  host_->Static_Path_Cutoff = -100;
  ASSERT_EQ(host_->Init_Bsfgen(&b, 50), 0);
  int failed = 0;
  for (int level = 1; level <= 63 && failed == 0; ++level) {
    const int16_t score = host_->Path_Score(Phone(kCycle[(level - 1) % 3]), level);
    if (score < FM_Host::State().static_path_cutoff) failed = level;
    host_->Normalize(level);
  }
  host_->Close_Bsfgen();
  ASSERT_GT(failed, 0) << "the planted labels hold no long path";
  for (int depth : {64, 65, 70}) {
    SCOPED_TRACE(depth);
    std::vector<unsigned short> entries = Path(depth);
    ASSERT_EQ(host_->Init_Bsfgen(&b, 50), 0);
    const int before = FM_Host::State().phones_extended;
    ASSERT_EQ(host_->Run_Tree(entries.data()), 0);
    EXPECT_EQ(FM_Host::State().phones_extended - before, failed);
    FM_ScoreStruct* scores = nullptr;
    short* ends = nullptr;
    ASSERT_EQ(host_->Wait_Tree(&scores, &ends), 0);
    EXPECT_EQ(scores[0].lexeme, 0);
    host_->Close_Bsfgen();
  }
}

}  // namespace fmhost_match

namespace fmhost_match {

TEST_F(FmHostMatch, PhoneScoresTakeTheBestRankOfAPhoneAndIgnoreUnknownLabels) {
  fixtures::PlantedLabels p = Planter();
  p.Silence(60);
  std::vector<int16_t> rows = p.rows();
  const std::vector<int16_t> c = p.PhoneAlloarcs(Phone("c"));
  ASSERT_GE(c.size(), 2u);
  // Frame 1: ranks 0 and 3 hold alloarcs of "c"; rank 1 a label no alloarc has.
  rows[static_cast<std::size_t>(ranks_) + 0] = c[0];
  rows[static_cast<std::size_t>(ranks_) + 3] = c[1];
  rows[static_cast<std::size_t>(ranks_) + 1] = static_cast<int16_t>(data_.trans().GetNumAlloarcs() + 5);
  std::vector<uint32_t> energies(60, 100);
  ASSERT_EQ(lb_.writeLabels(rows.data(), 60, 0, energies.data()), 60);
  lb_.stopUtterance();
  bndy b = At(0, 0);
  ASSERT_EQ(host_->Init_Bsfgen(&b, 50), 0);
  int16_t tails[2] = {};
  data_.ranks().GetArcTails(-1, FM_Class::Work().labels, 2, tails);
  const FM_SearchState& st = FM_Host::State();
  const int32_t t1 = tails[1] + st.tail_scale_exp;
  EXPECT_EQ(st.out_probs[static_cast<std::size_t>(Phone("c")) * FM_Class::kMaxWindow + 1], host_->rank_scores[0] + t1);
  // A phone without a label keeps the floor.
  EXPECT_EQ(st.out_probs[static_cast<std::size_t>(Phone("d")) * FM_Class::kMaxWindow + 1], host_->floor_score + t1);
  host_->Close_Bsfgen();
}

}  // namespace fmhost_match

namespace fmhost_match {

TEST_F(FmHostMatch, PersonalAndStateZeroTreesAreWalkedAndRegrouped) {
  PlantCab();
  BsfTrans& t = data_.trans();
  // Lexeme 9 "cab" of another vocabulary: once as personal words, once in
  // the state-zero tree under vocabulary 7, which this match does not list.
  forms_.Add(9, {Phone("c"), Phone("a"), Phone("b")});
  std::vector<int> ids(10, -1);
  ids[9] = 9;
  FM_Item personal(1, "personal"), other(7, "other");
  ASSERT_EQ(personal.Define_Vocab(10, ids.data(), 0, &forms_, &t), FM_Item::kReady);
  ASSERT_EQ(other.Define_Vocab(10, ids.data(), 0, &forms_, &t), FM_Item::kReady);
  FM_Item zero(0, "zero");
  zero.Init_Merge(2, &t);
  ASSERT_EQ(zero.Merge_Tree(&tree_, 0, &t), 0);
  ASSERT_EQ(zero.Merge_Tree(&other, 7, &t), 0);
  vocabs_.personal = &personal;
  vocabs_.state_zero = &zero;

  int vocabs[] = {0};
  bndy b = At(6, 6);
  ASSERT_EQ(host_->Run_Match(1, vocabs, &b, 0), 0);
  EXPECT_EQ(host_->state_zero_used, 1);
  bool personal_cab = false, embedded_cab = false;
  for (const FM_ScoreStruct& e : Results()) {
    if (e.personalActive != 0 && e.lexeme == 9) personal_cab = true;
    if (e.embeddedActive != 0) {
      // Converted to this vocabulary's own lexemes; vocabulary 7's are gone.
      EXPECT_TRUE(e.lexeme >= kSilenceLex && e.lexeme <= kCad) << e.lexeme;
      if (e.lexeme == kCab) embedded_cab = true;
    }
  }
  EXPECT_TRUE(personal_cab);
  EXPECT_TRUE(embedded_cab);
  vocabs_.personal = nullptr;
  vocabs_.state_zero = nullptr;
}

}  // namespace fmhost_match
