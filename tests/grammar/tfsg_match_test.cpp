/*
 * Builds small state graphs by hand and checks what TFSG makes of word lists: the score and
 * translation of a whole match, finds inside a longer list, printed parses, enumerated and random
 * sentences. An arc with a null target ends the phrase, and a score is the product of the
 * probabilities along the path. Run fills the input, clears the outputs shared through the fixture
 * and calls Match, so its results do not carry over from one call to the next. The last part of
 * the matching tests writes grammars to files and reads them back to reach externs and
 * sub-grammars.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "grammar/fsg_file.h"
#include "grammar/grammar_diag.h"
#include "grammar/tfsg.h"

namespace tfsg_match_test {

using namespace grammar;

void Fill(TStringList& list, const std::vector<const char*>& texts) {
  list.Clear();
  for (const char* t : texts) list.Add(t);
}

// Each entry is closed by a bar, so an empty list gives "" while a list with one empty entry gives
// "|". A null entry shows as (null).
std::string Joined(TStringList& list) {
  std::string out;
  for (int i = 0; i < list.count(); ++i) out += std::string(TextOr(list[i].c_str())) + "|";
  return out;
}

// The extern registry and the diagnostics live outside the grammar objects, so both are cleared
// before and after each test.
class Matching : public ::testing::Test {
 protected:
  Matching() {
    ResetGrammarDiagnostics();
    ClearExternRegistry();
  }
  ~Matching() override {
    ClearExternRegistry();
    ResetGrammarDiagnostics();
  }
  // go -> home -> exit, annotated {1} and x.
  static void GoHome(TFSG& g, float p1 = 1.0f, float p2 = 1.0f) {
    TState* s1 = g.AddState();
    g.Initial()->AddArc(s1, p1, "go", "{1}", kOpPlain);
    s1->AddArc(nullptr, p2, "home", "x", kOpPlain);
  }
  double Run(TFSG& g, const std::vector<const char*>& input, TStringList* values = nullptr) {
    Fill(words, input);
    translation.Clear();
    // Zeroed first, so a 1 afterwards was set by this Match.
    more = 0;
    return g.Match(words, values, translation, &more);
  }
  TStringList words;
  TStringList translation;
  int more = 0;
};

TEST_F(Matching, WholeSentencesPrefixesAndLeftovers) {
  TFSG g("g", TSubFSG::kEqNone);
  GoHome(g);
  EXPECT_EQ(Run(g, {"go", "home"}), 1.0);
  EXPECT_EQ(Joined(translation), "{1}|x|");
  EXPECT_EQ(more, 0);
  EXPECT_EQ(Run(g, {"GO", "Home"}), 1.0);
  EXPECT_EQ(Run(g, {"go"}), 0.0);
  // A mere prefix scores 0 and leaves no translation, but more tells the caller that further words
  // could complete it. With a word too many, below, more stays 0 because nothing can follow.
  EXPECT_EQ(more, 1);
  EXPECT_EQ(Joined(translation), "");
  EXPECT_EQ(Run(g, {"go", "home", "now"}), 0.0);
  EXPECT_EQ(more, 0);
  EXPECT_EQ(Run(g, {"home"}), 0.0);
}

TEST_F(Matching, EarlierArcWinsAndAnEndThatMayGoOnSetsMore) {
  TFSG g("g", TSubFSG::kEqNone);
  TState* s1 = g.AddState();
  g.Initial()->AddArc(s1, 0.25f, "a", nullptr, kOpPlain);
  g.Initial()->AddArc(s1, 0.75f, "a", nullptr, kOpPlain);
  s1->AddNullArc(nullptr, 0.5f, nullptr);
  s1->AddArc(nullptr, 0.5f, "b", nullptr, kOpPlain);
  // 0.25 * 0.5 from the first arc. The second arc would give 0.75 * 0.5 = 0.375, so neither the
  // best path nor the sum is returned, but the first path that fits.
  EXPECT_DOUBLE_EQ(Run(g, {"a"}), 0.125);
  // The phrase may end here through the null arc, yet b could still follow.
  EXPECT_EQ(more, 1);
  EXPECT_DOUBLE_EQ(Run(g, {"a", "b"}), 0.125);
}

TEST_F(Matching, UnloadedExternMatchesItsNameOrAValue) {
  TFSG g("g", TSubFSG::kEqNone);
  g.Initial()->AddExternArc(nullptr, 1.0f, "<city>", "to {}", kOpPlain);
  EXPECT_EQ(Run(g, {"<CITY>"}), 1.0);
  // The word that stood for the extern is recorded first, then the arc's own annotation.
  EXPECT_EQ(Joined(translation), "<CITY>|to {}|");
  TStringList values;
  Fill(values, {"<city>"});
  // When values lists the extern's name, another word is accepted in its place.
  EXPECT_EQ(Run(g, {"Paris"}, &values), 1.0);
  EXPECT_EQ(Joined(translation), "Paris|to {}|");
  Fill(values, {"<City>"});
  // The name in values has to agree in case, unlike the input words, where <CITY> matched <city>.
  EXPECT_EQ(Run(g, {"Paris"}, &values), 0.0);
}

TEST_F(Matching, TranslationTextIsEvaluated) {
  TFSG g("g", TSubFSG::kEqNone);
  g.Initial()->AddArc(nullptr, 1.0f, "two", "2", kOpPlain);
  TStringList input;
  Fill(input, {"two"});
  mbstring text;
  int more = 0;
  // This overload delivers the translation as one text instead of a list.
  EXPECT_EQ(g.Match(input, nullptr, text, &more), 1.0);
  EXPECT_STREQ(text.c_str(), "2");
}

TEST_F(Matching, PrintModeListsEveryParse) {
  TFSG g("g", TSubFSG::kEqNone);
  g.Initial()->AddArc(nullptr, 0.5f, "a", "A", kOpPlain);
  g.Initial()->AddArc(nullptr, 0.5f, "a", nullptr, kOpPlain);
  Fill(words, {"a"});
  GrammarOutputCapture capture;
  // Passing 0 for the translation selects the overload that prints the parses in arc order and
  // returns 0.0 even though the words match.
  EXPECT_EQ(g.Match(words, nullptr, 0, &more), 0.0);
  EXPECT_EQ(capture.out(), "    parse 0 (0.500000)  a:A\n    parse 1 (0.500000)  a\n");
  EXPECT_EQ(print_num, 2);
}

// Records every find.
struct Finds : SubStrsHandler {
  std::string Drain() {
    std::string out;
    while (Node* n = getNext()) {
      out += std::to_string(n->first) + "-" + std::to_string(n->last) + "@" +
             std::to_string(n->score) + " ";
    }
    return out;
  }
};

TEST_F(Matching, SubStringsAndTheNullPath) {
  TFSG g("g", TSubFSG::kEqNone);
  GoHome(g, 0.5f, 0.5f);
  Fill(words, {"x", "go", "home", "y"});
  Finds finds;
  // SubStrs tries a single start position per call, so the loop offers every word as a start. Only
  // start 1 gets through go and home: 0.5 * 0.5 = 0.25.
  for (int s = 0; s < words.count(); ++s) g.SubStrs(words, &finds, s, s, 1.0, g.Initial(), nullptr);
  EXPECT_EQ(finds.Drain(), "1-2@0.250000 ");

  TFSG empty("e", TSubFSG::kEqNone);
  empty.Initial()->AddNullArc(nullptr, 1.0f, nullptr);
  try {
    // State 0 can end the phrase without a word, which would be a find of no length, so the call
    // throws.
    empty.SubStrs(words, &finds, 0, 0, 1.0, empty.Initial(), nullptr);
    FAIL();
  } catch (const GrammarError& e) {
    EXPECT_EQ(e.text(), "Warning: check if there is null path in fsg!\n");
  }
}

TEST_F(Matching, LoopsWithoutWordsEnd) {
  TFSG g("g", TSubFSG::kEqNone);
  TState* s1 = g.AddState();
  g.Initial()->AddNullArc(s1, 0.5f, nullptr);
  s1->AddNullArc(g.Initial(), 0.5f, nullptr);
  g.Initial()->AddArc(nullptr, 0.5f, "w", nullptr, kOpPlain);
  // The loop is taken first, once: a second turn would pass more arcs
  // without a word than there are states.
  EXPECT_DOUBLE_EQ(Run(g, {"w"}), 0.125);
  EXPECT_EQ(Run(g, {"v"}), 0.0);
  Finds finds;
  Fill(words, {"w"});
  g.SubStrs(words, &finds, 0, 0, 1.0, g.Initial(), nullptr);
  // Both ways are found: w directly at 0.5, and once round the loop first at 0.5 * 0.5 * 0.5 =
  // 0.125.
  EXPECT_EQ(finds.Drain(), "0-0@0.500000 0-0@0.125000 ");
}

TEST_F(Matching, SubGrammarsAndLoadedExternsThroughFiles) {
  fixtures::TempDir dir;
  {
    // These grammars exist only to be written out. They are destroyed at the end of the block, so
    // the checks below rest on the files alone.
    TFSG city("city", TSubFSG::kEqNone);
    city.Initial()->AddArc(nullptr, 1.0f, "paris", "P", kOpPlain);
    city.SetFSGVersion(2);
    city.WriteFile(dir.file("city.fsg").c_str());
    // fly <a> <city> <a>: the sub-grammar after the extern is the caller's.
    TFSG main("main", TSubFSG::kEqNone);
    // The arc to the sub-grammar carries this word, and the sub-grammar appended to subs has the
    // same name, "a".
    TWord* ref = main.annotatedSubs.Add("a");
    auto* sub = new TSubFSG("a", &main);
    sub->Initial()->AddArc(nullptr, 1.0f, "now", "N", kOpPlain);
    Retain(sub);
    main.subs.Append(sub);
    TState* s1 = main.AddState();
    TState* s2 = main.AddState();
    TState* s3 = main.AddState();
    main.Initial()->AddArc(s1, 1.0f, "fly", nullptr, kOpPlain);
    s1->AddExternArc(s2, 1.0f, "<city>", "{}", kOpPlain);
    s2->AddArcX(s3, 1.0f, ref, nullptr, kOpPlain);
    s3->AddArc(nullptr, 1.0f, "home", nullptr, kOpPlain);
    main.SetFSGVersion(2);
    main.WriteFile(dir.file("main.fsg").c_str());
  }
  TFSG g("main", TSubFSG::kEqNone);
  g.ReadFile(dir.file("main.fsg").c_str(), 0);
  EXPECT_EQ(Run(g, {"fly", "<city>", "now", "home"}), 1.0);
  // Until this call the extern matches only by its name. Afterwards the words of city.fsg are
  // matched in its place, and the name itself no longer fits.
  g.LoadExterns(dir.file("main.fsg").c_str(), 0);
  EXPECT_EQ(Run(g, {"fly", "<city>", "now", "home"}), 0.0);
  EXPECT_EQ(Run(g, {"fly", "Paris", "now", "home"}), 1.0);
  // In order: fly without annotation, P for paris, {} from the extern arc around it, N for now,
  // nothing from the sub-grammar arc, nothing for home. A nested grammar's output precedes that of
  // the arc that calls it.
  EXPECT_EQ(Joined(translation), "(null)|P|{}|N|(null)|(null)|");
  Finds finds;
  Fill(words, {"fly", "paris", "now", "home"});
  g.SubStrs(words, &finds, 0, 0, 1.0, g.Initial(), nullptr);
  EXPECT_EQ(finds.Drain(), "0-3@1.000000 ");
}

TEST_F(Matching, EnumerationAndRandomSentences) {
  TFSG g("g", TSubFSG::kEqNone);
  TState* s1 = g.AddState();
  g.Initial()->AddArc(s1, 0.5f, "a", "A", kOpPlain);
  g.Initial()->AddArc(s1, 0.5f, "b", nullptr, kOpPlain);
  s1->AddArc(nullptr, 1.0f, "c", nullptr, kOpPlain);
  {
    GrammarOutputCapture capture;
    // Enumerate refuses a grammar that is not marked as normalized, so the flag is set by hand
    // below.
    EXPECT_THROW(g.Enumerate(0, 0, 0, 1, 10), GrammarError);
  }
  g.normalized = 1;
  GrammarOutputCapture capture;
  g.Enumerate(0, 0, 0, 1, 10);
  EXPECT_EQ(capture.out(), "a c \n");
  capture.clear();
  g.Enumerate(1, 1, 1, 1, 10);
  EXPECT_EQ(capture.out(), "0.50     a:A c \n0.50     b c \n");
  capture.clear();
  g.Enumerate(0, 0, 1, 1, 0);
  EXPECT_EQ(capture.out(), "");

  std::srand(7);
  TStringList out;
  TStringList tr;
  float p = g.Random(&out, &tr);
  // The checks hold whichever way the random choice falls: both arcs of state 0 have 0.5 and lead
  // to c, so no particular random sequence is needed.
  EXPECT_FLOAT_EQ(p, 0.5f);
  ASSERT_EQ(out.count(), 2);
  EXPECT_STREQ(out[1].c_str(), "c");
  EXPECT_EQ(tr.count(), 2);
}

}  // namespace tfsg_match_test
