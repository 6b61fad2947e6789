/*
 * Checks the settings of one enrollment through the file on disk: a setter must leave the expected
 * stanza and key there, and a query must give the stored value, or a fixed default together with a
 * status number. The fixture builds a user tree with one user and a nearly empty enrollment, and
 * the tests call a single Enrollid object on it. Results are then read back by separate helpers,
 * so a setter and a query that agree on a wrong key are still caught. The hooks for pauses,
 * training state and status file reads are process-wide, so they have to be put back after use.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/user_tree.h"
#include "foundation/message_ids.h"
#include "foundation/stanza.h"
#include "userdata/enrollid.h"
#include "userdata/enrollid_hooks.h"
#include "userdata_test_util.h"

namespace {

using userdata_test::Value;

using fixtures::ReadFile;
using fixtures::StanzaLines;
using userdata_test::Messages;

// Answers that no training is under way, so the tests here depend on file contents alone. An empty
// task is handed out as null, which is how "no session task" is told to the code under test. The
// pointer comes from the string itself, so it holds until task is next changed.
class FakeMonitor : public userdata::TrainingMonitor {
 public:
  bool TrainingInProgress() override { return false; }
  bool TrainingIsRunning(const char*) override { return false; }
  const char* SessionTask() override { return task.empty() ? nullptr : task.c_str(); }
  std::string task;
};

// Stands in for the wait between open attempts, so tests that name missing files do not sleep.
void NoPause(unsigned) {}

// Gives each test a new tree and a new Enrollid object, as the test framework builds a fixture
// object per test. The enrollment e1 starts with nothing but its language, which makes it the "key
// is absent" case for the queries below.
class EnrollidSettingsTest : public ::testing::Test {
 protected:
  // Both hooks are swapped before the first ASSERT. TearDown runs even when SetUp stops at a fatal
  // failure, and by then the old values must already be stored, or it would install the null
  // initial values instead.
  void SetUp() override {
    old_pause_ = userdata::SetRetryPause(&NoPause);
    old_monitor_ = userdata::SetTrainingMonitor(&monitor_);
    ASSERT_TRUE(tree_.AddUser("ann", "Ann", ""));
    ASSERT_TRUE(tree_.AddEnrollment("ann", "e1", {{"Enroll", "Language", "en"}}));
    path_ = tree_.enrollment_file("ann", "e1");
  }
  // The monitor hook points at a member of this fixture, so it must be replaced before the fixture
  // is destroyed. Otherwise the next user of the hook would follow a dangling pointer.
  void TearDown() override {
    userdata::SetRetryPause(old_pause_);
    userdata::SetTrainingMonitor(old_monitor_);
  }

  // Members are destroyed in reverse order of declaration: the Enrollid object goes before the
  // monitor, the log capture and the tree it works with. Keep it declared after them.
  Morvind holder_;
  fixtures::UserTree tree_;
  fixtures::LogCapture cap_;
  FakeMonitor monitor_;
  Enrollid e_;
  std::string path_;

 private:
  userdata::RetryPauseFn old_pause_ = nullptr;
  userdata::TrainingMonitor* old_monitor_ = nullptr;
};

// The cases run one after the other on the same file, so each setter must also cope with what the
// earlier ones wrote. Numeric selectors choose the key: 11 and 50 pick the two rejection keys, and
// 35, 36 and 39 pick the three timeouts. Set_Status turns the number 3 into the word "Failed".
// Set_SignalNoise takes a length before the text, so 4 with "18dB-extra" stores "18dB".
TEST_F(EnrollidSettingsTest, SettersWriteTheirKeys) {
  struct Case {
    const char* name;
    std::function<int(Enrollid&)> set;
    const char* stanza;
    const char* tag;
    const char* value;
  };
  const Case cases[] = {
      {"language", [](Enrollid& e) { return e.Set_Language("ann", "e1", "de"); }, "Enroll",
       "Language", "de"},
      {"description", [](Enrollid& e) { return e.Set_Description("ann", "e1", "Car"); }, "Enroll",
       "Description", "Car"},
      {"script", [](Enrollid& e) { return e.Set_Script("ann", "e1", "main"); }, "Enroll", "Script",
       "main"},
      {"alphabet", [](Enrollid& e) { return e.Set_Alphabet("ann", "e1", "ipa"); }, "Enroll",
       "Alphabet", "ipa"},
      {"rate", [](Enrollid& e) { return e.Set_SamplingRate("ann", "e1", 22); }, "Enroll",
       "Sample_Rate", "22"},
      {"optimize", [](Enrollid& e) { return e.Set_Optimize("ann", "e1", -51); }, "Enroll",
       "Optimize", "-51"},
      {"rejection", [](Enrollid& e) { return e.Set_Rejection_Threshold("ann", "e1", 11, 7); },
       "Enroll", "Rejection_Threshold", "7"},
      {"noise rejection", [](Enrollid& e) { return e.Set_Rejection_Threshold("ann", "e1", 50, 3); },
       "Enroll", "Background_Noise_Rejection", "3"},
      {"unambiguous", [](Enrollid& e) { return e.Set_Command_Timeout("ann", "e1", 35, 100); },
       "Enroll", "UnambigCmd-Timeout", "100"},
      {"command", [](Enrollid& e) { return e.Set_Command_Timeout("ann", "e1", 36, 200); }, "Enroll",
       "Command-Timeout", "200"},
      {"text", [](Enrollid& e) { return e.Set_Command_Timeout("ann", "e1", 39, 300); }, "Enroll",
       "Text-Timeout", "300"},
      {"processed", [](Enrollid& e) { return e.Set_Processed("ann", "e1", "abc22", 4); }, "abc22",
       "Processed", "4"},
      {"info", [](Enrollid& e) { return e.Set_Info("ann", "e1", "colour", "blue"); }, "Info",
       "colour", "blue"},
      {"status", [](Enrollid& e) { return e.Set_Status("ann", "e1", 3, "Status"); }, "Status",
       "Enrollment", "Failed"},
      {"noise", [](Enrollid& e) { return e.Set_SignalNoise("ann", "e1", 4, "18dB-extra"); },
       "Enroll", "Signal_Noise", "18dB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.set(e_), 0);
    // No close comes between the setter and this read. While no file is held open, a setter has to
    // have written its change by the time it returns.
    EXPECT_EQ(Value(path_, c.stanza, c.tag), c.value);
  }
}

// Numbers outside the known sets give -1: statuses 0 and 5, script status 9, rejection selector 12
// and timeout selector 37. The last lies between the accepted 36 and 39, so a plain range check on
// the selector would wrongly let it through.
TEST_F(EnrollidSettingsTest, UnknownSelectorsAndStatusNumbersWriteNothing) {
  const std::string before = ReadFile(path_);
  EXPECT_EQ(e_.Set_Status("ann", "e1", 5, "Status"), -1);
  EXPECT_EQ(e_.Set_Status("ann", "e1", 0, "Status"), -1);
  EXPECT_EQ(e_.Set_Rejection_Threshold("ann", "e1", 12, 1), -1);
  EXPECT_EQ(e_.Set_Command_Timeout("ann", "e1", 37, 1), -1);
  EXPECT_EQ(e_.Set_Script_Status("ann", "e1", "main", 9, 0, 0, 0, 0), -1);
  // The comparison covers the whole text of the file, so a stray key or a rewrite in another
  // layout would show as well as a changed value.
  EXPECT_EQ(ReadFile(path_), before);
}

// A line break inside a value or a stanza name, or an equals sign inside a key name, would be read
// back as different structure. The refusal has two codes: Set_Description and Set_Processed return
// 111, while Set_Info returns -1 for a bad name and for a bad value. Callers cannot test for one
// number only.
TEST_F(EnrollidSettingsTest, TextsThatWouldBreakTheFileAreRefused) {
  const std::string before = ReadFile(path_);
  EXPECT_EQ(e_.Set_Description("ann", "e1", "two\nlines"), 111);
  EXPECT_EQ(e_.Set_Processed("ann", "e1", "bad\nstanza", 1), 111);
  EXPECT_EQ(e_.Set_Info("ann", "e1", "a=b", "x"), -1);
  EXPECT_EQ(e_.Set_Info("ann", "e1", "name", "x\ny"), -1);
  EXPECT_EQ(ReadFile(path_), before);
}

// The given length of 200 matches the text, so the cut to 79 characters comes from the setter's
// own limit and not from the argument. The setter still returns 0, so a caller gets no sign that
// the text was shortened.
TEST_F(EnrollidSettingsTest, SignalNoiseKeepsAtMost79Characters) {
  const std::string text(200, 'x');
  ASSERT_EQ(e_.Set_SignalNoise("ann", "e1", 200, text.c_str()), 0);
  EXPECT_EQ(Value(path_, "Enroll", "Signal_Noise"), std::string(79, 'x'));
  const char* got = nullptr;
  EXPECT_EQ(e_.Query_SignalNoise("ann", "e1", &got), 0);
  EXPECT_EQ(std::string(got), std::string(79, 'x'));
}

// A setter changes an existing enrollment and never makes one here: the missing file gives 62 and
// a warning with the routine's name and the full path. An id that tries to leave the user's
// directory is refused earlier with its own code, 91, even though e1 itself exists.
TEST_F(EnrollidSettingsTest, SetterOfAMissingEnrollmentWarnsAndCreatesNothing) {
  EXPECT_EQ(e_.Set_Language("ann", "nope", "de"), 62);
  auto warnings = Messages(cap_, KDZAE0004W);
  // Needed before back(), which is undefined on an empty vector.
  ASSERT_FALSE(warnings.empty());
  EXPECT_NE(warnings.back().find("Enrollid::Set_Language: Failed to open file '" +
                                 tree_.enrollment_file("ann", "nope") + "'."),
            std::string::npos);
  EXPECT_EQ(e_.Exists("ann", "nope"), 0);
  EXPECT_EQ(e_.Set_Language("ann", "../e1", "de"), 91);
}

// Each query is run twice: on "full", where the key exists, and on e1, where it does not. With the
// key the result is 0 and the stored number; without it the result is -1 and the output still
// receives a default, such as 3 for Optimize or 5 for both rejection keys. The default is
// therefore usable even when the return value is an error.
TEST_F(EnrollidSettingsTest, QueriesGiveTheValueOrKeepTheirDefault) {
  ASSERT_TRUE(tree_.AddEnrollment("ann", "full",
                                  {{"Enroll", "Optimize", "2"},
                                   {"Enroll", "Rejection_Threshold", "8"},
                                   {"Enroll", "Background_Noise_Rejection", "1"},
                                   {"Enroll", "Command-Timeout", "250"},
                                   {"Status", "Percent", "75"},
                                   {"abc22", "Processed", "6"},
                                   {"abc22", "Cluster", "3"}}));
  struct Case {
    const char* name;
    std::function<int(Enrollid&, const char*, int*)> query;
    int present;   // value in "full"
    int fallback;  // default in "e1"
  };
  const Case cases[] = {
      {"optimize",
       [](Enrollid& e, const char* id, int* v) { return e.Query_Optimize("ann", id, v); }, 2, 3},
      {"rejection",
       [](Enrollid& e, const char* id, int* v) {
         return e.Query_Rejection_Threshold("ann", id, 11, v);
       },
       8, 5},
      {"noise rejection",
       [](Enrollid& e, const char* id, int* v) {
         return e.Query_Rejection_Threshold("ann", id, 50, v);
       },
       1, 5},
      {"timeout",
       [](Enrollid& e, const char* id, int* v) {
         return e.Query_Command_Timeout("ann", id, 36, v);
       },
       250, -1},
      {"percent", [](Enrollid& e, const char* id, int* v) { return e.Query_Percent("ann", id, v); },
       75, 0},
      {"processed",
       [](Enrollid& e, const char* id, int* v) { return e.Query_Processed("ann", id, "abc22", v); },
       6, 0},
      {"cluster",
       [](Enrollid& e, const char* id, int* v) { return e.Query_Cluster("ann", id, "abc22", v); },
       3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A start value that is neither a stored number nor a default. If a query left its output
    // alone, 12345 would remain and the check would fail. It is set again before the second call,
    // since the first has overwritten it.
    int v = 12345;
    EXPECT_EQ(c.query(e_, "full", &v), 0);
    EXPECT_EQ(v, c.present);
    v = 12345;
    EXPECT_EQ(c.query(e_, "e1", &v), -1);
    EXPECT_EQ(v, c.fallback);
  }
}

// A missing file is not reported alike: the rejection and description queries return 62, while the
// optimize and timeout queries return -1 as they do for a missing key. The defaults are delivered
// in both cases.
TEST_F(EnrollidSettingsTest, QueriesOfAMissingFileKeepTheirDefaults) {
  int v = 0;
  EXPECT_EQ(e_.Query_Rejection_Threshold("ann", "nope", 11, &v), 62);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(e_.Query_Optimize("ann", "nope", &v), -1);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(e_.Query_Command_Timeout("ann", "nope", 36, &v), -1);
  EXPECT_EQ(v, -1);
  EXPECT_EQ(e_.Query_Command_Timeout("ann", "e1", 40, &v), -1);
  // Selector 12 is unknown, yet the output becomes 5: the default is written although the selector
  // is refused. The last checked value of v was -1, so the 5 is not left over from the first
  // query.
  EXPECT_EQ(e_.Query_Rejection_Threshold("ann", "e1", 12, &v), -1);
  EXPECT_EQ(v, 5);
  // Starts as null to show that a failed text query makes the pointer refer to an empty string,
  // which a caller can read without a null check.
  const char* text = nullptr;
  EXPECT_EQ(e_.Query_Description("ann", "nope", &text), 62);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(e_.Displayable("ann", "nope"), 0);
}

// Display hides an enrollment when it is "False"; e1 has no such key and counts as displayable.
// Each text is checked before the next query runs, so the test does not rely on earlier pointers
// staying valid. The missing alphabet must replace the pointer to "main" left by the query before
// it.
TEST_F(EnrollidSettingsTest, TextQueriesAndDisplayable) {
  ASSERT_TRUE(tree_.AddEnrollment("ann", "e2",
                                  {{"Enroll", "Language", "en"},
                                   {"Enroll", "Description", "Office"},
                                   {"Enroll", "Script", "main"},
                                   {"Enroll", "Display", "False"}}));
  const char* text = nullptr;
  EXPECT_EQ(e_.Query_Language("ann", "e2", &text), 0);
  EXPECT_STREQ(text, "en");
  EXPECT_EQ(e_.Query_Description("ann", "e2", &text), 0);
  EXPECT_STREQ(text, "Office");
  EXPECT_EQ(e_.Query_Script("ann", "e2", &text), 0);
  EXPECT_STREQ(text, "main");
  EXPECT_EQ(e_.Query_Alphabet("ann", "e2", &text), -1);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(e_.Displayable("ann", "e2"), 0);
  EXPECT_EQ(e_.Displayable("ann", "e1"), 1);
}

// The rate is looked for first as Sample_Rate under Enroll, then as samplingrate under Info, and
// is 11 if neither exists. "both" holds 8 and 22 and gives 8, which fixes that order. This query
// and the alias query take a file path, unlike most others here, which take a user and an
// enrollment id.
TEST_F(EnrollidSettingsTest, SamplingRateVersionAndAliasName) {
  ASSERT_TRUE(tree_.AddEnrollment("ann", "info", {{"Info", "samplingrate", "22"}}));
  ASSERT_TRUE(tree_.AddEnrollment("ann", "both",
                                  {{"Enroll", "Sample_Rate", "8"},
                                   {"Info", "samplingrate", "22"},
                                   {"abc22", "Version", "abcdefgh"},
                                   {"abc22", "AliasName", std::string(30, 'a')}}));
  int16_t rate = 0;
  EXPECT_EQ(e_.Query_SamplingRate(tree_.enrollment_file("ann", "info").c_str(), &rate), 0);
  EXPECT_EQ(rate, 22);
  EXPECT_EQ(e_.Query_SamplingRate(path_.c_str(), &rate), 0);
  EXPECT_EQ(rate, 11);
  EXPECT_EQ(e_.Query_SamplingRate(tree_.enrollment_file("ann", "both").c_str(), &rate), 0);
  EXPECT_EQ(rate, 8);
  // The rate was 8 after the previous call, so 11 here proves that the default is also set when
  // the file cannot be opened.
  EXPECT_EQ(e_.Query_SamplingRate(tree_.enrollment_file("ann", "nope").c_str(), &rate), 62);
  EXPECT_EQ(rate, 11);

  // Five bytes leave room for four characters and the terminating null, so "abcdefgh" is cut to
  // "abcd" and the call still returns 0. A missing version is reported as -2, with "1" put in the
  // buffer.
  char buffer[5];
  EXPECT_EQ(e_.Query_Version("ann", "e1", buffer, sizeof buffer, "abc22"), -2);
  EXPECT_STREQ(buffer, "1");
  EXPECT_EQ(e_.Query_Version("ann", "both", buffer, sizeof buffer, "abc22"), 0);
  EXPECT_STREQ(buffer, "abcd");

  const char* alias = nullptr;
  // The alias has no buffer size to limit it; the query itself cuts the 30 stored characters to
  // 21.
  EXPECT_EQ(e_.Query_AliasName(tree_.enrollment_file("ann", "both").c_str(), "abc22", &alias), 0);
  EXPECT_EQ(std::string(alias), std::string(21, 'a'));
}

// The result -1 covers two situations that only the output tells apart: a word the query does not
// accept, here "Cancelled", sets the status to -1, while an absent key sets it to 110. A missing
// file is reported by the return value 62.
TEST_F(EnrollidSettingsTest, StatusQueryReadsTheWord) {
  ASSERT_TRUE(tree_.AddEnrollment(
      "ann", "e2", {{"Status", "Enrollment", "Complete"}, {"Other", "Enrollment", "Cancelled"}}));
  int status = 0;
  EXPECT_EQ(e_.Query_Status("ann", "e2", &status, "Status"), 0);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(e_.Query_Status("ann", "e2", &status, "Other"), -1);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(e_.Query_Status("ann", "e1", &status, "Status"), -1);
  EXPECT_EQ(status, 110);
  EXPECT_EQ(e_.Query_Status("ann", "nope", &status, "Status"), 62);
}

// The setter uses the script name as it is given, but the query lower-cases it first. Progress
// stored under "Main" lands in "script.Main" and is not found again, not even by asking for
// "Main"; progress stored under "main" is found by asking for "MAIN". Code that stores script
// status must therefore pass the name in lower case.
TEST_F(EnrollidSettingsTest, ScriptStatusIsStoredAsGivenButLookedUpLowerCased) {
  ASSERT_EQ(e_.Set_Script_Status("ann", "e1", "Main", 1, 0, 0, -1, -1), 0);
  Stanza s("test");
  ASSERT_EQ(s.open(path_.c_str(), kStanzaReadOnly), 0);
  // Five numbers were passed, but the last two were -1, which means "do not write this key".
  // Counting the tags shows that they were left out and not stored as -1.
  EXPECT_EQ(s.Num_Tags("script.Main"), 3);
  EXPECT_STREQ(s.Tag_Name("script.Main", 0), "Enrollment");
  EXPECT_STREQ(s.Tag_Name("script.Main", 1), "Processed");
  EXPECT_STREQ(s.Tag_Name("script.Main", 2), "Percent");
  s.close();

  int status = 0, processed = 0, percent = 0;
  // The last two outputs may be null when the caller does not want them.
  EXPECT_EQ(
      e_.Query_Script_Status("ann", "e1", "Main", &status, &processed, &percent, nullptr, nullptr),
      -1);

  ASSERT_EQ(e_.Set_Script_Status("ann", "e1", "main", 4, 120, 100, 118, 2), 0);
  int recorded = 0, iterations = 0;
  EXPECT_EQ(e_.Query_Script_Status("ann", "e1", "MAIN", &status, &processed, &percent, &recorded,
                                   &iterations),
            0);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(processed, 120);
  EXPECT_EQ(percent, 100);
  EXPECT_EQ(recorded, 118);
  EXPECT_EQ(iterations, 2);
}

// Rewrites the training status file on its second reading.
std::string g_second_word;
// The read hook gets just a path and carries no context, so the count and the replacement word
// have to be globals. The hook runs before the reading it announces: a rewrite on call two is what
// the second reading sees.
int g_reads = 0;
void RewriteOnSecondRead(const char* path) {
  if (++g_reads == 2)
    fixtures::WriteStanzaFile(path, {{"script.main", "Enrollment", g_second_word},
                                     {"script.main", "Percent", "80"},
                                     {"script.main", "Processed", "44"}});
}

// "Failed" in the status file is not believed at once; the file is read a second time and the
// later word wins. With "Failed" again the result is 3, with "Training" it is 2. The numbers come
// from different readings: percent stays 60 from the first although the second says 80, while
// processed moves from 40 to 44. The enrollment file receives the same mix.
TEST_F(EnrollidSettingsTest, AScriptFailureCountsOnlyWhenASecondReadingConfirmsIt) {
  struct Case {
    const char* second;
    int status;
    const char* stored;
  };
  const Case cases[] = {{"Failed", 3, "Failed"}, {"Training", 2, "Training"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    // Both files are written anew for each case, because the query stores its findings in the
    // enrollment file and the hook replaces the status file.
    ASSERT_TRUE(tree_.AddEnrollment("ann", "e1",
                                    {{"script.main", "Enrollment", "Training"},
                                     {"script.main", "Processed", "1"},
                                     {"script.main", "Percent", "1"}}));
    ASSERT_TRUE(tree_.AddStatusFile("ann", "e1",
                                    {{"script.main", "Enrollment", "Failed"},
                                     {"script.main", "Percent", "60"},
                                     {"script.main", "Processed", "40"}}));
    g_second_word = c.second;
    g_reads = 0;
    // The checks up to the restoring call are EXPECTs, which do not leave the function, so the
    // process-wide hook is put back even if one fails.
    userdata::StatusReadHook old = userdata::SetStatusReadHook(&RewriteOnSecondRead);
    int status = 0, processed = 0, percent = 0;
    EXPECT_EQ(e_.Query_Script_Status("ann", "e1", "main", &status, &processed, &percent, nullptr,
                                     nullptr),
              0);
    userdata::SetStatusReadHook(old);
    EXPECT_EQ(g_reads, 2);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(percent, 60);
    EXPECT_EQ(processed, 44);
    EXPECT_EQ(Value(path_, "script.main", "Enrollment"), c.stored);
    EXPECT_EQ(Value(path_, "script.main", "Percent"), "60");
    EXPECT_EQ(Value(path_, "script.main", "Processed"), "44");
  }
}

// The word "Training" in the enrollment file sends the query to the status file. Without that file
// it returns -1, but the status output still holds 2, the state taken from the enrollment file.
// The single warning names the status file, not the enrollment file.
TEST_F(EnrollidSettingsTest, ScriptInTrainingWithoutAStatusFileGivesMinusOne) {
  ASSERT_TRUE(tree_.AddEnrollment("ann", "e1", {{"script.main", "Enrollment", "Training"}}));
  int status = 0, processed = 0, percent = 0;
  EXPECT_EQ(
      e_.Query_Script_Status("ann", "e1", "main", &status, &processed, &percent, nullptr, nullptr),
      -1);
  EXPECT_EQ(status, 2);
  auto warnings = Messages(cap_, KDZAE0004W);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find(tree_.status_file("ann", "e1")), std::string::npos);
}

// Cancelling is a request left in the status file under its own key. It does not touch
// "Enrollment", which goes on saying "Training", and it does not create the status file: without
// one the call returns 62.
TEST_F(EnrollidSettingsTest, CancelWritesTheRequestIntoAnExistingStatusFileOnly) {
  EXPECT_EQ(e_.Set_Cancel_Training("ann", "e1"), 62);
  EXPECT_EQ(e_.Exists("ann", "e1"), 1);
  ASSERT_TRUE(tree_.AddStatusFile("ann", "e1", {{"Status", "Enrollment", "Training"}}));
  EXPECT_EQ(e_.Set_Cancel_Training("ann", "e1"), 0);
  EXPECT_EQ(Value(tree_.status_file("ann", "e1"), "Status", "Train Pgm State"), "Cancelled");
  EXPECT_EQ(Value(tree_.status_file("ann", "e1"), "Status", "Enrollment"), "Training");
}

// The stanza to look at is formed from the task's acoustic id and the enrollment's sampling rate:
// "abc" and 22 give "abc22". A processed count above zero there means TRUE; zero or no count means
// FALSE. The "abc11" stanza with its count of 5 is a decoy that would give TRUE in the first two
// cases if the rate were ignored.
TEST_F(EnrollidSettingsTest, TrainedInformationFollowsTheTasksAcousticStanza) {
  ASSERT_TRUE(tree_.AddLanguage("en", "English"));
  ASSERT_TRUE(tree_.AddTask("en", "dict", {{"Files", "Acoustic-ID", "abc"}}));
  monitor_.task = "dict";
  struct Case {
    const char* processed;  // null: no key
    const char* expected;
  };
  const Case cases[] = {{"0", "FALSE"}, {nullptr, "FALSE"}, {"1", "TRUE"}, {"12", "TRUE"}};
  for (const Case& c : cases) {
    StanzaLines lines = {
        {"Enroll", "Language", "en"}, {"Enroll", "Sample_Rate", "22"}, {"abc11", "Processed", "5"}};
    if (c.processed) lines.push_back({"abc22", "Processed", c.processed});
    ASSERT_TRUE(tree_.AddEnrollment("ann", "e1", lines));
    const char* text = nullptr;
    EXPECT_EQ(e_.Query_Info("ann", "e1", "tq_user_trained", &text), 0);
    EXPECT_STREQ(text, c.expected);
  }

  // Outside a session the user's default task counts; without one, -1.
  monitor_.task.clear();
  const char* text = nullptr;
  EXPECT_EQ(e_.Query_Info("ann", "e1", "tq_user_trained", &text), -1);
  // Writes ann's user record again, this time with a default task. The enrollment file still holds
  // the last case of the loop, a count of 12, which is why the answer is TRUE.
  ASSERT_TRUE(tree_.AddUser("ann", "Ann", "", {{"Defaults", "Default_Taskid", "dict"}}));
  EXPECT_EQ(e_.Query_Info("ann", "e1", "tq_user_trained", &text), 0);
  EXPECT_STREQ(text, "TRUE");
}

// Names without a special meaning are plain keys of the Info stanza. The missing key gives -1 and
// replaces "blue" with an empty text; the missing file gives 62.
TEST_F(EnrollidSettingsTest, OtherInformationComesFromTheInfoStanza) {
  ASSERT_EQ(e_.Set_Info("ann", "e1", "colour", "blue"), 0);
  const char* text = nullptr;
  EXPECT_EQ(e_.Query_Info("ann", "e1", "colour", &text), 0);
  EXPECT_STREQ(text, "blue");
  EXPECT_EQ(e_.Query_Info("ann", "e1", "size", &text), -1);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(e_.Query_Info("ann", "nope", "size", &text), 62);
}

// The conversion is not all or nothing. With no language it returns -1 and leaves the old version
// number, but the acoustic stanza has already gone from the file, so a failure does not mean that
// the file is unchanged.
TEST_F(EnrollidSettingsTest, ConversionWithoutALanguageStillDropsTheAcousticStanza) {
  ASSERT_TRUE(
      tree_.AddEnrollment("ann", "e1", {{"abc22", "Processed", "3"}, {"Info", "Version", "9.0"}}));
  EXPECT_EQ(e_.Convert_to_SIP("ann", "e1", "abc22"), -1);
  EXPECT_EQ(Value(path_, "abc22", "Processed"), "<absent>");
  EXPECT_EQ(Value(path_, "Info", "Version"), "9.0");
}

// Which script stanzas are cleared depends on the scripts installed for the language. "Main" is
// installed, so the lower-cased "script.main" and the recorded and trained counts for it go;
// "script.other" belongs to no installed script and stays. The version becomes 10.0, the status
// becomes Complete even though it was Training, and a completion counter that was not there before
// starts at 0.
TEST_F(EnrollidSettingsTest, ConversionClearsScriptProgressAndMarksTheFileCurrent) {
  ASSERT_TRUE(tree_.AddLanguage("en", "English"));
  ASSERT_TRUE(tree_.AddScript("en", "Main", {{"script", "version", "1"}}));
  ASSERT_TRUE(tree_.AddEnrollment("ann", "e1",
                                  {{"Enroll", "Language", "en"},
                                   {"abc22", "Processed", "3"},
                                   {"script.main", "Enrollment", "Complete"},
                                   {"script.other", "Enrollment", "Complete"},
                                   {"Info", "Version", "9.0"},
                                   {"Info", "recorded.main", "10"},
                                   {"Info", "trained.main", "1"},
                                   {"Info", "keep", "yes"},
                                   {"Status", "Enrollment", "Training"}}));
  EXPECT_EQ(e_.Convert_to_SIP("ann", "e1", "abc22"), 0);
  EXPECT_EQ(Value(path_, "abc22", "Processed"), "<absent>");
  EXPECT_EQ(Value(path_, "script.main", "Enrollment"), "<absent>");
  EXPECT_EQ(Value(path_, "script.other", "Enrollment"), "Complete");
  EXPECT_EQ(Value(path_, "Info", "recorded.main"), "<absent>");
  EXPECT_EQ(Value(path_, "Info", "trained.main"), "<absent>");
  EXPECT_EQ(Value(path_, "Info", "keep"), "yes");
  EXPECT_EQ(Value(path_, "Info", "Version"), "10.0");
  EXPECT_EQ(Value(path_, "Status", "Enrollment"), "Complete");
  EXPECT_EQ(Value(path_, "Info", "quicktrainingcompletions"), "0");
}

}  // namespace
