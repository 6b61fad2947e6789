#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "addword_flat.h"
#include "addword_rig.h"
#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"
#include "foundation/score.h"

namespace addword_trees_test {

using addword_flat::FlatTree;
using addword_flat::Letter;
using addword_flat::Log;
using addword_flat::Path;
using addword_flat::QuestionTree;
using addword_rig::LtsData;
using addword_rig::Rig;
using Context = std::array<int16_t, AWP_Class::kContextEntries>;

int16_t PhoneOf(const LtsData& d, const char* name) {
  return static_cast<int16_t>(static_cast<unsigned char>(addword_rig::Phones(d, {name})[0]));
}

// The first output of a letter: what the test paths choose.
int16_t FirstOutput(const LtsData& d, char c) {
  return d.lists[static_cast<std::size_t>(Letter(c))][0];
}

// A builder over the fixture data with hand-made trees.
class Trees : public ::testing::Test {
 protected:
  void Load(const LtsData& data) {
    ASSERT_NE(rig_.trans, nullptr);
    ASSERT_EQ(rig_.Initialize(data), 0);
    b_ = rig_.builder.get();
  }
  void Spell(const char* spelling) { ASSERT_EQ(b_->init_lseq(spelling, nullptr), 0); }
  // An expansion of every output of the letter at the node's position.
  AWP_Class::Expansion Candidates(const std::vector<int16_t>& outputs) {
    AWP_Class::Expansion e;
    e.outputs = outputs;
    e.outputs.push_back(0);
    e.count = static_cast<int16_t>(outputs.size());
    e.fm_states.assign(outputs.size(), 1);
    return e;
  }

