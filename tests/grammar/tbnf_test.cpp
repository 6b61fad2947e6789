/*
 * Compiles small grammar texts with TBNFStream and checks the resulting rules, weights,
 * translations and failure messages. Most tests go through Read, which compiles a string held in
 * memory, returns the grammars and leaves a failure's text in error. Rules then fetches the
 * alternatives of one nonterminal, and Items flattens an alternative into a string that can be
 * compared in one step. The include test works on real files in a temporary directory, and the
 * position test drives TStream directly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "grammar/grammar_diag.h"
#include "grammar/tbnf.h"
#include "grammar/trule.h"

namespace tbnf_test {

using namespace grammar;

// The diagnostics are reset on both sides of a test because they are globals:
// NewlineInAnnotationWarns sets warnings, for example, and does not set it back itself.
class Bnf : public ::testing::Test {
 protected:
  Bnf() { ResetGrammarDiagnostics(); }
  ~Bnf() override { ResetGrammarDiagnostics(); }

  // Reads text; the grammars, or the failure text in error.
  std::vector<std::unique_ptr<TGrammar>> Read(const std::string& text, int annotations = 1,
                                              int numOnly = 0, int mergeRoots = 0) {
    std::vector<std::unique_ptr<TGrammar>> grammars;
    TBNFStream s(text.data(), static_cast<int>(text.size()));
    s.Annotations(annotations);
    s.NumOnly(numOnly);
    s.MergeRoots(mergeRoots);
    // Cleared for each call, so an empty error afterwards means that this very text compiled, even
    // when one test reads many texts.
    error.clear();
    try {
      s.Compile(grammars);
      // Reached only when Compile returns. After a failure needTr still holds the value of an
      // earlier successful call.
      needTr = s.NeedTr();
    } catch (const GrammarError& e) {
      error = e.text();
    }
    return grammars;
  }
  // The result stays null when the lookup supplies no rules, as happens for an extern, so a caller
  // may dereference it only for a name the grammar text defines.
  static TRuleList* Rules(TGrammar& g, const char* name) {
    TRuleList* rules = nullptr;
    g.dictionary()->Lookup(name, rules, 0);
    return rules;
  }
  // The items of a rule as "word" / "word:annotation" / "<ref>", with ops
  // as ?, + or * and marked references as {<ref>}.
  static std::string Items(TRule& rule) {
    std::string out;
    for (auto& item : rule) {
      if (!out.empty()) out += " ";
      std::string text = item->text.c_str();
      // Without the quotes an empty word would vanish between the blanks: "" x has to read as ''
      // x.
      if (text.empty()) text = "''";
      // Groups are references to rules with generated names that start with <_rule. The fixed text
      // keeps the expected strings independent of how those names go on.
      if (item->terminal == 0 && std::string(text).rfind("<_rule", 0) == 0) text = "<anon>";
      if (item->marked != 0) text = "{" + text + "}";
      out += text;
      if (item->annotation.c_str() != nullptr) out += std::string(":") + item->annotation.c_str();
      out += item->op == kOpOptional ? "?" : item->op == kOpOneOrMore ? "+" : item->op == kOpZeroOrMore ? "*" : "";
    }
    return out;
  }
  std::string error;
  int needTr = 0;
};

TEST_F(Bnf, RootAndAlternatives) {
  auto g = Read("<<main>> = hello world .");
  ASSERT_EQ(g.size(), 1u) << error;
  ASSERT_NE(g[0]->root(), nullptr);
  EXPECT_STREQ(g[0]->root()->name.c_str(), "<<main>>");
  ASSERT_EQ(g[0]->root()->count(), 1);
  EXPECT_EQ(Items(*(*g[0]->root())[0]), "hello world");

  // With no <<...>> rule the first rule becomes the root. The nothing between the two bars is an
  // alternative of its own with no items, hence three for <b>.
  g = Read("<a> = x <b> .\n<b> = y | | z .");
  ASSERT_EQ(g.size(), 1u) << error;
  EXPECT_STREQ(g[0]->root()->name.c_str(), "<a>");
  TRuleList* b = Rules(*g[0], "<b>");
  ASSERT_EQ(b->count(), 3);
  EXPECT_EQ(Items(*(*b)[1]), "");
  EXPECT_EQ(Items(*(*g[0]->root())[0]), "x <b>");

  g = Read("<<one>> = a . <<two>> = b .");
  ASSERT_EQ(g.size(), 2u);
  EXPECT_STREQ(g[1]->root()->name.c_str(), "<<two>>");
  // Without merging, each <<...>> rule gives its own grammar. With it there is one grammar whose
  // root has one alternative per root rule, each a plain reference, so alternative 1 reads
  // <<two>>.
  g = Read("<<one>> = a . <<two>> = b .", 1, 0, 1);
  ASSERT_EQ(g.size(), 1u);
  ASSERT_EQ(g[0]->root()->count(), 2);
  EXPECT_EQ(Items(*(*g[0]->root())[1]), "<<two>>");
}

TEST_F(Bnf, ItemsAnnotationsAndOperators) {
  struct Case {
    std::string text;
    std::string items;  // of the first alternative of <r>
  };
  // The escape case mixes three forms: \101 is octal for 65, the letter A, \0x42 is hex for 66,
  // the letter B, and \x, having no special meaning, gives a plain x. Both // and ; start a
  // comment that runs to the end of the line, and a backslash before a newline joins the two
  // halves of a quoted word.
  const Case cases[] = {
      {"<r> = hello:1 .", "hello:1"},
      {"<r> = hello:\"one two\" .", "hello:\"one two\""},
      {"<r> = Mr\\. Smith .", "Mr. Smith"},
      {"<r> = \"Mr. Smith\" .", "Mr. Smith"},
      {"<r> = a? b+ c* <x>? .", "a? b+ c* <x>?"},
      {"<r> = { a | b } (c) (d {e}) .", "{<anon>} <anon> {<anon>}"},
      {"<r> = caf\\0xE9 \\101\\0x42 \\\\ \\x .", "caf\xE9 AB \\ x"},
      {"// note\n<r> = a ; more\n b // end\n.", "a b"},
      {"<r> = \"long\\\nword\" .", "longword"},
      {"<r> = \"\" x .", "'' x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto g = Read(c.text);
    ASSERT_EQ(g.size(), 1u) << error;
    TRuleList* r = Rules(*g[0], "<r>");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Items(*(*r)[0]), c.items);
  }
  // An unescaped dot ends the rule after Mr.
  auto g = Read("<r> = Mr. Smith .");
  // Column 11 is the S of Smith: "<r> = Mr." fills columns 1 to 9, and the next rule would have to
  // begin with a name in angle brackets.
  EXPECT_EQ(error, "syntax error in (null), line 1, column 11");
}

TEST_F(Bnf, WeightsAndTranslations) {
  auto g = Read("<r> = +2.5 a | b -> (x | y) | c d -> $2 $1 | e -> say {f(x)} now  .");
  ASSERT_EQ(g.size(), 1u) << error;
  TRuleList* r = Rules(*g[0], "<r>");
  ASSERT_EQ(r->count(), 4);
  EXPECT_FLOAT_EQ((*r)[0]->weight, 2.5f);
  EXPECT_FLOAT_EQ((*r)[1]->weight, 1.0f);
  // The parentheses protect the bar, which would otherwise start a new alternative, and are
  // themselves removed.
  EXPECT_STREQ((*r)[1]->translation.c_str(), "x | y");
  // $2 $1 is stored as {2} {1}, and using the $ form is what sets autoMark; the translation of
  // alternative 1 leaves it at 0.
  EXPECT_STREQ((*r)[2]->translation.c_str(), "{2} {1}");
  EXPECT_EQ((*r)[2]->autoMark, 1);
  EXPECT_EQ((*r)[1]->autoMark, 0);
  EXPECT_STREQ((*r)[3]->translation.c_str(), "say {f(x)} now");
  EXPECT_EQ(needTr, 1);
  EXPECT_EQ((*r)[2]->line, 1);

  g = Read("<r> = a | +3");
  ASSERT_EQ(g.size(), 0u);
  EXPECT_EQ(error, "syntax error in (null), line 1, column 13");  // the weight ended the text
}

TEST_F(Bnf, Failures) {
  struct Case {
    std::string text;
    int numOnly;
    std::string error;
  };
  // The column is where reading stopped. In "<r> = +0 a ." the weight fills columns 7 and 8, so a
  // zero weight is reported at 9; in "<r> = a" the text has 7 characters and the missing dot is
  // reported at 8. A marked group such as {b} counts as a translation, so it clashes with a:1 too.
  const Case cases[] = {
      {"<r> = +0 a .", 0, "syntax error in (null), line 1, column 9"},
      {"<r> = + a .", 0, "syntax error in (null), line 1, column 8"},
      {"<r> = a .\n<r> = b .", 0, "<r> is multiply defined"},
      {"<r> = \"a\nb\" .", 0, "syntax error in (null), line 1, column 9"},
      {"<r\n> = a .", 0, "syntax error in (null), line 1, column 3"},
      {"<r> = a:\"x\" .", 1, "non-numeric annotation in (null), line 1, column 9"},
      {"<r> = a:1x .", 1, "non-numeric annotation in (null), line 1, column 10"},
      {"<r> = a \\0x0 .", 0, "invalid escape sequence in (null), line 1, column 9"},
      {"<r> = a -> $x .", 0, "syntax error in (null), line 1, column 13"},
      {"<r> = a -> x", 0, "syntax error in (null), line 1, column 13"},
      {"<r> = a:1 . <s> = b -> c .", 0, "cannot use both annotations and translations"},
      {"<r> = a:1 | {b} .", 0, "cannot use both annotations and translations"},
      {"<r> = a", 0, "syntax error in (null), line 1, column 8"},
      {"= a .", 0, "syntax error in (null), line 1, column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Read(c.text, 1, c.numOnly);
    EXPECT_EQ(error, c.error);
  }
  // Without annotation mode, translations are dropped.
  auto g = Read("<r> = a:1 . <s> = b -> c .", 0);
  ASSERT_EQ(g.size(), 1u) << error;
  EXPECT_TRUE((*Rules(*g[0], "<s>"))[0]->translation.null());
  // Annotations are dropped as well, so the same text that fails above with both kinds compiles
  // here.
  EXPECT_TRUE((*Rules(*g[0], "<r>"))[0]->at(0)->annotation.null());
}

TEST_F(Bnf, NestingIsBounded) {
  auto nested = [](int n, const char* inner) {
    return "<r> = " + std::string(static_cast<std::size_t>(n), '(') + inner +
           std::string(static_cast<std::size_t>(n), ')') + " .";
  };
  EXPECT_EQ(Read(nested(50, "a")).size(), 1u) << error;
  // Beyond the bound the message says what is wrong, not "syntax error".
  Read(nested(300, "a"));
  // rfind with position 0 tests for a prefix, which leaves the reported column open.
  EXPECT_EQ(error.rfind("groups and translations nested more than 200 deep in (null), line 1", 0),
            0u)
      << error;
  // Parentheses inside a translation fall under the same bound as groups.
  Read("<r> = a -> " + std::string(300, '(') + std::string(300, ')') + " .");
  EXPECT_EQ(error.rfind("groups and translations nested more than 200 deep in (null), line 1", 0),
            0u)
      << error;
}

TEST_F(Bnf, NewlineInAnnotationWarns) {
  warnings = 1;
  // The newline is character 11 of the text. Inside an annotation it only warns, while inside a
  // quoted word it is a syntax error.
  auto g = Read("<r> = a:\"x\ny\" .");
  ASSERT_EQ(g.size(), 1u) << error;
  EXPECT_NE(std::string(ZvMsgBuf).find("newline in annotation, line 1, column 11"),
            std::string::npos)
      << ZvMsgBuf;
}

TEST_F(Bnf, ExternsAndIncludesReadOnce) {
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::WriteFile(dir.file("words.bnf"), "<w> = red | green .\n<<extra>> = blue ."));
  ASSERT_TRUE(fixtures::WriteFile(
      dir.file("main.bnf"),
      "extern <num>, <date> .\ninclude words\ninclude \"words\" .\ninclude words .\n"
      "<<main>> = pick <w> <num> .\n"));
  std::vector<std::unique_ptr<TGrammar>> grammars;
  // The path is given without its extension, and the stream adds "bnf" to it.
  TBNFStream s(dir.file("main").c_str(), "bnf");
  EXPECT_EQ(std::string(s.path()), dir.file("main.bnf"));
  s.Compile(grammars);
  ASSERT_EQ(grammars.size(), 2u);
  // The root from the included file comes first, since the include stands before <<main>>.
  EXPECT_STREQ(grammars[0]->root()->name.c_str(), "<<extra>>");
  EXPECT_STREQ(grammars[1]->root()->name.c_str(), "<<main>>");
  EXPECT_EQ(Rules(*grammars[1], "<w>")->count(), 2);
  TRuleList* rules = nullptr;
  // An extern is known to the dictionary, so the lookup returns 1, but it has no rules to hand
  // out.
  EXPECT_EQ(grammars[1]->dictionary()->Lookup("<num>", rules, 0), 1);
  EXPECT_EQ(rules, nullptr);
  // Three include statements, bare and quoted, name one file. Reading it again would define <w>
  // twice, which is an error.
  EXPECT_EQ(s.Includes().count(), 1);

  std::string missing = dir.file("none");
  EXPECT_THROW(TBNFStream(missing.c_str(), "bnf"), GrammarError);
  try {
    TBNFStream t(missing.c_str(), "bnf");
  } catch (const GrammarError& e) {
    EXPECT_EQ(e.text(), "can't open '" + missing + "' (No such file or directory)");
  }
}

TEST_F(Bnf, PositionsCountLinesAndColumns) {
  TStream s("ab\ncd", 5);
  int line = 0, column = 0;
  s.Where(line, column);
  EXPECT_EQ(line, 1);
  EXPECT_EQ(column, 1);
  for (int i = 0; i < 4; ++i) s.Next();
  s.Where(line, column);
  EXPECT_EQ(line, 2);
  EXPECT_EQ(column, 2);
  EXPECT_EQ(s.Next(), static_cast<unsigned>('d'));
  EXPECT_TRUE(s.End());
  EXPECT_EQ(s.Next(), 0u);
  TStream e("\\q\\\n", 4);
  EXPECT_EQ(e.Keep(), 'q' | kEscaped);
  // A backslash before a newline returns the bare flag and keeps no character, so the kept text is
  // still just q.
  EXPECT_EQ(e.Keep(), kEscaped);
  EXPECT_STREQ(e.GetKept(), "q");
}

}  // namespace tbnf_test
