#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../match/fm_item_test_util.h"
#include "dc_vocab_gram_fixture.h"
#include "one_path.h"
#include "fixtures/fsg_files.h"
#include "fixtures/log_capture.h"
#include "foundation/score.h"
#include "lm/lm_caller.h"
#include "lm/lm_fsg.h"
#include "lm/lm_list.h"
#include "lm/lm_models.h"
#include "lm/lm_weight.h"
#include "match/fm_item.h"
#include "protocol/tq_scratch.h"
#include "server/search_records.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

// A grammar file over the toy pool defined through the table with the real
// grammar models: what a search step sees of it.
namespace dc_vocab_gram_model_test {

using fixtures::FsgSpec;

constexpr int kOwner = 3;
constexpr int kFile = static_cast<int>(0x80000000u);
constexpr int kNoInsertions = 0x400;
constexpr int kNoSilences = 0x40;
// Words of the grammar's list.
constexpr int kA = 1;
constexpr int kBad = 2;
constexpr int kCab = 3;
constexpr int kDigits = 0xFFFF;  // external slot 1

// 0 -null(-10)-> 1, 0 -a(-20)-> 2; 1 -bad(-30)-> 3, 1 -digits(-7)-> 2;
// 2 -cab(-40)-> 3; 3 final.
FsgSpec Sample() {
  FsgSpec s;
  s.format = 0;
  s.words = {"a", "bad", "cab"};
  s.externs = {"digits"};
  s.states = {{{0, 1, -10, 0}, {kA, 2, -20, 0}}, {{kBad, 3, -30, 0}, {kDigits, 2, -7, 0}}, {{kCab, 3, -40, 0}}, {}};
  return s;
}


class GramModel : public dc_vocab_gram_fixture::GramTest {
 protected:
  void SetUp() override {
    GramTest::SetUp();
    Vocab_List.Cleanup();
    RegisterGrammarModels();
    threshold_ = LM.ImplicitThreshold();
    LM.SetImplicitThreshold(30000);
    fixtures::WriteFile(dir_.file("main.fsg"), fixtures::FsgBytes(Sample()));
    FsgSpec digits = fixtures::ChainFsg(0);
    digits.words = {"dab"};
    digits.states = {{{1, 1, 0, 0}}, {}};
    fixtures::WriteFile(dir_.file("digits.fsg"), fixtures::FsgBytes(digits));
    vocab_ = new DC_Vocab("main", 0);
    number_ = Vocab_List.Add(vocab_, kOwner);
    ASSERT_GE(number_, 0);
    int count = -1;
    fixtures::LogCapture cap;
    ASSERT_EQ(vocab_->DefineGrammar(dir_.file("main.fsg").c_str(), kFile | kNoInsertions | kNoSilences, &count,
                                    nullptr, nullptr),
              0)
        << fixtures::Dump(cap);
    ASSERT_EQ(count, 0);
    digits_ = Vocab_List.Find("digits", kOwner, 0);
    ASSERT_NE(digits_, nullptr);
  }
  void TearDown() override {
    LM.SetImplicitThreshold(threshold_);
    Vocab_List.Cleanup();
    GramTest::TearDown();
  }
  // Spellings of the active leaves of the grammar's tree: a leaf is on
  // through the bit of the leaf before it (bit -1 for the first).
  std::vector<std::string> Active() const {
    const FM_Item& tree = *vocab_->Tree();
    std::vector<std::string> out;
    int32_t before = -1;
    for (int32_t p = 0; p < tree.node_count(); ++p) {
      if (!fm_layout::IsLeaf(tree.nodes[p])) continue;
      if (fmtest::Bit(tree, before)) out.push_back(vocab_->Spelling(vocab_->Wordnum(fm_layout::Lexeme(tree.nodes[p]))));
      before = p;
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<short> Scores(std::vector<int> words) const {
    return dc_vocab_gram_fixture::GrammarModelScores(number_, std::move(words));
  }

  DC_Vocab* vocab_ = nullptr;
  DC_Vocab* digits_ = nullptr;
  int number_ = -1;
  int threshold_ = 0;
};

TEST_F(GramModel, FetchSwitchesOnExactlyTheAllowedWordsAndLookupScoresThroughNullArcs) {
  ASSERT_NE(vocab_->Tree(), nullptr);
  const struct Case {
    const char* what;
    int state;  // -1: after another vocabulary's phrase
    std::vector<std::string> active;
    std::vector<short> scores;  // of a, bad, cab
  } cases[] = {
      // A file read into memory is normalised: state 0's two arcs get 1/2.
      {"start", -1, {"a", "bad"}, {-77, -77 - 30, kNoScore}},
      {"state 1", 1, {"bad"}, {kNoScore, -30, kNoScore}},
      {"state 2", 2, {"cab"}, {kNoScore, kNoScore, -40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    one_path::StatePath path(c.state < 0 ? digits_->Number() : number_, c.state < 0 ? -1 : c.state,
                             c.state < 0 ? sel::kPhraseBoundary : 0);
    int list[] = {number_};
    int count = 1;
    ASSERT_EQ(LM.Fetch(path.get(), count, list, -1), 0);
    EXPECT_EQ(Active(), c.active);
    EXPECT_EQ(Scores({kA, kBad, kCab}), c.scores);
    // The lookup switches the words off again.
    EXPECT_TRUE(Active().empty());
  }
}

TEST_F(GramModel, ExternalWordRecordsAnImplicitEnableOfTheBoundVocabulary) {
  ASSERT_NE(vocab_->ExternVocs(), nullptr);
  EXPECT_EQ(vocab_->ExternVocs()[1], digits_->Number());
  one_path::StatePath path(number_, 1);
  int list[] = {number_};
  int count = 1;
  const int before = LM.ImplicitCount();
  ASSERT_EQ(LM.Fetch(path.get(), count, list, -1), 0);
  ASSERT_EQ(LM.ImplicitCount(), before + 1);
  const implicits* r = LM.GetImplicit(before);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->vocabulary, digits_->Number());
  EXPECT_EQ(r->source, number_);
  EXPECT_EQ(r->word, kDigits);
  EXPECT_EQ(r->state, 2);
  EXPECT_EQ(r->word_score, -7);
  // The external's own words stay off in the grammar's tree.
  EXPECT_EQ(Active(), std::vector<std::string>{"bad"});
}

}  // namespace dc_vocab_gram_model_test
