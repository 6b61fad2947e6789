/*
 * Exercises Taskid against task, topic, acoustic-model and vocabulary files written into a user
 * tree. The tests cover the derived values (attribute word, sample rate, alphabet), the two kinds
 * of listing, the existence and mapping calls, and how missing files and bad names are reported.
 * Most tests first build a shared tree of two languages, and its file contents are chosen so that
 * each rule changes some expected value. The last argument of List, Exists and the mapping calls
 * selects tasks with 0 and topics with 1; for a topic listing the first argument is a task name
 * instead of a language.
 */
#include "userdata/taskid.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/user_tree.h"
#include "foundation/message_ids.h"
#include "foundation/short_list.h"
#include "foundation/str_list.h"
#include "userdata/language.h"
#include "userdata_test_util.h"

namespace {

using fixtures::StanzaLines;
using userdata_test::Items;
using userdata_test::Messages;
using userdata_test::Sorted;
using userdata_test::Traced;

// Holds the lists that listing calls fill, plus the tree, log capture and Taskid under test. SetUp
// adds no language, so a test must call BuildTree or add its own before it writes tasks.
class TaskidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(names_.Initialize(4, 16), 0);
    ASSERT_EQ(langs_.Initialize(4, 16), 0);
    ASSERT_EQ(descs_.Initialize(4, 16), 0);
    ASSERT_EQ(alphas_.Initialize(4, 16), 0);
    ASSERT_EQ(rates_.Initialize(4), 0);
  }

  // The language tree most tests share.
  void BuildTree() {
    ASSERT_TRUE(tree_.AddLanguage("en", "English", "1252"));
    ASSERT_TRUE(tree_.AddLanguage("de", "German", "850"));
    // Two prototype stanzas with different rates: the model's rate is the higher one, 22. "am11"
    // and "am22" have a single rate each, so the expected numbers show which model was used.
    ASSERT_TRUE(tree_.AddAcousticId("en", "am",
                                    {{"Prototypes", "PCMrate", "11"},
                                     {"Prototypes", "Alphabet", "model-alpha"},
                                     {"Prototypes22", "PCMrate", "22"}}));
    ASSERT_TRUE(tree_.AddAcousticId("en", "am11", {{"Prototypes", "PCMrate", "11"}}));
    ASSERT_TRUE(tree_.AddAcousticId(
        "en", "am22",
        {{"Prototypes", "PCMrate", "22"}, {"Prototypes", "Alphabet", "trans-alpha"}}));
    // Names a model of rate 22, but its static vocabulary points to "am11", which lowers the task
    // to 11. Its own alphabet, "info-alpha", loses to the one in the model.
    ASSERT_TRUE(tree_.AddTask("en", "dictation",
                              {{"Info", "Language", "en"},
                               {"Info", "Description", "General dictation"},
                               {"Info", "Alphabet", "info-alpha"},
                               {"Files", "Acoustic-ID", "am"},
                               {"Static Vocabularies", "text", "text.voc"}}));
    ASSERT_TRUE(fixtures::WriteStanzaFile(tree_.task_dir("en") + "/text.voc",
                                          {{"Files", "Acoustic-ID", "am11"}}));
    ASSERT_TRUE(tree_.AddTask("en", "command",
                              {{"Info", "Language", "en"}, {"Info", "Description", "Commands"}}));
    // For tasks "False" hides and "false" does not, so "hidden" is left out of listings and
    // "lower" stays in.
    ASSERT_TRUE(tree_.AddTask("en", "hidden", {{"Info", "Display", "False"}}));
    ASSERT_TRUE(tree_.AddTask("en", "lower", {{"Info", "Display", "false"}}));
    // Has no Acoustic-ID of its own and gets its model through the translations file, whose path
    // is relative to the task directory.
    ASSERT_TRUE(tree_.AddTask(
        "en", "trans",
        {{"Info", "Language", "en"}, {"Files", "Translations", "../common/trans.trn"}}));
    // The model name comes from the first line, without its first character and up to the blank:
    // "Xam22 rest" leads to "am22".
    ASSERT_TRUE(tree_.AddLanguageFile("en", "common/trans.trn", "Xam22 rest\nsecond line\n"));
    ASSERT_TRUE(tree_.AddLanguageFile("en", "tasks/news.old.tid", "Info:\n"));
    // The same task name as in "en", so that listings must keep the two apart by language and
    // Exists has to choose between them.
    ASSERT_TRUE(tree_.AddTask("de", "dictation", {{"Info", "Language", "de"}}));

    ASSERT_TRUE(tree_.AddTopic("en", "sports",
                               {{"Info", "Language", "en"}, {"Info", "Preferred", "dictation"}}));
    // The one displayable "en" topic that exactly prefers "command". "weather" has a capital C,
    // "gone" is hidden, and "fussball" belongs to "de", so these must not count as preferred for
    // that task.
    ASSERT_TRUE(tree_.AddTopic("en", "news",
                               {{"Info", "Language", "en"},
                                {"Info", "Description", "News"},
                                {"Info", "Preferred", "command"}}));
    ASSERT_TRUE(tree_.AddTopic("en", "weather", {{"Info", "Preferred", "Command"}}));
    ASSERT_TRUE(tree_.AddTopic("en", "misc", {{"Info", "Language", "en"}}));
    ASSERT_TRUE(tree_.AddTopic("en", "gone",
                               {{"Info", "Preferred", "command"}, {"Info", "Display", "False"}}));
    ASSERT_TRUE(tree_.AddTopic("de", "fussball", {{"Info", "Preferred", "command"}}));
  }

  // Turns the parallel lists into a map from "language/name" to
  // "description|alphabet|rate|attributes", which makes comparisons independent of the listing
  // order. For example, "en/command" maps to "Commands|?|0|1". EXPECT is used throughout because
  // the ASSERT macros cannot be used in a function that returns a value.
  std::map<std::string, std::string> ListedTasks(const char* language) {
    growable_array<uint32_t> attrs(2, 2);
    EXPECT_EQ(
        task_.List(language, &names_, &langs_, &descs_, &alphas_, &rates_, &attrs, nullptr, 0), 0);
    std::map<std::string, std::string> out;
    // Equal lengths are what makes it right to read row i from every list in the loop below.
    EXPECT_EQ(attrs.size(), names_.Size());
    EXPECT_EQ(rates_.Size(), names_.Size());
    for (int i = 0; i < names_.Size(); ++i) {
      std::string key = std::string(langs_.Member(i)) + "/" + names_.Member(i);
      // A map would silently swallow a task listed twice for one language, so the repeat is
      // checked before the row is stored.
      EXPECT_EQ(out.count(key), 0u) << key;
      out[key] = std::string(descs_.Member(i)) + "|" + alphas_.Member(i) + "|" +
                 std::to_string(rates_.Member(i)) + "|" + std::to_string(attrs[i]);
    }
    return out;
  }

  Morvind holder_;
  fixtures::UserTree tree_;
  fixtures::LogCapture cap_;
  Taskid task_;
  StrLst names_, langs_, descs_, alphas_;
  ShortLst rates_;
};

