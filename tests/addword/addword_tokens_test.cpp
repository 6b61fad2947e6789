#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "acoustic_fixture/file_write.h"
#include "addword_rig.h"
#include "fixtures/scoped_env.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "foundation/message_ids.h"
#include "foundation/sysvars.h"
#include "grammar/fsg_file.h"
#include "grammar/grammar_diag.h"
#include "grammar/zv.h"

namespace addword_tokens_test {

using addword_rig::Rig;
using Alternative = AWP_Class::translation_output;

// Compiles a translation grammar into <dir>/<name>.fst, leaving the
// compiler's process-wide state as it found it.
bool CompileFst(const std::string& dir, const std::string& name, const std::string& bnf) {
  const std::string path = dir + "/" + name + ".bnf";
  if (!fixtures::WriteFile(path, bnf)) return false;
  grammar::ZvArg options[] = {{"bnfFile", reinterpret_cast<intptr_t>(path.c_str())},
                              {"trMode", 1}};
  const int rc = grammar::ZvCompileGrammar(2, options);
  grammar::ResetGrammarDiagnostics();
  grammar::ClearExternRegistry();
  grammar::zvTranslate = 0;
  grammar::safe_filenames = 0;
  return rc != grammar::kZvFailed;
}

struct Tokens {
  int count = 0;
  std::vector<std::string> texts;
  std::vector<std::vector<int>> kinds;  // per alternative, one per token
};

class Tokenizer : public ::testing::Test {
 protected:
  void Load() {
    ASSERT_NE(rig_.trans, nullptr);
    ASSERT_EQ(rig_.Initialize(), 0);
    b_ = rig_.builder.get();
  }
  Tokens Split(const char* spelling) {
    Alternative first;
    Tokens t;
    t.count = b_->Check_4_Acronyms(spelling, &first);
    for (const Alternative* a = &first; t.count > 0 && a != nullptr; a = a->next.get()) {
      t.texts.push_back(a->text);
      t.kinds.emplace_back(a->kinds, a->kinds + a->token_count);
    }
    return t;
  }

