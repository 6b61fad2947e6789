#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "foundation/codepage.h"
#include "grammar/fsg_file.h"
#include "grammar/grammar_bounds.h"
#include "grammar/grammar_diag.h"
#include "grammar/tfsg.h"
#include "grammar/zv.h"

// Grammars too big, too deep or empty are refused with a message that
// says so, instead of crashing the compiler or matcher, exhausting the
// machine, or writing nothing without a word.
namespace grammar_bounds_test {

using namespace grammar;

class Bounds : public ::testing::Test {
 protected:
  ~Bounds() override {
    zv_set_cp(code_page_);
    zvTranslate = 0;
    ResetGrammarDiagnostics();
  }

  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_.file(name);
    EXPECT_TRUE(fixtures::WriteFile(path, text));
    return path;
  }
  // The flat interface's result; its message in *message.
  int Compile(const std::string& bnf, const std::string& fsg, std::vector<ZvArg> extra,
              std::string* message) {
    std::vector<ZvArg> options = {{"bnfFile", reinterpret_cast<intptr_t>(bnf.c_str())},
                                  {"fsgFile", reinterpret_cast<intptr_t>(fsg.c_str())}};
    options.insert(options.end(), extra.begin(), extra.end());
    const int rc = ZvCompileGrammar(static_cast<int>(options.size()), options.data());
    *message = ZvMsgBuf;
    return rc;
  }

  // <<top>> = <r0> .  <ri> = wi <ri+1> .  ...  <rn-1> = end .
  static std::string Chain(int n) {
    std::string text = "<<top>> = <r0> .\n";
    for (int i = 0; i + 1 < n; ++i)
      text += "<r" + std::to_string(i) + "> = w" + std::to_string(i % 50) + " <r" +
              std::to_string(i + 1) + "> .\n";
    text += "<r" + std::to_string(n - 1) + "> = end .\n";
    return text;
  }

  fixtures::TempDir dir_;
  uint32_t code_page_ = zv_get_cp();
};

// A translation grammar of 60,000 optional words, which the compiler
// builds with null arcs: every skipped word is one more step of the
// matcher's path, too many for its stack.
TEST_F(Bounds, MatchingAGrammarTooDeepIsAnErrorNotAStackOverflow) {
  std::string text = "<<top>> =";
  for (int i = 0; i < 60000; ++i) text += " w" + std::to_string(i) + ":x" + std::to_string(i) + "?";
  text += " .\n";
  const std::string fst = dir_.file("deep.fst");
  std::string message;
  ASSERT_NE(Compile(Write("deep.bnf", text), fst, {{"useNullArcs", 1}}, &message), kZvFailed)
      << message;
  TFSG* g = nullptr;
  ASSERT_EQ(ZvLoadFSG(fst.c_str(), &g), kZvOk) << ZvMsgBuf;
  const char* words[] = {"w1", "w2", nullptr};
  int status = -1;
  EXPECT_EQ(ZvTest(g, words, &status), kZvFailed);
  EXPECT_NE(std::string(ZvMsgBuf).find("too deep to match"), std::string::npos) << ZvMsgBuf;
  char* translation = nullptr;
  EXPECT_EQ(ZvGetTranslation(g, words, &translation), kZvFailed);
  EXPECT_NE(std::string(ZvMsgBuf).find("too deep to match"), std::string::npos) << ZvMsgBuf;
  SubStrsHandler* found = nullptr;
  EXPECT_EQ(ZvFindSubStrs(words, g, &found), kZvFailed);
  ZvFreeSubStrs(found);
  // The listing form of the matcher raises the same error.
  TStringList list;
  list.Add("w1");
  int more = 0;
  GrammarOutputCapture quiet;
  EXPECT_THROW(g->Match(list, nullptr, 1, &more), GrammarError);
  // So does enumerating it as deep as it goes.
  try {
    g->Enumerate(0, 0, 0, 1, 100000);
    ADD_FAILURE() << "enumerated";
  } catch (const GrammarError& e) {
    EXPECT_NE(std::string(e.what()).find("too deep to enumerate"), std::string::npos) << e.what();
  }
  ZvUnloadFSG(g);
}