TEST_F(TaskidTest, AttributeWordRules) {
  ASSERT_TRUE(tree_.AddLanguage("en", "English"));
  // The name "command", in exactly that case, implies continuous. The Continuous key counts by
  // being present, even when empty or "no". Dictation needs the exact value "TRUE"; if the key is
  // absent, a static vocabulary called "text" implies it, but an explicit "False" beats that
  // vocabulary, and one called "names" implies nothing.
  struct Case {
    const char* name;
    StanzaLines lines;
    uint32_t word;
  } cases[] = {
      {"command", {{"Info", "Language", "en"}}, Taskid::kContinuous},
      {"Command", {{"Info", "Language", "en"}}, 0},
      {"cont", {{"Attributes", "Continuous", ""}}, Taskid::kContinuous},
      {"flag", {{"Attributes", "Continuous", "no"}}, Taskid::kContinuous},
      {"numbers", {{"Attributes", "Number_Formatting", "x"}}, Taskid::kNumberFormatting},
      {"dict", {{"Attributes", "Dictation", "TRUE"}}, Taskid::kDictation},
      {"dict2", {{"Attributes", "Dictation", "True"}}, 0},
      {"dict3", {{"Static Vocabularies", "text", "t.voc"}}, Taskid::kDictation},
      {"dict4",
       {{"Attributes", "Dictation", "False"}, {"Static Vocabularies", "text", "t.voc"}},
       0},
      {"dict5", {{"Static Vocabularies", "names", "t.voc"}}, 0},
      {"all",
       {{"Attributes", "Continuous", "1"},
        {"Attributes", "Number_Formatting", "1"},
        {"Attributes", "Dictation", "TRUE"}},
       Taskid::kContinuous | Taskid::kNumberFormatting | Taskid::kDictation},
  };
  for (const Case& c : cases) ASSERT_TRUE(tree_.AddTask("en", c.name, c.lines));
  for (const Case& c : cases) {
    // A start value no case expects, so a word of 0 proves that the query wrote it.
    uint32_t word = 0xdead;
    EXPECT_EQ(task_.Query_Attributes(c.name, tree_.task_dir("en").c_str(), &word), 0) << c.name;
    EXPECT_EQ(word, c.word) << c.name;
  }
  uint32_t word = 0xdead;
  // When the task file cannot be opened the caller's word is left as it was, and the log names the
  // method and the full path.
  EXPECT_EQ(task_.Query_Attributes("absent", tree_.task_dir("en").c_str(), &word), -1);
  EXPECT_EQ(word, 0xdeadu);
  EXPECT_TRUE(cap_.Contains("Taskid::Query_Attributes: Failed to open file '" +
                            tree_.task_dir("en") + "/absent.tid'."));
}