  Rig rig_;
  AWP_Class* b_ = nullptr;
};

TEST_F(Tokenizer, SpellingsBecomeTokens) {
  Load();
  struct Row {
    const char* spelling;
    const char* text;
    std::vector<int> kinds;
  } rows[] = {
      {"ABCdef", "ABC def", {1, 0}},
      {"Abc", "Abc", {0}},
      {"ABCDEF", "ABCDEF", {0}},  // six capitals are no acronym
      {"AB", "AB", {1}},
      {"R2", "R 2", {0, 0}},
      {"AB12", "AB 12", {1, 1}},  // two digits may be spelled out too
      {"camelCase", "camel Case", {0, 0}},
      {"ABC def", "ABC def", {1, 0}},  // a removed blank after a capital
      {"a.b", "a . b", {0, 0, 0}},     // a period is a token
      {"a-b", "a b", {0, 0}},          // a hyphen breaks
      {"don't", "dont", {0}},          // quotes vanish, joining their neighbours
      {"\"quoted\"", "quoted", {0}},
      {"abc-", "abc", {0}},  // no blank after a final removed character
      {"-abc", "abc", {0}},  // nor at the start
      {"a,  b", "a b", {0, 0}},
      {"x+y", "x + y", {0, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.spelling);
    const Tokens t = Split(r.spelling);
    ASSERT_EQ(t.count, 1);
    EXPECT_EQ(t.texts[0], r.text);
    EXPECT_EQ(t.kinds[0], r.kinds);
  }
}

// Allow Auto Addword 2: blanks alone separate the tokens.
TEST_F(Tokenizer, BlanksOnly) {
  rig_.options.allow_auto_addword = 2;
  Load();
  const Tokens t = Split("  New   York-City ");
  ASSERT_EQ(t.count, 1);
  EXPECT_EQ(t.texts[0], "New York-City");
  EXPECT_EQ(t.kinds[0], (std::vector<int>{0, 0}));
}

// An alternative holds at most 50 tokens and 256 characters.
TEST_F(Tokenizer, AlternativesThatDoNotFit) {
  Load();
  std::string many;
  for (int i = 0; i < 51; ++i) many += "a ";
  EXPECT_EQ(Split(many.c_str()).count, -AWP_Class::kTooLong);
  many.resize(100);  // 50 tokens
  EXPECT_EQ(Split(many.c_str()).count, 1);
  EXPECT_EQ(Split(std::string(300, 'a').c_str()).count, -AWP_Class::kTooLong);
}

TEST_F(Tokenizer, CharacterTypes) {
  Load();
  struct Row {
    unsigned char c;
    int type;
  } rows[] = {{'"', 3}, {'\'', 3}, {'-', 2}, {',', 2}, {'.', 1}, {'/', 1}, {'a', 0}, {'A', 2}, {'#', 1},
              {0x80, 2}};
  for (const Row& r : rows) EXPECT_EQ(b_->Get_Char_Type(r.c), r.type) << r.c;
}

// One set configured: the others hold nothing, and characters without a
// letter sequence are removed.
TEST_F(Tokenizer, OneConfiguredSetReplacesTheDefaults) {
  rig_.options.overrides = {{"Testree Control", "Break-Join-Left", "'"}};
  Load();
  EXPECT_EQ(b_->Get_Char_Type('\''), 4);
  EXPECT_EQ(b_->Get_Char_Type('.'), 2);
  const Tokens t = Split("don't stop");
  EXPECT_EQ(t.texts[0], "don' t stop");
}

TEST_F(Tokenizer, ReplacedCharacters) {
  rig_.options.overrides = {{"Testree Control", "Replace-Characters", "&&x"},
                            {"Testree Control", "Replacement-Characters", "ndy"}};
  Load();
  char out[8];
  ASSERT_EQ(b_->replaceExotics("a&x", out, sizeof out), 0);
  EXPECT_STREQ(out, "andy");
  // At most size - 2 characters.
  EXPECT_EQ(b_->replaceExotics("abcdef", out, sizeof out), 0);
  EXPECT_EQ(b_->replaceExotics("abcdefg", out, sizeof out), AWP_Class::kTooLong);
  EXPECT_EQ(b_->replaceExotics("abcde&", out, sizeof out), AWP_Class::kTooLong);
}

TEST_F(Tokenizer, WithoutReplacementsSpellingsAreCopied) {
  Load();
  char out[8];
  ASSERT_EQ(b_->replaceExotics("a&xyzab", out, sizeof out), 0);
  EXPECT_STREQ(out, "a&xyzab");
  EXPECT_EQ(b_->replaceExotics("a&xyzabc", out, sizeof out), AWP_Class::kTooLong);
}

// Translation grammars in the directory the configuration names for the
// session's language.
class Grammars : public Tokenizer {
 protected:
  void SetUp() override {
    // The path variables are read once, from the usual environment.
    sysvget(SPCH_RO);
    const std::string config = dir_.file("engine.cfg");
    ASSERT_TRUE(fixtures::WriteFile(
        config, acoustic_fixture::StanzaText({{"EnUS", "Addword-FST-Grammar-Path", dir_.path()}})));
    env_.Set("SPCH_CFG", config);
    Language("EnUS");
  }
  void Language(const char* language) {
    ASSERT_EQ(rig_.session.Define_Session(0, language, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr),
              0);
  }
  void Directory(const std::vector<std::pair<std::string, std::string>>& grammars) {
    for (const auto& [name, bnf] : grammars) ASSERT_TRUE(CompileFst(dir_.path(), name, bnf)) << name;
  }
  int Loaded() const {
    return static_cast<int>(std::count_if(b_->grammars.begin(), b_->grammars.end(),
                                          [](grammar::TFSG* g) { return g != nullptr; }));
  }
  fixtures::TempDir dir_;
  fixtures::ScopedEnv env_;
};

// Only translations are offered, one alternative per translating grammar
// in slot (name) order; a text with digits is offered character by
// character, its kinds 0.
TEST_F(Grammars, TranslationsAreTheAlternatives) {
  Directory({{"a_deux", "<<deux>> = 2 -> deux | 3 -> trois .\n"},
             {"b_two", "<<two>> = 2 -> two .\n"},
             {"c_dr", "<<dr>> = \"Dr .\" -> doctor .\n"}});
  Load();
  ASSERT_EQ(Loaded(), 3);
  Tokens t = Split("2");
  ASSERT_EQ(t.count, 2);
  EXPECT_EQ(t.texts, (std::vector<std::string>{"deux", "two"}));
  EXPECT_EQ(t.kinds[0], (std::vector<int>{0}));
  t = Split("3");
  EXPECT_EQ(t.texts, std::vector<std::string>{"trois"});
  // Without digits the whole text is one word; kinds of the tokenizer.
  t = Split("Dr.");
  ASSERT_EQ(t.count, 1);
  EXPECT_EQ(t.texts[0], "doctor");
  EXPECT_EQ(t.kinds[0], (std::vector<int>{0}));
  t = Split("R2");
  ASSERT_EQ(t.count, 1);
  EXPECT_EQ(t.texts[0], "R 2");
  EXPECT_EQ(b_->RunGrammarTokenizers("2", 1, false, 2), "");
  EXPECT_EQ(b_->RunGrammarTokenizers("", 0, false, 0), "");
}

// Three grammars, the second damaged: it leaves its slot empty and the
// others translate, the later one passing over the empty slot.
TEST_F(Grammars, DamagedGrammarIsSkipped) {
  Directory({{"a", "<<a>> = 2 -> two .\n"}, {"c", "<<c>> = 3 -> three .\n"}});
  ASSERT_TRUE(fixtures::WriteFile(dir_.file("b.fst"), std::string(64, '\x5a')));
  fixtures::LogCapture cap;
  Load();
  EXPECT_EQ(fixtures::Count(cap, KDZAE0247W), 1);
  EXPECT_NE(b_->grammars[0], nullptr);
  EXPECT_EQ(b_->grammars[1], nullptr);
  EXPECT_NE(b_->grammars[2], nullptr);
  EXPECT_EQ(Split("2").texts, std::vector<std::string>{"two"});
  EXPECT_EQ(Split("3").texts, std::vector<std::string>{"three"});
  EXPECT_EQ(b_->RunGrammarTokenizers("3", 1, true, 0), "three");
  EXPECT_EQ(b_->RunGrammarTokenizers("3", 1, true, 1), "three");
  EXPECT_EQ(b_->RunGrammarTokenizers("3", 1, true, 3), "");
}

// Without the configuration's key: the language's directory under SPCH_RO.
TEST_F(Grammars, DefaultDirectory) {
  Directory({{"two", "<<two>> = 2 -> two .\n"}});
  Language("FrFR");
  Load();
  EXPECT_EQ(b_->grammar_directory, std::string(sysvget(SPCH_RO)) + "/langs/FrFR/addword");
  EXPECT_EQ(Loaded(), 0);
  EXPECT_EQ(Split("2").texts, std::vector<std::string>{"2"});
}

// Over 100 files: the first 100 load.
TEST_F(Grammars, AHundredAtMost) {
  Directory({{"g000", "<<g>> = 2 -> two .\n"}});
  const std::string bytes = fixtures::ReadFile(dir_.file("g000.fst"));
  for (int i = 1; i <= 100; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "g%03d.fst", i);
    ASSERT_TRUE(fixtures::WriteFile(dir_.file(name), bytes));
  }
  Load();
  ASSERT_EQ(b_->LoadFSTGrammars(dir_.path().c_str()), 0);
  EXPECT_EQ(Loaded(), 100);
  EXPECT_NE(b_->grammars[99], nullptr);
  EXPECT_LT(b_->LoadFSTGrammars((dir_.path() + "/none").c_str()), 0);
}

}  // namespace addword_tokens_test