// The same kind of grammar, short enough, matches (the bound is the stack
// a walk takes: a sanitizer build's frames are many times larger).
TEST_F(Bounds, AGrammarWithinTheDepthMatches) {
  std::string text = "<<top>> =";
  for (int i = 0; i < 300; ++i) text += " w" + std::to_string(i) + ":x" + std::to_string(i) + "?";
  text += " .\n";
  const std::string fst = dir_.file("ok.fst");
  std::string message;
  ASSERT_NE(Compile(Write("ok.bnf", text), fst, {{"useNullArcs", 1}}, &message), kZvFailed)
      << message;
  TFSG* g = nullptr;
  ASSERT_EQ(ZvLoadFSG(fst.c_str(), &g), kZvOk) << ZvMsgBuf;
  const char* words[] = {"w1", "w298", nullptr};
  int status = -1;
  EXPECT_NE(ZvTest(g, words, &status), kZvFailed) << ZvMsgBuf;
  EXPECT_EQ(status & 2, 2);
  ZvUnloadFSG(g);
}

// 100,000 rules, each referring to the next: the reference walks of the
// expansion end in an error.
TEST_F(Bounds, RuleReferencesChainedTooDeepAreAnError) {
  std::string message;
  EXPECT_EQ(Compile(Write("chain.bnf", Chain(100000)), dir_.file("chain.fsg"), {}, &message),
            kZvFailed);
  EXPECT_NE(message.find("rule references nest more than"), std::string::npos) << message;
}

// The states and arcs a compilation may make are bounded: 300 chained
// rules expand into some 45,000; a lower bound refuses them and a higher
// one (or the default) does not.
TEST_F(Bounds, AGrammarBeyondTheSizeBoundIsRefused) {
  const std::string bnf = Write("chain.bnf", Chain(300));
  const std::string fsg = dir_.file("chain.fsg");
  std::string message;
  EXPECT_EQ(Compile(bnf, fsg, {{"maxSize", 10000}}, &message), kZvFailed);
  EXPECT_NE(message.find("grammar too large"), std::string::npos) << message;
  EXPECT_NE(message.find("10000"), std::string::npos) << message;
  EXPECT_FALSE(std::filesystem::exists(fsg));
  EXPECT_NE(Compile(bnf, fsg, {{"maxSize", 1000000}}, &message), kZvFailed) << message;
  EXPECT_TRUE(std::filesystem::exists(fsg));
  EXPECT_NE(Compile(bnf, fsg, {}, &message), kZvFailed) << message;
  EXPECT_EQ(Compile(bnf, fsg, {{"maxSize", 0}}, &message), kZvFailed);
  EXPECT_NE(message.find("maxSize"), std::string::npos) << message;
}

// A bound set on a grammar holds for its own compile.
TEST_F(Bounds, TheBudgetCountsStatesAndArcsWhileAlive) {
  {
    CompileBudget budget(3);
    CompileBudget::Charge();
    CompileBudget::Charge();
    CompileBudget::Charge();
    EXPECT_THROW(CompileBudget::Charge(), GrammarError);
  }
  // No budget: nothing is counted.
  for (int i = 0; i < 10; ++i) CompileBudget::Charge();
}

TEST_F(Bounds, AGrammarWithoutARootRuleSaysSo) {
  for (const char* text : {"", "// nothing but a comment\n"}) {
    SCOPED_TRACE(text);
    const std::string fsg = dir_.file("out.fsg");
    std::string message;
    EXPECT_EQ(Compile(Write("none.bnf", text), fsg, {}, &message), kZvFailed);
    EXPECT_NE(message.find("defines no root rule"), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(fsg));
  }
}

// Groups nest up to 200 deep; one more is named for what it is, where it
// is, instead of a syntax error at a valid "(".
TEST_F(Bounds, NestingBeyondTheParserBoundIsNamed) {
  auto nested = [](int n) {
    return "<<top>> = " + std::string(static_cast<std::size_t>(n), '(') + "a" +
           std::string(static_cast<std::size_t>(n), ')') + " .\n";
  };
  std::string message;
  EXPECT_NE(Compile(Write("ok.bnf", nested(200)), dir_.file("ok.fsg"), {}, &message), kZvFailed)
      << message;
  EXPECT_EQ(Compile(Write("deep.bnf", nested(201)), dir_.file("deep.fsg"), {}, &message),
            kZvFailed);
  EXPECT_NE(message.find("nested more than 200 deep"), std::string::npos) << message;
  EXPECT_EQ(message.find("syntax error"), std::string::npos) << message;
  EXPECT_NE(message.find("line 1"), std::string::npos) << message;
}

}  // namespace grammar_bounds_test
