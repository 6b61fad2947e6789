/*
 * Tests how the builder picks the pronunciation to hand out, from its list of scored
 * pronunciations or from its queue of search answers. The list tests fill prons by hand, best
 * first, in place of a search; the call at index 0 then cuts the list by score, by the number
 * asked for and by the size of the work area, and applies the phonological rules. Since that call
 * changes pron_count, a test that starts over has to set it again.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "addword_flat.h"
#include "addword_rig.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "foundation/message_ids.h"

namespace addword_best_test {

using addword_flat::Letter;
using addword_rig::LtsData;
using addword_rig::Rig;

class Best : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(rig_.trans, nullptr);
    Load();
  }
  // A test that changes the rig's options calls this again, because they take effect only in
  // Initialize and b_ has to be fetched anew from the rig afterwards.
  void Load() {
    data_ = rig_.Data();
    ASSERT_EQ(rig_.Initialize(data_), 0);
    b_ = rig_.builder.get();
  }
  std::string P(const std::vector<std::string>& names) const {
    return addword_rig::Phones(data_, names);
  }
  // prons as a search would leave them, best first.
  void Prons(const std::vector<std::pair<std::string, double>>& entries) {
    ASSERT_LE(static_cast<int>(entries.size()), b_->prons_size);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Strictly less, because the copy below also takes the terminating zero.
      ASSERT_LT(entries[i].first.size(), sizeof b_->prons[i].phones);
      std::memcpy(b_->prons[i].phones, entries[i].first.c_str(), entries[i].first.size() + 1);
      b_->prons[i].score = entries[i].second;
    }
    b_->pron_count = static_cast<int>(entries.size());
  }

  Rig rig_;
  LtsData data_;
  AWP_Class* b_ = nullptr;
};

// The usual calling pattern: index 0 cuts the list to "Max Delta" of the
// best, later indexes walk it.
TEST_F(Best, WithinMaxDeltaOfTheBest) {
  ASSERT_EQ(b_->max_delta, 1.0);
  const std::string first = P({"b", "a", "d"}), second = P({"d", "a", "b"}),
                    third = P({"b", "u", "d"});
  // With a delta of 1.0 the cut lies at -2.0, so -1.5 stays and -2.5 goes. The rows below depend
  // on their order: the first one does the cutting.
  Prons({{first, -1.0}, {second, -1.5}, {third, -2.5}});
  struct Row {
    int n;
    int index;
    std::string expected;
    int pron_count;
  } rows[] = {
      {0, 0, first, 2},
      {0, 1, second, 2},
      {0, 2, second, 2},  // the third fails the threshold
      {0, 3, "", 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.index);
    EXPECT_EQ(b_->BestTreeBaseformB("bad", r.n, r.index), r.expected);
    EXPECT_EQ(b_->pron_count, r.pron_count);
  }
}

TEST_F(Best, OneAsked) {
  // The second entry is only 0.1 behind and would survive the delta, so the count of 1 can only
  // come from the number asked for.
  Prons({{P({"b", "a", "d"}), 0.5}, {P({"d", "a", "b"}), 0.4}});
  EXPECT_EQ(b_->BestTreeBaseformB("bad", 1, 0), P({"b", "a", "d"}));
  EXPECT_EQ(b_->pron_count, 1);
  b_->pron_count = 0;
  EXPECT_EQ(b_->BestTreeBaseformB("bad", 0, 0), "");
}

// The phonological rules apply: "c" before a front vowel becomes "d".
TEST_F(Best, RulesRewriteThePronunciations) {
  Prons({{P({"c", "i", "b"}), 0.5}});
  EXPECT_EQ(b_->BestTreeBaseformB("cib", 0, 0), P({"d", "i", "b"}));
}

// Rules that cannot be applied (here: the output outgrows its 257 bytes).
TEST_F(Best, RulesFailing) {
  std::vector<std::string> vowels;
  // The 150 phones fit into 257 bytes as they stand; it is the rules, applied to neighbouring
  // vowels, that make the string too long.
  for (int i = 0; i < 150; ++i) vowels.push_back(i % 2 == 0 ? "a" : "e");
  Prons({{P(vowels), 0.5}});
  fixtures::LogCapture cap;
  EXPECT_EQ(b_->BestTreeBaseformB("aeae", 0, 0), "");
  EXPECT_EQ(fixtures::Count(cap, KDZAE0241W), 1);
  EXPECT_EQ(b_->pron_count, 1);
}

// The work area holds 20 rewritten pronunciations.
TEST_F(Best, TwentyAtMost) {
  // Both limits are raised out of the way: 30 slots hold the 25 entries, and the last of them,
  // 0.24 behind the best, is well within a delta of 10. Only the work area is left to cut the list
  // to 20.
  rig_.options.overrides = {{"Testree Control", "Max Prons", "30"},
                            {"Testree Control", "Max Delta", "10"}};
  Load();
  std::vector<std::pair<std::string, double>> entries;
  for (int i = 0; i < 25; ++i) entries.push_back({P({"b", "a", "d"}), -0.01 * i});
  Prons(entries);
  for (const int n : {0, 25}) {
    // The call before has cut the count to 20, so it is restored for each round.
    b_->pron_count = 25;
    EXPECT_EQ(b_->BestTreeBaseformB("bad", n, 0), P({"b", "a", "d"}));
    EXPECT_EQ(b_->pron_count, 20);
  }
  EXPECT_EQ(b_->BestTreeBaseformB("bad", 0, 19), P({"b", "a", "d"}));
  EXPECT_EQ(b_->BestTreeBaseformB("bad", 0, 20), "");
}

// The debug log: one line per pronunciation with add-word tracing, the
// spelling once with engine tracing alone.
TEST_F(Best, DebugLogLines) {
  Prons({{P({"b", "a", "d"}), -1.0}, {P({"d", "a", "b"}), -1.2}});
  if (b_->autoadd_log != nullptr) std::fclose(b_->autoadd_log);
  b_->autoadd_log = std::tmpfile();
  ASSERT_NE(b_->autoadd_log, nullptr);
  auto text = [&] {
    std::string out;
    std::rewind(b_->autoadd_log);
    char buf[256];
    while (std::fgets(buf, sizeof buf, b_->autoadd_log) != nullptr) out += buf;
    std::rewind(b_->autoadd_log);
    return out;
  };
  fixtures::TraceLevels levels;
  levels.Set(Logfile::AW, 1);
  ASSERT_FALSE(b_->BestTreeBaseformB("bad", 0, 0).empty());
  EXPECT_EQ(text(), "bad\tb a d\nbad\td a b\n");
  b_->pron_count = 2;
  // text() leaves the file position at the start, so without this seek the next log line would
  // overwrite the first ones.
  ASSERT_EQ(std::fseek(b_->autoadd_log, 0, SEEK_END), 0);
  levels.Set(Logfile::AW, 0);
  levels.Set(Logfile::ENG, 1);
  ASSERT_FALSE(b_->BestTreeBaseformB("dab", 0, 0).empty());
  EXPECT_EQ(text(), "bad\tb a d\nbad\td a b\ndab\n");
}

// The answer queue's best, read without taking it off.
TEST_F(Best, BestAnswer) {
  fixtures::LogCapture cap;
  EXPECT_EQ(b_->BestBaseformB(0), "");
  EXPECT_EQ(b_->BestBaseformH(0), "");
  EXPECT_EQ(b_->answers->num_in_queue(), 0);

  tree* root = b_->node_pool.init_tree();
  ASSERT_NE(root, nullptr);
  tree* parent = root;
  std::vector<tree*> leaves;
  // Builds the answer as the search does, a chain of nodes linked from child to parent, one letter
  // output per letter. After the loop parent is the leaf, and queueing it alone is enough to read
  // the whole word back.
  for (const char c : std::string("bad")) {
    tree* n = b_->node_pool.get_tree_node();
    ASSERT_NE(n, nullptr);
    *n = tree{0, 0, static_cast<uint8_t>(data_.lists[static_cast<std::size_t>(Letter(c))][0]),
              static_cast<uint8_t>(parent->position + 1), 0, 0, parent};
    parent = n;
  }
  parent->score = 100;
  tree* worse = b_->node_pool.get_tree_node();
  *worse = tree{0, -100, static_cast<uint8_t>(data_.lists[0][0]), 1, 0, 0, root};
  // The worse answer goes in first, so that returning the oldest entry would fail the test.
  ASSERT_EQ(b_->answers->enqueue(worse), 0);
  ASSERT_EQ(b_->answers->enqueue(parent), 0);
  EXPECT_EQ(b_->BestBaseformB(0), P({"b", "a", "d"}));
  EXPECT_EQ(b_->BestBaseformB(1), P({"b", "a", "d"}));
  EXPECT_EQ(b_->BestBaseformH(0), "b a d");
  EXPECT_EQ(b_->answers->num_in_queue(), 2);
  EXPECT_EQ(b_->BestScore(), 100);
  b_->answers->clear();
  EXPECT_EQ(fixtures::Identified(cap), 0u);
}

}  // namespace addword_best_test
