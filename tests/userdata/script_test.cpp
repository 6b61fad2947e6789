/*
 * Exercises Script against script files written into a user tree: name mapping, display rules,
 * single-key queries, listings, utterance reading and the search for recordings. A test adds
 * stanza files through the tree, calls Script, and then checks the return code, the output
 * pointers or lists, and the messages caught by the log capture. The fixture owns the lists that
 * the long listing call fills, so later listings in a test reuse them. Utterance tests build on
 * the same fixture and need a script opened before they can read from it.
 */
#include "userdata/script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/user_tree.h"
#include "foundation/long_list.h"
#include "foundation/message_ids.h"
#include "foundation/short_list.h"
#include "foundation/str_list.h"
#include "userdata/language.h"
#include "userdata_test_util.h"

namespace {

using fixtures::StanzaLines;
using fixtures::TempDir;
using fixtures::WriteFile;
using userdata_test::Items;
using userdata_test::Messages;
using userdata_test::Traced;

// Copies by index into a vector, so a test can compare a whole list or pick a row with one
// expression.
std::vector<int> Values(LongLst& list) {
  std::vector<int> out;
  for (int i = 0; i < list.Size(); ++i) out.push_back(list.Member(i));
  return out;
}

std::vector<int> Values(ShortLst& list) {
  std::vector<int> out;
  for (int i = 0; i < list.Size(); ++i) out.push_back(list.Member(i));
  return out;
}

// The argument replaces the stanza name; it does not add a second stanza. Called without one, it
// yields version 1 under "script", which is enough to make a script displayable, while its missing
// type, language and description let listings show their fallback values.
StanzaLines Listed(const std::string& extra_stanza = "script") {
  return {{extra_stanza, "version", "1"}};
}

// Members are constructed in declaration order and destroyed in reverse, so holder_ exists before
// the tree, the log capture and the Script, and outlives them. Keep it first when adding members.
class ScriptTest : public ::testing::Test {
 protected:
  // The lists need Initialize before anything can be added; a list without it makes a listing fail
  // with 61. The ASSERT forms matter here, because a fatal failure in SetUp keeps the test body
  // from running on half-built state.
  void SetUp() override {
    for (StrLst* l : {&names_, &descs_, &langs_, &tasks_}) ASSERT_EQ(l->Initialize(4, 16), 0);
    ASSERT_EQ(flags_.Initialize(4), 0);
    ASSERT_EQ(sizes_.Initialize(4), 0);
    ASSERT_EQ(incrs_.Initialize(4), 0);
    ASSERT_TRUE(tree_.AddLanguage("en", "English"));
  }

  // Fills the fixture's seven lists through the long overload. Rows of an earlier call do not
  // survive: after List("en") with two scripts, List("en", "dict") leaves just one name. An empty
  // task means no filtering by task.
  int List(const char* language, const char* task = "") {
    return s_.List(language, task, &names_, &descs_, &langs_, &tasks_, &flags_, &sizes_, &incrs_);
  }