TEST_F(TaskidTest, TaskListingShowsDisplayableTasksOncePerLanguage) {
  BuildTree();
  auto listed = ListedTasks("");
  // "hidden" is absent and "dictation" appears once for each language. Missing texts become "?"
  // and a missing rate 0, so "lower", which has no language, is listed under "?/lower". The 4 for
  // "en/dictation" comes from its "text" vocabulary, and the 1 for "en/command" from its name.
  EXPECT_EQ(listed, (std::map<std::string, std::string>{
                        {"en/dictation", "General dictation|model-alpha|11|4"},
                        {"en/command", "Commands|?|0|1"},
                        {"?/lower", "?|?|0|0"},
                        {"en/trans", "?|trans-alpha|22|0"},
                        {"de/dictation", "?|?|0|0"},
                    }));
  // news.old.tid is looked up as news.tid, which is missing.
  auto warnings = Messages(cap_, KDZAE0004W);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Taskid::List: Failed to open file 'news'."), std::string::npos);
  EXPECT_TRUE(Traced(cap_, "Taskid::List: Error!     Unable to open task file: news"));

  cap_.clear();
  // The file with the two dots belongs to "en", so listing "de" gives no warning.
  listed = ListedTasks("de");
  EXPECT_EQ(listed, (std::map<std::string, std::string>{{"de/dictation", "?|?|0|0"}}));
  EXPECT_EQ(Messages(cap_, KDZAE0004W).size(), 0u);
  // An unknown language is a successful, empty listing here; ListedTasks itself checks for the
  // return code 0.
  EXPECT_TRUE(ListedTasks("xx").empty());
}

