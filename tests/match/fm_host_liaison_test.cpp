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
#include "match/fm_item_layout.h"
#include "match/match_vocabularies.h"
#include "server/search_hooks.h"
#include "server/session.h"

// Fast matches over a toy model whose translator has an acceptor phone "a"
// and a liaison phone "u": the second pass over acceptor-led words, and
// grammar vocabularies.
namespace fmhost_liaison {

// Vocabularies 0 and 1 share the toy tree; grammar marks which a grammar selects.
class TwoVocabularies : public MatchVocabularies {
 public:
  explicit TwoVocabularies(FM_Item* tree) : tree_(tree) {}
  Entry Get(int vocabulary) const override {
    Entry e;
    if (vocabulary < 0 || vocabulary > 1) return e;
    e.own = tree_;
    e.grammar = grammar[vocabulary];
    return e;
  }
  bool grammar[2] = {false, false};

 private:
  FM_Item* tree_;
};

constexpr int kSilenceLex = 1, kCab = 2, kDab = 3, kAb = 4, kAd = 5;

class FmHostLiaison : public fmhost_test::ToyHostTest {
 protected:
  void SetUp() override {
    LoadModel();
    BsfTrans& t = data_.trans();
    // The liaison data a translator with "Acceptors a" and "L1 u" carries.
    acceptor_flags_.assign(static_cast<std::size_t>(t.GetPhoneNum()), 0);
    acceptor_flags_[static_cast<std::size_t>(Phone("a"))] = 1;
    t.liaisons_enabled = 1;
    t.num_acceptors = 1;
    t.acceptor_flags = acceptor_flags_.data();
    t.num_liaisons = 1;
    t.liaison_phones[0] = static_cast<uint8_t>(Phone("u"));
    MakeHost();
    BuildTree({{kSilenceLex, "X"}, {kCab, "cab"}, {kDab, "dab"}, {kAb, "ab"}, {kAd, "ad"}}, 6);
    Install(&vocabs_);
  }
  void TearDown() override {
    BsfTrans& t = data_.trans();
    t.liaisons_enabled = 0;
    t.num_acceptors = 0;
    t.acceptor_flags = nullptr;
    t.num_liaisons = 0;
    t.num_active_liaisons = 0;
    t.onset_mode = 0;
    ToyHostTest::TearDown();
  }

  // The decoder's list of active liaison phones: "u" or none.
  void ActivateLiaison(bool on) {
    BsfTrans& t = data_.trans();
    t.num_active_liaisons = on ? 1 : 0;
    t.active_liaisons[0] = on ? static_cast<uint8_t>(Phone("u")) : 0;
  }

  // Silence, the liaison phone, then word, silence; the utterance ends.
  void PlantLiaisonAb(const std::string& word = "ab") {
    fixtures::PlantedLabels p(data_.trans(), ranks_, {Phone("e"), Phone("i"), Phone("o"), Phone("#")});
    p.Silence(6);
    std::vector<int16_t> phones{Phone("u")};
    for (char c : word) phones.push_back(Phone(std::string(1, c)));
    p.Phones(phones);
    p.Silence(40);
    Write(p);
    lb_.stopUtterance();
  }
  // Best score of lexeme among the entries with the given liaison flag.
  static int16_t ScoreOf(const std::vector<FM_ScoreStruct>& r, int lexeme, int liaison) {
    int16_t best = -32768;
    for (const auto& e : r)
      if (e.lexeme == lexeme && e.liaisonActive == liaison) best = std::max(best, e.score);
    return best;
  }
  int32_t Row(int phone, int frame) {
    return FM_Host::State().out_probs[static_cast<std::size_t>(phone) * FM_Class::kMaxWindow +
                                      static_cast<std::size_t>(frame)];
  }

