/*
 * Checks the scripts that yqgpExpand generates from parse texts, character by character. The head
 * of the text picks the generator: semantics rules become numbered functions, action-tag rules
 * become nested Rule objects, and anything else is returned as one string literal. The helpers
 * below hold the script parts that repeat, so each expected text spells out only what its own
 * parse adds. Malformed texts must give code 0 and a message in place of the script.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "yqgp.h"

namespace yqgp_expand_test {

struct Expanded {
  int rc;
  std::string text;
};

// Only a result with code 1 is released here; on failure out holds a message, which is copied and
// left alone. A null pointer becomes "<null>", as a std::string cannot be built from one.
Expanded Expand(const char* parse) {
  char* out = nullptr;
  const int rc = yqgpExpand(parse, &out);
  Expanded e{rc, out != nullptr ? out : "<null>"};
  if (rc == 1) yqgpDelete(out);
  return e;
}

// Each function leaves its text in the global $$$ and returns its value, so a calling rule can
// read both.
constexpr char kFuncEnd[] = "$$$ = new Object(); $$$.text = _text; return $;\n}\n";

// Numbers follow the order in which rules close, so a nested rule has a lower number than the rule
// around it and is defined before it is called.
std::string FuncHead(int n) { return "function func" + std::to_string(n) + "() {\nvar $ = new Object ();\n"; }

const std::string kRulePrologue =
    "function Rule() { this.$value = undefined; }\n"
    "Rule.prototype.toString = function() { return this.$value.toString(); };\n"
    "Rule.prototype.valueOf = function() { return this.$value.valueOf(); };\n";

// Unlike a nested rule, the outermost one ends by producing the result: the object itself if a tag
// gave it properties of its own, otherwise its $value, as a boolean or turned into a string.
std::string OutermostEnd(const std::string& name) {
  return "for ( var prop in this )\n"
         " if ( prop != '$value' && prop != '$tts' && prop != '_constructor'   && prop != 'toString' && prop != "
         "'valueOf' )\n"
         "  return this;\n"
         "if ( typeof(this.$value) == 'boolean' ) return this.$value;\n"
         "else return String(this.$value);\n"
         "};\n$" +
         name + "._constructor();\n";
}

// The literal uses double quotes unless the text contains one, then single quotes, with any single
// quote inside escaped. The head counts only with its leading blank, so the last case is treated
// as plain text.
TEST(YqgpExpand, OtherFormatIsOneLiteralFunction) {
  struct Case {
    const char* what;
    const char* parse;
    const char* script;
  };
  const std::vector<Case> cases = {
      {"double quotes", " plain/1.0(R)", "function func1() {\nreturn \" plain/1.0(R)\"; };\nfunc1();\n"},
      {"single quotes around a double quote", " x/1(R\"a\")",
       "function func1() {\nreturn ' x/1(R\"a\")'; };\nfunc1();\n"},
      {"its quote escaped", " x/1(R\"it's\")", "function func1() {\nreturn ' x/1(R\"it\\'s\")'; };\nfunc1();\n"},
      {"backslashes escaped", "a\\b", "function func1() {\nreturn \"a\\\\b\"; };\nfunc1();\n"},
      {"empty", "", "function func1() {\nreturn \"\"; };\nfunc1();\n"},
      {"semantics head without its blank", "semantics/1.0(R)",
       "function func1() {\nreturn \"semantics/1.0(R)\"; };\nfunc1();\n"},
  };
  for (const Case& c : cases) {
    const Expanded e = Expand(c.parse);
    EXPECT_EQ(e.rc, 1) << c.what;
    EXPECT_EQ(e.text, c.script) << c.what;
  }
}

// S closes first and becomes func1; R, func2, calls it where S stood and appends its text after a
// blank. Only the outermost function is called at the end.
TEST(YqgpExpand, SemanticsRulesBecomeFunctions) {
  const std::string expected = std::string("var $$$;\n") + FuncHead(1) + "var _text = \"W2\";\n" + "$ = _text;\n" +
                               kFuncEnd + FuncHead(2) + "var _text = \"W1\";\n" + "var $$ = func1();\n" +
                               "var $S = $$; var $S$ = $$$;\n" + "_text += \" \" + $$$.text;\n" + "$ = _text;\n" +
                               kFuncEnd + "func2();\n";
  EXPECT_EQ(Expand(" semantics/1.0(R\"W1\"(S\"W2\"))").text, expected);
}

// The tag in R stands in for "$ = _text;", so that line is absent from func2, while _text is still
// built up for a caller.
TEST(YqgpExpand, SemanticsTagsWordsAndHiddenRules) {
  // Tags replace the text as value; "<" rules bind no variable; a rule
  // without words has empty text; a tag outside every rule comes first.
  const std::string expected = std::string("var $$$;\n") + "$ = 0;\n" + FuncHead(1) + "var _text = \"\";\n" +
                               "$ = _text;\n" + kFuncEnd + FuncHead(2) + "var _text = \"a\";\n" +
                               "_text += \" \" + \"b\";\n" + "$.x = 1;\n" + "var $$ = func1();\n" +
                               "_text += \" \" + $$$.text;\n" + kFuncEnd + "func2();\n";
  const Expanded e = Expand(" semantics/1.0{!{$ = 0}}!}(R\"a\"\"b\"{!{$.x = 1}}!}(<hidden>))");
  EXPECT_EQ(e.rc, 1);
  EXPECT_EQ(e.text, expected);
}

// The word is a single x and a backslash: the backslash does not escape the quote after it, which
// ends the word. R has no word of its own, so its text starts from the nested rule's.
TEST(YqgpExpand, SemanticsRuleNamesAndWordEscapes) {
  // A "{" not followed by "!{" belongs to the name; a backslash in a word
  // is doubled so the literal stays closed.
  const Expanded e = Expand(" semantics/1.0(R(a{b\"x\\\"))");
  EXPECT_EQ(e.rc, 1);
  EXPECT_EQ(e.text, std::string("var $$$;\n") + FuncHead(1) + "var _text = \"x\\\\\";\n" + "$ = _text;\n" +
                        kFuncEnd + FuncHead(2) + "var $$ = func1();\n" + "var $a{b = $$; var $a{b$ = $$$;\n" +
                        "var _text = $$$.text;\n" + "$ = _text;\n" + kFuncEnd + "func2();\n");
}

// Nested rules are written in place, inside the constructor of the rule around them. S sets $value
// in its tag, and the check for undefined keeps the 3 from being overwritten by the word "c". E
// has neither words nor tags and falls back to an empty string.
TEST(YqgpExpand, ActionTagsBuildRuleObjects) {
  const std::string expected = kRulePrologue + "var $R = new Rule();\n$R._constructor = function() {\n" +
                               "var _value = \"a\";\n" + "_value += ' ' + \"b\";\n" +
                               "var $S = new Rule();\n$S._constructor = function() {\n" + "var _value = \"c\";\n" +
                               "$value = 3;\n" + "if (this.$value==undefined) this.$value = _value;\n" +
                               "};\n$S._constructor();\nvar $ = $S;\n" + "_value += ' ' + $;\n" +
                               "var $E = new Rule();\n$E._constructor = function() {\n" +
                               "if (this.$value==undefined) this.$value = \"\";\n" +
                               "};\n$E._constructor();\nvar $ = $E;\n" + "_value += ' ' + $;\n" +
                               "if (this.$value==undefined) this.$value = _value;\n" + OutermostEnd("R");
  const Expanded e = Expand(" ECMAScript-ActionTags/1.0(R\"a\"\"b\"(S\"c\"{!{$value = 3}}!})(E))");
  EXPECT_EQ(e.rc, 1);
  EXPECT_EQ(e.text, expected);
}

// With no word before it, the nested rule's result declares _value; adding to it with += would use
// a variable that does not exist yet.
TEST(YqgpExpand, ActionTagsNestedRuleOpensTheValue) {
  const std::string expected = kRulePrologue + "var $R = new Rule();\n$R._constructor = function() {\n" +
                               "var $S = new Rule();\n$S._constructor = function() {\n" + "var _value = \"c\";\n" +
                               "if (this.$value==undefined) this.$value = _value;\n" +
                               "};\n$S._constructor();\nvar $ = $S;\n" + "var _value = $;\n" +
                               "if (this.$value==undefined) this.$value = _value;\n" + OutermostEnd("R");
  EXPECT_EQ(Expand(" ECMAScript-ActionTags/1.0(R(S\"c\"))").text, expected);
}

// Without a place for the text a caller still gets the result, and the
// text it would have had is freed (the sanitizer build reports a leak).
TEST(YqgpExpand, ANullResultGetsTheCodeAndKeepsNoText) {
  // One text for each generator, plus a last one that breaks off right after its opening bracket.
  const char* const texts[] = {" semantics/1.0(order(verb\"dab\"{!{$='drop'}}!}))",
                               " ECMAScript-ActionTags/1.0(R\"a\")", "plain words", " semantics/1.0("};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(yqgpExpand(text, nullptr), Expand(text).rc);
  }
}

TEST(YqgpExpand, MalformedTexts) {
  struct Case {
    const char* what;
    const char* parse;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"semantics: name runs to the end", " semantics/1.0(R\"a\"(Rule", "No rulename terminator"},
      {"semantics: open word", " semantics/1.0(R\"a", "Missing closing \""},
      {"semantics: open tag", " semantics/1.0(R{!{x}}", "Missing closing }}!}"},
      {"semantics: stray text", " semantics/1.0(R\"a\" )", "Missing (){\""},
      {"semantics: close without rule", " semantics/1.0)", "Missing (){\""},
      {"semantics: close after closed rules", " semantics/1.0(R\"a\"))", "Missing (){\""},
      {"semantics: text ends inside a rule", " semantics/1.0(R\"a\"(S\"b\")", "Missing final )"},
      {"semantics: nothing", " semantics/1.0", "Missing final )"},
      {"action tags: name runs to the end", " ECMAScript-ActionTags/1.0(R", "No rulename terminator"},
      {"action tags: open word", " ECMAScript-ActionTags/1.0(R\"a", "Missing closing \""},
      {"action tags: open tag", " ECMAScript-ActionTags/1.0(R{!{x}}!", "Missing closing }}!}"},
      {"action tags: stray text", " ECMAScript-ActionTags/1.0(R\"a\" x)",
       "Invalid parse - unexpected separator - expected ( ) {!{ \""},
      {"action tags: close without rule", " ECMAScript-ActionTags/1.0(R)\"a\")",
       "Invalid parse - unexpected separator - expected ( ) {!{ \""},
      {"action tags: text ends inside a rule", " ECMAScript-ActionTags/1.0(R(S\"a\")",
       "Invalid parse - truncated?"},
  };
  for (const Case& c : cases) {
    // Standard error is captured anew for each case, so a report cannot be credited to the next
    // one.
    testing::internal::CaptureStderr();
    const Expanded e = Expand(c.parse);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.rc, 0) << c.what;
    EXPECT_EQ(e.text, c.message) << c.what;
    if (std::string(c.message) == "Missing final )") {
      EXPECT_NE(err.find("... should have only 1\n"), std::string::npos);
    }
    // S is closed but R is not, so one level is still open when the text ends.
    if (std::string(c.message) == "Invalid parse - truncated?") {
      EXPECT_EQ(err, "Unbalanced parse?  level 1\n");
    }
  }
}

// The generators take the text after the head and set out by reference, so each script is released
// before the next call replaces the pointer. An empty text is valid for action tags and gives the
// prologue alone, whereas semantics with nothing after its head fails.
TEST(YqgpExpand, GeneratorsDirectly) {
  char* out = nullptr;
  ASSERT_EQ(expandsi("(R\"a\")", out), 1);
  EXPECT_EQ(std::string(out), std::string("var $$$;\n") + FuncHead(1) + "var _text = \"a\";\n$ = _text;\n" + kFuncEnd +
                                  "func1();\n");
  yqgpDelete(out);
  ASSERT_EQ(expandat("(R)", out), 1);
  EXPECT_EQ(std::string(out), kRulePrologue + "var $R = new Rule();\n$R._constructor = function() {\n" +
                                  "if (this.$value==undefined) this.$value = \"\";\n" + OutermostEnd("R"));
  yqgpDelete(out);
  EXPECT_EQ(expandat("", out), 1);
  EXPECT_EQ(std::string(out), kRulePrologue);
  yqgpDelete(out);
}

// The 3000 words make the script far longer than its parse. Checking the last word and the closing
// call shows that nothing was cut off as the text grew; the final 11 characters are the closing
// brace, the call and their two line ends.
TEST(YqgpExpand, LongTextsGrowTheBuffer) {
  std::string parse = " semantics/1.0(R";
  for (int i = 0; i < 3000; ++i) parse += "\"w" + std::to_string(i) + "\"";
  parse += ")";
  const Expanded e = Expand(parse.c_str());
  ASSERT_EQ(e.rc, 1);
  EXPECT_NE(e.text.find("_text += \" \" + \"w2999\";\n$ = _text;\n"), std::string::npos);
  EXPECT_EQ(e.text.substr(e.text.size() - 11), "}\nfunc1();\n");
}

}  // namespace yqgp_expand_test
