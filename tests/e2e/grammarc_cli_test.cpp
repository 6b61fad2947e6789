#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine_test_base.h"
#include "fixtures/translation_cases.h"
#include "tqcli_run.h"

// The grammar compiler from a shell, on grammars too deep, too big or
// empty: each ends with a message and a failing status, never a crash or
// silence.
namespace grammarc_cli_test {

using tqcli_run::CliRun;
using tqcli_run::RunProgram;

class GrammarcCli : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_.file(name);
    EXPECT_TRUE(fixtures::WriteFile(path, text));
    return path;
  }
  fixtures::TempDir dir_;
};

// The compiler builds a translation grammar of 60,000 optional words; the
// matching commands on it report the depth instead of overflowing.
TEST_F(GrammarcCli, MatchingCommandsOnADeepGrammarFailWithAMessage) {
  std::string text = "<<top>> =";
  for (int i = 0; i < 60000; ++i) text += " w" + std::to_string(i) + ":x" + std::to_string(i) + "?";
  text += " .\n";
  const std::string fst = dir_.file("deep.fst");
  const CliRun compiled =
      RunProgram(GRAMMARC_PATH, {"-o", fst, "useNullArcs=1", Write("deep.bnf", text)});
  ASSERT_EQ(compiled.status, 0) << compiled.out;
  for (const char* command : {"-test", "-translate", "-print"}) {
    SCOPED_TRACE(command);
    const CliRun run = RunProgram(GRAMMARC_PATH, {command, fst, "w1", "w2"});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("too deep to match"), std::string::npos) << run.out;
  }
}

// -translate prints a translation with status 0; without one it says why
// with status 1: words the grammar does not take, a grammar without
// translations, annotations that stay separate texts.
TEST_F(GrammarcCli, TranslateSaysWhatTheGrammarLacks) {
  struct Case {
    const char* bnf;
    std::vector<std::string> words;
    int status;
    const char* printed;
  };
  const Case cases[] = {
      {"<<top>> = turn on -> ON | turn off -> OFF .\n", {"turn", "off"}, 0, "OFF\n"},
      {"<<top>> = turn on -> ON | turn off -> OFF .\n",
       {"turn", "up"},
       1,
       "grammarc: the grammar does not take these words\n"},
      {"<<top>> = hello world .\n",
       {"hello", "world"},
       1,
       "the words match, but the grammar gives them no translation: an alternative needs "
       "\"-> TEXT\", or its words annotations (WORD:TEXT)\n"},
      {"<<top>> = set:S level:L .\n",
       {"set", "level"},
       1,
       "the words match, but their annotations give 2 separate texts and none joins them"},
      {"<<top>> = set:S level:L to:T .\n", {"set", "level", "to"}, 1, "give 3 separate texts"},
      {"<<top>> = set:S level:\"{1} L\" .\n", {"set", "level"}, 0, "\"S L\"\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bnf);
    const std::string bnf = Write("t" + std::to_string(n) + ".bnf", c.bnf);
    const std::string fst = dir_.file("t" + std::to_string(n++) + ".fst");
    const CliRun compiled = RunProgram(GRAMMARC_PATH, {"-o", fst, "useNullArcs=1", bnf});
    ASSERT_EQ(compiled.status, 0) << compiled.out;
    std::vector<std::string> args = {"-translate", fst};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const CliRun run = RunProgram(GRAMMARC_PATH, args);
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_NE(run.out.find(c.printed), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("internal error"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("(no match)"), std::string::npos) << run.out;
  }
}

// -print shows each parse, with -t its translation; a grammar of tags has
// none to show, so its parse comes with its tags and a note; words the
// grammar does not take say so with status 1 rather than print nothing.
TEST_F(GrammarcCli, PrintShowsTheParseOrSaysThereIsNone) {
  const std::string tags = dir_.file("order.fsg");
  ASSERT_EQ(
      RunProgram(GRAMMARC_PATH, {"-o", tags,
                                 Write("order.bnf",
                                       "<<order>> = <thing> <thing> .\n"
                                       "<thing> = bad:\"$=1\" | cab:\"$=2\" | dab:\"$=3\" .\n")})
          .status,
      0);
  const std::string said = dir_.file("said.fst");
  ASSERT_EQ(RunProgram(GRAMMARC_PATH,
                       {"-o", said, "useNullArcs=1",
                        Write("said.bnf", "<<top>> = turn on -> ON | turn off -> OFF .\n")})
                .status,
            0);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* printed;
  };
  const Case cases[] = {
      {{"-print", tags, "bad", "cab"}, 0, "    parse 0 (0.111397)  bad:\"$=1\" cab:\"$=2\"\n"},
      {{"-print", "-t", tags, "dab", "dab"},
       0,
       "    parse 0 (0.111397)  dab:\"$=3\" dab:\"$=3\"\n"},
      {{"-print", "-t", tags, "dab", "dab"}, 0, "give 2 separate texts that no translation joins"},
      {{"-print", "-t", said, "turn", "off"}, 0, "    parse 0 (0.500286)  OFF\n"},
      {{"-print", tags, "dab"}, 1, "grammarc: no parse: the grammar does not take these words\n"},
      {{"-print", "-t", said, "turn", "up"}, 1, "grammarc: no parse"},
  };
  for (const Case& c : cases) {
    const CliRun run = RunProgram(GRAMMARC_PATH, c.args);
    SCOPED_TRACE(c.args[c.args.size() - 2] + " " + c.args.back() + "\n" + run.out);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.out.find(c.printed), std::string::npos);
    EXPECT_EQ(run.out.find("internal error"), std::string::npos);
  }
}

