/*
 * Builds small word graphs by hand and checks the text and figures they report about themselves. A
 * null target in AddArc means leaving the graph; the printers show that exit as a state of its
 * own, numbered one past the last state or written as *. ComputeComplexity fills in averageLength,
 * entropy and branchFactor, so it runs before they are read. Printed text is caught by a
 * GrammarOutputCapture created before the call and cleared between two prints of one test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "grammar/grammar_diag.h"
#include "grammar/tfsg.h"

namespace tfsg_print_test {

using namespace grammar;

class Printing : public ::testing::Test {
 protected:
  Printing() { ResetGrammarDiagnostics(); }
  ~Printing() override { ResetGrammarDiagnostics(); }
};

TEST_F(Printing, TwoWordsOneState) {
  TFSG fsg("g", TSubFSG::kEqNone);
  fsg.Initial()->AddArc(nullptr, 0.5f, "a", nullptr, kOpPlain);
  fsg.Initial()->AddArc(nullptr, 0.5f, "b", nullptr, kOpPlain);
  GrammarOutputCapture capture;
  fsg.PrintFSM();
  // PrintFSM writes costs, not probabilities: -log10(0.5) = 0.301030. The exit is state 1 because
  // the graph has only state 0.
  EXPECT_EQ(capture.out(), "0 1 a 0.301030\n0 1 b 0.301030\n1\n");
  EXPECT_NEAR(fsg.ComputeComplexity(1), 0.30103f, 1e-5);
  FSGComplexity summary;
  fsg.GetComplexity(summary);
  EXPECT_EQ(summary.words, 2);
  EXPECT_EQ(summary.states, 1);
  EXPECT_EQ(summary.arcs, 2);
  EXPECT_EQ(summary.initialArcs, 2);
  EXPECT_EQ(summary.maxArcs, 2);
  EXPECT_FLOAT_EQ(summary.branchFactor, 2.0f);
  EXPECT_FLOAT_EQ(summary.length, 1.0f);
  // Perplexity is 10 to the power of the entropy: 10^0.30103 = 2, two equally likely words.
  EXPECT_NEAR(summary.perplexity, 2.0f, 1e-5);
}

TEST_F(Printing, ComplexityOffChangesNothing) {
  TFSG fsg("g", TSubFSG::kEqNone);
  fsg.Initial()->AddArc(nullptr, 0.2f, "a", nullptr, kOpPlain);
  fsg.Initial()->AddArc(nullptr, 0.2f, "b", nullptr, kOpPlain);
  // With 0 the call returns 0 and leaves the arcs alone. With 1 it also normalises each state's
  // arcs: 0.2 / (0.2 + 0.2) = 0.5.
  EXPECT_EQ(fsg.ComputeComplexity(0), 0.0f);
  EXPECT_FLOAT_EQ(fsg.Initial()->arc(0)->probability, 0.2f);
  fsg.ComputeComplexity(1);
  EXPECT_FLOAT_EQ(fsg.Initial()->arc(0)->probability, 0.5f);
  EXPECT_FLOAT_EQ(fsg.Initial()->arc(1)->probability, 0.5f);
}

TEST_F(Printing, ChainStopsWhenNoMassRemains) {
  TFSG fsg("g", TSubFSG::kEqNone);
  TState* s1 = fsg.AddState();
  TState* s2 = fsg.AddState();
  fsg.Initial()->AddArc(s1, 1.0f, "a", nullptr, kOpPlain);
  s1->AddArc(s2, 1.0f, "b", nullptr, kOpPlain);
  s2->AddArc(nullptr, 1.0f, "c", nullptr, kOpPlain);
  // A single arc of probability 1 per state leaves no choice, so the entropy is 0 while the length
  // still counts three words.
  EXPECT_EQ(fsg.ComputeComplexity(1), 0.0f);
  EXPECT_FLOAT_EQ(fsg.averageLength, 3.0f);
  EXPECT_FLOAT_EQ(fsg.branchFactor, 1.0f);
}

TEST_F(Printing, LoopRunsUntilLittleMassRemains) {
  // Exit 0.1 per pass: after k steps 0.9^k remains; 0.9^88 < 0.0001.
  TFSG fsg("g", TSubFSG::kEqNone);
  TState* s1 = fsg.AddState();
  fsg.Initial()->AddArc(s1, 1.0f, "a", nullptr, kOpPlain);
  s1->AddArc(s1, 0.9f, "b", nullptr, kOpPlain);
  s1->AddArc(nullptr, 0.1f, "c", nullptr, kOpPlain);
  fsg.ComputeComplexity(1);
  // Expected length 1 + 1 / 0.1, less the mass cut off after 88 steps.
  EXPECT_NEAR(fsg.averageLength, 11.0f, 0.01f);
  EXPECT_GT(fsg.entropy, 0.0);
  // A cycle with no way out stops at the step limit.
  TFSG endless("e", TSubFSG::kEqNone);
  endless.Initial()->AddArc(endless.Initial(), 1.0f, "a", nullptr, kOpPlain);
  // The only arc has probability 1, so the entropy stays 0 however many steps are taken.
  EXPECT_EQ(endless.ComputeComplexity(1), 0.0f);
}

TEST_F(Printing, GraphvizLabels) {
  TFSG fsg("g", TSubFSG::kEqNone);
  TState* s1 = fsg.AddState();
  fsg.Initial()->AddNullArc(s1, 0.5f, nullptr);
  // The Graphviz label keeps the first 18 characters of this word and adds the tag; PrintFSM below
  // prints the whole word and no tag.
  fsg.Initial()->AddArc(s1, 0.5f, "averyveryverylongwordindeed", "tag", kOpPlain);
  s1->AddArc(nullptr, 1.0f, "w", nullptr, kOpPlain);
  GrammarOutputCapture capture;
  fsg.PrintDG();
  EXPECT_EQ(capture.out(),
            "digraph FSM{\nrankdir  = LR;\nsize     = \"11.0,6\";\nfontsize = 14.0;\n"
            "center   =1;\norientation = landscape;\n"
            "0 [lable = \"0\", shape = circle, stype = solid]\n"
            "  0 -> 1 [label = \"NULL/0.5\"];\n"
            "  0 -> 1 [label = \"averyveryverylongw :tag/0.5\"];\n"
            "1 [lable = \"1\", shape = circle, stype = solid]\n"
            "  1 -> 2 [label = \"w/1\"];\n"
            "2 [lable = \"2\", shape = doublecircle, stype = solid]\n"
            "}\n");
  capture.clear();
  fsg.PrintFSM();
  // The cost of the certain word is -log10(1), a negative zero, hence the sign in the expected
  // text.
  EXPECT_EQ(capture.out(),
            "0 1 <epsilon> 0.301030\n0 1 averyveryverylongwordindeed 0.301030\n"
            "1 2 w -0.000000\n2\n");
}

TEST_F(Printing, DumpLevels) {
  TFSG fsg("g", TSubFSG::kEqNone);
  TState* s1 = fsg.AddState();
  fsg.Initial()->AddArc(s1, 0.25f, "go", "x", kOpOptional);
  fsg.Initial()->AddExternArc(nullptr, 0.75f, "<num>", nullptr, kOpZeroOrMore);
  s1->AddArc(nullptr, 1.0f, "up", nullptr, kOpOneOrMore);
  GrammarOutputCapture capture;
  // Level 0 prints nothing, level 1 the states and arcs, and level 2 adds more figures per arc and
  // the shared tables.
  fsg.Print(0, "t");
  EXPECT_EQ(capture.out(), "");
  fsg.Print(1, "t");
  EXPECT_EQ(capture.out(),
            "--- fsg g --- t\n\n"
            "state 0\n"
            "         go   ? -> state 1    p=0.25     'x'\n"
            "         <num>* -> state *    p=0.75        \n"
            "state 1\n"
            "         up   + -> state *    p=1.0         \n"
            "state *\n\n");
  capture.clear();
  fsg.Print(2, "t");
  EXPECT_NE(capture.out().find("'x'   w=1     a=1   x\n"), std::string::npos) << capture.out();
  // Word 0 is the empty text, real words count from 1, and the extern has a number of its own
  // range, 50000.
  EXPECT_NE(capture.out().find("--- shared\n\nword   0: ''\nword   1: 'go'\nword   2: 'up'\n\n"
                               "extern 50000: '<num>'\n\nannotation     1: 'x'\n\n"),
            std::string::npos)
      << capture.out();
}

TEST_F(Printing, WordListOncePerText) {
  TFSG fsg("g", TSubFSG::kEqNone);
  fsg.words.Add("b");
  fsg.words.Add("a");
  fsg.words.Add("a");
  fsg.words.Sort();
  GrammarOutputCapture capture;
  fsg.PrintWords();
  EXPECT_EQ(capture.out(), "a\nb\n");
}

}  // namespace tfsg_print_test