  Morvind holder_;
  fixtures::UserTree tree_;
  fixtures::LogCapture cap_;
  Script s_;
  StrLst names_, descs_, langs_, tasks_;
  LongLst flags_;
  ShortLst sizes_, incrs_;
};

TEST_F(ScriptTest, MapsAndFindsScripts) {
  ASSERT_TRUE(tree_.AddScript("en", "main", Listed()));
  const char* text = nullptr;
  EXPECT_EQ(s_.Map_To_Directory("en", &text), 0);
  EXPECT_EQ(std::string(text), tree_.script_dir("en"));
  EXPECT_EQ(s_.Map_To_Script_File("main", "en", &text), 0);
  EXPECT_EQ(std::string(text), tree_.script_dir("en") + "/main.scr");
  // A name that carries a path is refused, with 99 for a script and 106 for a language. The output
  // pointer is reset to null on the 99, so the path from the previous successful call cannot be
  // mistaken for a result.
  EXPECT_EQ(s_.Map_To_Script_File("../main", "en", &text), 99);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(s_.Map_To_Directory("../en", &text), 106);

  EXPECT_EQ(s_.Exists("main", "en", &text), 1);
  EXPECT_EQ(std::string(text), tree_.script_dir("en"));
  // A miss is reported as 0 with an empty text, not a null pointer, so the caller may print or
  // compare it directly.
  EXPECT_EQ(s_.Exists("none", "en", &text), 0);
  EXPECT_STREQ(text, "");
  // Without a language argument the script is searched for across the installed languages, and the
  // text tells in which directory it was found.
  EXPECT_EQ(s_.Exists("main", &text), 1);
  EXPECT_EQ(std::string(text), tree_.script_dir("en"));
  // Here a name holding a path is simply not found: the result is 0 and not the 99 that mapping
  // gives.
  EXPECT_EQ(s_.Exists("../en/scripts/main", &text), 0);
}

TEST_F(ScriptTest, DisplayableNeedsAPositiveVersionAndNoExactFalse) {
  struct Case {
    StanzaLines lines;
    int expected;
  };
  // The version must be present and above zero, so 0, -2 and a missing key all hide the script.
  // The display value is compared with case: "false" hides version 2, but "False" leaves it shown.
  const Case cases[] = {
      {{{"script", "version", "1"}}, 1},
      {{{"script", "version", "0"}}, 0},
      {{{"script", "version", "-2"}}, 0},
      {{{"script", "language", "en"}}, 0},
      {{{"script", "version", "2"}, {"script", "display", "false"}}, 0},
      {{{"script", "version", "2"}, {"script", "display", "False"}}, 1},
  };
  // Each round rewrites the same script "s". The first row expects 1 and the second 0, so an
  // answer kept from the previous round would fail.
  for (const Case& c : cases) {
    ASSERT_TRUE(tree_.AddScript("en", "s", c.lines));
    EXPECT_EQ(s_.Displayable("s", tree_.script_dir("en").c_str()), c.expected);
  }
  EXPECT_EQ(s_.Displayable("missing", tree_.script_dir("en").c_str()), 0);
  // Asking whether a missing script is displayable is a quiet 0, whereas the queries log a warning
  // for a missing file.
  EXPECT_EQ(Messages(cap_, KDZAE0004W).size(), 0u);
}

TEST_F(ScriptTest, TypeFlags) {
  struct Case {
    const char* type;
    int32_t flags;
  };
  // The type is matched as one whole, case-sensitive word, not letter by letter: "mb" gives 0x200,
  // which does not contain the 0x80 of "m", and "mx" gives 0 even though it begins with "m".
  // Unknown, empty and null types give 0.
  const Case cases[] = {{"mb", 0x200}, {"m", 0x80},  {"mx", 0},       {"batch", 0x100},
                        {"B", 0},      {"c", 0x20},  {"inter", 0x40}, {"user", 0x400},
                        {"?", 0},      {nullptr, 0}, {"", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(Script::TypeFlags(c.type), c.flags) << (c.type ? c.type : "null");
}

TEST_F(ScriptTest, QueriesReadTheirKeys) {
  ASSERT_TRUE(tree_.AddScript("en", "main",
                              {{"script", "version", "1"},
                               {"script", "language", "en"},
                               {"script", "alphabet", "ipa"},
                               {"script", "description", "Main script"},
                               {"script", "program", "train -x"},
                               {"script", "shell", "sh"},
                               {"script", "type", "mb"},
                               {"script", "sentences", "120"},
                               {"script", "increment", "10"},
                               {"monitor", "taskid", "dict"},
                               {"estimated", "recording_space", "1.5"},
                               {"estimated", "training_space", "20"},
                               {"required", "cep_multiplier", "2.5"},
                               {"required", "fixed_space", "3"}}));
  const std::string dir = tree_.script_dir("en");
  // One pointer serves all the text queries. Each result is checked before the next call, so
  // nothing here relies on a returned text staying valid across queries.
  const char* text = nullptr;
  EXPECT_EQ(s_.Query_Language("main", dir.c_str(), &text), 0);
  EXPECT_STREQ(text, "en");
  EXPECT_EQ(s_.Query_Alphabet("main", dir.c_str(), &text), 0);
  EXPECT_STREQ(text, "ipa");
  EXPECT_EQ(s_.Query_Description("main", dir.c_str(), &text), 0);
  EXPECT_STREQ(text, "Main script");
  EXPECT_EQ(s_.Query_Program("main", dir.c_str(), &text), 0);
  EXPECT_STREQ(text, "train -x");
  EXPECT_EQ(s_.Query_Shell("main", dir.c_str(), &text), 0);
  EXPECT_STREQ(text, "sh");
  EXPECT_EQ(s_.Query_Monitor("main", dir.c_str(), &text), 0);
  EXPECT_STREQ(text, "dict");
  EXPECT_EQ(s_.Query_Type("main", dir.c_str(), &text), 0);
  EXPECT_STREQ(text, "mb");
  int sentences = -1, increment = -1;
  EXPECT_EQ(s_.Query_Size("main", dir.c_str(), &sentences, &increment), 0);
  EXPECT_EQ(sentences, 120);
  EXPECT_EQ(increment, 10);
  // Starting at -1 shows that a missing key is written as 0.0 and not skipped: the estimated
  // stanza has two of its three values, so c becomes 0.0. The second query reuses the variables,
  // and b has to drop from 20.0 to 0.0 because the required stanza lacks the middle value.
  double a = -1, b = -1, c = -1;
  EXPECT_EQ(s_.Query_Estimated("main", dir.c_str(), &a, &b, &c), 0);
  EXPECT_DOUBLE_EQ(a, 1.5);
  EXPECT_DOUBLE_EQ(b, 20.0);
  EXPECT_DOUBLE_EQ(c, 0.0);
  EXPECT_EQ(s_.Query_Required("main", dir.c_str(), &a, &b, &c), 0);
  EXPECT_DOUBLE_EQ(a, 2.5);
  EXPECT_DOUBLE_EQ(b, 0.0);
  EXPECT_DOUBLE_EQ(c, 3.0);
}

// The queries differ in what they leave behind when the file cannot be opened. Query_Language does
// not touch the caller's text, Query_Type sets it to an empty string, and Query_Size zeroes the
// sentence count. All three return -1.
TEST_F(ScriptTest, QueriesOfAMissingScriptWarnAndFail) {
  const std::string dir = tree_.script_dir("en");
  const char* text = "untouched";
  EXPECT_EQ(s_.Query_Language("none", dir.c_str(), &text), -1);
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(s_.Query_Type("none", dir.c_str(), &text), -1);
  EXPECT_STREQ(text, "");
  int sentences = 5, increment = 5;
  EXPECT_EQ(s_.Query_Size("none", dir.c_str(), &sentences, &increment), -1);
  EXPECT_EQ(sentences, 0);
  auto warnings = Messages(cap_, KDZAE0004W);
  // One warning for each of the three failed queries; the text names the method and the full path,
  // including the added ".scr".
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_NE(warnings[0].find("Script::Query_Language: Failed to open file '" + dir + "/none.scr'."),
            std::string::npos);
}

TEST_F(ScriptTest, ListingGivesDisplayableScriptsWithFlagsAndCappedSizes) {
  // 40000 sentences do not fit a 16-bit list entry, so this script shows the cap at 32767 below,
  // while the increment of 5 passes through unchanged.
  ASSERT_TRUE(tree_.AddScript("en", "main",
                              {{"script", "version", "1"},
                               {"script", "language", "en"},
                               {"script", "description", "Main"},
                               {"script", "type", "m"},
                               {"script", "sentences", "40000"},
                               {"script", "increment", "5"},
                               {"monitor", "taskid", "dict"}}));
  ASSERT_TRUE(tree_.AddScript("en", "hidden",
                              {{"script", "version", "1"}, {"script", "display", "false"}}));
  ASSERT_TRUE(tree_.AddScript("en", "old", {{"script", "version", "0"}}));
  ASSERT_TRUE(tree_.AddScript("en", "bare", Listed()));

  ASSERT_EQ(List("en"), 0);
  // The names are sorted before comparing because the listing order is not part of what is tested.
  // "hidden" fails on its display value and "old" on its version 0.
  ASSERT_EQ(userdata_test::Sorted(Items(names_)), (std::vector<std::string>{"bare", "main"}));
  // The lists are parallel, so one index selects a script's row in each of them. With two rows,
  // the other script must sit at 1 - main_at.
  int main_at = Items(names_)[0] == "main" ? 0 : 1;
  EXPECT_STREQ(descs_.Member(main_at), "Main");
  EXPECT_STREQ(langs_.Member(main_at), "en");
  EXPECT_STREQ(tasks_.Member(main_at), "dict");
  EXPECT_EQ(Values(flags_)[main_at], 0x80);
  EXPECT_EQ(Values(sizes_)[main_at], 32767);
  EXPECT_EQ(Values(incrs_)[main_at], 5);
  int bare_at = 1 - main_at;
  // Listings put "?" where a key is missing, which keeps the rows aligned; a missing type gives
  // flag word 0.
  EXPECT_STREQ(descs_.Member(bare_at), "?");
  EXPECT_STREQ(langs_.Member(bare_at), "?");
  EXPECT_STREQ(tasks_.Member(bare_at), "?");
  EXPECT_EQ(Values(flags_)[bare_at], 0);

  ASSERT_EQ(List("en", "dict"), 0);
  EXPECT_EQ(Items(names_), std::vector<std::string>{"main"});
  // A task that no script names is still a successful listing, and the names left by the previous
  // call are gone.
  ASSERT_EQ(List("", "other"), 0);
  EXPECT_EQ(names_.Size(), 0);

  StrLst names, langs, descs;
  LongLst sentences;
  for (StrLst* l : {&names, &langs, &descs}) ASSERT_EQ(l->Initialize(2, 8), 0);
  ASSERT_EQ(sentences.Initialize(2), 0);
  // The shorter overload stores sentences in a LongLst, so the same script now reports 40000
  // uncapped.
  ASSERT_EQ(s_.List("en", &names, &langs, &descs, &sentences), 0);
  ASSERT_EQ(names.Size(), 2);
  main_at = std::string(names.Member(0)) == "main" ? 0 : 1;
  EXPECT_EQ(Values(sentences)[main_at], 40000);
  EXPECT_STREQ(langs.Member(main_at), "en");
  EXPECT_STREQ(descs.Member(main_at), "Main");
}

TEST_F(ScriptTest, ListingOfAnUninstalledOrEmptyLanguage) {
  // A language that is not installed is an error, 106 with a warning, whereas an installed one
  // without any script file is a success with no rows. The "de" directory below holds a
  // readme.txt, which must not be taken for a script.
  EXPECT_EQ(List("xx"), 106);
  auto warnings = Messages(cap_, KDZAE0138W);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Specified language 'xx' is not installed."), std::string::npos);

  ASSERT_TRUE(tree_.AddLanguageDirectory("de"));
  ASSERT_TRUE(tree_.AddLanguageFile("de", "scripts/readme.txt", "no scripts"));
  EXPECT_EQ(List("de"), 0);
  EXPECT_EQ(names_.Size(), 0);

  StrLst names, langs, descs;
  LongLst sentences;
  for (StrLst* l : {&names, &langs, &descs}) ASSERT_EQ(l->Initialize(2, 8), 0);
  ASSERT_EQ(sentences.Initialize(2), 0);
  EXPECT_EQ(s_.List("xx", &names, &langs, &descs, &sentences), 106);
  EXPECT_EQ(Messages(cap_, KDZAE0138W).size(), 1u);
}

// With an empty language the listing walks the languages in turn and ends at the first one that
// has no scripts, still returning 0. Once "de" has a script too, both languages contribute.
TEST_F(ScriptTest, ListingOfAllLanguagesStopsAtALanguageWithoutScripts) {
  ASSERT_TRUE(tree_.AddScript("en", "main", Listed()));
  ASSERT_TRUE(tree_.AddLanguage("de", "German"));
  ASSERT_EQ(List("de"), 0);
  EXPECT_EQ(names_.Size(), 0);
  // What comes before the language without scripts depends on the
  // directory order.
  StrLst ids;
  ASSERT_EQ(ids.Initialize(2, 4), 0);
  ASSERT_EQ(Language().List(&ids, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(ids.Size(), 2);
  // The expectation follows the order Language reports: with "en" first, "main" is collected
  // before the walk ends at "de"; with "de" first, nothing is.
  const std::vector<std::string> before_de = std::string(ids.Member(0)) == "en"
                                                 ? std::vector<std::string>{"main"}
                                                 : std::vector<std::string>{};
  ASSERT_EQ(List(""), 0);
  EXPECT_EQ(Items(names_), before_de);
  ASSERT_TRUE(tree_.AddScript("de", "haupt", Listed()));
  ASSERT_EQ(List(""), 0);
  EXPECT_EQ(userdata_test::Sorted(Items(names_)), (std::vector<std::string>{"haupt", "main"}));
}

TEST_F(ScriptTest, ListingWarnsAboutANameItCannotFind) {
  // "x.y.scr" is listed under "x", which has no file of its own.
  ASSERT_TRUE(tree_.AddScript("en", "x.y", Listed()));
  // A file that cannot be found under its shortened name costs its own row and a warning, but does
  // not fail the listing. The warning carries the bare name "x" and no path.
  ASSERT_EQ(List("en"), 0);
  EXPECT_EQ(names_.Size(), 0);
  auto warnings = Messages(cap_, KDZAE0004W);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Script::List: Failed to open file 'x'."), std::string::npos);
  EXPECT_TRUE(Traced(cap_, "Script::List: Error!     Unable to open script file: x."));
}

TEST_F(ScriptTest, ListingReportsAListThatCannotGrow) {
  ASSERT_TRUE(tree_.AddScript("en", "main", Listed()));
  // Left without Initialize on purpose: adding a task to it fails, which is how the test provokes
  // the 61.
  StrLst never_initialised;
  EXPECT_EQ(
      s_.List("en", "", &names_, &descs_, &langs_, &never_initialised, &flags_, &sizes_, &incrs_),
      61);
  auto warnings = Messages(cap_, KDZAE0001W);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("'task_list'"), std::string::npos);
  EXPECT_TRUE(Traced(cap_, "Script::List: Error!     Unable to grow task list."));
  // The name was added before the task failed and is not taken back, so after a 61 the lists may
  // differ in length and must not be read as parallel rows.
  EXPECT_EQ(names_.Size(), 1);
}

// Adds one script whose numbered stanzas are utterances, each for a different case: 1 has uneven
// tags and bounces, 2 has no text key, 3 has an empty text and 4 has 120 words.
class ScriptUtteranceTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    ASSERT_TRUE(tree_.AddScript("en", "main",
                                {{"script", "version", "1"},
                                 {"1", "text", "the  quick brown"},
                                 {"1", "tags", "5 7"},
                                 {"1", "bounce", "1 2 3 4"},
                                 {"1", "comment", "first"},
                                 {"2", "comment", "no text"},
                                 {"3", "text", ""},
                                 {"4", "text", long_text_}}));
  }
  // Results land in the members below, which Words() then reads. The arrays come back as pointers
  // that the tests never free.
  int Utterance(int n) {
    return s_.Query_Utterance(n, &count_, &words_, &comment_, &tags_, &bounces_);
  }
  std::vector<std::string> Words() const {
    std::vector<std::string> out;
    for (int i = 0; i < count_; ++i) out.emplace_back(words_[i]);
    return out;
  }

  // Built by a member initialiser, so it is ready when SetUp writes it into the script. It ends in
  // a blank after "w119", which must not count as a further word.
  const std::string long_text_ = [] {
    std::string t;
    for (int i = 0; i < 120; ++i) t += "w" + std::to_string(i) + " ";
    return t;
  }();
  // Starts at -1 so that the 0 written by a failing call can be told from an untouched value.
  int count_ = -1;
  const char* const* words_ = nullptr;
  const char* comment_ = nullptr;
  const int32_t* tags_ = nullptr;
  const int32_t* bounces_ = nullptr;
};

TEST_F(ScriptUtteranceTest, UtterancesAreSplitWithTagsAndBounces) {
  // Reading before a script is opened gives -1 and sets the count to 0.
  EXPECT_EQ(Utterance(1), -1);
  EXPECT_EQ(count_, 0);
  ASSERT_EQ(s_.Open_For_Enroll("main", tree_.script_dir("en").c_str()), 0);

  ASSERT_EQ(Utterance(1), 0);
  // The double blank in the text separates words just as a single one does; no empty word appears.
  EXPECT_EQ(Words(), (std::vector<std::string>{"the", "quick", "brown"}));
  EXPECT_STREQ(comment_, "first");
  // Tags are filled up to the word count: "5 7" for three words becomes 5, 7, -1. The bounce key
  // has four numbers for three words, and the first three are matched to the words.
  EXPECT_EQ(std::vector<int>(tags_, tags_ + 3), (std::vector<int>{5, 7, -1}));
  EXPECT_EQ(std::vector<int>(bounces_, bounces_ + 3), (std::vector<int>{1, 2, 3}));

  // A stanza without a text key and a stanza that does not exist both give -2.
  EXPECT_EQ(Utterance(2), -2);
  EXPECT_EQ(count_, 0);
  EXPECT_EQ(Utterance(9), -2);

  // An empty text is a success with zero words, unlike the missing text above. The word array and
  // the comment are then null, so the count has to be checked before words_ is used.
  ASSERT_EQ(Utterance(3), 0);
  EXPECT_EQ(count_, 0);
  EXPECT_EQ(words_, nullptr);
  EXPECT_EQ(comment_, nullptr);

  // More words than the first arrays hold.
  ASSERT_EQ(Utterance(4), 0);
  ASSERT_EQ(count_, 120);
  EXPECT_STREQ(words_[119], "w119");
  // Stanza 4 has neither tags nor bounces, so both arrays hold -1, even at places where utterance
  // 1 had real values.
  EXPECT_EQ(tags_[119], -1);
  EXPECT_EQ(bounces_[0], -1);

  EXPECT_EQ(s_.Close_For_Enroll(), 0);
  EXPECT_EQ(Utterance(1), -1);
}

TEST_F(ScriptUtteranceTest, OpeningAMissingScriptWarns) {
  EXPECT_EQ(s_.Open_For_Enroll("none", tree_.script_dir("en").c_str()), -1);
  auto warnings = Messages(cap_, KDZAE0004W);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Script::Open_For_Enroll"), std::string::npos);
  // A failed open leaves no script to read from, so the result is the same -1 as before any open.
  EXPECT_EQ(Utterance(1), -1);
}

// A recording counts if its name is the given prefix, a dot and exactly three digits, with a
// number from 1 up to the maximum. Of these files 01.001, 01.003 and 01.007 qualify for a maximum
// of 10; 01.7 and 01.0007 have the wrong width, 01.000 is zero, and 01.012 is too high.
TEST(ScriptRecorded, OnlyExactUtteranceNamesWithinTheMaximumCount) {
  Morvind holder;
  TempDir dir;
  for (const char* name :
       {"01.001", "01.007", "01.7", "01.0007", "01.000", "01x.003", "01.012", "02.002", "01.00a"})
    ASSERT_TRUE(WriteFile(dir.file(name), name));
  // Seven characters, where the other files hold their own names, six characters for each that
  // qualifies. The sizes therefore add up to 6 + 7 + 6 = 19.
  ASSERT_TRUE(WriteFile(dir.file("01.003"), "seven b"));
  Script s;
  LongLst numbers, sizes;
  ASSERT_EQ(numbers.Initialize(2), 0);
  ASSERT_EQ(sizes.Initialize(2), 0);
  ASSERT_EQ(s.Query_Recorded("main", "01", dir.path().c_str(), 10, &numbers, &sizes), 0);
  EXPECT_EQ(Values(numbers), (std::vector<int>{1, 3, 7}));
  int total = 0;
  for (int v : Values(sizes)) total += v;
  EXPECT_EQ(total, 6 + 7 + 6);

  // Lowering the maximum to 6 drops number 7, and the size list may be left out by passing null.
  ASSERT_EQ(s.Query_Recorded("main", "01", dir.path().c_str(), 6, &numbers, nullptr), 0);
  EXPECT_EQ(Values(numbers), (std::vector<int>{1, 3}));

  // A directory that does not exist counts as having no recordings: the call succeeds and empties
  // both lists, including the sizes kept from the first call.
  ASSERT_EQ(s.Query_Recorded("main", "01", (dir.path() + "/missing").c_str(), 10, &numbers, &sizes),
            0);
  EXPECT_EQ(numbers.Size(), 0);
  EXPECT_EQ(sizes.Size(), 0);
}

}  // namespace