// -translate prints the one text a rule's translation joins its marked
// items into, for a grammar compiled with null arcs or in translation mode.
TEST_F(GrammarcCli, TranslateJoinsMarkedItems) {
  int n = 0;
  for (const fixtures::TranslationCase& c : fixtures::TranslationCases()) {
    SCOPED_TRACE(c.what);
    const std::string bnf = Write("j" + std::to_string(n) + ".bnf", c.bnf);
    for (const char* mode : {"useNullArcs=1", "trMode=1"}) {
      SCOPED_TRACE(mode);
      const std::string fst = dir_.file("j" + std::to_string(n) + mode + ".fst");
      const CliRun compiled = RunProgram(GRAMMARC_PATH, {"-o", fst, mode, bnf});
      ASSERT_EQ(compiled.status, 0) << compiled.out;
      std::vector<std::string> args = {"-translate", fst};
      args.insert(args.end(), c.words.begin(), c.words.end());
      const CliRun run = RunProgram(GRAMMARC_PATH, args);
      EXPECT_EQ(run.status, 0) << run.out;
      EXPECT_EQ(run.out, std::string(c.translation) + "\n");
    }
    ++n;
  }
}

TEST_F(GrammarcCli, ABoundOnTheGrammarSizeIsSetOnTheCommandLine) {
  std::string text = "<<top>> = <r0> .\n";
  for (int i = 0; i < 299; ++i)
    text += "<r" + std::to_string(i) + "> = w <r" + std::to_string(i + 1) + "> .\n";
  text += "<r299> = end .\n";
  const std::string bnf = Write("chain.bnf", text);
  const CliRun refused = RunProgram(GRAMMARC_PATH, {"-o", dir_.file("a.fsg"), "maxSize=5000", bnf});
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_NE(refused.out.find("grammar too large"), std::string::npos) << refused.out;
  const CliRun done = RunProgram(GRAMMARC_PATH, {"-o", dir_.file("b.fsg"), bnf});
  EXPECT_EQ(done.status, 0) << done.out;
}

// A grammar of comments alone: compiling it, or packaging it over the
// demo task, says that it has no root rule (the package no longer names a
// scratch file of its own).
TEST_F(GrammarcCli, AGrammarWithoutRulesSaysSo) {
  const std::string bnf = Write("empty.bnf", "// to be written\n");
  const CliRun compiled = RunProgram(GRAMMARC_PATH, {"-o", dir_.file("e.fsg"), bnf});
  EXPECT_EQ(compiled.status, 1) << compiled.out;
  EXPECT_NE(compiled.out.find("defines no root rule"), std::string::npos) << compiled.out;
  EXPECT_FALSE(std::filesystem::exists(dir_.file("e.fsg")));

  ASSERT_TRUE(MakeDemoTree(dir_.path()));
  const std::string langs = dir_.path() + "/ro/langs/en_US";
  const CliRun packaged =
      RunProgram(GRAMMARC_PATH, {"package", "-task", langs + "/tasks/toy.tid", "-aid",
                                 langs + "/models/vec39.aid", "-o", dir_.file("e.pkg"), bnf});
  EXPECT_EQ(packaged.status, 1) << packaged.out;
  EXPECT_NE(packaged.out.find("defines no root rule"), std::string::npos) << packaged.out;
  EXPECT_EQ(packaged.out.find("grammarc_"), std::string::npos) << packaged.out;
}

// The package goes to a temporary file renamed over -o: a link there is
// replaced, not written through, and nothing temporary stays.
TEST_F(GrammarcCli, APackageReplacesItsFileWithoutFollowingALink) {
  ASSERT_TRUE(MakeDemoTree(dir_.path()));
  const std::string langs = dir_.path() + "/ro/langs/en_US";
  const std::string bnf = Write("words.bnf", "<<top>> = cab | bad | dab .\n");
  const std::string target = Write("target.txt", "kept");
  const std::string pkg = dir_.file("words.pkg");
  ASSERT_EQ(symlink(target.c_str(), pkg.c_str()), 0);
  const CliRun packaged =
      RunProgram(GRAMMARC_PATH, {"package", "-task", langs + "/tasks/toy.tid", "-aid",
                                 langs + "/models/vec39.aid", "-o", pkg, bnf});
  ASSERT_EQ(packaged.status, 0) << packaged.out;
  EXPECT_EQ(fixtures::ReadFile(target), "kept");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(pkg)));
  EXPECT_FALSE(fixtures::ReadFile(pkg).empty());
  EXPECT_FALSE(std::filesystem::exists(pkg + ".tmp"));
}

}  // namespace grammarc_cli_test
