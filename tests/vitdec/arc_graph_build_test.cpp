/*
 * Checks the steps that derive further tables from a graph: the forward-lexeme hash and its
 * lookup, the lexeme maps, the removal of backoff arcs, the factor count and the adding of
 * transition scores. Small graphs are laid out by hand, with emitting states numbered from 0 and
 * null states directly after them, so a null state's table slot is its number minus nstates. Build
 * has to run before a derivation is called, and console text is compared exactly where a step
 * prints.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vitdec/arc_graph.h"
#include "vitdec/vit_error.h"
#include "vitdec_graphs.h"

namespace arc_graph_build_test {

using namespace vitdec;
using namespace vitdec_graphs;

// Lexemes 0-9: words W0..W9, one pronunciation each; 10 is <epsilon>.
std::string TenWords() {
  LexImageBuilder lex;
  for (int i = 0; i < 10; ++i) lex.AddWord("W" + std::to_string(i), {i});
  lex.AddWord("<epsilon>", {99});
  return lex.Image();
}

// Null state `from` reaches `to` through one emitting state per word, in
// the order given (the walk records them last pushed first).
struct WordArc {
  int32_t lexeme;
  float cost;
};

// Hands out emitting states in rising order from 0, so the emitting count must cover the words
// added with Words. Arcs added through raw() don't advance that counter. The start state is
// nstates_, the first null state.
class Builder {
 public:
  Builder(int32_t emitting, int32_t nulls) : b_(emitting, nulls), nstates_(emitting) {
    b_.Lexicon(TenWords());
  }
  Builder& Words(int32_t from, int32_t to, const std::vector<WordArc>& words) {
    for (const WordArc& w : words) {
      // The arc into the emitting state is free; the word's cost and lexeme sit on the arc leaving
      // it. In a new builder, Words(12, 15, {{3, -1}}) gives 12 -> 0 -> 15 with lexeme 3 on the
      // second arc.
      b_.Arc(from, next_, 0.0f, 1);
      b_.Arc(next_, to, w.cost, w.lexeme);
      ++next_;
    }
    return *this;
  }
  GraphBuilder& raw() { return b_; }
  void Build(ArcGraph* g) {
    b_.Start(nstates_);
    b_.Build(g);
  }

 private:
  GraphBuilder b_;
  int32_t nstates_;
  int32_t next_ = 0;
};

// Reads one null state's range of flex_table. The state must be a null one, since an emitting
// state would make k negative.
std::vector<int32_t> Lexemes(const ArcGraph& g, int32_t null_state) {
  std::vector<int32_t> out;
  const int32_t k = null_state - g.nstates;
  for (int32_t i = 0; i < g.flex_count_table[k]; ++i)
    out.push_back(g.flex_table[g.flex_start_table[k] + i].lexeme());
  return out;
}

TEST(VitLexHash, EqualWalksShareARangeOtherOrdersDoNot) {
  ArcGraph g;
  // Null 12, 13 and 14 reach 15 with words 3, 1, 2; 14 in another order.
  Builder b(12, 4);
  b.Words(12, 15, {{3, -1}, {1, -1}, {2, -1}});
  b.Words(13, 15, {{3, -1}, {1, -1}, {2, -1}});
  b.Words(14, 15, {{1, -1}, {3, -1}, {2, -1}});
  b.Build(&g);
  g.build_forward_lex_hash();
  const int32_t* start = g.flex_start_table;
  const int32_t* count = g.flex_count_table;
  EXPECT_EQ(start[0], start[1]);
  EXPECT_EQ(count[0], 3);
  EXPECT_EQ(count[1], 3);
  EXPECT_NE(start[2], start[0]);
  EXPECT_EQ(count[2], 3);
  EXPECT_EQ(count[3], 0);
  // Nulls 12 and 13 share one range of three and 14 gets its own, which makes 6 entries instead of
  // 9. Walk order counts when lists are compared, so 14 stays apart although its sorted range
  // holds the same lexemes.
  EXPECT_EQ(g.nflex, 6);
  // Ranges in order of first meeting, each sorted by lexeme.
  EXPECT_EQ(start[0], 0);
  EXPECT_EQ(start[2], 3);
  EXPECT_EQ(Lexemes(g, 12), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(Lexemes(g, 14), (std::vector<int32_t>{1, 2, 3}));
  for (int32_t i = 0; i < g.nflex; ++i) EXPECT_EQ(g.flex_table[i].dest, 15);
}

TEST(VitLexHash, QuantisesWordCosts) {
  ArcGraph g;
  Builder b(3, 2);
  b.Words(3, 4, {{0, -0.1f}, {1, -10.0f}, {2, 0.5f}});
  b.Build(&g);
  g.build_forward_lex_hash();
  // The stored q counts steps of 1/32 below zero: 0.1 * 32 = 3.2 is cut to 3 and reads back as
  // -3/32 = -0.09375, -10 would need 320 and stops at 255, and a positive cost becomes 0.
  const struct {
    int32_t lexeme;
    uint32_t q;
    float cost;
  } cases[] = {{0, 3, -0.09375f}, {1, 255, -7.96875f}, {2, 0, 0.0f}};
  for (const auto& c : cases) {
    EXPECT_EQ(g.flex_table[c.lexeme].q(), c.q) << c.lexeme;
    int32_t dest = -1;
    float cost = 1;
    ASSERT_EQ(g.find_forward_lexeme(c.lexeme, 3, dest, cost), 1);
    EXPECT_EQ(dest, 4);
    EXPECT_EQ(cost, c.cost);
  }
}

TEST(VitLexHash, FindForwardLexemeByEndsAndBisection) {
  ArcGraph g;
  Builder b(5, 3);
  b.Words(5, 7, {{9, -1}, {7, -1}, {5, -1}, {3, -1}, {1, -1}});
  b.Build(&g);
  g.build_forward_lex_hash();
  // The range holds 1, 3, 5, 7 and 9. The misses lie below it, above it and in three of its gaps.
  const struct {
    int32_t lexeme;
    int found;
  } cases[] = {{1, 1}, {9, 1}, {5, 1}, {3, 1}, {7, 1}, {0, 0}, {10, 0}, {4, 0}, {8, 0}, {2, 0}};
  for (const auto& c : cases) {
    int32_t dest = -1;
    float cost = 0;
    EXPECT_EQ(g.find_forward_lexeme(c.lexeme, 5, dest, cost), c.found) << c.lexeme;
    if (c.found) {
      EXPECT_EQ(dest, 7);
    }
  }
  int32_t dest = 0;
  float cost = 0;
  EXPECT_EQ(g.find_forward_lexeme(1, 6, dest, cost), 0);  // empty range
  EXPECT_EQ(g.find_forward_lexeme(1, 2, dest, cost), 0);  // emitting state
}

TEST(VitLexHash, EpsilonWordsAreLeftOut) {
  ArcGraph g;
  Builder b(1, 3);
  b.Words(1, 2, {{4, -1}});
  b.raw().Arc(2, 3, -1, 10);
  b.Build(&g);
  g.build_forward_lex_hash();
  EXPECT_EQ(Lexemes(g, 1), (std::vector<int32_t>{4}));
  EXPECT_EQ(Lexemes(g, 2), (std::vector<int32_t>{}));
}

TEST(VitLexHash, VerboseListingNamesSharedLists) {
  ArcGraph g;
  Builder b(2, 3);
  b.Words(2, 4, {{1, -1}});
  b.Words(3, 4, {{1, -1}});
  b.Build(&g);
  g.verbose = 1;
  testing::internal::CaptureStdout();
  g.build_forward_lex_hash();
  // Null 3 repeats null 2's list, hence the "Found", and null 4 adds an empty list. One stored arc
  // and three null states at 8 bytes each give 8 * (1 + 3) = 32 bytes.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Building forward lexeme map\n"
            "Adding to hash:\n"
            "       2 ->        4   -1.00 W1(01)\n"
            "Adding to hash:\n"
            "       3 ->        4   -1.00 W1(01)\n"
            "Found\n"
            "Adding to hash:\n"
            "Forward lexeme map:\n"
            "       2 ->        4   -1.00 W1(01)\n"
            "       3 ->        4   -1.00 W1(01)\n"
            "Total arcs: 2\n"
            "Hashed arcs: 1\n"
            "Total map memory: 32\n");
}

TEST(VitLexHash, EmittingCycleIsRefused) {
  ArcGraph g;
  Builder b(2, 2);
  // States 0 and 1 are both emitting and feed each other, so a walk from null 2 that followed arcs
  // to the next null state would have no end.
  b.raw().Arc(2, 0, 0, 1);
  b.raw().Arc(0, 1, 0, 1);
  b.raw().Arc(1, 0, 0, 1);
  b.raw().Arc(1, 3, 0, 2);
  b.Build(&g);
  EXPECT_THROW(g.build_forward_lex_hash(), VitError);
  EXPECT_THROW(g.build_forward_lex_graph(), VitError);
}

TEST(VitLexMaps, FirstRecordingWinsForwardAllKeptBackward) {
  ArcGraph g;
  // Null 4 reaches 5 with word 2 twice (costs -3 then -1 in walk order:
  // the last pushed is walked first) and 6 with word 1.
  Builder b(4, 3);
  b.Words(4, 5, {{2, -1}, {2, -3}});
  b.Words(4, 6, {{1, -2}});
  b.raw().Arc(5, 6, -0.5f, 10);  // epsilon
  b.Build(&g);
  g.build_forward_lex_graph();
  ASSERT_EQ(g.forward_lex.size(), 3u);
  ASSERT_EQ(g.forward_lex[0].size(), 2u);
  EXPECT_EQ(g.forward_lex[0].at(2).state, 5);
  EXPECT_EQ(g.forward_lex[0].at(2).cost, -3.0f);
  EXPECT_EQ(g.forward_lex[0].at(1).state, 6);
  EXPECT_TRUE(g.forward_lex[1].empty());  // only the epsilon arc
  // The backward maps are indexed by the state a word arrives in and keep duplicates, so word 2
  // counts twice for state 5. They also keep the epsilon arc, which the forward maps drop.
  g.build_backward_lex_graph();
  ASSERT_EQ(g.backward_lex.size(), 3u);
  EXPECT_EQ(g.backward_lex[1].count(2), 2u);
  EXPECT_EQ(g.backward_lex[2].count(1), 1u);
  EXPECT_EQ(g.backward_lex[2].count(10), 1u);
  EXPECT_EQ(g.backward_lex[2].find(10)->second.state, 5);
  const auto& one = g.get_forward_lex(4);
  EXPECT_EQ(one.size(), 2u);
  EXPECT_EQ(g.single_state_count, 3);
  g.get_forward_lex(4);
  // The tally isn't reset between calls: a second look at state 4 adds the same three again.
  EXPECT_EQ(g.single_state_count, 6);
}

TEST(VitBackoff, NothingToRemove) {
  ArcGraph g;
  // No null state has an arc into a null state.
  GraphBuilder b(1, 2);
  b.Start(1);
  b.Arc(1, 0, 0, 1);
  b.Arc(0, 2, -1, 0);
  b.Lexicon(YesNoLexicon());
  b.Build(&g);
  testing::internal::CaptureStdout();
  g.remove_backoff_arcs();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Adding 0 new lexeme arcs\nRemoving 0 backoff arcs\n");
  EXPECT_EQ(g.narcs, 2);
}

TEST(VitBackoff, WordEndsReachBackoffStatesDirectly) {
  // 0 -w-> 2 -> 3 -> 4: the word gets arcs to 3 and 4, and 2 and 3 lose
  // their backoff arcs.
  GraphBuilder b(1, 4);
  b.Start(1);
  b.Arc(1, 0, 0, 1);
  b.Arc(0, 2, -1, 2);
  b.Arc(2, 3, -0.5f, 3);
  b.Arc(2, 0, -2, 5);
  b.Arc(3, 4, -0.25f, 3);
  b.Lexicon(YesNoLexicon());
  ArcGraph g;
  b.Build(&g);
  testing::internal::CaptureStdout();
  g.remove_backoff_arcs();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Adding 2 new lexeme arcs\nRemoving 2 backoff arcs\n");
  ASSERT_EQ(g.narcs, 5);
  EXPECT_EQ(g.arc_table, g.arcs.array);
  const std::vector<int32_t> begin(g.arc_begin_table, g.arc_begin_table + 6);
  // Five arcs plus two new minus two removed leaves five: three for state 0 and one each for 1 and
  // 2. Costs add up along the path, -1 - 0.5 = -1.5 to state 3 and a further -0.25 to state 4,
  // under the word's own label 2.
  EXPECT_EQ(begin, (std::vector<int32_t>{0, 3, 4, 5, 5, 5}));
  EXPECT_EQ(g.arc_table[1].destination(), 3);
  EXPECT_EQ(g.arc_table[1].cost, -1.5f);
  EXPECT_EQ(g.arc_table[1].label, 2);
  EXPECT_EQ(g.arc_table[2].destination(), 4);
  EXPECT_EQ(g.arc_table[2].cost, -1.75f);
  EXPECT_EQ(g.arc_table[4].destination(), 0);  // 2 keeps its arc into an emitting state
}

TEST(VitBackoff, TwoBackoffArcsBreakTheCount) {
  GraphBuilder b(1, 4);
  b.Start(1);
  b.Arc(1, 0, 0, 1);
  b.Arc(0, 2, -1, 2);
  b.Arc(2, 3, 0, 3);
  b.Arc(2, 4, 0, 3);
  b.Lexicon(YesNoLexicon());
  ArcGraph g;
  b.Build(&g);
  testing::internal::CaptureStdout();
  try {
    g.remove_backoff_arcs();
    FAIL() << "no exception";
  } catch (const VitError& e) {
    // State 2 has two arcs into null states, so the number of arcs produced doesn't match the
    // number expected. The graph still has its four arcs after the throw.
    EXPECT_STREQ(e.what(), "curr_arc == num_new_arcs");
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g.narcs, 4);
}

TEST(VitFactors, CountsSharedAndBranchingStates) {
  ArcGraph g;
  BuildYesNo(&g);
  g.verbose = 1;
  testing::internal::CaptureStdout();
  g.count_factor_size();
  // 5 is met three times, twice after its first visit; 4 is first met
  // from 5 and branches three ways.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Number of factors 3\n");
}

// Notes the labels asked for in call order and answers with two scores that differ by label / 100.
// The return code is fixed at construction: 0 is taken as success, 1 makes add_trans_probs throw.
class FixedTransitions : public BsfCloudApi {
 public:
  explicit FixedTransitions(int rc) : rc_(rc) {}
  int get_trans_probs(int16_t label, double* first, double* second) override {
    labels.push_back(label);
    *first = 0.25;
    *second = 0.25 + label / 100.0;
    return rc_;
  }
  std::vector<int16_t> labels;

 private:
  int rc_;
};

TEST(VitTransProbs, AddsWeightedDifferenceToAcousticArcs) {
  ArcGraph built;
  BuildYesNo(&built);
  std::istringstream in(Written(built));
  ArcGraph g;
  g.read(in);
  FixedTransitions api(0);
  g.add_trans_probs(2.0, &api);
  // Labels come in arc table order: state 0's arc first, then the three arcs of state 4. Arc 0
  // gains the weight times second minus first, 2.0 * (0.36 - 0.25) = 0.22.
  EXPECT_EQ(api.labels, (std::vector<int16_t>{11, 10, 12, 13}));
  EXPECT_FLOAT_EQ(g.arc_table[0].cost, -0.2f + 0.22f);
  EXPECT_EQ(g.arc_table[1].cost, -0.3f);  // into a null state: unchanged

  FixedTransitions failing(1);
  EXPECT_THROW(g.add_trans_probs(1.0, &failing), VitError);
}

TEST(VitTransProbs, MappedGraphChangesACopy) {
  ArcGraph built;
  BuildYesNo(&built);
  std::string image = Written(built);
  ArcGraph g;
  g.read(image.data(), 1, static_cast<uint32_t>(image.size()));
  FixedTransitions api(0);
  g.add_trans_probs(1.0, &api);
  // Changing the costs moves the arcs into the graph's own array, so the caller's image keeps its
  // bytes.
  EXPECT_EQ(g.arc_table, g.arcs.array);
  EXPECT_EQ(image, Written(built));
}

}  // namespace arc_graph_build_test