TEST_F(TaskidTest, ExistsFindsHiddenTasksAndTheFirstLanguageInListingOrder) {
  BuildTree();
  const char* dir = nullptr;
  // Exists looks at the file and not at its Display value; hiding is decided by Displayable, which
  // takes the directory that Exists has just returned.
  EXPECT_EQ(task_.Exists("hidden", "en", &dir, 0), 1);
  EXPECT_EQ(std::string(dir), tree_.task_dir("en"));
  EXPECT_EQ(task_.Displayable("hidden", dir), 0);
  EXPECT_EQ(task_.Displayable("lower", dir), 1);
  EXPECT_EQ(task_.Displayable("absent", dir), 0);
  EXPECT_EQ(Messages(cap_, KDZAE0004W).size(), 0u);

  StrLst ids;
  ASSERT_EQ(ids.Initialize(2, 4), 0);
  Language lang;
  // With an empty language the first match in the order Language reports wins. That order is read
  // here, not assumed, since both languages have a "dictation".
  ASSERT_EQ(lang.List(&ids, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(ids.Size(), 2);
  EXPECT_EQ(task_.Exists("dictation", "", &dir, 0), 1);
  EXPECT_EQ(std::string(dir), tree_.task_dir(ids.Member(0)));
  EXPECT_EQ(task_.Exists("dictation", "de", &dir, 0), 1);
  EXPECT_EQ(std::string(dir), tree_.task_dir("de"));
  EXPECT_EQ(task_.Exists("sports", "", &dir, 1), 1);
  EXPECT_EQ(std::string(dir), tree_.topic_dir("en"));

  // "sports" exists as a topic but not as a task, so the flag decides the outcome. A miss sets the
  // directory to an empty text, clearing the one found before.
  EXPECT_EQ(task_.Exists("sports", "", &dir, 0), 0);
  EXPECT_STREQ(dir, "");
  EXPECT_EQ(task_.Exists("command", "de", &dir, 0), 0);
  EXPECT_STREQ(dir, "");
}

TEST_F(TaskidTest, TopicListingPutsThePreferredTopicsFirst) {
  BuildTree();
  int preferred = -1;
  ASSERT_EQ(
      task_.List("command", &names_, &langs_, &descs_, &alphas_, nullptr, nullptr, &preferred, 1),
      0);
  // The number of leading rows whose Preferred value matches the task; the remaining topics follow
  // them in the same lists.
  ASSERT_EQ(preferred, 1);
  EXPECT_EQ(Items(names_)[0], "news");
  EXPECT_EQ(Items(descs_)[0], "News");
  // The rest: every other displayable topic of the task's language, only.
  const std::vector<std::string> all = Items(names_);
  std::vector<std::string> rest(all.begin() + 1, all.end());
  // "weather" stays among the rest because its "Command" does not match "command", and "fussball"
  // is left out because the task's language is "en".
  EXPECT_EQ(Sorted(rest), (std::vector<std::string>{"misc", "sports", "weather"}));
  // The other lists must have been reordered and filled along with the names: one preferred row
  // plus three others makes four.
  ASSERT_EQ(langs_.Size(), 4);
  ASSERT_EQ(descs_.Size(), 4);
  ASSERT_EQ(alphas_.Size(), 4);
  for (int i = 0; i < 4; ++i) {
    std::string expected = std::string(names_.Member(i)) == "weather" ? "?" : "en";
    EXPECT_EQ(langs_.Member(i), expected) << names_.Member(i);
  }

  // A task without a language lists the topics of every language.
  ASSERT_TRUE(tree_.AddTask("en", "open", {{"Info", "Description", "no language"}}));
  // Preferred by "open" and stored under "de", so it comes first although the task file lies in
  // "en". The six names are the four displayable "en" topics and two from "de"; "gone" stays
  // hidden.
  ASSERT_TRUE(tree_.AddTopic("de", "spiel", {{"Info", "Preferred", "open"}}));
  ASSERT_EQ(
      task_.List("open", &names_, &langs_, &descs_, &alphas_, nullptr, nullptr, &preferred, 1), 0);
  EXPECT_EQ(preferred, 1);
  EXPECT_EQ(Items(names_)[0], "spiel");
  EXPECT_EQ(Sorted(Items(names_)),
            (std::vector<std::string>{"fussball", "misc", "news", "spiel", "sports", "weather"}));
}

// A topic without a model must still get a rate, written as 0, or each later rate would move up to
// the wrong name. "loud" takes 22 from "am22" and "quiet" 11 from "am11".
TEST_F(TaskidTest, TopicRatesStayInStepWithTheNames) {
  BuildTree();
  ASSERT_TRUE(tree_.AddTopic(
      "en", "loud", {{"Info", "Preferred", "dictation"}, {"Files", "Acoustic-ID", "am22"}}));
  ASSERT_TRUE(tree_.AddTopic("en", "quiet", {{"Files", "Acoustic-ID", "am11"}}));
  int preferred = -1;
  ASSERT_EQ(
      task_.List("trans", &names_, &langs_, &descs_, &alphas_, &rates_, nullptr, &preferred, 1), 0);
  ASSERT_EQ(rates_.Size(), names_.Size());
  for (int i = 0; i < names_.Size(); ++i) {
    std::string n = names_.Member(i);
    EXPECT_EQ(rates_.Member(i), n == "loud" ? 22 : n == "quiet" ? 11 : 0) << n;
  }
}

TEST_F(TaskidTest, TopicListingOfAnUnknownTaskGives62) {
  BuildTree();
  // A row from before the call, to show that the lists are emptied even when the listing then
  // fails.
  ASSERT_EQ(names_.Add("stale"), 0);
  int preferred = -1;
  EXPECT_EQ(
      task_.List("nosuch", &names_, &langs_, &descs_, &alphas_, nullptr, nullptr, &preferred, 1),
      62);
  EXPECT_EQ(names_.Size(), 0);
  // The preferred count is left untouched on failure, so it must not be read unless the call
  // returned 0.
  EXPECT_EQ(preferred, -1);
  EXPECT_TRUE(cap_.Contains("Taskid::List: Failed to open file 'nosuch'."));
  EXPECT_TRUE(Traced(cap_, "When listing topics unable to open task file: nosuch"));
  // A task name holding a path is refused with 93, which sets it apart from the 62 for a
  // well-formed name without a file.
  EXPECT_EQ(task_.List("../en/tasks/command", &names_, &langs_, &descs_, &alphas_, nullptr, nullptr,
                       &preferred, 1),
            93);
}

TEST_F(TaskidTest, TopicListingOfAnEmptyTaskNameGives62) {
  BuildTree();
  ASSERT_EQ(names_.Add("stale"), 0);
  int preferred = -1;
  // The cast gives both elements the type const char*; with a bare nullptr the loop's initialiser
  // list could not be deduced. Empty and null behave alike here, as a task that cannot be opened,
  // although the single queries answer an empty name with 93.
  for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
    // A fresh capture for each round, so the message from the empty name cannot satisfy the check
    // for the null one.
    fixtures::LogCapture cap;
    EXPECT_EQ(
        task_.List(empty, &names_, &langs_, &descs_, &alphas_, nullptr, nullptr, &preferred, 1),
        62);
    EXPECT_EQ(names_.Size(), 0);
    EXPECT_EQ(preferred, -1);
    EXPECT_TRUE(cap.Contains("Taskid::List: Failed to open file ''."));
  }
}

// A row is added language first, then description, and the name later still. The failure at the
// description therefore leaves one language and no name, so the lists must not be read as rows
// after a 61.
TEST_F(TaskidTest, ListThatCannotGrowGives61AndNamesTheList) {
  BuildTree();
  StrLst never_initialised;
  growable_array<uint32_t> attrs(2, 2);
  EXPECT_EQ(
      task_.List("en", &names_, &langs_, &never_initialised, &alphas_, nullptr, &attrs, nullptr, 0),
      61);
  EXPECT_EQ(langs_.Size(), 1);  // what was added stays
  EXPECT_EQ(names_.Size(), 0);
  EXPECT_TRUE(cap_.Contains("Taskid::List: Failed to allocate storage for 'desc_list'."));
  EXPECT_TRUE(Traced(cap_, "Taskid::List: Error!     Unable to grow description list"));
}

TEST_F(TaskidTest, SampleRateIsTheModelRateLoweredByVocabularyModels) {
  BuildTree();
  const std::string models = tree_.models_dir("en");
  // The rate is read as well as written: the result is the highest of the value passed in and the
  // model's rates. From 0 that is max(0, 11, 22) = 22, and from 30 it stays 30.
  int16_t rate = 0;
  EXPECT_EQ(task_.GetAidRate((models + "/am.aid").c_str(), &rate), 0);
  EXPECT_EQ(rate, 22);
  rate = 30;  // the rate passed in is a floor
  EXPECT_EQ(task_.GetAidRate((models + "/am.aid").c_str(), &rate), 0);
  EXPECT_EQ(rate, 30);
  // A model file that cannot be opened gives -1 and does not change the rate.
  EXPECT_EQ(task_.GetAidRate((models + "/none.aid").c_str(), &rate), -1);
  EXPECT_EQ(rate, 30);
  EXPECT_TRUE(
      cap_.Contains("Taskid::Query_GetAidRate: Failed to open file '" + models + "/none.aid'."));

  const std::string dir = tree_.task_dir("en");
  // "dictation" starts from the model's 22 and is lowered to 11 by the model of its vocabulary.
  // "trans" keeps the 22 of the model its translations file names. "command" has no model, which
  // is a success with rate 0.
  struct Case {
    const char* task;
    int rc;
    int16_t rate;
  } cases[] = {{"dictation", 0, 11}, {"trans", 0, 22}, {"command", 0, 0}};
  for (const Case& c : cases) {
    // Unlike GetAidRate, this query does not build on the incoming value: -5 must be replaced in
    // each case, even by 0.
    rate = -5;
    EXPECT_EQ(task_.Query_SampleRate(c.task, dir.c_str(), &rate), c.rc) << c.task;
    EXPECT_EQ(rate, c.rate) << c.task;
  }
  // A static vocabulary that cannot be read fails the query.
  ASSERT_TRUE(
      tree_.AddTask("en", "broken",
                    {{"Files", "Acoustic-ID", "am"}, {"Static Vocabularies", "v", "missing.voc"}}));
  // Here the model itself is readable, and the missing vocabulary file alone turns the result into
  // -1.
  EXPECT_EQ(task_.Query_SampleRate("broken", dir.c_str(), &rate), -1);
  // Drops what the broken task logged, so the checks below see messages for the absent task alone.
  cap_.clear();
  EXPECT_EQ(task_.Query_SampleRate("absent", dir.c_str(), &rate), -1);
  EXPECT_TRUE(
      cap_.Contains("Taskid::Query_SampleRate: Failed to open file '" + dir + "/absent.tid'."));
  EXPECT_TRUE(Traced(
      cap_, "Taskid::Query_SampleRate: Error! Unable to open taskid " + dir + "/absent.tid"));
}

TEST_F(TaskidTest, AlphabetComesFromTheAcousticModelElseFromTheTask) {
  BuildTree();
  ASSERT_TRUE(tree_.AddTask("en", "plain", {{"Info", "Alphabet", "own"}}));
  ASSERT_TRUE(tree_.AddTask("en", "nomodel",
                            {{"Info", "Alphabet", "own"}, {"Files", "Acoustic-ID", "missing"}}));
  const std::string dir = tree_.task_dir("en");
  // The return code and the text have to be read separately. "plain" names no model and gives -1,
  // yet its own alphabet is delivered. "nomodel" names a model whose file is missing and gives 0
  // with the same fallback text.
  struct Case {
    const char* task;
    int rc;
    const char* alphabet;
  } cases[] = {
      {"dictation", 0, "model-alpha"},  // the model's alphabet wins
      {"trans", 0, "trans-alpha"},      // model named by the translations file
      {"plain", -1, "own"},             // no acoustic id
      {"nomodel", 0, "own"},            // acoustic-id file missing
  };
  for (const Case& c : cases) {
    const char* text = nullptr;
    EXPECT_EQ(task_.Query_Alphabet(c.task, dir.c_str(), &text), c.rc) << c.task;
    EXPECT_STREQ(text, c.alphabet) << c.task;
  }
  int16_t rate = -1;
  // The same task that gave -1 for its alphabet is a success here, with rate 0: having no model is
  // not an error for the sample rate.
  EXPECT_EQ(task_.Query_SampleRate("plain", dir.c_str(), &rate), 0);
  EXPECT_EQ(rate, 0);
}

TEST_F(TaskidTest, SingleQueriesGiveEmptyTextsForMissingKeys) {
  BuildTree();
  const std::string dir = tree_.task_dir("en");
  const char* text = nullptr;
  // A single query gives an empty text for a missing key, where the listing shows "?" for the same
  // task.
  EXPECT_EQ(task_.Query_Description("trans", dir.c_str(), &text), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(task_.Query_Language("dictation", dir.c_str(), &text), 0);
  EXPECT_STREQ(text, "en");
  EXPECT_EQ(task_.Query_AcousticID("dictation", dir.c_str(), &text), 0);
  EXPECT_STREQ(text, "am");
  // The directory passed in decides what is read; the queries have no flag for topics, so the
  // topic directory is given here.
  EXPECT_EQ(task_.Query_Preferred("sports", tree_.topic_dir("en").c_str(), &text), 0);
  EXPECT_STREQ(text, "dictation");

  text = "unset";
  EXPECT_EQ(task_.Query_Language("absent", dir.c_str(), &text), -1);
  // A missing file, in contrast to a missing key, leaves the caller's text alone.
  EXPECT_STREQ(text, "unset");
  EXPECT_TRUE(
      cap_.Contains("Taskid::Query_Language: Failed to open file '" + dir + "/absent.tid'."));
}

TEST_F(TaskidTest, MapsAndBadNames) {
  BuildTree();
  const char* path = nullptr;
  EXPECT_EQ(task_.Map_To_Directory("en", &path, 0), 0);
  EXPECT_EQ(std::string(path), tree_.task_dir("en"));
  EXPECT_EQ(task_.Map_To_Directory("en", &path, 1), 0);
  EXPECT_EQ(std::string(path), tree_.topic_dir("en"));
  // Mapping just builds the path: "fr" was never added to the tree, and the call still succeeds.
  EXPECT_EQ(task_.Map_To_Tdes_File("x", "fr", &path, 0), 0);
  EXPECT_EQ(std::string(path), tree_.task_dir("fr") + "/x.tid");

  EXPECT_EQ(task_.Map_To_Directory("../en", &path, 0), 106);
  // A refused name sets the path to null, so the one from the previous call cannot be used by
  // mistake. The code tells which part was bad: 106 for the language, 93 for the task.
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(task_.Map_To_Tdes_File("../dictation", "en", &path, 0), 93);
  EXPECT_EQ(path, nullptr);

  const std::string dir = tree_.task_dir("en");
  const char* text = "unset";
  uint32_t word = 7;
  int16_t rate = 7;
  // Refused names are the empty one, "..", names with a slash or a backslash, and names that begin
  // with a dot. Exists and Displayable treat them as not found and return 0, while the queries
  // return 93.
  for (const char* bad : {"", "..", "../tasks/dictation", "a\\b", ".x"}) {
    EXPECT_EQ(task_.Exists(bad, "", &text, 0), 0) << bad;
    EXPECT_STREQ(text, "");
    EXPECT_EQ(task_.Displayable(bad, dir.c_str()), 0);
    EXPECT_EQ(task_.Query_Language(bad, dir.c_str(), &text), 93);
    EXPECT_EQ(task_.Query_Description(bad, dir.c_str(), &text), 93);
    EXPECT_EQ(task_.Query_Preferred(bad, dir.c_str(), &text), 93);
    EXPECT_EQ(task_.Query_AcousticID(bad, dir.c_str(), &text), 93);
    EXPECT_EQ(task_.Query_Alphabet(bad, dir.c_str(), &text), 93);
    EXPECT_EQ(task_.Query_Attributes(bad, dir.c_str(), &word), 93);
    EXPECT_EQ(task_.Query_SampleRate(bad, dir.c_str(), &rate), 93);
  }
  EXPECT_EQ(task_.Exists("dictation", "../langs/en", &text, 0), 0);
  // Both still hold 7 after five rounds, so the queries turn a bad name down before writing any
  // result.
  EXPECT_EQ(word, 7u);
  EXPECT_EQ(rate, 7);
  // Refusing a name logs no identified message, whereas querying a well-formed name without a file
  // logs a failed open.
  EXPECT_EQ(userdata_test::Identified(cap_), 0u);
}

}  // namespace
