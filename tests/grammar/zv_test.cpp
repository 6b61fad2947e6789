/*
 * Drives the public Zv calls from end to end: grammar text is written to a temporary directory,
 * compiled with name and value options, loaded back, and tried on word lists. Results come as
 * status codes, with details in ZvMsgBuf, and texts handed out are freed with ZvDelete. Compiling
 * changes process-wide settings such as the code page and zvTranslate, so the fixture saves and
 * resets them around each test. Loaded grammars stay in memory until the fixture goes, even when a
 * later compile overwrites their file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "fixtures/translation_cases.h"
#include "foundation/codepage.h"
#include "grammar/fsg_file.h"
#include "grammar/grammar_diag.h"
#include "grammar/tfsg.h"
#include "grammar/zv.h"

namespace zv_test {

using namespace grammar;

const char kLights[] =
    "<<lights>> = turn <onoff> the? <room> lights? .\n"
    "<onoff> = on:1 | off:0 .\n"
    "<room> = +2 kitchen | bedroom | \"living room\" .\n";
// The -> translations here compile only with trMode; the word annotations in kLights, such as
// on:1, do not need it.
const char kTime[] =
    "<<time>> = <hour> o'clock -> $1:00 | <hour> thirty -> $1:30 .\n"
    "<hour> = one -> 1 | two -> 2 .\n";

// Passes the address and no copy, so the string has to live until the call that reads it is over.
// A temporary lasts to the end of the full expression it appears in.
intptr_t Text(const std::string& s) { return reinterpret_cast<intptr_t>(s.c_str()); }

class Zv : public ::testing::Test {
 protected:
  // The code page is read before anything can change it, and the destructor puts it back.
  Zv() : codePage_(zv_get_cp()) { Reset(); }
  ~Zv() override {
    // Grammars are unloaded before Reset clears the diagnostics and the extern registry.
    for (TFSG* g : loaded_) ZvUnloadFSG(g);
    Reset();
    zv_set_cp(codePage_);
  }
  static void Reset() {
    ResetGrammarDiagnostics();
    ClearExternRegistry();
    zvTranslate = 0;
    safe_filenames = 0;
  }
  // Writing a name again replaces the earlier grammar, which some tests do on purpose.
  std::string Bnf(const char* name, const char* text) {
    EXPECT_TRUE(fixtures::WriteFile(dir.file(name), text));
    return dir.file(name);
  }
  // Compiles with options (name, value) pairs besides bnfFile.
  int CompileWith(std::vector<ZvArg> options) { return ZvCompileGrammar(static_cast<int>(options.size()), options.data()); }
  // The fixture keeps what it loads and unloads it at the end, so tests must not unload it
  // themselves. After a failed load the result may be null, hence the checks in the callers.
  TFSG* Load(const std::string& path) {
    TFSG* g = nullptr;
    EXPECT_EQ(ZvLoadFSG(path.c_str(), &g), kZvOk) << ZvMsgBuf;
    if (g != nullptr) loaded_.push_back(g);
    return g;
  }
  static int Status(TFSG* g, std::vector<const char*> words) {
    words.push_back(nullptr);
    // Starts at -1, which is none of the expected codes, so a status that was not written shows
    // up.
    int status = -1;
    EXPECT_EQ(ZvTest(g, words.data(), &status), kZvOk) << ZvMsgBuf;
    return status;
  }
  // The text is copied before it is freed. "(none)" tells a null result, meaning no translation,
  // from an empty text.
  static std::string Translation(TFSG* g, std::vector<const char*> words) {
    words.push_back(nullptr);
    char* text = nullptr;
    EXPECT_EQ(ZvGetTranslation(g, words.data(), &text), kZvOk) << ZvMsgBuf;
    std::string out = text != nullptr ? text : "(none)";
    ZvDelete(text);
    return out;
  }
  fixtures::TempDir dir;

 private:
  uint32_t codePage_;
  std::vector<TFSG*> loaded_;
};

TEST_F(Zv, LightsGrammarTests) {
  std::string bnf = Bnf("lights.bnf", kLights);
  ASSERT_EQ(CompileWith({{"bnfFile", Text(bnf)}, {"locale", Text(std::string("en_US"))}}), kZvOk)
      << ZvMsgBuf;
  TFSG* g = Load(dir.file("lights.fsg"));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->version, 1);
  EXPECT_EQ(g->parameters, 0x410);
  // Status 2 is a complete sentence, 3 a complete one that could go on (here with "lights"), 1 a
  // beginning that needs more words, and 0 no match.
  EXPECT_EQ(Status(g, {"turn", "on", "the", "kitchen", "lights"}), 2);
  EXPECT_EQ(Status(g, {"turn", "off", "bedroom"}), 3);
  EXPECT_EQ(Status(g, {"turn", "on"}), 1);
  EXPECT_EQ(Status(g, {"switch", "on"}), 0);
  // Case does not matter, and the quoted "living room" is one word, space included.
  EXPECT_EQ(Status(g, {"TURN", "ON", "living room"}), 3);
}

TEST_F(Zv, TimeGrammarTranslates) {
  std::string bnf = Bnf("time.bnf", kTime);
  EXPECT_EQ(CompileWith({{"bnfFile", Text(bnf)}}), kZvFailed);
  EXPECT_STREQ(ZvMsgBuf,
               "translation found in grammar; please compile translation fst or engine fsg "
               "without annotation enabled");
  ASSERT_EQ(CompileWith({{"bnfFile", Text(bnf)}, {"trMode", 1}}), kZvOk) << ZvMsgBuf;
  // With trMode the default file gets the ending .fst instead of .fsg.
  TFSG* g = Load(dir.file("time.fst"));
  ASSERT_NE(g, nullptr);
  // $1 stands for the translation of <hour>: two gives 2, so "$1:30" becomes "2:30".
  EXPECT_EQ(Translation(g, {"two", "thirty"}), "2:30");
  EXPECT_EQ(Translation(g, {"one", "o'clock"}), "1:00");
  // A sentence outside the grammar is no error: the call succeeds and gives no text.
  EXPECT_EQ(Translation(g, {"four", "thirty"}), "(none)");
}

// A rule's translation joins the texts of its marked items into one,
// whether its references are inlined (null arcs kept) or kept apart.
TEST_F(Zv, TranslationsJoinTheirMarkedItems) {
  int n = 0;
  for (const fixtures::TranslationCase& c : fixtures::TranslationCases()) {
    SCOPED_TRACE(c.what);
    const std::string bnf = Bnf(("c" + std::to_string(n) + ".bnf").c_str(), c.bnf);
    // The string is itself the option that is set to 1, and it also ends the output name, so
    // c0useNullArcs and c0trMode do not overwrite each other.
    for (const char* mode : {"useNullArcs", "trMode"}) {
      SCOPED_TRACE(mode);
      const std::string out = dir.file("c" + std::to_string(n) + mode);
      ASSERT_EQ(CompileWith({{"bnfFile", Text(bnf)}, {"fsgFile", Text(out)}, {mode, 1}}), kZvOk)
          << ZvMsgBuf;
      TFSG* g = Load(out);
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(Translation(g, c.words), c.translation);
    }
    // Advanced after both modes, as they share one grammar file.
    ++n;
  }
}

// Word annotations are texts of their own; without a translation to join
// them, evaluating the five of a sentence is refused, optional or not.
TEST_F(Zv, WordAnnotationsWithoutATranslationStaySeparate) {
  for (const char* text :
       {"<<r>> = a:1 b:2 c:3 d:4 e:5 .\n", "<<r>> = a:1? b:2? c:3? d:4? e:5? .\n"}) {
    SCOPED_TRACE(text);
    const std::string bnf = Bnf("annotated.bnf", text);
    // Compiling succeeds; the refusal comes only when a sentence is evaluated.
    ASSERT_EQ(CompileWith({{"bnfFile", Text(bnf)}, {"trMode", 1}}), kZvOk) << ZvMsgBuf;
    TFSG* g = Load(dir.file("annotated.fst"));
    ASSERT_NE(g, nullptr);
    const char* words[] = {"a", "b", "c", "d", "e", nullptr};
    char* out = nullptr;
    GrammarOutputCapture capture;
    EXPECT_EQ(ZvGetTranslation(g, words, &out), kZvFailed);
    EXPECT_EQ(out, nullptr);
    // One text per annotated word is left, 1 to 5, where a single result is required.
    EXPECT_STREQ(ZvMsgBuf, "internal error: stack has 5 elements");
    EXPECT_EQ(capture.out(), "stack has 5 elements\n");
  }
}

TEST_F(Zv, OrderGrammarKeepsItsAnnotations) {
  std::string bnf = Bnf("order.bnf",
                        "<<order>> = <verb> a? <thing> .\n"
                        "<verb> = cab:\"$='call'\" | dab:\"$='drop'\" .\n"
                        "<thing> = bad:\"$='bad'\" | cab:\"$='cab'\" .\n");
  ASSERT_EQ(CompileWith({{"bnfFile", Text(bnf)}}), kZvOk) << ZvMsgBuf;
  TFSG* g = Load(dir.file("order.fsg"));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(Status(g, {"dab", "a", "bad"}), 2);
  TStringList words;
  for (const char* w : {"dab", "a", "bad"}) words.Add(w);
  TStringList annotations;
  int more = 0;
  // Match returns a probability, so anything above 0 is a match. It fills one annotation per word.
  ASSERT_GT(g->Match(words, nullptr, annotations, &more), 0.0);
  ASSERT_EQ(annotations.count(), 3);
  // Version 1 keeps the quotes; the client expands the text.
  EXPECT_STREQ(annotations[0].c_str(), "\"$='drop'\"");
  // The word "a" has no annotation; its place is kept with a null text so that positions still
  // line up with the words.
  EXPECT_EQ(annotations[1].c_str(), nullptr);
  EXPECT_STREQ(annotations[2].c_str(), "\"$='bad'\"");
}

TEST_F(Zv, ValuesMatchExternNames) {
  std::string bnf = Bnf("fly.bnf", "extern <city> .\n<<fly>> = fly to <city> -> go {} .\n");
  ASSERT_EQ(CompileWith({{"bnfFile", Text(bnf)}, {"trMode", 1}, {"codePage", 1252}}), kZvOk)
      << ZvMsgBuf;
  TFSG* g = Load(dir.file("fly.fst"));
  ASSERT_NE(g, nullptr);
  const char* words[] = {"fly", "to", "Oslo", nullptr};
  // Values run parallel to the words. "city" says that Oslo may fill <city>, named without its
  // brackets, and {} in the translation then yields the word itself.
  const char* values[] = {"", "", "city", nullptr};
  char* text = nullptr;
  ASSERT_EQ(ZvGetTranslation2(g, words, values, &text), kZvOk) << ZvMsgBuf;
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "go Oslo");
  ZvDelete(text);
  const char* others[] = {"", "", "town", nullptr};
  ASSERT_EQ(ZvGetTranslation2(g, words, others, &text), kZvOk);
  // No extern is called town, so nothing matches. The pointer still held the freed text before the
  // call, so null shows that the call sets it even without a match.
  EXPECT_EQ(text, nullptr);
}

TEST_F(Zv, OptionErrors) {
  std::string bnf = Bnf("lights.bnf", kLights);
  struct Case {
    std::vector<ZvArg> options;
    const char* message;
  };
  const std::string other = dir.file("x.fsg");
  const Case cases[] = {
      {{{"fsgFlags", 0}}, "no .bnf file specified"},
      {{{"bnfFile", Text(bnf)}, {"colour", 3}}, "unknown parameter colour"},
      {{{"bnfFile", Text(bnf)}, {"time", 0}, {"time", 1}}, "duplicate parameter time"},
      {{{"bnfFile", Text(bnf)}, {"fsgFile", Text(other)}, {"fsgDirectory", Text(dir.path())}},
       "please specify only one of -d and -o"},
      {{{"bnfFile", Text(bnf)}, {"locale", Text(std::string("ja_JP"))}, {"codePage", 1252}},
       "invalid codepage 1252"},
      {{{"bnfFile", Text(bnf)}, {"locale", Text(std::string("el_GR"))}}, "invalid codepage 1253"},
      {{{"bnfFile", Text(bnf)}, {"locale", Text(std::string("El_EL"))}}, "invalid codepage 1253"},
  };
  for (const Case& c : cases) {
    std::vector<ZvArg> options = c.options;
    EXPECT_EQ(CompileWith(options), kZvFailed);
    // All these failures share one code, so only the message tells that the intended check refused
    // the options.
    EXPECT_STREQ(ZvMsgBuf, c.message);
  }
}

TEST_F(Zv, FlagsAreCompleted) {
  std::string bnf = Bnf("lights.bnf", kLights);
  struct Case {
    std::vector<ZvArg> extra;
    int flags;
  };
  // Missing flags are filled in, not simply added: 0 becomes 0x410, but 0x20 gains only 0x400, and
  // 0x240 is kept as it is. Switching equalizeArcProbabilities off adds 0x1000 to the default.
  const Case cases[] = {
      {{{"fsgFlags", 0}}, 0x410},
      {{{"fsgFlags", 0x20}}, 0x420},
      {{{"equalizeArcProbabilities", 0}}, 0x1410},
      {{{"fsgFlags", 0x240}}, 0x240},
  };
  for (const Case& c : cases) {
    std::vector<ZvArg> options = c.extra;
    // The file name comes after the extra options, so the order of options must not matter.
    options.push_back({"bnfFile", Text(bnf)});
    options.push_back({"codePage", 1252});
    ASSERT_EQ(CompileWith(options), kZvOk) << ZvMsgBuf;
    TFSG* g = Load(dir.file("lights.fsg"));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->parameters, c.flags);
  }
}

TEST_F(Zv, LocalesChooseTheCodePage) {
  std::string bnf = Bnf("lights.bnf", "<<w>> = caf\xE9 .\n");
  // Locale names are matched without regard to case.
  ASSERT_EQ(CompileWith({{"bnfFile", Text(bnf)}, {"locale", Text(std::string("EN_us"))}}), kZvOk);
  EXPECT_EQ(zvTranslate, 1);
  EXPECT_EQ(zv_get_cp(), 1252u);
  std::string bytes = fixtures::ReadFile(dir.file("lights.fsg"));
  // The e with acute accent is 0xE9 in code page 1252 and 0x82 in the DOS code pages 437 and 850,
  // so the stored byte shows that the text was converted.
  EXPECT_NE(bytes.find("caf\x82"), std::string::npos);

  ASSERT_EQ(CompileWith({{"bnfFile", Text(bnf)}, {"locale", Text(std::string("de_DE"))}}), kZvOk);
  // The compile before left zvTranslate at 1, so 0 shows that each compile sets it anew.
  EXPECT_EQ(zvTranslate, 0);
  EXPECT_NE(fixtures::ReadFile(dir.file("lights.fsg")).find("caf\xE9"), std::string::npos);

  // An unknown locale does not stop the compile. It is reported, with kZvWarnings as the result,
  // only when warnings are asked for.
  EXPECT_EQ(CompileWith({{"bnfFile", Text(bnf)}, {"locale", Text(std::string("xx_XX"))}}), kZvOk);
  EXPECT_EQ(CompileWith({{"bnfFile", Text(bnf)},
                         {"locale", Text(std::string("xx_XX"))},
                         {"warnings", 1}}),
            kZvWarnings);
  EXPECT_STREQ(ZvMsgBuf, "\tunknown locale xx_XX\n");
  EXPECT_EQ(zvTranslate, 0);

  ASSERT_EQ(CompileWith({{"bnfFile", Text(bnf)}, {"codePage", 1252}, {"trMode", 1}}), kZvOk);
  EXPECT_EQ(zvTranslate, 0);
}

TEST_F(Zv, TranslationModeKeepsNullArcsUnlessSwitchedOff) {
  std::string bnf = Bnf("opt.bnf", "<<o>> = a b? .\n");
  ASSERT_EQ(CompileWith({{"bnfFile", Text(bnf)}, {"trMode", 1}, {"codePage", 1252}}), kZvOk);
  TFSG* withNull = Load(dir.file("opt.fst"));
  // Writes the same opt.fst again, so the first version has to be loaded before this call.
  ASSERT_EQ(CompileWith({{"useNullArcs", 0}, {"bnfFile", Text(bnf)}, {"trMode", 1},
                         {"codePage", 1252}}),
            kZvOk);
  TFSG* without = Load(dir.file("opt.fst"));
  auto nullArcs = [](TFSG* g) {
    int n = 0;
    for (int s = 0; s < g->stateCount(); ++s) {
      for (int a = 0; a < g->state(s)->arcCount(); ++a) n += g->state(s)->arc(a)->IsNull() ? 1 : 0;
    }
    return n;
  };
  EXPECT_EQ(nullArcs(without), 0);
  // Dropping the null arcs must not change the language: "a" is complete but may go on with b, and
  // "a b" is complete.
  for (TFSG* g : {withNull, without}) {
    EXPECT_EQ(Status(g, {"a"}), 3);
    EXPECT_EQ(Status(g, {"a", "b"}), 2);
  }
}

TEST_F(Zv, RootsGoToTheirOwnFilesOrMerge) {
  std::string bnf = Bnf("two.bnf", "<<a>> = x . <<b>> = y .\n");
  std::string d = dir.path() + "/out";
  // The output directory is made before compiling into it.
  ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
  ASSERT_EQ(CompileWith({{"bnfFile", Text(bnf)}, {"fsgDirectory", Text(d)}, {"codePage", 1252}}),
            kZvOk)
      << ZvMsgBuf;
  // With an output directory, each file is named after its root, not after two.bnf.
  EXPECT_EQ(Status(Load(d + "/a.fsg"), {"x"}), 2);
  EXPECT_EQ(Status(Load(d + "/b.fsg"), {"y"}), 2);

  // Without either, each root's file goes beside the grammar.
  ASSERT_EQ(CompileWith({{"bnfFile", Text(bnf)}, {"codePage", 1252}}), kZvOk) << ZvMsgBuf;
  EXPECT_EQ(Status(Load(dir.file("b.fsg")), {"y"}), 2);
  std::string one = Bnf("one.bnf", "<<only>> = z .\n");
  ASSERT_EQ(CompileWith({{"bnfFile", Text(one)}, {"codePage", 1252}}), kZvOk) << ZvMsgBuf;
  // A grammar with a single root takes the name of its grammar file instead: one.fsg, though the
  // root is called only.
  EXPECT_EQ(Status(Load(dir.file("one.fsg")), {"z"}), 2);

  const std::string merged = dir.file("m.fsg");
  ASSERT_EQ(CompileWith({{"bnfFile", Text(bnf)}, {"fsgFile", Text(merged)}, {"codePage", 1252}}),
            kZvOk)
      << ZvMsgBuf;
  TFSG* m = Load(merged);
  // Naming one output file for two roots merges them, and the result accepts the sentences of
  // both.
  EXPECT_EQ(Status(m, {"x"}), 2);
  EXPECT_EQ(Status(m, {"y"}), 2);
}

TEST_F(Zv, FileNamesAreEscaped) {
  char* out = nullptr;
  ZvConvertFilename(1, "a b/c%", &out);
  // The percent sign is escaped as well; otherwise a name that already contains something like %20
  // would not come back unchanged.
  EXPECT_STREQ(out, "a%20b%2Fc%25");
  char* back = nullptr;
  ZvConvertFilename(0, out, &back);
  EXPECT_STREQ(back, "a b/c%");
  ZvDelete(out);
  ZvDelete(back);
  ZvConvertFilename(0, "x%2", &out);
  // An escape cut off at the end is kept as plain text when converting back.
  EXPECT_STREQ(out, "x%2");
  ZvDelete(out);

  // A root name cannot write outside the output directory.
  std::string bnf = Bnf("up.bnf", "<<../up>> = x . <<s p>> = y .\n");
  std::string d = dir.path();
  ASSERT_EQ(CompileWith({{"bnfFile", Text(bnf)}, {"fsgDirectory", Text(d)}, {"codePage", 1252}}),
            kZvOk)
      << ZvMsgBuf;
  // The slash is escaped even without safeFilenames, which keeps the name a single path component.
  // A space is left alone until that option is set.
  EXPECT_FALSE(fixtures::ReadFile(d + "/..%2Fup.fsg").empty());
  EXPECT_FALSE(fixtures::ReadFile(d + "/s p.fsg").empty());
  ASSERT_EQ(CompileWith({{"bnfFile", Text(bnf)}, {"fsgDirectory", Text(d)}, {"codePage", 1252},
                         {"safeFilenames", 1}}),
            kZvOk);
  EXPECT_FALSE(fixtures::ReadFile(d + "/s%20p.fsg").empty());
}

TEST_F(Zv, SubStringsAndArguments) {
  std::string bnf = Bnf("go.bnf", "<<g>> = go home .\n");
  ASSERT_EQ(CompileWith({{"bnfFile", Text(bnf)}, {"codePage", 1252}}), kZvOk);
  TFSG* g = Load(dir.file("go.fsg"));
  const char* words[] = {"x", "go", "home", "y", nullptr};
  SubStrsHandler* subs = nullptr;
  ASSERT_EQ(ZvFindSubStrs(words, g, &subs), kZvOk);
  SubStrsHandler::Node* n = ZvGetNextSubStr(subs);
  ASSERT_NE(n, nullptr);
  // Positions count from 0 and both ends are included: "go home" covers words 1 and 2 of the list.
  EXPECT_EQ(ZvGetSubStrStart(n), 1);
  EXPECT_EQ(ZvGetSubStrEnd(n), 2);
  EXPECT_DOUBLE_EQ(ZvGetSubStrProb(n), 1.0);
  EXPECT_EQ(ZvGetNextSubStr(subs), nullptr);
  // The handler is freed only after its nodes have been read.
  ZvFreeSubStrs(subs);

  std::string empty = Bnf("e.bnf", "<<e>> = a? .\n");
  ASSERT_EQ(CompileWith({{"bnfFile", Text(empty)}, {"codePage", 1252}}), kZvOk);
  TFSG* e = Load(dir.file("e.fsg"));
  // Cleared first, so that null after the failed call shows that no handler was given out.
  subs = nullptr;
  // The grammar accepts the empty sentence, which would match at any position, so the search is
  // refused.
  EXPECT_EQ(ZvFindSubStrs(words, e, &subs), kZvFailed);
  EXPECT_EQ(subs, nullptr);
  EXPECT_STREQ(ZvMsgBuf, "Warning: check if there is null path in fsg!\n");

  // ZvGetArg returns 1 for a parameter it finds, 0 for one that is absent and kZvFailed for one
  // given twice. A found entry has its name set to null, so asking for s a second time gives 0.
  ZvArg args[] = {{"n", 4}, {"s", Text(bnf)}, {"n", 5}};
  int n1 = 0;
  EXPECT_EQ(ZvGetArg(3, args, "n", &n1), kZvFailed);
  EXPECT_STREQ(ZvMsgBuf, "duplicate parameter n");
  const char* s = nullptr;
  EXPECT_EQ(ZvGetArg(3, args, "s", &s), 1);
  EXPECT_EQ(std::string(s), bnf);
  EXPECT_EQ(args[1].name, nullptr);
  EXPECT_EQ(ZvGetArg(3, args, "s", &s), 0);

  TFSG* none = nullptr;
  EXPECT_EQ(ZvLoadFSG(dir.file("missing.fsg").c_str(), &none), kZvFailed);
  EXPECT_EQ(none, nullptr);
  TFSG* ext = nullptr;
  // The first argument is the extern name, so the grammar compiled above is loaded under "go";
  // Reset clears the registry before another test runs.
  EXPECT_EQ(ZvLoadExternFSG("go", dir.file("go.fsg").c_str(), &ext), kZvOk);
  EXPECT_NE(ext, nullptr);
  const char* message = nullptr;
  EXPECT_EQ(ZvGetMessage(&message), 0);
  // The message is the shared buffer itself, not a copy, so a caller who needs it later has to
  // copy it before the next message.
  EXPECT_EQ(message, ZvMsgBuf);
}

}  // namespace zv_test
