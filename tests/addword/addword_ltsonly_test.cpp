#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "addword/aw_alloc.h"
#include "addword_flat.h"
#include "addword_rig.h"
#include "cpu_burn.h"
#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"

namespace addword_ltsonly_test {

using addword_flat::FlatTree;
using addword_flat::Letter;
using addword_rig::LtsData;
using addword_rig::Rig;

// Every allocation of the add-word pool refused while alive.
class NoAwMemory {
 public:
  NoAwMemory() : previous_(SetAwAllocFault([](std::size_t) { return true; })) {}
  ~NoAwMemory() { SetAwAllocFault(previous_); }
  NoAwMemory(const NoAwMemory&) = delete;
  NoAwMemory& operator=(const NoAwMemory&) = delete;

 private:
  AwAllocFault previous_;
};

class OnlySearch : public ::testing::Test {
 protected:
  void Load(const LtsData& data) {
    ASSERT_NE(rig_.trans, nullptr);
    ASSERT_EQ(rig_.Initialize(data), 0);
    b_ = rig_.builder.get();
  }
  // Phone names of prons entry i.
  std::string Names(int i) const {
    std::string out;
    b_->phone_inventory.translate2External(b_->prons[i].phones, out,
                                           static_cast<int>(std::strlen(reinterpret_cast<const char*>(b_->prons[i].phones))));
    return out;
  }
  std::string Entry(int i, const std::vector<std::string>& names) const {
    return std::string(reinterpret_cast<const char*>(b_->prons[i].phones)) ==
                   addword_rig::Phones(data_, names)
               ? "same"
               : Names(i);
  }