  Rig rig_;
  AWP_Class* b_ = nullptr;
};

// Which letter, output or phone each question asks about, per format.
TEST_F(Trees, ContextEntriesByFormat) {
  const LtsData d = rig_.Data();
  const int16_t oa = FirstOutput(d, 'a'), ob = FirstOutput(d, 'b'), oc = FirstOutput(d, 'c');
  const int16_t pa = PhoneOf(d, "a"), pb = PhoneOf(d, "b"), pc = PhoneOf(d, "c");
  struct Row {
    const char* what;
    int format;
    bool phones;
    const char* spelling;
    int position;
    Context expected;
  } rows[] = {
      // Letters as id + 1 behind and ahead, then the outputs of the node and
      // its ancestors, one per letter behind.
      {"format 0, outputs", 0, false, "abcdefg", 3,
       {0, 3, 2, 1, 0, 0, 5, 6, 7, 0, 0, oc, ob, oa, 0, 0}},
      // Plain ids, the nearest letters innermost; outputs from entry 10.
      {"format 1, outputs", 1, false, "abcdefg", 3,
       {0, 0, 0, 1, 2, 4, 5, 6, 0, 0, oc, ob, oa, 0, 0, 0}},
      {"format 0, phones", 0, true, "abcdefg", 3,
       {0, 3, 2, 1, 0, 0, 5, 6, 7, 0, 0, 0, 0, pa, pb, pc}},
      {"format 1, phones", 1, true, "abcdefg", 3,
       {0, 0, 0, 1, 2, 4, 5, 6, 0, 0, 0, 0, pa, pb, pc, 0}},
      // A separator just behind: no letters behind and no output history.
      {"separator behind", 0, false, "ab_cdx", 3,
       {0, 0, 0, 0, 0, 0, 4, 24, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"separator ahead", 1, false, "abc_de", 1,
       {0, 0, 0, 0, 0, 2, 0, 0, 0, 0, oa, 0, 0, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    rig_.options.tree_format = r.format;
    rig_.options.overrides.clear();
    if (r.phones) rig_.options.overrides = {{"Phonetic Baseform Builder", "Questions_On", "Phones"}};
    Load(rig_.Data());
    Spell(r.spelling);
    std::vector<tree> path = Path(d, r.spelling, r.position);
    b_->leafoff(&path.back(), b_->tree1_roots, b_->tree1_image, 1);
    EXPECT_EQ(b_->context, r.expected);
  }
}

// The letter-to-sound-only walk always takes the second layout, with the
// path's last phones from entry 14 down.
TEST_F(Trees, OnlySearchContextHoldsThePathPhones) {
  const LtsData d = rig_.Data();
  Load(d);
  Spell("abcdefg");
  const std::string phones = addword_rig::Phones(d, {"a", "b", "c"});
  std::copy(phones.begin(), phones.end(), b_->path_phones.begin());
  b_->path_phones[phones.size()] = 0;
  b_->leafoffT(3, 0);
  const int16_t pa = PhoneOf(d, "a"), pb = PhoneOf(d, "b"), pc = PhoneOf(d, "c");
  EXPECT_EQ(b_->context, (Context{0, 0, 0, 1, 2, 4, 5, 6, 0, 0, 0, 0, pa, pb, pc, 0}));
  // Seven phones: the last five.
  const std::string seven = addword_rig::Phones(d, {"a", "b", "c", "d", "e", "i", "o"});
  std::copy(seven.begin(), seven.end(), b_->path_phones.begin());
  b_->path_phones[seven.size()] = 0;
  b_->leafoffT(3, 0);
  EXPECT_EQ(b_->context[10], PhoneOf(d, "c"));
  EXPECT_EQ(b_->context[14], PhoneOf(d, "o"));
}

// A node answers yes exactly when the set holds the asked entry's value
// (bit 7 - v % 8 of byte v / 8).
TEST_F(Trees, NodesFollowTheAskedEntry) {
  struct Row {
    int format;
    int question;
    int value;  // of the asked entry for "abcd" at position 3
  } rows[] = {{0, 1, 3}, {0, 6, 0}, {1, 4, 2}, {1, 3, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "format " << r.format << " question " << r.question);
    for (const int set_value : {r.value, r.value + 1}) {
      rig_.options.tree_format = r.format;
      LtsData d = rig_.Data();
      QuestionTree(d, 'd', r.question, {set_value}, {1.0}, {0.5});
      Load(d);
      Spell("abcd");
      std::vector<tree> path = Path(d, "abcd", 3);
      const int32_t leaf = b_->leafoff(&path.back(), b_->tree1_roots, b_->tree1_image, 1);
      // Letter "d" has one output: the yes and no leaves are the last two values.
      const auto yes = static_cast<int32_t>(d.prob[0].size() - 4);
      EXPECT_EQ(leaf == yes, set_value == r.value) << leaf;
      // The only search's layout is the second format's.
      if (r.format == 1) {
        EXPECT_EQ(b_->leafoffT(3, 0), leaf);
      }
    }
  }
}

TEST_F(Trees, AcronymContext) {
  Load(rig_.Data());
  struct Row {
    const char* spelling;
    int position;
    bool alone;
  } rows[] = {{"b", 0, true},     {"b_c", 0, true},  {"bc", 0, false},  {"x_b_y", 2, true},
              {"x_b_y", 0, true}, {"x_by", 2, false}, {"x_b", 2, true},  {"xb_", 1, false},
              {"xb", 1, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.spelling << " at " << r.position);
    Spell(r.spelling);
    EXPECT_EQ(b_->is_acro_context(r.position), r.alone);
  }
}

// Data where "b" lists its acronym output beside its own, with flat trees.
LtsData AcronymListed(const Rig& rig, bool second_acronym) {
  LtsData d = rig.Data();
  auto& acr = d.acronyms[static_cast<std::size_t>(Letter('b'))];
  d.lists[static_cast<std::size_t>(Letter('b'))].push_back(acr[0].second);
  if (second_acronym) acr.push_back({Log(0.25), d.acronyms[static_cast<std::size_t>(Letter('c'))][0].second});
  addword_flat::Recount(d);
  FlatTree(d, {{'b', {0.7, 0.3}}});
  return d;
}

// Mix-in on outside an acronym context: the ordinary output that heads the
// acronym list gets both weighted probabilities, logadd-ed.
TEST_F(Trees, MixInAddsTheAcronymWeightOutsideAcronymContext) {
  const LtsData d = AcronymListed(rig_, false);
  Load(d);
  Spell("abc");
  std::vector<tree> path = Path(d, "abc", 1);
  path.back().lm_score = -100;
  b_->current = &path.back();
  const auto& list = d.lists[static_cast<std::size_t>(Letter('b'))];
  AWP_Class::Expansion e = Candidates(list);
  const int16_t total = b_->read_lm(e, b_->is_acro_context(b_->current));
  const int16_t acro = d.acronyms[static_cast<std::size_t>(Letter('b'))][0].first;
  const int16_t v0 = iadd(Log(0.7), b_->lts_log_weight);
  const int16_t v1 = logadd(iadd(Log(0.3), b_->lts_log_weight), iadd(b_->acro_log_weight, acro));
  EXPECT_EQ(b_->lts_log_weight, -31);   // 0.75
  EXPECT_EQ(b_->acro_log_weight, -154);  // 0.25
  EXPECT_EQ(e.lm_probs[0], v0);
  EXPECT_EQ(e.lm_probs[1], v1);
  EXPECT_EQ(total, logadd(logadd(kScoreMin, v0), v1));
  EXPECT_EQ(e.normalization, -100 - total);
}

// Mix-in on in an acronym context: the ordinary outputs are impossible and
// the acronym output has the acronym probability.
TEST_F(Trees, MixInInAcronymContextKeepsOnlyAcronymOutputs) {
  const LtsData d = AcronymListed(rig_, false);
  Load(d);
  Spell("b");
  std::vector<tree> path = Path(d, "b", 0);
  b_->current = &path.back();
  const auto& list = d.lists[static_cast<std::size_t>(Letter('b'))];
  AWP_Class::Expansion e = Candidates(list);
  b_->read_lm(e, true);
  const int16_t acro = d.acronyms[static_cast<std::size_t>(Letter('b'))][0].first;
  EXPECT_EQ(e.lm_probs[0], kScoreMin);
  EXPECT_EQ(e.lm_probs[1], iadd(b_->acro_log_weight, acro));
  std::vector<int16_t> probs(list.size());
  b_->read_lm_tree(0, static_cast<int>(list.size()), list.data(), probs.data(), true, 0);
  EXPECT_EQ(probs[0], kScoreMin);
  EXPECT_EQ(probs[1], 0);
}

// Mix-in off: an acronym-context letter offers its acronym outputs alone,
// renormalised.
TEST_F(Trees, WithoutMixInAcronymOutputsAreRenormalised) {
  rig_.options.overrides = {{"Phonetic Baseform Builder", "Acronym Mix-in", "No"}};
  const LtsData d = AcronymListed(rig_, true);
  Load(d);
  EXPECT_EQ(b_->lts_log_weight, 0);
  EXPECT_EQ(b_->acro_log_weight, kScoreMin);
  Spell("x_b");
  const auto& acr = d.acronyms[static_cast<std::size_t>(Letter('b'))];
  const std::vector<int16_t> outputs = {acr[0].second, acr[1].second};
  std::vector<int16_t> probs(2);
  b_->read_lm_tree(2, 2, outputs.data(), probs.data(), true, 0);
  const double p0 = std::pow(10.0, acr[0].first / 256.0), p1 = std::pow(10.0, acr[1].first / 256.0);
  EXPECT_NEAR(std::pow(10.0, probs[0] / 256.0), p0 / (p0 + p1), 0.01);
  EXPECT_NEAR(std::pow(10.0, probs[1] / 256.0), p1 / (p0 + p1), 0.01);
  // The acoustically scored search reads the acronym list the same way.
  std::vector<tree> path = Path(d, "x_b", 2);
  b_->current = &path.back();
  AWP_Class::Expansion e = Candidates(outputs);
  b_->read_lm(e, true);
  EXPECT_EQ(e.lm_probs[0], acr[0].first);
  EXPECT_EQ(e.lm_probs[1], acr[1].first);
}

// Two trees: their leaves are added before the normalisation.
TEST_F(Trees, TwoTreesAddBeforeNormalising) {
  rig_.options.trees = 2;
  LtsData d = rig_.Data();
  FlatTree(d, {{'a', {0.7, 0.3}}}, 0);
  FlatTree(d, {{'a', {0.2, 0.8}}}, 1);
  Load(d);
  Spell("ab");
  std::vector<tree> path = Path(d, "ab", 0);
  b_->current = &path.back();
  AWP_Class::Expansion e = Candidates(d.lists[0]);
  const int16_t total = b_->read_lm(e, false);
  const int16_t v0 = iadd(logadd(Log(0.7), Log(0.2)), b_->lts_log_weight);
  const int16_t v1 = iadd(logadd(Log(0.3), Log(0.8)), b_->lts_log_weight);
  EXPECT_EQ(e.lm_probs[0], v0);
  EXPECT_EQ(e.lm_probs[1], v1);
  EXPECT_EQ(total, logadd(logadd(kScoreMin, v0), v1));
  // An excluded candidate has no probability and no share of the sum.
  e.fm_states[1] = 0;
  EXPECT_EQ(b_->read_lm(e, false), v0);
  EXPECT_EQ(e.lm_probs[1], kScoreMin);
}

// Normalised distributions sum to one within the log-add table's error.
TEST_F(Trees, OnlySearchDistributionsSumToOne) {
  const LtsData d = rig_.Data();
  Load(d);
  for (const char* spelling : {"cabbage", "queue", "e", "x_y_z"}) {
    Spell(spelling);
    for (int p = 0; p < b_->letter_count; ++p) {
      const auto& list = d.lists[static_cast<std::size_t>(b_->letters[static_cast<std::size_t>(p)])];
      std::vector<int16_t> probs(list.size());
      b_->read_lm_tree(p, static_cast<int>(list.size()), list.data(), probs.data(),
                       b_->is_acro_context(p), 0);
      double sum = 0.0;
      for (int16_t v : probs) sum += v == kScoreMin ? 0.0 : std::pow(10.0, v / 256.0);
      // A letter standing alone has only acronym outputs, none listed here.
      if (b_->is_acro_context(p)) {
        EXPECT_EQ(sum, 0.0) << spelling << " " << p;
      } else {
        EXPECT_NEAR(sum, 1.0, 0.02) << spelling << " " << p;
      }
    }
  }
}

// A letter outside the root table (KDZAE0236W) and a question above 15
// (KDZAE0227E, KDZAE0234W) give the expansion no distribution.
TEST_F(Trees, BadWalksGiveNoDistribution) {
  const LtsData d = rig_.Data();
  Load(d);
  Spell("ab");
  fixtures::LogCapture cap;
  std::vector<tree> path = Path(d, "ab", 0);
  b_->current = &path.back();
  AWP_Class::Expansion e = Candidates(d.lists[0]);
  b_->letters[0] = 99;
  EXPECT_EQ(b_->read_lm(e, false), kScoreMin);
  EXPECT_EQ(e.lm_probs[0], kScoreMin);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0236W), 1);

  Spell("ab");
  std::string image = d.tree[0];
  const std::string node = addword_fixture::TreeNodeBytes(0, 0, 16, {});
  const auto at = static_cast<int32_t>(image.size());
  image += node;
  std::memcpy(image.data(), &at, 4);  // letter "a" asks question 16
  b_->tree1_image = b_->tree1_roots = reinterpret_cast<const uint8_t*>(image.data());
  b_->tree1_size = static_cast<int32_t>(image.size());
  EXPECT_EQ(b_->read_lm(e, false), kScoreMin);
  EXPECT_EQ(b_->question_fault, AWP_Class::kNoMemory);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0227E), 1);
  std::vector<int16_t> probs(d.lists[0].size(), 7);
  b_->read_lm_tree(0, static_cast<int>(probs.size()), d.lists[0].data(), probs.data(), false, 0);
  EXPECT_EQ(probs, std::vector<int16_t>(probs.size(), kScoreMin));
  EXPECT_EQ(fixtures::Count(cap, KDZAE0234W), 1);
}

}  // namespace addword_trees_test
