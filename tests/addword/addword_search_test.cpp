/*
 * Drives AWP_Class's search for a word's pronunciation, from a spelling and a planted recording to
 * the queue of answers. Most tests run Do_Word whole with a scripted fast match and check the
 * return code, the best string and that the matches were closed; the others call single steps such
 * as add_node, build_tree or glottalize on nodes and buffers filled by hand. Init has to come
 * first, since it writes the data files and makes the builder, and a direct call of a step also
 * needs init_lseq and the tree's root.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "addword_search_fixture.h"
#include "cpu_burn.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "foundation/message_ids.h"
#include "match/fm_host.h"

namespace addword_search_test {

using addword_acoustic::ScriptedMatch;
using addword_fixture::StanzaLine;
using addword_search_fixture::Builder;
using addword_search_fixture::LtsData;
using Leaf = addword_search_fixture::ScriptedFastMatch::Leaf;

// The stanza that overriding settings are written under. Init puts them in the files before it
// makes the builder, so a changed setting needs a new Init.
const char kPhonetic[] = "Phonetic Baseform Builder";

// Helpers over the builder. Run and Best use builder_, so they are valid after an Init that
// returned 0, and Best needs a search that left an answer.
class Search : public Builder {
 protected:
  // The fast match favours paths along target: each phone in place scores,
  // each one off it costs; paths end 4 frames a phone.
  void Favour(const std::string& names) {
    // Copied into the script, which outlives this call. For the target b i d X the path b i d
    // scores 60 and ends at 12, while b a scores 20 - 60 = -40 and ends at 8. Phones beyond the
    // target's end cost 60 as well.
    std::vector<uint8_t> target;
    for (int16_t p : Phones(names)) target.push_back(static_cast<uint8_t>(p));
    fm_.script = [target](const std::vector<uint8_t>& path) {
      int score = 0;
      for (std::size_t i = 0; i < path.size(); ++i)
        score += i < target.size() && path[i] == target[i] ? 20 : -60;
      return Leaf{static_cast<int16_t>(score), static_cast<int16_t>(4 * path.size())};
    };
  }
  // enforce 1 makes the time limits count. The default 0 keeps a slow machine from changing the
  // result of tests that are not about time.
  int Run(const char* spelling, const std::string& audio, int enforce = 0) {
    return builder_->Do_Word(spelling, audio.c_str(), 36, enforce, 20, &data_.trans());
  }
  std::string Best() { return Text(builder_->BestBaseformB(0)); }
};

// The favoured path ends in X, the silence after the word, which the finished string leaves out.
// The checks at the end are about cleaning up: one close for one init, a wait for every run, no
// labels kept and nothing left in the detailed match's queue.
TEST_F(Search, RecordedWordGetsItsSpellingsPronunciation) {
  ASSERT_EQ(Init(Data()), 0);
  UseRealMatch();
  Favour("b i d X");
  const std::string audio = Record("b i d", 6, 20);
  EXPECT_EQ(Run("bid", audio), 0);
  EXPECT_EQ(Best(), "b i d");
  EXPECT_GT(builder_->answers->num_in_queue(), 0);
  EXPECT_EQ(fm_.inits, 1);
  EXPECT_EQ(fm_.closes, 1);
  EXPECT_EQ(fm_.runs, fm_.waits);
  EXPECT_EQ(builder_->labels, nullptr);
  EXPECT_EQ(detailedMatch::QueueLength(), 0);
}

TEST_F(Search, RealFastAndDetailedMatchOnPlantedLabels) {
  ASSERT_EQ(Init(Data()), 0);
  UseRealMatch();
  FM_Host::ResetState();
  // Replaces the scripted fast match in the session, so the scores come from the planted labels
  // and no path is favoured by the test.
  FM_Host host(&data_.resolver(), &data_.trans(), &data_.ranks());
  session_.setFM(&host);
  struct Case {
    const char* spelling;
    const char* phones;
  } cases[] = {{"bid", "b i d"}, {"dib", "d i b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spelling);
    const std::string audio = Record(c.phones, 6, 20);
    const int rc = Run(c.spelling, audio);
    // An overflow of the frontier is accepted because the search still gives answers then; the
    // check that counts is the best string.
    EXPECT_TRUE(rc == 0 || rc == AWP_Class::kFrontierOverflow) << rc;
    EXPECT_EQ(Best(), c.phones);
  }
  // host ends with this test body, but the session is used until TearDown, so it must not keep the
  // pointer.
  session_.setFM(&fm_);
}

// With h reduced to the null output, "hh" has nothing to pronounce. Do_Word reports that before a
// tree is run, yet still closes the fast match.
TEST_F(Search, AllNullLettersEndBeforeTheSearch) {
  LtsData data = Data();
  data.lists[static_cast<std::size_t>('h' - 'a')] = data.lists[26];  // the separator's null output
  ASSERT_EQ(Init(data), 0);
  UseScriptedMatch();
  fixtures::LogCapture log;
  EXPECT_EQ(Run("hh", Record("b", 6, 30)), AWP_Class::kOnlyNullLetters);
  EXPECT_EQ(fixtures::Count(log, KDZAE0235W), 1);
  EXPECT_EQ(fm_.runs, 0);
  EXPECT_EQ(fm_.closes, 1);
}

// With FM Weight 0 the fast match is neither run nor waited for, and a frontier node's score is
// its letter-to-sound score times lm_weight. The answers show the unweighted score instead.
TEST_F(Search, WithoutTheFastMatchScoresAreLetterToSound) {
  ASSERT_EQ(Init(Data(), {{kPhonetic, "FM Weight", "0"}, {kPhonetic, "DM Weight", "0"}}), 0);
  UseScriptedMatch();
  EXPECT_EQ(Run("bid", Record("b i d", 6, 20)), 0);
  EXPECT_EQ(fm_.runs, 0);
  EXPECT_EQ(fm_.waits, 0);
  ASSERT_GT(builder_->answers->num_in_queue(), 0);
  const float lm_weight = builder_->lm_weight;
  while (builder_->frontier->num_in_queue() > 0) {
    const tree* n = builder_->frontier->deletemax();
    // The product is cut toward zero, not rounded: with a weight of 0.5, -301 would give -150. The
    // test has to convert in the same way to compare exactly.
    EXPECT_EQ(n->score, static_cast<int16_t>(n->lm_score * static_cast<double>(lm_weight)));
  }
  // DM Weight 0: the answers keep their letter-to-sound score.
  while (builder_->answers->num_in_queue() > 0) {
    const tree* n = builder_->answers->deletemax();
    EXPECT_EQ(n->score, n->lm_score);
  }
}

// Each failure must end with its own return code, no answers and the labels released. A failing
// detailed match comes back as kFastMatchFailed, so the message KDZAE0229W is what tells it from a
// failure of the fast match.
TEST_F(Search, FailuresOfTheMatches) {
  struct Case {
    const char* name;
    std::vector<StanzaLine> settings;
    int init_rc;
    int dm_code;
    bool short_paths;
    int rc;
  } cases[] = {
      {"fast match not prepared", {}, 2, 0, false, AWP_Class::kBsfgenFailed},
      {"detailed match fails", {}, 0, -1, false, AWP_Class::kFastMatchFailed},
      {"paths too short", {{kPhonetic, "Length Fail Lim", "1"}}, 0, 0, true, AWP_Class::kLengthFails},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Init(Data(), c.settings), 0);
    ScriptedMatch& dm = UseScriptedMatch();
    dm.code = c.dm_code;
    // fm_ lives through all the rows and Init does not reset it, so this also clears the failure
    // set by the row before.
    fm_.init_rc = c.init_rc;
    Favour("b i d X");
    if (c.short_paths) {
      // The old script is copied first because the new one calls it and replaces it. Scores stay
      // as they were, but every path now ends at 0, which makes it too short for the limit of 1.
      auto favour = fm_.script;
      fm_.script = [favour](const std::vector<uint8_t>& path) { return Leaf{favour(path).score, 0}; };
    }
    fixtures::LogCapture log;
    EXPECT_EQ(Run("bid", Record("b i d", 6, 20)), c.rc);
    EXPECT_EQ(builder_->answers->num_in_queue(), 0);
    EXPECT_EQ(fixtures::Count(log, KDZAE0229W), c.dm_code != 0 ? 1 : 0);
    EXPECT_EQ(fixtures::Count(log, KDZAE0232W), c.init_rc != 0 ? 1 : 0);
    EXPECT_EQ(builder_->labels, nullptr);
  }
}

// The frontier holds two nodes, 10 and 20, both children of other. Adding 15 throws out the 10, so
// other's pending falls from 2 to 1, and root, the new node's parent, gets 1. The next two
// candidates, 15 and 5, are not above the worst and change nothing. The steps build on each other,
// so their order matters.
TEST_F(Search, FullFrontierKeepsTheBetterNode) {
  ASSERT_EQ(Init(Data(), {{kPhonetic, "Frontier Lim", "2"}}), 0);
  AWP_Class& b = *builder_;
  ASSERT_EQ(b.init_lseq("bid", nullptr), 0);
  tree* root = b.node_pool.init_tree();
  // pending is set to 2 by hand because the two nodes below go straight into the queue, past
  // add_node, which would count them.
  tree* other = b.node_pool.get_tree_node();
  *other = tree{0, 0, 1, 1, 2, 0, root};
  auto queued = [&](int16_t score) {
    tree* n = b.node_pool.get_tree_node();
    *n = tree{0, score, 1, 2, 0, 0, other};
    EXPECT_EQ(b.frontier->enqueue(n), 0);
  };
  queued(10);
  queued(20);
  // Resized before the reference to its first element is taken, since a resize can move the
  // elements. The fields set from here on stand in for an expansion of root with one child, output
  // 3.
  b.buffers.resize(2);
  AWP_Class::Expansion& x = b.buffers[0];
  x.outputs = {3, 0};
  x.lm_probs = {0, 0};
  x.scores = {15, 0};
  x.count = 1;
  b.process_index = 0;
  b.current = root;
  struct Step {
    int16_t score;
    int16_t min_after;
    int other_pending;
    int root_pending;
  } steps[] = {{15, 15, 1, 1},    // better than the worst: the worst goes
               {15, 15, 1, 1},    // equal to it: dropped
               {5, 15, 1, 1}};    // worse: dropped
  for (const Step& s : steps) {
    x.scores[0] = s.score;
    EXPECT_EQ(b.add_node(0), 0);
    EXPECT_EQ(b.frontier->num_in_queue(), 2);
    EXPECT_EQ(b.frontier->peekmin(), s.min_after);
    EXPECT_EQ(b.frontier->peekmax(), 20);
    EXPECT_EQ(other->pending, s.other_pending);
    EXPECT_EQ(root->pending, s.root_pending);
    // Stays 1 over three full-frontier steps, so it is a mark that the limit was met and not a
    // count.
    EXPECT_EQ(b.frontier_overflow, 1);
  }
}

// kFrontierOverflow does not mean that the search failed: with room for a single node it still
// leaves answers, so a caller has to look at the queue too.
TEST_F(Search, OverflowingFrontierStillAnswers) {
  ASSERT_EQ(Init(Data(), {{kPhonetic, "Frontier Lim", "1"}}), 0);
  UseScriptedMatch();
  Favour("c a b X");
  EXPECT_EQ(Run("cab", Record("c a b", 6, 20)), AWP_Class::kFrontierOverflow);
  EXPECT_GT(builder_->answers->num_in_queue(), 0);
}

TEST_F(Search, HardTimeLimit) {
  ASSERT_EQ(Init(Data()), 0);
  UseScriptedMatch();
  Favour("b i d X");
  // The clock reads this variable by reference, so the test can set it back for the second search.
  double now = 0.0;
  // Each reading a second later: past the hard limit (4 s) at once.
  builder_->process_seconds = [&now] { return now += 1.0; };
  EXPECT_EQ(Run("bid", Record("b i d", 6, 20), 1), AWP_Class::kTimeLimit);
  EXPECT_EQ(builder_->answers->num_in_queue(), 0);
  EXPECT_EQ(fm_.closes, 1);
  now = 0.0;
  // The same racing clock without enforcement: the limit is ignored and the search succeeds.
  EXPECT_EQ(Run("bid", Record("b i d", 6, 20), 0), 0);
}

// A scored search's clock starts with it: CPU time the process spent
// before, past the hard limit (0.2 s here), is not the search's own.
TEST_F(Search, CpuTimeSpentBeforeTheSearchDoesNotCount) {
  // The hard limit is the product of the two settings, 0.1 x 2 = 0.2 s, as long as there is no
  // answer. The clock is the builder's own here, not a scripted one.
  ASSERT_EQ(Init(Data(), {{kPhonetic, "PS2 Time Limit", "0.1"},
                          {kPhonetic, "No Answer Multiplier", "2"}}),
            0);
  UseScriptedMatch();
  Favour("b i d X");
  const std::string audio = Record("b i d", 6, 20);
  ASSERT_EQ(Run("bid", audio, 1), 0);
  cpu_burn::Burn(0.5);
  // The CPU time of earlier searches adds to the 0.5 s burnt above, so a clock not restarted for
  // each search would stop the very first of these.
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(Run("bid", audio, 1), 0) << "search " << i;
    EXPECT_EQ(Best(), "b i d");
  }
}

const char kLongWord[] = "aceacea";

// Batches begun after the first complete path, the clock jumping past the
// soft limit (2 s, hard 4 s) once there is one when jump is set.
int BatchesAfterTheFirstLeaf(Search& t, AWP_Class& b, bool jump, const std::string& audio,
                             BsfTrans* trans) {
  // The batches are counted from trace lines, which need level 3 for this component. A change to
  // either text searched for below breaks the count.
  fixtures::TraceLevels levels;
  levels.Set(Logfile::AW, 3);
  fixtures::LogCapture log;
  // Reads 0 until a complete path exists and 3 from then on: past the soft limit of 2 but short of
  // the hard one of 4, so the search winds down and is not broken off.
  b.process_seconds = [&b, jump] { return jump && b.leaf_answers->num_in_queue() > 0 ? 3.0 : 0.0; };
  EXPECT_EQ(b.Do_Word(kLongWord, audio.c_str(), 36, 1, 20, trans), 0);
  (void)t;
  // -1 means that no complete path has been seen yet. The first leaf line sets it to 0, and
  // batches count from there.
  int batches = -1;
  for (const std::string& line : log.texts()) {
    if (batches < 0 && line.find("Node added to leaflist") != std::string::npos) batches = 0;
    if (batches >= 0 && line.find("The following nodes will be expanded:") != std::string::npos) ++batches;
  }
  return batches;
}

TEST_F(Search, SoftTimeLimitLetsTwoMoreBatchesRun) {
  ASSERT_EQ(Init(Data(), {{kPhonetic, "Stack Limit", "1"}, {kPhonetic, "Stack Limit 2", "1"}}), 0);
  UseScriptedMatch();
  // Each phone costs 10 whatever it is, so three phones score -30 and a longer path is worse than
  // a shorter one. No path stands out.
  fm_.script = [](const std::vector<uint8_t>& path) {
    return Leaf{static_cast<int16_t>(-10 * static_cast<int>(path.size())), 100};
  };
  const std::string audio = Record("b i d", 6, 20);
  // The run without the jump must need more than two batches, or the bound on the second run would
  // prove nothing about the limit.
  EXPECT_GT(BatchesAfterTheFirstLeaf(*this, *builder_, false, audio, &data_.trans()), 2);
  EXPECT_LE(BatchesAfterTheFirstLeaf(*this, *builder_, true, audio, &data_.trans()), 2);
}

// Expands one node twice. The first time ceiling_output is 0 and the children enter the frontier
// freely; the second time the best child is the ceiling, and it must not come back, nor any child
// that scores as high.
TEST_F(Search, ReexpansionAddsOnlyChildrenBelowTheCeiling) {
  ASSERT_EQ(Init(Data(), {{kPhonetic, "FM Weight", "0"}}), 0);
  AWP_Class& b = *builder_;
  ASSERT_EQ(b.init_lseq("aic", nullptr), 0);
  b.buffers.resize(2);
  tree* root = b.node_pool.init_tree();
  tree* node = b.node_pool.get_tree_node();
  *node = tree{0, 0, static_cast<uint8_t>(Data().lists[0][0]), 1, 0, 0, root};
  // The lowest 16-bit score, so that no child is held back for being worse than what is queued.
  b.queue_min = -32768;
  b.current = node;
  b.ceiling_output = 0;
  ASSERT_EQ(b.build_tree(0, 1), 0);
  // A reference, not a copy: after the second build_tree it shows the new expansion, which the
  // count of children below the ceiling relies on.
  const AWP_Class::Expansion& x = b.buffers[0];
  ASSERT_GE(x.count, 2);
  ASSERT_EQ(b.process_tree(0), 0);
  // deletemax hands the nodes out best first, so first[0] is the best child, and the loop leaves
  // the frontier empty for the second pass.
  std::vector<std::pair<int, int>> first;  // output, score
  while (b.frontier->num_in_queue() > 0) {
    const tree* n = b.frontier->deletemax();
    first.emplace_back(n->output, n->score);
  }
  ASSERT_GE(first.size(), 1u);
  // Again, triggered by the best child: only those below it come.
  b.ceiling_output = static_cast<int16_t>(first[0].first);
  b.buffers[0].ceiling_score = static_cast<int16_t>(first[0].second);
  ASSERT_EQ(b.build_tree(0, 1), 0);
  ASSERT_EQ(b.process_tree(0), 0);
  int below = 0;
  for (int i = 0; i < x.count; ++i)
    if (x.fm_states[static_cast<std::size_t>(i)] != 0 && x.scores[static_cast<std::size_t>(i)] < first[0].second &&
        x.scores[static_cast<std::size_t>(i)] > -32768)
      ++below;
  EXPECT_EQ(b.frontier->num_in_queue(), below);
  while (b.frontier->num_in_queue() > 0) {
    const tree* n = b.frontier->deletemax();
    EXPECT_LT(n->score, first[0].second);
    EXPECT_NE(n->output, first[0].first);
  }
}

// Finishing over hand-made leaves: the word "ae" with every letter's first
// output ("a", "e"), rules without the hiatus so that a glottal may go
// between the vowels.
class Finishing : public Search {
 protected:
  // The nodes come from the new builder's pool, so they are made after Init. They form a chain
  // from root over a to e; e is a complete path with letter-to-sound score -300 and total -200.
  void SetUp() override {
    Search::SetUp();
    LtsData data = Data();
    std::vector<StanzaLine> kept;
    for (const StanzaLine& l : data.rules)
      if (l.stanza != "Hiatus") kept.push_back(l);
    data.rules = kept;
    data_lts_ = data;
    ASSERT_EQ(Init(data), 0);
    ASSERT_EQ(builder_->init_lseq("ae", nullptr), 0);
    root_ = builder_->node_pool.init_tree();
    a_ = builder_->node_pool.get_tree_node();
    *a_ = tree{-10, 0, static_cast<uint8_t>(data.lists[0][0]), 1, 0, 0, root_};
    e_ = builder_->node_pool.get_tree_node();
    *e_ = tree{-300, -200, static_cast<uint8_t>(data.lists[4][0]), 2, 0, 0, a_};
  }
  LtsData data_lts_;
  tree* root_ = nullptr;
  tree* a_ = nullptr;
  tree* e_ = nullptr;
};

// glottalize compares the leaf as it is with the same leaf plus a glottal between the vowels. The
// plain string scores 0.5 x -100 + 0.5 x -300 = -200, which is what e already has, so in the first
// two cases its score does not change.
TEST_F(Finishing, AGlottalStaysOnlyOnAStrictlyBetterLeaf) {
  struct Case {
    int16_t plain;
    int16_t glottal;
    const char* phones;
    int16_t score;
  } cases[] = {
      {-100, -100, "a e X", -200},  // a tie keeps the plain string
      {-100, -120, "a e X", -200},
      // The glottal wins: FM 0.5 x -40 + LM 0.5 x -300.
      {-100, -40, "a X e X", -170},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phones);
    // glottalize writes its result into the leaf, so score and rank go back to their start values
    // for the next case.
    e_->score = -200;
    e_->rank = 0;
    fm_.script = [&c](const std::vector<uint8_t>& path) {
      // The plain path a e X has three phones and the one with the glottal has four, so the length
      // is enough to tell them apart.
      return Leaf{path.size() == 3 ? c.plain : c.glottal, 100};
    };
    fm_.runs = 0;
    unsigned char phones[AWP_Class::kPathBytes] = {};
    builder_->glottalize(e_, phones);
    EXPECT_EQ(Text(reinterpret_cast<const char*>(phones)), c.phones);
    EXPECT_EQ(e_->score, c.score);
    // Both strings are scored in one tree, not in a run for each.
    EXPECT_EQ(fm_.runs, 1);
  }
}

// The score blends the two matches: (1 - weight) times the letter-to-sound -300 plus weight times
// the detailed match's n - 500. Weight 0 gives -300, weight 1 gives n - 500, and 0.5 gives -150
// plus half of n - 500, cut toward zero.
TEST_F(Finishing, AnswersTakeTheDetailedMatchByItsWeight) {
  ScriptedMatch& dm = UseScriptedMatch();
  dm.script = [](int) { return ScriptedMatch::Answer{dmResStruct::DONE, -500}; };
  fm_.script = [](const std::vector<uint8_t>&) { return Leaf{-100, 100}; };  // no glottal wins
  front_.planted = Word("a e", 6, 30);
  std::vector<int16_t> rows = front_.planted;
  buffer_.setPrivate(rows.data(), static_cast<int>(rows.size()) / options_.ranks_per_frame, 0);
  const long n = std::lround(static_cast<double>(detailedMatch::MATCH_NORMALIZATION) * 256.0);
  struct Case {
    float weight;
    long score;
  } cases[] = {{0.0f, -300}, {1.0f, n - 500}, {0.5f, static_cast<long>(std::trunc(-150.0 + 0.5 * (n - 500)))}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.weight);
    builder_->dm_weight = c.weight;
    // The cases share one builder and one leaf, so what the last case produced is cleared first;
    // otherwise the counts of one answer and one text would fail.
    builder_->baseform_texts.clear();
    builder_->answers->clear();
    e_->rank = 0;
    // No search has run, so the test sets what FinishAnswers needs to know about the recording.
    // The boundary 5 is the last of the 6 leading frames, the same lead - 1 that Record uses.
    builder_->speech_frames = 20;
    *builder_->boundary = bndy{};
    builder_->boundary->count = 1;
    builder_->boundary->lb = builder_->boundary->mlb = 5;
    ASSERT_EQ(builder_->leaf_answers->enqueue(e_), 0);
    ASSERT_EQ(builder_->FinishAnswers(), 0);
    ASSERT_EQ(builder_->answers->num_in_queue(), 1);
    EXPECT_EQ(e_->score, c.score);
    EXPECT_EQ(e_->rank, 1);
    // The finished string leaves out the trailing silence.
    ASSERT_EQ(builder_->baseform_texts.size(), 1u);
    EXPECT_EQ(Text(builder_->baseform_texts[0]), "a e");
  }
  // rows ends with this test body, so the buffer gives up the data before that.
  buffer_.clearPrivate();
}

}  // namespace addword_search_test