  Rig rig_;
  LtsData data_;
  AWP_Class* b_ = nullptr;
};

// The fixture's trees prefer each letter's first output and a silent final
// "e"; the rules leave these strings alone.
TEST_F(OnlySearch, SpellingsOfTheFixture) {
  data_ = rig_.Data();
  Load(data_);
  struct Row {
    const char* spelling;
    std::vector<std::string> best;
  } rows[] = {{"bac", {"b", "a", "c"}}, {"cabe", {"c", "a", "b"}}, {"dab", {"d", "a", "b"}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.spelling);
    ASSERT_EQ(b_->Do_Word_LM_only(r.spelling), 0);
    ASSERT_GE(b_->pron_count, 1);
    EXPECT_EQ(b_->TreeCount(), b_->pron_count);
    EXPECT_EQ(Entry(0, r.best), "same");
    for (int i = 1; i < b_->pron_count; ++i) EXPECT_LE(b_->prons[i].score, b_->prons[i - 1].score);
    EXPECT_EQ(b_->BestTreeBaseformB(r.spelling, 0, 0), addword_rig::Phones(data_, r.best));
  }
}

// Complete paths enter the sorted list: strictly better ones before,
// equal ones before the earlier, at most "Max Prons" kept.
TEST_F(OnlySearch, CompletePathsInTheSortedList) {
  data_ = rig_.Data();
  Load(data_);
  ASSERT_EQ(b_->max_prons, 3);
  ASSERT_EQ(b_->init_lseq("ab", nullptr), 0);
  b_->pron_count = 0;
  b_->path_threshold = b_->min_path_score;
  auto complete = [&](char mark, double probability) {
    b_->path_phones[0] = static_cast<unsigned char>(mark);
    b_->path_phones[1] = 0;
    EXPECT_EQ(b_->getProb(2, 1, probability, 0), 0);
    std::string order;
    for (int i = 0; i < b_->pron_count; ++i) order += static_cast<char>(b_->prons[i].phones[0]);
    return order;
  };
  EXPECT_EQ(complete(1, 0.3), "\x01");
  EXPECT_NEAR(b_->path_threshold, std::pow(0.3, 1.0 / 3) * 0.2, 1e-12);
  EXPECT_EQ(complete(2, 0.2), "\x01\x02");
  EXPECT_EQ(complete(3, 0.1), "\x01\x02\x03");
  // A fourth, better than all: first; the old third goes to the spare entry.
  EXPECT_EQ(complete(4, 0.5), "\x04\x01\x02");
  EXPECT_EQ(b_->prons[3].phones[0], 3);
  EXPECT_NEAR(b_->path_threshold, std::pow(0.5, 1.0 / 3) * 0.2, 1e-12);
  // Equal to the second: placed before it.
  const double threshold = b_->path_threshold;
  EXPECT_EQ(complete(5, 0.3), "\x04\x05\x01");
  EXPECT_EQ(b_->path_threshold, threshold);
  // Worse than every kept one: dropped.
  EXPECT_EQ(complete(6, 0.05), "\x04\x05\x01");
}

// Data for letters a and b with flat trees and no acronyms; "a" lists
// outputs with the given probabilities.
LtsData TwoLetters(const Rig& rig, const std::vector<int16_t>& a_outputs,
                   const std::vector<double>& a_probs, const std::vector<double>& b_probs) {
  LtsData d = rig.Data();
  d.lists[0] = a_outputs;
  d.lists[1] = {d.lists[1][0], d.lists[static_cast<std::size_t>(Letter('c'))][0]};
  d.acronyms[0].clear();
  d.acronyms[1].clear();
  addword_flat::Recount(d);
  FlatTree(d, {{'a', a_probs}, {'b', b_probs}});
  return d;
}

// Outputs are tried from the most probable: the first under "Min LO
// Score" ends the letter.
TEST_F(OnlySearch, OutputsUnderMinLoScoreEndTheLetter) {
  const LtsData base = rig_.Data();
  const std::vector<int16_t> outputs = {base.lists[0][0], base.lists[0][1], base.lists[4][1],
                                        base.lists[14][0]};
  data_ = TwoLetters(rig_, outputs, {0.01, 0.6, 0.005, 0.385}, {1.0, 0.0});
  Load(data_);
  ASSERT_EQ(b_->Do_Word_LM_only("ab"), 0);
  ASSERT_EQ(b_->pron_count, 2);
  EXPECT_EQ(Entry(0, {"e", "b"}), "same");
  EXPECT_EQ(Entry(1, {"o", "b"}), "same");
  EXPECT_NEAR(b_->prons[0].score, 0.6, 0.01);
}

// A separator adds no phones and no factor but counts as a position in the
// path floor.
TEST_F(OnlySearch, SeparatorsAdvanceThePathFloor) {
  rig_.options.overrides = {{"Testree Control", "Min Path Score", "0.85"}};
  const LtsData base = rig_.Data();
  data_ = TwoLetters(rig_, {base.lists[0][0]}, {1.0}, {0.7, 0.3});
  Load(data_);
  // "b" at position 1: 0.7 under 0.85 squared.
  ASSERT_EQ(b_->Do_Word_LM_only("ab"), 0);
  EXPECT_EQ(b_->pron_count, 0);
  // At position 2: over 0.85 cubed.
  ASSERT_EQ(b_->Do_Word_LM_only("a_b"), 0);
  ASSERT_EQ(b_->pron_count, 2);
  EXPECT_EQ(Entry(0, {"a", "b"}), "same");
  EXPECT_NEAR(b_->prons[0].score, 0.7, 0.01);
}

// With two trees both searches fill the one list; the second starts from
// the floor the first left.
TEST_F(OnlySearch, TwoTreesFillOneList) {
  rig_.options.trees = 2;
  const LtsData base = rig_.Data();
  data_ = TwoLetters(rig_, base.lists[0], {0.9, 0.1}, {1.0, 0.0});
  FlatTree(data_, {{'a', {0.1, 0.9}}, {'b', {1.0, 0.0}}}, 1);
  Load(data_);
  ASSERT_EQ(b_->Do_Word_LM_only("ab"), 0);
  ASSERT_EQ(b_->pron_count, 2);
  // Equal probabilities: the second tree's path comes first.
  EXPECT_EQ(Entry(0, {"e", "b"}), "same");
  EXPECT_EQ(Entry(1, {"a", "b"}), "same");
}

// The hard limit ends the search with 21; what was found stays.
TEST_F(OnlySearch, HardTimeLimitKeepsWhatWasFound) {
  data_ = rig_.Data();
  Load(data_);
  // The clock jumps past the hard limit once a path is complete.
  b_->process_seconds = [this] { return b_->pron_count > 0 ? 1000.0 : 0.0; };
  EXPECT_EQ(b_->Do_Word_LM_only("cabbage"), AWP_Class::kTimeLimit);
  EXPECT_EQ(b_->pron_count, 1);
  // Past the per-letter budget only: the letter ends without an error.
  b_->process_seconds = [this] { return b_->pron_count > 0 ? 0.5 : 0.0; };
  EXPECT_EQ(b_->Do_Word_LM_only("cabbage"), 0);
  EXPECT_EQ(b_->pron_count, 1);
}

// A search's clock starts with it: CPU time the process spent before,
// past the hard limit, is not the search's own. Twenty searches read the
// process clock afresh more than once.
TEST_F(OnlySearch, CpuTimeSpentBeforeTheSearchDoesNotCount) {
  rig_.options.overrides = {{"Phonetic Baseform Builder", "PS2 Time Limit", "0.1"},
                            {"Phonetic Baseform Builder", "No Answer Multiplier", "2"}};
  data_ = rig_.Data();
  Load(data_);
  ASSERT_DOUBLE_EQ(b_->no_answer_time_limit, 0.2f);
  ASSERT_EQ(b_->Do_Word_LM_only("cabbage"), 0);
  cpu_burn::Burn(0.5);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(b_->Do_Word_LM_only("cabbage"), 0) << "search " << i;
  EXPECT_GE(b_->pron_count, 1);
}

TEST_F(OnlySearch, RefusedSpellingsAndStates) {
  data_ = rig_.Data();
  Load(data_);
  fixtures::LogCapture cap;
  EXPECT_EQ(b_->Do_Word_LM_only(std::string(AWP_Class::kMaxLtsLetters + 1, 'a').c_str()),
            AWP_Class::kTooLong);
  EXPECT_EQ(b_->Do_Word_LM_only("___"), AWP_Class::kBadCharacter);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0402W), 1);
  // An invalid character becomes the separator; the caller may see how.
  std::string normalised;
  EXPECT_EQ(b_->Do_Word_LM_only("ba#c", &normalised), 0);
  EXPECT_EQ(normalised, "ba_c");
  {
    NoAwMemory no_memory;
    EXPECT_EQ(b_->Do_Word_LM_only("bac"), AWP_Class::kNoMemory);
  }
  EXPECT_EQ(fixtures::Count(cap, KDZAE0001W), 1);
  EXPECT_TRUE(fixtures::Messages(cap, KDZAE0001W)[0].find("outProbs") != std::string::npos);
  // An acoustic-only builder has no letter-to-sound data.
  ASSERT_EQ(rig_.Initialize(data_, AWP_Class::kAcoustic), 0);
  EXPECT_EQ(rig_.builder->Do_Word_LM_only("bac"), AddwordBuilder::kNotAllowed);
}

TEST(OnlySearchSelection, BestOfValuesLaterOnTies) {
  const double values[] = {0.2, 0.5, 0.1, 0.5};
  EXPECT_EQ(AWP_Class::getBestProb(values, 4), 3);
  EXPECT_EQ(AWP_Class::getBestProb(values, 3), 1);
  EXPECT_EQ(AWP_Class::getBestProb(values, 0), -1);
}

}  // namespace addword_ltsonly_test