  std::vector<uint8_t> acceptor_flags_;
  TwoVocabularies vocabs_{&tree_};
};

TEST_F(FmHostLiaison, TreeKeepsAcceptorLedWordsAfterTheBoundary) {
  const int32_t boundary = tree_.header[FM_Item::kAcceptorBoundary];
  ASSERT_GE(boundary, 0);
  ASSERT_LT(boundary + 1, tree_.node_count());
  const int32_t root = tree_.nodes[boundary + 1];
  EXPECT_FALSE(fm_layout::IsLeaf(root));
  EXPECT_EQ(fm_layout::Phone(root), Phone("a"));
}

TEST_F(FmHostLiaison, LiaisonRowTakesTheActiveLiaisonPhonesScore) {
  PlantLiaisonAb();
  ActivateLiaison(true);
  int vocabs[] = {0};
  bndy b = At(6, 6);
  ASSERT_EQ(host_->Run_Match(1, vocabs, &b, 0), 0);
  const int liaison_row = data_.trans().GetPhoneNum();
  for (int i = 0; i < FM_Class::Work().numFrames; ++i) {
    EXPECT_EQ(Row(liaison_row, i), std::max(Row(0, i), Row(Phone("u"), i))) << i;
  }
  // The acceptor keeps its own score when the onset flag is clear.
  EXPECT_EQ(Row(Phone("a"), 0), Row(0, 0));
}

TEST_F(FmHostLiaison, SecondPassScoresAcceptorLedWordsAfterTheLiaisonPhone) {
  PlantLiaisonAb();
  ActivateLiaison(true);
  int vocabs[] = {0};
  bndy b = At(6, 6);
  ASSERT_EQ(host_->Run_Match(1, vocabs, &b, 0), 0);
  const auto r = Results();
  int16_t liaison_ab = ScoreOf(r, kAb, 1);
  ASSERT_GT(liaison_ab, -32768) << "no second-pass entry for the acceptor-led word";
  // Only acceptor-led words come out of the second pass.
  for (const auto& e : r) {
    if (e.liaisonActive != 0) {
      EXPECT_TRUE(e.lexeme == kAb || e.lexeme == kAd) << e.lexeme;
    }
  }
  EXPECT_GT(liaison_ab, ScoreOf(r, kAb, 0));
  EXPECT_GT(liaison_ab, ScoreOf(r, kAd, 1));
  // The score is the path liaison row, "a", "b", then the implicit silence.
  ASSERT_NE(host_->implicit_silence, 0);
  FM_SearchState& st = FM_Host::State();
  host_->Init_Match();
  const int phones[] = {data_.trans().GetPhoneNum(), Phone("a"), Phone("b")};
  for (int level = 1; level <= 3; ++level) {
    host_->Path_Score(phones[level - 1], level);
    host_->Normalize(level);
  }
  EXPECT_EQ(liaison_ab, host_->Path_Score(tree_.header[FM_Item::kSilencePhone], 4));
  EXPECT_EQ(st.liaisonActive, 0);
}

TEST_F(FmHostLiaison, SecondPassVisitsOnlyAcceptorRoots) {
  // "cab" after the liaison phone: it would score well behind the liaison
  // row, but it does not begin with an acceptor.
  PlantLiaisonAb("cab");
  ActivateLiaison(true);
  int vocabs[] = {0};
  bndy b = At(6, 6);
  ASSERT_EQ(host_->Run_Match(1, vocabs, &b, 0), 0);
  const auto r = Results();
  EXPECT_EQ(ScoreOf(r, kCab, 1), -32768);
  EXPECT_EQ(ScoreOf(r, kDab, 1), -32768);
}

TEST_F(FmHostLiaison, WithoutAnActiveLiaisonPhoneOnePassScoresEveryWord) {
  PlantLiaisonAb();
  int vocabs[] = {0};
  bndy b = At(6, 6);
  ActivateLiaison(true);
  ASSERT_EQ(host_->Run_Match(1, vocabs, &b, 0), 0);
  const int16_t with_liaison = ScoreOf(Results(), kAb, 1);
  const int with_extended = FM_Host::State().phones_extended;

  ActivateLiaison(false);
  ASSERT_EQ(host_->Run_Match(1, vocabs, &b, 0), 0);
  const auto r = Results();
  for (const auto& e : r) EXPECT_EQ(e.liaisonActive, 0) << e.lexeme;
  EXPECT_LT(FM_Host::State().phones_extended, with_extended);
  // "ab" must now cover the liaison phone's frames itself.
  EXPECT_LT(ScoreOf(r, kAb, 0), with_liaison);
  EXPECT_EQ(charges_.charges, 2);
}

TEST_F(FmHostLiaison, OnsetModeRaisesTheAcceptorsInOnePass) {
  PlantLiaisonAb();
  ActivateLiaison(true);
  data_.trans().onset_mode = 1;
  int vocabs[] = {0};
  bndy b = At(6, 6);
  ASSERT_EQ(host_->Run_Match(1, vocabs, &b, 0), 0);
  for (int i = 0; i < FM_Class::Work().numFrames; ++i) {
    EXPECT_GE(Row(Phone("a"), i), Row(Phone("u"), i)) << i;
  }
  for (const auto& e : Results()) EXPECT_EQ(e.liaisonActive, 0) << e.lexeme;
  EXPECT_GT(ScoreOf(Results(), kAb, 0), -32768);
}

TEST_F(FmHostLiaison, GrammarVocabularyIsNeverReused) {
  PlantLiaisonAb();
  BsfTrans& t = data_.trans();
  t.liaisons_enabled = 0;  // liaisons alone would stop reuse
  int one[] = {0};
  int both[] = {0, 1};
  bndy b = At(6, 6);
  vocabs_.grammar[0] = true;
  ASSERT_EQ(host_->Run_Match(1, one, &b, 0), 0);
  EXPECT_EQ(charges_.charges, 1);
  const int extended = FM_Host::State().phones_extended;
  ASSERT_GT(extended, 0);
  FM_Host::State().phones_extended = 0;
  ASSERT_EQ(host_->Run_Match(1, one, &b, 0), 0);
  EXPECT_EQ(charges_.charges, 2);
  EXPECT_EQ(FM_Host::State().phones_extended, extended);

  // Control: the same match without a grammar is reused.
  vocabs_.grammar[0] = false;
  ASSERT_EQ(host_->Run_Match(1, one, &b, 0), 0);
  ASSERT_EQ(host_->Run_Match(1, one, &b, 0), 0);
  EXPECT_EQ(charges_.charges, 3);

  // One grammar vocabulary among the listed ones stops reuse of the match.
  vocabs_.grammar[0] = false;
  vocabs_.grammar[1] = true;
  ASSERT_EQ(host_->Run_Match(2, both, &b, 0), 0);
  ASSERT_EQ(host_->Run_Match(2, both, &b, 0), 0);
  EXPECT_EQ(charges_.charges, 5);
  EXPECT_EQ(FM_Host::State().voc_count, -1);
}

}  // namespace fmhost_liaison
