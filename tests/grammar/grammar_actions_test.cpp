/*
 * Checks action texts, in which {n} stands for an entry on a stack of strings. The first tests
 * pick references out of a text, the next run actions against a stack, and the last two rewrite
 * action texts without running them. Only the diagnostics globals are shared, and the fixture
 * resets them around each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grammar/grammar_actions.h"
#include "grammar/grammar_diag.h"

namespace grammar_actions_test {

using namespace grammar;

// Ends one action and starts the next within a single text; both work on the same stack.
const std::string kSep = "\xB7";

class Actions : public ::testing::Test {
 protected:
  Actions() { ResetGrammarDiagnostics(); }
  ~Actions() override { ResetGrammarDiagnostics(); }
};

std::vector<std::string> Texts(TStringList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.count(); ++i) out.push_back(list[i].c_str());
  return out;
}

TEST_F(Actions, ArgumentReferences) {
  // Digits between the braces are joined and other characters skipped, so {a1b2} gives 12. Without
  // a digit, a closing brace or a brace at the cursor, the cursor stays put.
  struct Case {
    const char* text;
    bool found;
    int n;
    int advance;
  } cases[] = {
      {"{12}x", true, 12, 4}, {"{a1b2}", true, 12, 6}, {"{}", false, 0, 0},
      {"{3", false, 0, 0},    {"x{1}", false, 0, 0},
  };
  for (const Case& c : cases) {
    const char* cursor = c.text;
    int n = 0;
    EXPECT_EQ(GetActionArg(cursor, n), c.found) << c.text;
    EXPECT_EQ(cursor, c.text + c.advance) << c.text;
    if (c.found) {
      EXPECT_EQ(n, c.n) << c.text;
    }
  }
  std::string broken = "{1" + kSep + "}";
  const char* cursor = broken.c_str();
  int n = 0;
  EXPECT_FALSE(GetActionArg(cursor, n));
  EXPECT_EQ(MaxActionArg("a{2}b{7}{}c{3}"), 7);
  EXPECT_EQ(MaxActionArg(("{2}" + kSep + "{9}").c_str()), 2);
  EXPECT_EQ(MaxActionArg("none"), 0);
  std::string out;
  PutArg(&out, 14);
  EXPECT_EQ(out, "{14}");
}

TEST_F(Actions, EvaluationBuildsTranslations) {
  // The highest number tells how many entries are taken from the top, and {1} is the lowest of
  // them: {2}{1} on z, a, b takes a and b and leaves z, ba. An empty action pushes an empty entry;
  // a null one changes nothing.
  struct Case {
    std::vector<const char*> stack;
    std::string action;
    std::vector<std::string> after;
  } cases[] = {
      {{"a", "b"}, "[{1}|{2}]", {"[a|b]"}},
      {{"a"}, "x{}", {"xa"}},
      {{"a", "b"}, "{1}-{2}" + kSep + "({1})", {"(a-b)"}},
      {{"z", "a", "b"}, "{2}{1}", {"z", "ba"}},
      {{"a"}, "", {"a", ""}},
  };
  for (const Case& c : cases) {
    TStringList stack;
    for (const char* text : c.stack) stack.Add(text);
    DoActions(stack, c.action.c_str());
    EXPECT_EQ(Texts(stack), c.after) << c.action;
  }
  TStringList stack;
  stack.Add("a");
  DoActions(stack, nullptr);
  EXPECT_EQ(Texts(stack), std::vector<std::string>{"a"});
}

TEST_F(Actions, EvaluationFailsWithoutEnoughEntries) {
  TStringList stack;
  stack.Add("a");
  try {
    DoActions(stack, "{1}{2}");
    FAIL();
  } catch (const GrammarError& e) {
    EXPECT_EQ(e.text(), "need 2 items on stack, have 1");
  }
}

TEST_F(Actions, ListEvaluationLeavesOneResult) {
  TStringList actions;
  actions.Add("a");
  actions.Add("b");
  actions.Add("{1} {2}");
  mbstring result = DoActions(actions);
  EXPECT_STREQ(result.c_str(), "a b");
  TStringList none;
  EXPECT_TRUE(DoActions(none).null());
  TStringList two;
  two.Add("a");
  two.Add("b");
  GrammarOutputCapture capture;
  try {
    DoActions(two);
    FAIL();
  } catch (const GrammarError& e) {
    EXPECT_EQ(e.text(), "internal error: stack has 2 elements");
  }
  EXPECT_EQ(capture.out(), "stack has 2 elements\n");
}

TEST_F(Actions, MergeAppliesOuterToInner) {
  // The inner action replaces the outer's highest reference, here {2}. Its own {1} moves up to
  // {2}, because the outer's {1} still takes the entry below.
  EXPECT_EQ(MergeActions("f({1})", "g({1},{2})"), "g({1},f({2}))");
  EXPECT_EQ(MergeActions("{1}{2}", "[{1}]"), "[{1}{2}]");
  EXPECT_EQ(MergeActions("a{}", "{1}{}"), "a{}{}");
  warnings = 1;
  EXPECT_EQ(MergeActions("x", "y"), "y");
  EXPECT_STREQ(ZvMsgBuf, "\tmerging 'x' and 'y'\n");
}

TEST_F(Actions, RemapRenumbersDensely) {
  // Indexed by old number, hence 7 + 1 elements, with 0 for numbers not used. New numbers follow
  // the old numeric order, not the order of appearance, so {2}{}{1} stays unchanged.
  int used[8];
  EXPECT_EQ(RemapArgs("{3}-{7}", 7, used), "{1}-{2}");
  EXPECT_EQ(used[3], 1);
  EXPECT_EQ(used[7], 2);
  EXPECT_EQ(used[1], 0);
  int used2[3];
  EXPECT_EQ(RemapArgs("{2}{}{1}", 2, used2), "{2}{}{1}");
}

}  // namespace grammar_actions_test
