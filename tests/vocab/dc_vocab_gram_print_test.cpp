/*
 * Checks, line for line, the text that PrintMach traces for a compiled grammar, given either as an
 * FSGram_ with arc tables or as a list of fsgState objects. Each test sets the VOC trace level,
 * makes a fresh Session current and restores the previous one at the end. The inner blocks end
 * each vocabulary's life while that session is still current.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dc_vocab_gram_fixture.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "foundation/logfile.h"
#include "vocab/dc_vocab_list.h"

namespace dc_vocab_gram_print_test {

using dc_vocab_gram_fixture::GramVocab;

// Captured trace texts from the banner on.
std::vector<std::string> FromBanner(const fixtures::LogCapture& cap) {
  std::vector<std::string> texts = cap.texts();
  std::size_t i = 0;
  while (i < texts.size() && texts[i].find("Dumping a compiled grammar") == std::string::npos) ++i;
  // Without a banner i has reached the end and the result is empty, so the comparison with the
  // expected lines fails.
  return {texts.begin() + static_cast<std::ptrdiff_t>(i), texts.end()};
}

TEST(GramPrint, DumpsStatesArcsAndExternalNames) {
  fixtures::TraceLevels levels;
  levels.Set(Logfile::VOC, 1);
  Session session;
  Session* previous = setSessionState(&session);
  {
    GramVocab v("g", 3, {"???", "a", "bad"});
    v.SetType(DC_Vocab::kGrammar, 1);
    // Two slots: the first is unbound (-1) and prints as undefinedVoc; the second names 450, which
    // is not in the table, and prints as droppedVoc.
    v.SetExternalSlots({2, -1, 450});
    // The arcs of state i run from first[i] up to first[i + 1]: state 0 has arcs 0 to 2, state 1
    // has arc 3, state 2 has none.
    const std::vector<int32_t> first = {0, 3, 4, 4};
    // Fields are word, next state, score and annotation index. External slots count down from
    // 0xFFFF, and word 9 lies past the three-word list. A score is a base 10 logarithm times 256:
    // -77 / 256 is -0.30, a probability of 0.5.
    const std::vector<FSGarc_> arcs = {{1, 1, 0, 0}, {0xFFFF, 2, -256, 1}, {0xFFFE, 2, 0, 7}, {9, 3, -77, 5}};
    // Indexes 0 and 1 print 100 and 200; index 7 is past the table and prints as itself.
    const std::vector<int32_t> annotations = {100, 200};
    FSGram_ g;
    g.states = 4;
    g.arcs = 4;
    g.annotations = 2;
    g.firstArc = first.data();
    g.arc = arcs.data();
    g.annotation = annotations.data();
    fixtures::LogCapture cap;
    v.PrintMach(g);
    const std::vector<std::string> expected = {
        "Dumping a compiled grammar " + std::string(53, '-'),
        "    Final State is 3, with 2 external vocabs",
        "  rel arc:  ->  next    ( prob logprb )        Word",
        "",
        "    State #0 has 3 arcs",
        "    \t0:  ->  1\t( 1.000   0.00 ) [0: 100] \t1 a",
        "    \t1:  ->  2\t( 0.100  -1.00 ) [1: 200] \t65535 <undefinedVoc>",
        "    \t2:  ->  2\t( 1.000   0.00 ) [7: 7] \t65534 <droppedVoc?" "?>",
        "",
        "    State #1 has 1 arcs",
        "    \t0:  ->  3\t( 0.500  -0.30 ) [5: 5] \t9 <undefined>",
        "",
        "    State #2 has 0 arcs",
        "",
    };
    EXPECT_EQ(FromBanner(cap), expected) << fixtures::Dump(cap);
  }
  setSessionState(previous);
}

TEST(GramPrint, ExtendedArcsAndStateLists) {
  fixtures::TraceLevels levels;
  levels.Set(Logfile::VOC, 1);
  Session session;
  Session* previous = setSessionState(&session);
  {
    GramVocab v("g", 3, {"???", "a"});
    v.SetType(DC_Vocab::kGrammar, 1);
    v.SetExternalSlots({1, -1});
    const std::vector<int32_t> first = {0, 2, 2};
    // This arc form goes with annotations = -1: the third field is the annotation itself, the
    // fifth the score, and external slot 1 is 0x7FFFFFFF.
    const std::vector<FSGarcX_> arcs = {{1, 1, 42, 0, 0}, {0x7FFFFFFF, 1, 43, 0, -256}};
    FSGram_ g;
    g.states = 2;
    g.arcs = 2;
    g.annotations = -1;
    g.firstArc = first.data();
    g.arc = arcs.data();
    fixtures::LogCapture cap;
    v.PrintMach(g);
    const std::vector<std::string> expected = {
        "Dumping a compiled grammar " + std::string(53, '-'),
        "    Final State is 1, with 1 external vocabs",
        "  rel arc:  ->  next    ( prob logprb )        Word",
        "",
        "    State #0 has 2 arcs",
        "    \t0:  ->  1\t( 1.000   0.00 ) [42] \t1 a",
        "    \t1:  ->  1\t( 0.100  -1.00 ) [43] \t2147483647 <undefinedVoc>",
        "",
    };
    EXPECT_EQ(FromBanner(cap), expected) << fixtures::Dump(cap);
  }
  {
    GramVocab v("s", 3, {"???", "a"});
    fsgState zero(2, 2);
    zero.append(FSGarc_{1, 0xFFFF, 0, 0});
    growable_array<fsgState*> states(2, 2);
    // With one state in the list the final state prints as 1, the number after the last listed
    // state.
    states.append(&zero);
    fixtures::LogCapture cap;
    v.PrintMach(&states, "built");
    const std::vector<std::string> expected = {
        "Dumping a compiled grammar " + std::string(53, '-'),
        "    Final State is 1, with 0 external vocabs",
        "  rel arc:  ->  next    ( prob logprb )        Word",
        "",
        "    State #0 has 1 arcs",
        "    \t0:  ->  65535\t( 1.000   0.00 ) [0: 0] \t1 a",
        "",
        "    -->> built",
    };
    EXPECT_EQ(FromBanner(cap), expected) << fixtures::Dump(cap);
  }
  setSessionState(previous);
}

TEST(GramPrint, SilentBelowTheFirstLevel) {
  fixtures::TraceLevels levels;
  levels.Set(Logfile::VOC, 0);
  Session session;
  Session* previous = setSessionState(&session);
  {
    GramVocab v("g", 3, {"???", "a"});
    FSGram_ g;
    g.states = 1;
    fixtures::LogCapture cap;
    v.PrintMach(g);
    // The whole capture is checked, since FromBanner would also return an empty list if other text
    // had been traced.
    EXPECT_TRUE(cap.texts().empty()) << fixtures::Dump(cap);
  }
  setSessionState(previous);
}

}  // namespace dc_vocab_gram_print_test
