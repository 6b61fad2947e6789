/*
 * Exercises the life of whole enrollments on a real directory tree: opening and holding a file,
 * listing, creating from a template, copying and removing. An enrollment is a group of files,
 * partly named by its id and partly by its two-digit number, and many tests check that an
 * operation touches exactly its own group. The status number returned, the captured warnings and
 * the directory afterwards are compared together. Failures are brought about by sockets, pipes,
 * links, damaged packages and a write fault hook, and a failed create or copy must leave the
 * directory as it was or take back what it added. Derived fixtures add the files their group of
 * tests needs.
 */
#include "userdata/enrollid.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "acoustic_fixture/package_writer.h"
#include "fixtures/log_capture.h"
#include "fixtures/user_tree.h"
#include "foundation/message_ids.h"
#include "foundation/package.h"
#include "foundation/short_list.h"
#include "foundation/stanza.h"
#include "foundation/str_list.h"
#include "userdata/enrollid_hooks.h"
#include "userdata_test_util.h"

namespace {

using userdata_test::Exists;
using userdata_test::Value;

using fixtures::ReadFile;
using fixtures::StanzaLines;
using fixtures::WriteFile;
using userdata_test::Items;
using userdata_test::Messages;
using userdata_test::Traced;

// A socket is listed as a file but cannot be opened, even by root.
bool MakeSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The copy below needs room for the terminating null as well, so a path as long as the array is
  // already too long.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::strcpy(addr.sun_path, path.c_str());
  // Binding is what creates the directory entry. The entry stays after the descriptor is closed,
  // so the tests find a name that cannot be opened. The address was zero-filled, so its full size
  // can be passed.
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// Keeps the warnings reported by one routine, as others may log under the same message number. The
// colon is part of the match, so a routine whose name merely begins with the wanted one is not
// counted.
std::vector<std::string> From(const std::vector<std::string>& warnings,
                              const std::string& routine) {
  std::vector<std::string> out;
  for (const std::string& w : warnings)
    if (w.find(routine + ":") != std::string::npos) out.push_back(w);
  return out;
}

// Copies the list into a vector of int, so a test can compare length, order and values in one
// check.
std::vector<int> Shorts(ShortLst& list) {
  std::vector<int> out;
  for (int i = 0; i < list.Size(); ++i) out.push_back(list.Member(i));
  return out;
}

// The engine's answers about the training program, set by each test.
class StatusMonitor : public userdata::TrainingMonitor {
 public:
  // The two flags act at different points. in_progress makes a listing look at the status file
  // even for a finished enrollment; running keeps a reported failure from being recorded. Both
  // start as false, so a test sees no training unless it asks for it.
  bool TrainingInProgress() override { return in_progress; }
  bool TrainingIsRunning(const char*) override { return running; }
  const char* SessionTask() override { return task.empty() ? nullptr : task.c_str(); }
  bool in_progress = false;
  bool running = false;
  std::string task;
};

// Sums the seconds that were asked for, without waiting. Three attempts are expected to give 2:
// one second between attempts and none after the last.
int g_pauses = 0;
void CountPause(unsigned seconds) { g_pauses += static_cast<int>(seconds); }

// Adds to the user tree eight result lists and a monitor the tests can steer. The user starts with
// no enrollments, so each test states the files it relies on.
class EnrollidTest : public ::testing::Test {
 protected:
  // The pause count is a global and would carry over from an earlier test. The old hooks are
  // stored before the first ASSERT, because TearDown runs even after a failed SetUp.
  void SetUp() override {
    g_pauses = 0;
    old_pause_ = userdata::SetRetryPause(&CountPause);
    old_monitor_ = userdata::SetTrainingMonitor(&monitor_);
    // A list must be initialised before it can take entries; a later test leaves this out on
    // purpose to make a listing fail.
    for (StrLst* l : {&ids_, &langs_, &descs_, &scripts_, &alphas_})
      ASSERT_EQ(l->Initialize(4, 16), 0);
    for (ShortLst* l : {&status_, &percent_, &rates_}) ASSERT_EQ(l->Initialize(4), 0);
    ASSERT_TRUE(tree_.AddUser("ann", "Ann", ""));
  }
  void TearDown() override {
    userdata::SetRetryPause(old_pause_);
    userdata::SetTrainingMonitor(old_monitor_);
  }

  // Without arguments neither the id filter nor the language filter applies. A listing replaces
  // what the lists held instead of adding to it, so tests can call this repeatedly and compare
  // whole lists.
  int List(const char* filter = "", const char* language = "") {
    return e_.List("ann", filter, language, &ids_, &langs_, &descs_, &scripts_, &alphas_, &status_,
                   &percent_, &rates_);
  }
  std::string UserFile(const std::string& name) const { return tree_.user_dir("ann") + "/" + name; }
  // The version goes into the file exactly as written, so a test can store "3", "03" or something
  // that is no number.
  bool AddNumbered(const std::string& id, const std::string& version) {
    return tree_.AddEnrollment("ann", id,
                               {{"Enroll", "Language", "en"}, {"Enroll", "Version", version}});
  }

  // The Enrollid object is declared after the tree and the log capture and is therefore destroyed
  // before them. That order matters, because destroying it writes a file it still holds.
  Morvind holder_;
  fixtures::UserTree tree_;
  fixtures::LogCapture cap_;
  StatusMonitor monitor_;
  Enrollid e_;
  StrLst ids_, langs_, descs_, scripts_, alphas_;
  ShortLst status_, percent_, rates_;

 private:
  userdata::RetryPauseFn old_pause_ = nullptr;
  userdata::TrainingMonitor* old_monitor_ = nullptr;
};

// ---- Paths and opening ----

TEST_F(EnrollidTest, MapsPathsAndRefusesBadIdsBeforeFormingOne) {
  // Ids are checked before they become part of a path: a bad user gives 90 and a bad enrollment
  // 91. In both cases the output is set to null, although the earlier calls had left a valid path
  // in it, so an old path cannot be used by mistake.
  const char* path = nullptr;
  EXPECT_EQ(e_.Map_To_Edes_File("ann", "e1", &path), 0);
  EXPECT_EQ(std::string(path), tree_.enrollment_file("ann", "e1"));
  EXPECT_EQ(e_.Map_To_Trn_File("ann", "e1", &path), 0);
  EXPECT_EQ(std::string(path), tree_.status_file("ann", "e1"));

  EXPECT_EQ(e_.Map_To_Edes_File("../ann", "e1", &path), 90);
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(e_.Map_To_Edes_File("ann", "../e1", &path), 91);
  EXPECT_EQ(path, nullptr);

  ASSERT_TRUE(tree_.AddEnrollment("ann", "e1", {{"Enroll", "Language", "en"}}));
  EXPECT_EQ(e_.Exists("ann", "e1"), 1);
  EXPECT_EQ(e_.Exists("ann", "e2"), 0);
  // An id that contains a path is refused, although its last part names an existing enrollment.
  EXPECT_EQ(e_.Exists("ann", "e1/../e1"), 0);
}

// The last two arguments ask for no special handling and three attempts. Pauses come between
// attempts and not after the last, hence 2 for three attempts and 0 for one. The failure goes to
// the trace here, with the path and the number of attempts.
TEST_F(EnrollidTest, PersistentOpenPausesBetweenAttemptsAndTracesTheFailure) {
  Stanza file("test");
  std::string path = UserFile("missing.eid");
  EXPECT_EQ(e_.Persistent_Open_File(&file, path.c_str(), kStanzaReadOnly, 0, 3), 62);
  EXPECT_EQ(g_pauses, 2);
  EXPECT_TRUE(Traced(cap_, "Enrollid::Persistent_Open_File: Warning! Failed to open stanza file " +
                               path + " after 3 attempts."));

  g_pauses = 0;
  EXPECT_EQ(e_.Persistent_Open_File(&file, path.c_str(), kStanzaReadOnly, 0, 1), 62);
  EXPECT_EQ(g_pauses, 0);
}

std::string g_appear_path;
// Counts calls instead of seconds, and creates the awaited file during the first pause.
void AppearDuringPause(unsigned) {
  ++g_pauses;
  fixtures::WriteStanzaFile(g_appear_path, {{"Enroll", "Language", "en"}});
}

// The first attempt fails, the pause creates the file and the second attempt opens it, so one
// pause is counted although three attempts were allowed. The hook installed here needs no
// restoring in the test: TearDown puts back the one from before SetUp.
TEST_F(EnrollidTest, PersistentOpenSucceedsWhenTheFileAppearsBetweenAttempts) {
  g_appear_path = UserFile("late.eid");
  userdata::SetRetryPause(&AppearDuringPause);
  Stanza file("test");
  EXPECT_EQ(e_.Persistent_Open_File(&file, g_appear_path.c_str(), kStanzaReadOnly, 0, 3), 0);
  EXPECT_EQ(g_pauses, 1);
  EXPECT_STREQ(file.Get("Enroll", "Language"), "en");
}

// While a file is held, setters for that enrollment change the copy in memory. The first
// comparison shows that the disk is still untouched after two of them. One setting made before the
// query and one made after it are both checked at the end, since the query in between rereads the
// file and could drop either.
TEST_F(EnrollidTest, HeldFileCollectsSettingsAndIsWrittenOnceAtClose) {
  ASSERT_TRUE(tree_.AddEnrollment("ann", "e1", {{"Enroll", "Language", "en"}}));
  const std::string before = ReadFile(tree_.enrollment_file("ann", "e1"));
  ASSERT_EQ(e_.Open("ann", "e1", kStanzaReadWrite | kStanzaSafeWrite, 1), 0);
  EXPECT_EQ(e_.Holding(), 1);
  EXPECT_EQ(e_.Set_Status("ann", "e1", Enrollid::kRecording, "Status"), 0);
  EXPECT_EQ(e_.Set_Alphabet("ann", "e1", "ipa"), 0);
  EXPECT_EQ(ReadFile(tree_.enrollment_file("ann", "e1")), before);

  // A persistent query re-reads from disk (writing the held changes first)
  // and the setters that follow still reach the file.
  const char* text = nullptr;
  EXPECT_EQ(e_.Query_Language("ann", "e1", &text), 0);
  EXPECT_STREQ(text, "en");
  EXPECT_EQ(e_.Set_Script("ann", "e1", "main"), 0);
  e_.Close();
  EXPECT_EQ(e_.Holding(), 0);
  const std::string path = tree_.enrollment_file("ann", "e1");
  EXPECT_EQ(Value(path, "Status", "Enrollment"), "Recording");
  EXPECT_EQ(Value(path, "Enroll", "Alphabet"), "ipa");
  EXPECT_EQ(Value(path, "Enroll", "Script"), "main");
}

// The fault hook is asked before each named step of a write. An errno value makes that step fail
// and 0 lets it go on, so here the write fails when the data is to be flushed.
int FailSync(const char* step) { return std::strcmp(step, "sync") == 0 ? EIO : 0; }

// Setters on a held file return 0 before anything is written, so Close is where a write failure
// comes out, as 63. The file is let go all the same and the change is lost; the old contents stay
// on disk. The second half shows that the object can be used again afterwards.
TEST_F(EnrollidTest, CloseReportsAHeldFileThatCannotBeWritten) {
  ASSERT_TRUE(tree_.AddEnrollment("ann", "e1", {{"Enroll", "Language", "en"}}));
  ASSERT_EQ(e_.Open("ann", "e1", kStanzaReadWrite | kStanzaSafeWrite, 1), 0);
  ASSERT_EQ(e_.Set_Description("ann", "e1", "lost"), 0);
  // The hook is process-wide and is taken out again straight after the close, before the next open
  // and write.
  StanzaWriteFault old = SetStanzaWriteFault(&FailSync);
  EXPECT_EQ(e_.Close(), 63);
  SetStanzaWriteFault(old);
  EXPECT_EQ(e_.Holding(), 0);
  EXPECT_EQ(Value(tree_.enrollment_file("ann", "e1"), "Enroll", "Description"), "<absent>");

  ASSERT_EQ(e_.Open("ann", "e1", kStanzaReadWrite | kStanzaSafeWrite, 1), 0);
  ASSERT_EQ(e_.Set_Description("ann", "e1", "kept"), 0);
  EXPECT_EQ(e_.Close(), 0);
  EXPECT_EQ(Value(tree_.enrollment_file("ann", "e1"), "Enroll", "Description"), "kept");
}

// Files of an enrollment are named by id, a full stop and an extension, so an id with a full stop
// of its own would blur where it ends. The id is refused with 91 as source, as target and as
// filter, even when such a file is there. Exists has no error code to give and answers 0.
TEST_F(EnrollidTest, EnrollmentIdsWithAFullStopAreRefused) {
  ASSERT_TRUE(tree_.AddLanguage("en", "English"));
  ASSERT_TRUE(tree_.AddTemplate("en", "enrollid.eid", {{"Enroll", "Language", "en"}}));
  ASSERT_TRUE(AddNumbered("a", "01"));
  // Left by other means; no enrollment of that name can exist.
  ASSERT_TRUE(tree_.AddEnrollment("ann", "a.b", {{"Enroll", "Language", "en"}}));
  // Takes in the whole directory, so the final comparison also catches files added, removed or
  // changed under other names.
  const auto before = fixtures::TreeContents(tree_.user_dir("ann"));
  EXPECT_EQ(e_.Create("ann", "a.b", "en"), 91);
  EXPECT_EQ(e_.Copy_Enrollid("ann", "a", "a.b"), 91);
  EXPECT_EQ(e_.Copy_Enrollid("ann", "a.b", "c"), 91);
  EXPECT_EQ(e_.Set_Description("ann", "a.b", "x"), 91);
  EXPECT_EQ(e_.Remove("ann", "a.b"), 91);
  EXPECT_EQ(e_.Exists("ann", "a.b"), 0);
  EXPECT_EQ(e_.Open("ann", "a.b", kStanzaReadOnly, 1), 91);
  EXPECT_EQ(List("a.b"), 91);
  EXPECT_EQ(fixtures::TreeContents(tree_.user_dir("ann")), before);
}

// The listing goes by file names, so "a.b.eid" has to be left out by the same rule that refuses
// the id elsewhere. It is passed over without an error and adds nothing to the other lists, which
// would otherwise get out of step.
TEST_F(EnrollidTest, ListingSkipsFilesThatNameNoEnrollment) {
  ASSERT_TRUE(AddNumbered("a", "01"));
  ASSERT_TRUE(tree_.AddEnrollment("ann", "a.b", {{"Enroll", "Language", "de"}}));
  ASSERT_EQ(List(), 0);
  EXPECT_EQ(Items(ids_), std::vector<std::string>{"a"});
  EXPECT_EQ(Items(langs_), std::vector<std::string>{"en"});
}

TEST_F(EnrollidTest, AnotherEnrollmentIsWrittenAtOnceWhileOneIsHeld) {
  ASSERT_TRUE(tree_.AddEnrollment("ann", "e1", {{"Enroll", "Language", "en"}}));
  ASSERT_TRUE(tree_.AddEnrollment("ann", "e2", {{"Enroll", "Language", "en"}}));
  {
    Enrollid e;
    ASSERT_EQ(e.Open("ann", "e1", kStanzaReadWrite | kStanzaSafeWrite, 1), 0);
    ASSERT_EQ(e.Set_Description("ann", "e1", "held"), 0);
    // The object holds e1, so a setting for e2 cannot go into memory. It is written to e2's file
    // at once, and the hold on e1 and its waiting change are left alone.
    ASSERT_EQ(e.Set_Description("ann", "e2", "direct"), 0);
    EXPECT_EQ(Value(tree_.enrollment_file("ann", "e2"), "Enroll", "Description"), "direct");
    EXPECT_EQ(Value(tree_.enrollment_file("ann", "e1"), "Enroll", "Description"), "<absent>");
    EXPECT_EQ(e.Holding(), 1);
  }
  // Deleting the accessor writes the held file.
  EXPECT_EQ(Value(tree_.enrollment_file("ann", "e1"), "Enroll", "Description"), "held");
}

// Three attempts produce two pauses but just one warning, given after the last attempt. Holding
// must be 0, or later setters would be collected for a file that was never opened.
TEST_F(EnrollidTest, OpenOfAMissingEnrollmentWarnsAndHoldsNothing) {
  EXPECT_EQ(e_.Open("ann", "nope", kStanzaReadOnly, 3), 62);
  EXPECT_EQ(e_.Holding(), 0);
  EXPECT_EQ(g_pauses, 2);
  auto warnings = Messages(cap_, KDZAE0004W);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Enrollid::Open: Failed to open file '" +
                             tree_.enrollment_file("ann", "nope") + "'."),
            std::string::npos);
}

// ---- Listing ----

TEST_F(EnrollidTest, ListOfAUserWithoutEnrollmentsOrDirectoryIsEmpty) {
  // Having nothing to list is a success, both for a user without enrollments and for a name that
  // has no directory. A user name that leads out of the tree is a different matter and gives 90.
  EXPECT_EQ(List(), 0);
  EXPECT_EQ(ids_.Size(), 0);
  EXPECT_EQ(e_.List("ghost", "", "", &ids_, &langs_, &descs_, &scripts_, &alphas_, &status_,
                    &percent_, &rates_),
            0);
  EXPECT_EQ(ids_.Size(), 0);
  EXPECT_EQ(e_.List("../ann", "", "", &ids_, &langs_, &descs_, &scripts_, &alphas_, &status_,
                    &percent_, &rates_),
            90);
}

// Entry number n of each list describes the same enrollment, so missing texts are filled with "?"
// and not skipped. The rate falls back to the Info stanza, which gives 8 for e2. Only the exact
// word "False" hides an enrollment: "shown" has "false" in small letters and is listed.
TEST_F(EnrollidTest, ListFillsTheListsInStepAndAppliesFilters) {
  ASSERT_TRUE(tree_.AddEnrollment("ann", "e1",
                                  {{"Enroll", "Language", "en"},
                                   {"Enroll", "Description", "Office"},
                                   {"Enroll", "Script", "main"},
                                   {"Enroll", "Alphabet", "ipa"},
                                   {"Enroll", "Sample_Rate", "22"},
                                   {"Status", "Enrollment", "Complete"}}));
  ASSERT_TRUE(tree_.AddEnrollment("ann", "e2",
                                  {{"Enroll", "Language", "de"},
                                   {"Info", "samplingrate", "8"},
                                   {"Status", "Enrollment", "Recording"}}));
  ASSERT_TRUE(tree_.AddEnrollment("ann", "hidden",
                                  {{"Enroll", "Language", "en"}, {"Enroll", "Display", "False"}}));
  ASSERT_TRUE(tree_.AddEnrollment("ann", "shown",
                                  {{"Enroll", "Language", "fr"}, {"Enroll", "Display", "false"}}));

  ASSERT_EQ(List("", "en"), 0);
  ASSERT_EQ(Items(ids_), std::vector<std::string>{"e1"});
  EXPECT_EQ(Items(langs_), std::vector<std::string>{"en"});
  EXPECT_EQ(Items(descs_), std::vector<std::string>{"Office"});
  EXPECT_EQ(Items(scripts_), std::vector<std::string>{"main"});
  EXPECT_EQ(Items(alphas_), std::vector<std::string>{"ipa"});
  EXPECT_EQ(Shorts(rates_), std::vector<int>{22});
  EXPECT_EQ(Shorts(status_), std::vector<int>{109});
  EXPECT_EQ(Shorts(percent_), std::vector<int>{100});

  ASSERT_EQ(List("e2"), 0);
  ASSERT_EQ(Items(ids_), std::vector<std::string>{"e2"});
  EXPECT_EQ(Items(descs_), std::vector<std::string>{"?"});
  EXPECT_EQ(Items(scripts_), std::vector<std::string>{"?"});
  EXPECT_EQ(Items(alphas_), std::vector<std::string>{"?"});
  EXPECT_EQ(Shorts(rates_), std::vector<int>{8});
  EXPECT_EQ(Shorts(status_), std::vector<int>{106});

  ASSERT_EQ(List(), 0);
  // The directory gives its names in no fixed order, so they are sorted before the comparison.
  EXPECT_EQ(userdata_test::Sorted(Items(ids_)), (std::vector<std::string>{"e1", "e2", "shown"}));
  EXPECT_EQ(rates_.Size(), 3);
  EXPECT_EQ(percent_.Size(), 3);
}

// The stored percentage of 42 is ignored in these cases: Complete reports 100 and the others 0.
// The words are matched with their capitals, so "complete" ends as 110, the same as Cancelled and
// as no word.
TEST_F(EnrollidTest, StatusWordsSettleWithoutTheStatusFileWhenNoTrainingIsUnderWay) {
  struct Case {
    const char* word;  // null: no key
    int code;
    int percent;
  };
  const Case cases[] = {
      {"Complete", 109, 100}, {"Recording", 106, 0}, {"Cancelled", 110, 0},
      {"complete", 110, 0},   {nullptr, 110, 0},
  };
  for (const Case& c : cases) {
    StanzaLines lines = {{"Enroll", "Language", "en"}, {"Status", "Percent", "42"}};
    if (c.word) lines.push_back({"Status", "Enrollment", c.word});
    ASSERT_TRUE(tree_.AddEnrollment("ann", "e1", lines));
    ASSERT_EQ(List(), 0);
    SCOPED_TRACE(c.word ? c.word : "(none)");
    EXPECT_EQ(Shorts(status_), std::vector<int>{c.code});
    EXPECT_EQ(Shorts(percent_), std::vector<int>{c.percent});
  }
  // There is no status file in this test, so an attempt to open one would have left a warning.
  // None shows that these words are settled from the enrollment file alone.
  EXPECT_EQ(Messages(cap_, KDZAE0004W).size(), 0u);
}

// When the status file says Complete, its results move into the enrollment file and it is deleted.
// The values under ChangeEID name the stanzas to take over; their keys do not matter. "abc22" and
// "script.main" are merged, so "Kept" survives, while "notnamed" is left behind. This first
// listing reports 57 from the status file, although "0.0" is stored.
TEST_F(EnrollidTest, CompletedTrainingIsAbsorbedIntoTheEnrollmentFile) {
  ASSERT_TRUE(tree_.AddEnrollment("ann", "e1",
                                  {{"Enroll", "Language", "en"},
                                   {"Status", "Enrollment", "Training"},
                                   {"Status", "Percent", "10"},
                                   {"abc22", "Processed", "0"},
                                   {"abc22", "Kept", "yes"}}));
  ASSERT_TRUE(tree_.AddStatusFile("ann", "e1",
                                  {{"Status", "Enrollment", "Complete"},
                                   {"Status", "Percent", "57"},
                                   {"ChangeEID", "model", "abc22"},
                                   {"ChangeEID", "extra", "script.main"},
                                   {"abc22", "Processed", "3"},
                                   {"abc22", "Cluster", "2"},
                                   {"script.main", "Enrollment", "Complete"},
                                   {"notnamed", "Processed", "9"}}));
  ASSERT_EQ(List(), 0);
  EXPECT_EQ(Shorts(status_), std::vector<int>{109});
  EXPECT_EQ(Shorts(percent_), std::vector<int>{57});

  const std::string path = tree_.enrollment_file("ann", "e1");
  EXPECT_EQ(Value(path, "Status", "Enrollment"), "Complete");
  EXPECT_EQ(Value(path, "Status", "Percent"), "0.0");
  EXPECT_EQ(Value(path, "abc22", "Processed"), "3");
  EXPECT_EQ(Value(path, "abc22", "Cluster"), "2");
  EXPECT_EQ(Value(path, "abc22", "Kept"), "yes");
  EXPECT_EQ(Value(path, "script.main", "Enrollment"), "Complete");
  EXPECT_EQ(Value(path, "notnamed", "Processed"), "<absent>");
  EXPECT_FALSE(Exists(tree_.status_file("ann", "e1")));

  // The second listing finds a finished enrollment and no status file, so it reports 100 where the
  // first one said 57.
  ASSERT_EQ(List(), 0);
  EXPECT_EQ(Shorts(status_), std::vector<int>{109});
  EXPECT_EQ(Shorts(percent_), std::vector<int>{100});
}

// A failure is not final while the trainer still runs: the listing shows 110 and leaves both files
// alone. When it has ended, the same status file gives 108 and 30 percent, and both are stored.
// Unlike after a completed training, the status file is kept.
TEST_F(EnrollidTest, FailureReportedWhileTheTrainerRunsChangesNothing) {
  ASSERT_TRUE(tree_.AddEnrollment(
      "ann", "e1", {{"Enroll", "Language", "en"}, {"Status", "Enrollment", "Training"}}));
  ASSERT_TRUE(tree_.AddStatusFile(
      "ann", "e1", {{"Status", "Enrollment", "Failed"}, {"Status", "Percent", "30"}}));
  const std::string before = ReadFile(tree_.enrollment_file("ann", "e1"));
  monitor_.running = true;
  ASSERT_EQ(List(), 0);
  EXPECT_EQ(Shorts(status_), std::vector<int>{110});
  EXPECT_EQ(ReadFile(tree_.enrollment_file("ann", "e1")), before);
  EXPECT_TRUE(Exists(tree_.status_file("ann", "e1")));

  // Once the trainer has ended the failure is recorded.
  monitor_.running = false;
  ASSERT_EQ(List(), 0);
  EXPECT_EQ(Shorts(status_), std::vector<int>{108});
  EXPECT_EQ(Shorts(percent_), std::vector<int>{30});
  const std::string path = tree_.enrollment_file("ann", "e1");
  EXPECT_EQ(Value(path, "Status", "Enrollment"), "Failed");
  EXPECT_EQ(Value(path, "Status", "Percent"), "30");
  EXPECT_TRUE(Exists(tree_.status_file("ann", "e1")));
}

// The percentage may have a fraction, and the list holds whole numbers: 40.5 becomes 40. Listing
// during training does not change the enrollment file.
TEST_F(EnrollidTest, TrainingStillUnderWayReportsTheStatusFilesPercentage) {
  ASSERT_TRUE(tree_.AddEnrollment(
      "ann", "e1", {{"Enroll", "Language", "en"}, {"Status", "Enrollment", "Training"}}));
  ASSERT_TRUE(tree_.AddStatusFile(
      "ann", "e1", {{"Status", "Enrollment", "Training"}, {"Status", "Percent", "40.5"}}));
  const std::string before = ReadFile(tree_.enrollment_file("ann", "e1"));
  ASSERT_EQ(List(), 0);
  EXPECT_EQ(Shorts(status_), std::vector<int>{107});
  EXPECT_EQ(Shorts(percent_), std::vector<int>{40});
  EXPECT_EQ(ReadFile(tree_.enrollment_file("ann", "e1")), before);
}

// Without the flag this enrollment would be reported as 109 from its own file. With it the missing
// status file is tried three times, with two pauses, and the result is 110. The warning has List's
// name and the path of the status file.
TEST_F(EnrollidTest, TrainingFlagMakesEvenACompleteEnrollmentConsultTheStatusFile) {
  ASSERT_TRUE(tree_.AddEnrollment(
      "ann", "e1", {{"Enroll", "Language", "en"}, {"Status", "Enrollment", "Complete"}}));
  monitor_.in_progress = true;
  ASSERT_EQ(List(), 0);
  EXPECT_EQ(Shorts(status_), std::vector<int>{110});
  EXPECT_EQ(g_pauses, 2);
  auto warnings = Messages(cap_, KDZAE0004W);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Enrollid::List: Failed to open file '" +
                             tree_.status_file("ann", "e1") + "'."),
            std::string::npos);
}

// In a full listing one file that cannot be opened must not spoil the rest, so it is passed over
// without a warning from List. When the caller asks for that very id, the same file gives 98 and a
// warning.
TEST_F(EnrollidTest, UnreadableEnrollmentIsSkippedUnlessItIsTheFilter) {
  ASSERT_TRUE(tree_.AddEnrollment("ann", "e1", {{"Enroll", "Language", "en"}}));
  ASSERT_TRUE(MakeSocket(UserFile("gone.eid")));
  ASSERT_EQ(List(), 0);
  EXPECT_EQ(Items(ids_), std::vector<std::string>{"e1"});
  EXPECT_EQ(From(Messages(cap_, KDZAE0004W), "Enrollid::List").size(), 0u);

  g_pauses = 0;
  EXPECT_EQ(List("gone"), 98);
  // Not a regular file: no retry waits for it to become one.
  EXPECT_EQ(g_pauses, 0);
  EXPECT_EQ(ids_.Size(), 0);
  // Other routines may warn about the same file, so just those from List are counted.
  auto warnings = From(Messages(cap_, KDZAE0004W), "Enrollid::List");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find(tree_.enrollment_file("ann", "gone")), std::string::npos);
}

// The lists are filled one after the other for each enrollment, and the alphabet list fails to
// grow. The id is already in its list but the status never arrives, so after 61 the lists have
// different lengths and must not be read side by side.
TEST_F(EnrollidTest, AListThatCannotGrowEndsTheListing) {
  ASSERT_TRUE(tree_.AddEnrollment("ann", "e1", {{"Enroll", "Language", "en"}}));
  StrLst never_initialised;
  EXPECT_EQ(e_.List("ann", "", "", &ids_, &langs_, &descs_, &scripts_, &never_initialised, &status_,
                    &percent_, &rates_),
            61);
  auto warnings = Messages(cap_, KDZAE0001W);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Enrollid::List: Failed to allocate storage for 'alphabet_list'."),
            std::string::npos);
  EXPECT_EQ(Items(ids_), std::vector<std::string>{"e1"});
  EXPECT_EQ(status_.Size(), 0);
}

// The held change is written before the file is let go, so the listing that follows already shows
// it. Afterwards the object holds nothing, and later setters write directly.
TEST_F(EnrollidTest, ListingReleasesAHeldFile) {
  ASSERT_TRUE(tree_.AddEnrollment("ann", "e1", {{"Enroll", "Language", "en"}}));
  ASSERT_EQ(e_.Open("ann", "e1", kStanzaReadWrite | kStanzaSafeWrite, 1), 0);
  ASSERT_EQ(e_.Set_Description("ann", "e1", "held"), 0);
  ASSERT_EQ(List(), 0);
  EXPECT_EQ(e_.Holding(), 0);
  EXPECT_EQ(Items(descs_), std::vector<std::string>{"held"});
}

// ---- Creating ----

class EnrollidCreateTest : public EnrollidTest {
 protected:
  // The template carries the number 07 and version 9.0, which a create must replace.
  // "enrollid.dat" belongs to the enrollment and is renamed after it. "enrollidx.dat" merely
  // starts with the same letters, and "common.txt" serves to show what happens to a file the user
  // already has.
  void SetUp() override {
    EnrollidTest::SetUp();
    ASSERT_TRUE(tree_.AddLanguage("en", "English"));
    ASSERT_TRUE(tree_.AddTemplate(
        "en", "enrollid.eid",
        {{"Enroll", "Language", "en"}, {"Enroll", "Version", "07"}, {"Info", "Version", "9.0"}}));
    ASSERT_TRUE(tree_.AddTemplateFile("en", "enrollid.dat", "data"));
    ASSERT_TRUE(tree_.AddTemplateFile("en", "enrollidx.dat", "shared x"));
    ASSERT_TRUE(tree_.AddTemplateFile("en", "common.txt", "template common"));
  }
};

// Files named "enrollid." and an extension become e1 with that extension; others keep their names.
// The match includes the full stop, so "enrollidx.dat" is copied as it is. An existing
// "common.txt" is not overwritten. The number is the first free one, 01, not the template's 07.
TEST_F(EnrollidCreateTest, CreateCopiesTheTemplateAndGivesTheFirstNumber) {
  const std::string dat = tree_.template_dir("en") + "/enrollid.dat";
  ASSERT_EQ(chmod(dat.c_str(), 0640), 0);
  // A time far in the past, with a part below a second, so a copy that keeps whole seconds or
  // takes the present time is found out.
  struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, dat.c_str(), old_times, 0), 0);
  ASSERT_TRUE(tree_.AddUserData("ann", "common.txt", "user common"));

  ASSERT_EQ(e_.Create("ann", "e1", "en"), 0);
  // Mode and times are kept as a preserving copy keeps them.
  struct stat st;
  // The times are checked before the contents are read, because reading the file can move its
  // access time.
  ASSERT_EQ(stat(UserFile("e1.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);

  const std::string eid = tree_.enrollment_file("ann", "e1");
  EXPECT_EQ(Value(eid, "Enroll", "Version"), "01");
  EXPECT_EQ(Value(eid, "Info", "Version"), "10.0");
  EXPECT_EQ(Value(eid, "Enroll", "Language"), "en");
  EXPECT_EQ(ReadFile(UserFile("e1.dat")), "data");
  EXPECT_EQ(ReadFile(UserFile("enrollidx.dat")), "shared x");
  EXPECT_EQ(ReadFile(UserFile("common.txt")), "user common");
  EXPECT_FALSE(Exists(UserFile("enrollid.eid")));
}

// A number is taken if an enrollment has it or if an acoustic file with it is still there. In
// "left means block their number", 02 belongs to an enrollment and the files block 01 and 03, so
// 04 is given. An enrollment without a version counts as 01. Values that are not between 1 and 99
// take nothing, and neither do files such as "x22.e001" or "notes.e01", whose names do not fit.
TEST_F(EnrollidCreateTest, NumberingTakesTheLowestFreeNumber) {
  struct Case {
    const char* name;
    std::vector<const char*> versions;  // null: no "Version" key
    const char* expected;
    // Files an earlier removal left; their numbers are not given out.
    std::vector<const char*> left = {};
  };
  const Case cases[] = {
      {"first", {}, "01"},
      {"gap", {"01", "02", "04"}, "03"},
      {"unpadded", {"1", "2"}, "03"},
      {"missing version blocks 01", {nullptr}, "02"},
      {"out of range ignored", {"0", "150", "-3", "abc"}, "01"},
      {"left means block their number", {"02"}, "04", {"vec39cl22.e01", "abc22.k03"}},
      {"other names block nothing", {}, "01", {"notes.e01", "x22.e1", "x22.e001", "x22.e00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own tree, since the enrollments of an earlier case would otherwise take
    // numbers from this one.
    fixtures::UserTree tree;
    ASSERT_TRUE(tree.AddUser("bob", "Bob", ""));
    ASSERT_TRUE(tree.AddLanguage("en", "English"));
    ASSERT_TRUE(tree.AddTemplate("en", "enrollid.eid", {{"Enroll", "Language", "en"}}));
    int i = 0;
    for (const char* v : c.versions) {
      StanzaLines lines = {{"Enroll", "Language", "en"}};
      if (v) lines.push_back({"Enroll", "Version", v});
      ASSERT_TRUE(tree.AddEnrollment("bob", "old" + std::to_string(i++), lines));
    }
    for (const char* name : c.left) ASSERT_TRUE(tree.AddUserData("bob", name, "left"));
    ASSERT_EQ(e_.Create("bob", "new", "en"), 0);
    EXPECT_EQ(Value(tree.enrollment_file("bob", "new"), "Enroll", "Version"), c.expected);
  }
}

// An enrollment that cannot be opened is not the same as one without a version: the latter takes
// 01, while this one takes nothing and leaves 01 free.
TEST_F(EnrollidCreateTest, UnreadableEnrollmentFilesDoNotTakeANumber) {
  ASSERT_TRUE(MakeSocket(UserFile("gone.eid")));
  ASSERT_EQ(e_.Create("ann", "e1", "en"), 0);
  EXPECT_EQ(Value(tree_.enrollment_file("ann", "e1"), "Enroll", "Version"), "01");
}

TEST_F(EnrollidCreateTest, CreateWithAllNumbersTakenFailsAndCopiesNothing) {
  // The numbers are stored without padding, so 1 to 9 are written as one digit and still count as
  // taken.
  for (int n = 1; n <= 99; ++n)
    ASSERT_TRUE(AddNumbered("old" + std::to_string(n), std::to_string(n)));
  const auto before = fixtures::TreeContents(tree_.user_dir("ann"));
  EXPECT_EQ(e_.Create("ann", "e1", "en"), 130);
  EXPECT_EQ(fixtures::TreeContents(tree_.user_dir("ann")), before);
}

// Cleaning up after a failure must not delete files of the same name that were there before. The
// first part fails for want of a number, the second in the middle of the copying, and both return
// 130. In the second part e1.eid and e1.dat exist under the very names the create would use and
// must still be there.
TEST_F(EnrollidCreateTest, FailedCreateOverAnExistingEnrollmentKeepsItsFiles) {
  ASSERT_TRUE(tree_.AddEnrollment("ann", "e1",
                                  {{"Enroll", "Language", "en"},
                                   {"Enroll", "Version", "01"},
                                   {"Enroll", "Description", "mine"}}));
  ASSERT_TRUE(tree_.AddUserData("ann", "e1.dat", "my data"));
  for (int n = 1; n <= 99; ++n)
    ASSERT_TRUE(AddNumbered("old" + std::to_string(n), std::to_string(n)));
  const auto before = fixtures::TreeContents(tree_.user_dir("ann"));
  EXPECT_EQ(e_.Create("ann", "e1", "en"), 130);
  EXPECT_EQ(fixtures::TreeContents(tree_.user_dir("ann")), before);

  // A copy that fails part way takes back only the files it made.
  ASSERT_EQ(unlink(tree_.enrollment_file("ann", "old99").c_str()), 0);
  ASSERT_EQ(mkfifo((tree_.template_dir("en") + "/enrollid.zzz").c_str(), 0644), 0);
  EXPECT_EQ(e_.Create("ann", "e1", "en"), 130);
  EXPECT_TRUE(Exists(tree_.enrollment_file("ann", "e1")));
  EXPECT_TRUE(Exists(UserFile("e1.dat")));
  EXPECT_FALSE(Exists(UserFile("e1.zzz")));
}

// The pipe stops the copying, and whatever had been copied for e1 by then is removed, in whichever
// order the directory gave the names. The caller sees just 130, so the warning is the place that
// names the offending template file.
TEST_F(EnrollidCreateTest, CreateWithAFailingCopyRemovesTheEnrollmentCopies) {
  // A template entry that is not a regular file cannot be copied.
  ASSERT_EQ(mkfifo((tree_.template_dir("en") + "/enrollid.zzz").c_str(), 0644), 0);
  EXPECT_EQ(e_.Create("ann", "e1", "en"), 130);
  EXPECT_FALSE(Exists(tree_.enrollment_file("ann", "e1")));
  EXPECT_FALSE(Exists(UserFile("e1.dat")));
  EXPECT_FALSE(Exists(UserFile("e1.zzz")));
  auto warnings = Messages(cap_, KDZAE0140W);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("enrollid.zzz"), std::string::npos);
}

// Each argument has its own code: 90 for the user, 91 for the enrollment and 106 for the language.
// A well-formed language without a template gives 61, with the wording of a storage warning about
// 'files', so that text does not always mean a lack of memory.
TEST_F(EnrollidCreateTest, CreateWithoutATemplateOrWithBadIdsChangesNothing) {
  EXPECT_EQ(e_.Create("ann", "e1", "de"), 61);
  auto warnings = Messages(cap_, KDZAE0001W);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Failed to allocate storage for 'files'."), std::string::npos);

  EXPECT_EQ(e_.Create("../ann", "e1", "en"), 90);
  EXPECT_EQ(e_.Create("ann", "../e1", "en"), 91);
  EXPECT_EQ(e_.Create("ann", "e1", "../en"), 106);
  EXPECT_FALSE(Exists(tree_.enrollment_file("ann", "e1")));
  // This is where "../e1" would lead from the user's own directory.
  EXPECT_FALSE(Exists(tree_.users_root() + "/e1.eid"));
}

// ---- Copying ----

class EnrollidCopyTest : public EnrollidTest {
 protected:
  // Numbers 01, 02 and 04 are taken by others and 03 by the source, so a copy gets 05. The source
  // has one acoustic stanza with a processed count and one with 0. Its acoustic files are tied to
  // it by the 03 in their extension, not by its id.
  void SetUp() override {
    EnrollidTest::SetUp();
    ASSERT_TRUE(AddNumbered("one", "01"));
    ASSERT_TRUE(AddNumbered("two", "02"));
    ASSERT_TRUE(AddNumbered("four", "04"));
    ASSERT_TRUE(tree_.AddEnrollment("ann", "src",
                                    {{"Enroll", "Language", "en"},
                                     {"Enroll", "Version", "03"},
                                     {"Enroll", "Sample_Rate", "22"},
                                     {"abc22", "Processed", "5"},
                                     {"old22", "Processed", "0"}}));
    ASSERT_TRUE(tree_.AddUserData("ann", "src.mnr", "means"));
    // The number appears inside the file as well: as a version, and twice in each reference, once
    // in the package name and once in the entry name between brackets. A copy has to change them
    // together or it would point at the source's files.
    ASSERT_TRUE(fixtures::WriteStanzaFile(UserFile("abc22.a03"),
                                          {{"Prototypes", "Name", "abc22p"},
                                           {"Prototypes", "Enroll-Version", "03"},
                                           {"Files", "Prots Band File", "abc22p.k03[b03]"},
                                           {"Files", "Prots Map File", "abc22p.k03[n03]"},
                                           {"Files", "Other", "untouched"}}));
    // Small package with three named entries. The names need not contain the old number, because
    // the copy overwrites the second and third characters whatever they are.
    package_ = acoustic_fixture::PackageBytes({{"bxy", "band"}, {"nxy", "map"}, {"jzz", "index"}});
    ASSERT_TRUE(WriteFile(UserFile("abc22.k03"), package_));
  }
  std::string package_;
};

// The copy gets number 05 in its own file, in the names of its acoustic files and inside them. A
// key the source lacks, such as "Prots Index File", is not added, and "Other" is left as it was.
// "abc22.a01" has the same stem but belongs to number 01 and must not be taken as the source.
TEST_F(EnrollidCopyTest, CopyRenumbersAndPatchesTheAcousticFiles) {
  ASSERT_TRUE(WriteFile(UserFile("abc22.a01"), "belongs to one"));
  ASSERT_EQ(e_.Copy_Enrollid("ann", "src", "dst"), 0);

  const std::string eid = tree_.enrollment_file("ann", "dst");
  EXPECT_EQ(Value(eid, "Enroll", "Version"), "05");
  EXPECT_EQ(Value(eid, "Info", "Version"), "10.0");
  EXPECT_EQ(Value(eid, "abc22", "Processed"), "5");
  EXPECT_EQ(ReadFile(UserFile("dst.mnr")), "means");

  const std::string a = UserFile("abc22.a05");
  EXPECT_EQ(Value(a, "Prototypes", "Enroll-Version"), "05");
  EXPECT_EQ(Value(a, "Files", "Prots Band File"), "abc22p.k05[b05]");
  EXPECT_EQ(Value(a, "Files", "Prots Map File"), "abc22p.k05[n05]");
  EXPECT_EQ(Value(a, "Files", "Prots Index File"), "<absent>");
  EXPECT_EQ(Value(a, "Files", "Other"), "untouched");

  // Only the second and third characters of each entry name change.
  const std::string k = ReadFile(UserFile("abc22.k05"));
  ASSERT_EQ(k.size(), package_.size());
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < k.size(); ++i)
    if (k[i] != package_[i]) changed.push_back(i);
  // The names start at bytes 8, 16 and 24, so their second and third characters are at 9 and 10,
  // 17 and 18, 25 and 26. The rest of the package, including its size, must be the same byte for
  // byte.
  EXPECT_EQ(changed, (std::vector<std::size_t>{9, 10, 17, 18, 25, 26}));
  // Reading the copy with the package reader shows that the patched names can be found again, for
  // instance "b05" where the source has "bxy".
  PackageReader reader;
  ASSERT_EQ(reader.Open(reinterpret_cast<const unsigned char*>(k.data()), k.size()), 0);
  EXPECT_NE(reader.Find("b05"), 0);
  EXPECT_NE(reader.Find("n05"), 0);
  EXPECT_NE(reader.Find("j05"), 0);

  // The source keeps its files and its number.
  EXPECT_EQ(ReadFile(UserFile("abc22.k03")), package_);
  EXPECT_EQ(Value(UserFile("abc22.a03"), "Prototypes", "Enroll-Version"), "03");
  EXPECT_EQ(Value(tree_.enrollment_file("ann", "src"), "Enroll", "Version"), "03");
  EXPECT_FALSE(Exists(UserFile("abc22.a02")));
}

// A version stored as "3" stands for 03 when file names are formed. The name "abc22p" in the copy
// shows that it came from "abc22.a03" and not from the file of number 13, which has no such key.
TEST_F(EnrollidCopyTest, AOneDigitVersionOnlyReachesItsOwnAcousticFiles) {
  ASSERT_TRUE(tree_.AddEnrollment("ann", "src",
                                  {{"Enroll", "Language", "en"},
                                   {"Enroll", "Version", "3"},
                                   {"Enroll", "Sample_Rate", "22"},
                                   {"abc22", "Processed", "5"}}));
  // Files of enrollments 13 and 23, which a "??3" pattern would take.
  ASSERT_TRUE(WriteFile(UserFile("abc22.a13"), "enrollment 13"));
  ASSERT_TRUE(WriteFile(UserFile("abc22.k23"), "enrollment 23"));
  ASSERT_EQ(e_.Copy_Enrollid("ann", "src", "dst"), 0);
  EXPECT_EQ(Value(UserFile("abc22.a05"), "Prototypes", "Name"), "abc22p");
  EXPECT_EQ(ReadFile(UserFile("abc22.k05")).size(), package_.size());
  EXPECT_EQ(ReadFile(UserFile("abc22.a13")), "enrollment 13");
  EXPECT_EQ(ReadFile(UserFile("abc22.k23")), "enrollment 23");
}

// "Joh1" is the beginning of "Joh10", so matching by prefix in either direction would mix up their
// files. Only the log of Joh10 arrives as "New.log". Numbers 01 to 04, 06 and 07 are taken, so the
// copy fills the gap at 05.
TEST_F(EnrollidCopyTest, CopyTakesOnlyFilesOfExactlyTheSourceId) {
  ASSERT_TRUE(AddNumbered("Joh10", "06"));
  ASSERT_TRUE(tree_.AddUserData("ann", "Joh10.log", "ten"));
  ASSERT_TRUE(AddNumbered("Joh1", "07"));
  ASSERT_TRUE(tree_.AddUserData("ann", "Joh1.only", "one"));
  ASSERT_EQ(e_.Copy_Enrollid("ann", "Joh10", "New"), 0);
  EXPECT_EQ(ReadFile(UserFile("New.log")), "ten");
  EXPECT_FALSE(Exists(UserFile("New.only")));
  EXPECT_EQ(Value(tree_.enrollment_file("ann", "New"), "Enroll", "Version"), "05");
}

// The warning gives the path of the enrollment that was to be made, not of the missing source,
// which can mislead someone reading the log. The source is tried once, without pauses.
TEST_F(EnrollidCopyTest, CopyOfAMissingEnrollmentNamesTheNewFileAndMakesNothing) {
  EXPECT_EQ(e_.Copy_Enrollid("ann", "ghost", "dst"), 62);
  auto warnings = Messages(cap_, KDZAE0004W);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Enrollid::Copy_Enrollid: Failed to open file '" +
                             tree_.enrollment_file("ann", "dst") + "'."),
            std::string::npos);
  EXPECT_FALSE(Exists(tree_.enrollment_file("ann", "dst")));
  EXPECT_EQ(g_pauses, 0);
}

// The enrollment file of a create or a copy is written once, last: when
// that write fails (a full disk) nothing of the new enrollment is left,
// and until it is done the enrollment is not listed.
TEST_F(EnrollidCopyTest, AFailedLastWriteLeavesNoPartOfTheNewEnrollment) {
  ASSERT_TRUE(tree_.AddLanguage("en", "English"));
  ASSERT_TRUE(tree_.AddTemplate("en", "enrollid.eid", {{"Enroll", "Language", "en"}}));
  ASSERT_TRUE(tree_.AddTemplateFile("en", "enrollid.dat", "data"));
  ASSERT_TRUE(tree_.AddUserData("ann", "one.mnr", "means of one"));
  const auto before = fixtures::TreeContents(tree_.user_dir("ann"));
  // Makes the write step fail as on a full disk. The lambda captures nothing, so it can be passed
  // as a plain function pointer.
  const StanzaWriteFault old = SetStanzaWriteFault(
      [](const char* step) { return std::strcmp(step, "write") == 0 ? ENOSPC : 0; });
  // "one" has no acoustic files: its enrollment file is the one write.
  const int copied = e_.Copy_Enrollid("ann", "one", "dst");
  // The extra settings are passed to the create itself, so they go into the same single write and
  // no second write is needed that could fail after the enrollment exists.
  const int created = e_.Create("ann", "e9", "en", {{"Enroll", "Description", "d"}});
  SetStanzaWriteFault(old);
  // The same fault is reported differently: the copy passes on 63, while the create turns it into
  // its general 130.
  EXPECT_EQ(copied, 63);
  EXPECT_EQ(created, 130);
  EXPECT_EQ(fixtures::TreeContents(tree_.user_dir("ann")), before);
}

// With the four enrollments of the fixture, 5 to 99 fill the whole range. The copy reports this as
// 61, where a create returns 130. "src.mnr" must survive, while no "dst.mnr" may be left.
TEST_F(EnrollidCopyTest, CopyWithoutAFreeNumberFailsAndRemovesItsCopies) {
  for (int n = 5; n <= 99; ++n)
    ASSERT_TRUE(AddNumbered("x" + std::to_string(n), std::to_string(n)));
  EXPECT_EQ(e_.Copy_Enrollid("ann", "src", "dst"), 61);
  EXPECT_FALSE(Exists(tree_.enrollment_file("ann", "dst")));
  EXPECT_FALSE(Exists(UserFile("dst.mnr")));
  EXPECT_EQ(ReadFile(UserFile("src.mnr")), "means");
}

// The source's number selects the acoustic files to copy, so a number that is not between 1 and 99
// selects nothing sensible. The copy stops with 111 instead of treating the value as 01 or going
// on without those files.
TEST_F(EnrollidCopyTest, CopyOfAnEnrollmentNumberedOutside1To99FailsAndMakesNothing) {
  for (const char* version : {"0", "100", "-3", "x"}) {
    SCOPED_TRACE(version);
    ASSERT_TRUE(tree_.AddEnrollment("ann", "src",
                                    {{"Enroll", "Language", "en"},
                                     {"Enroll", "Version", version},
                                     {"Enroll", "Sample_Rate", "22"},
                                     {"abc22", "Processed", "5"}}));
    const auto before = fixtures::TreeContents(tree_.user_dir("ann"));
    EXPECT_EQ(e_.Copy_Enrollid("ann", "src", "dst"), 111);
    EXPECT_EQ(fixtures::TreeContents(tree_.user_dir("ann")), before);
  }
}

// Following the link would bring the contents of a file outside the user's directory into it. The
// copy does not leave the file out and carry on; it fails as a whole with 62 and adds nothing.
TEST_F(EnrollidCopyTest, ASourceFileThatIsALinkIsNotCopied) {
  ASSERT_TRUE(WriteFile(tree_.outside_dir() + "/secret", "not the user's"));
  ASSERT_TRUE(tree_.PlantLink(UserFile("src.log"), tree_.outside_dir() + "/secret"));
  const auto before = fixtures::TreeContents(tree_.user_dir("ann"));
  EXPECT_EQ(e_.Copy_Enrollid("ann", "src", "dst"), 62);
  EXPECT_EQ(fixtures::TreeContents(tree_.user_dir("ann")), before);
}

TEST_F(EnrollidCopyTest, PackageWhoseTableRunsPastTheFileIsNotPatched) {
  std::string damaged = package_;
  // The four bytes at offset 4, lowest byte first, say how far the table reaches. They are set to
  // 8 more than the file has, so going through the table would read past the end.
  acoustic_fixture::PutLe32(&damaged, 4, static_cast<uint32_t>(damaged.size() + 8));
  ASSERT_TRUE(WriteFile(UserFile("abc22.k03"), damaged));
  // The damage is found before the names are changed. The files that belong together go together:
  // neither the package, nor the stanza file beside it, nor the enrollment file is left under the
  // new number, and the source stays as damaged as it was.
  EXPECT_EQ(e_.Copy_Enrollid("ann", "src", "dst"), 62);
  EXPECT_FALSE(Exists(UserFile("abc22.k05")));
  EXPECT_FALSE(Exists(UserFile("abc22.a05")));
  EXPECT_FALSE(Exists(tree_.enrollment_file("ann", "dst")));
  EXPECT_EQ(ReadFile(UserFile("abc22.k03")), damaged);
}

// Source and target are the same files here, so a clean-up that deleted the target's files would
// destroy the source. The call fails with 62 and one copy warning, and the files remain.
TEST_F(EnrollidCopyTest, CopyOntoItselfFailsAndKeepsTheSource) {
  const std::string before = ReadFile(tree_.enrollment_file("ann", "src"));
  EXPECT_EQ(e_.Copy_Enrollid("ann", "src", "src"), 62);
  EXPECT_EQ(ReadFile(tree_.enrollment_file("ann", "src")), before);
  EXPECT_EQ(ReadFile(UserFile("src.mnr")), "means");
  EXPECT_EQ(Messages(cap_, KDZAE0140W).size(), 1u);
}

// ---- Removing ----

class EnrollidRemoveTest : public EnrollidTest {
 protected:
  // Lays out acoustic files of numbers 01, 03 and 13 and several files named after e1, but no
  // enrollment file; each test adds that with the version it needs. Each file contains its own
  // name, so a mix-up would be visible in the contents.
  void SetUp() override {
    EnrollidTest::SetUp();
    ASSERT_TRUE(tree_.AddLanguage("en", "English"));
    ASSERT_TRUE(tree_.AddAcousticId("en", "abc", {{"Prototypes", "PCMrate", "22"}}));
    ASSERT_TRUE(tree_.AddAcousticId("en", "def", {{"Prototypes", "PCMrate", "22"}}));
    for (const char* name : {"abc22.a03", "abc22.k03", "def22.a03", "abc22.a13", "abc22.a01",
                             "e1.mnr", "e1.nnq", "e1.log", "e1.sta", "e1.dat"})
      ASSERT_TRUE(tree_.AddUserData("ann", name, name));
  }
  // One acoustic stanza is finished and the other still in training, so a removal that looked at
  // their state would leave files behind.
  bool AddE1(const std::string& version) {
    return tree_.AddEnrollment("ann", "e1",
                               {{"Enroll", "Language", "en"},
                                {"Enroll", "Version", version},
                                {"Enroll", "Sample_Rate", "22"},
                                {"abc22", "Enrollment", "Complete"},
                                {"def22", "Enrollment", "Training"}});
  }
};

// Every file of the enrollment goes: the acoustic files of its number,
// trained or not (a dictation leaves its adapted means under it), and
// every <id>.<ext>. Other numbers' files stay.
TEST_F(EnrollidRemoveTest, RemoveDeletesEveryFileOfTheEnrollment) {
  ASSERT_TRUE(AddE1("03"));
  ASSERT_TRUE(tree_.AddUserData("ann", "vec39cl22.e03", "adapted means"));
  // Same stem but number 04, so it must stay. No stanza of e1 mentions this stem, which shows that
  // the number in the extension decides and not the stanzas.
  ASSERT_TRUE(tree_.AddUserData("ann", "vec39cl22.e04", "another's means"));
  ASSERT_EQ(e_.Remove("ann", "e1"), 0);
  for (const char* gone : {"abc22.a03", "abc22.k03", "def22.a03", "vec39cl22.e03", "e1.mnr",
                           "e1.nnq", "e1.log", "e1.sta", "e1.dat", "e1.eid"})
    EXPECT_FALSE(Exists(UserFile(gone))) << gone;
  for (const char* kept : {"abc22.a13", "abc22.a01", "vec39cl22.e04"})
    EXPECT_TRUE(Exists(UserFile(kept))) << kept;
}

// A store edited by hand may give two enrollments one number: the files of
// that number are then the other's as well, and stay.
TEST_F(EnrollidRemoveTest, AcousticFilesOfANumberAnotherEnrollmentCarriesStay) {
  ASSERT_TRUE(AddE1("03"));
  // The version is written as "3" here and as "03" in e1; both mean number 3, so comparing the
  // texts would miss that the number is shared. Files named after e1 are not shared and still go.
  ASSERT_TRUE(tree_.AddEnrollment("ann", "e2", {{"Enroll", "Language", "en"}, {"Enroll", "Version", "3"}}));
  ASSERT_EQ(e_.Remove("ann", "e1"), 0);
  EXPECT_FALSE(Exists(UserFile("e1.mnr")));
  EXPECT_TRUE(Exists(UserFile("abc22.a03")));
  EXPECT_TRUE(Exists(tree_.enrollment_file("ann", "e2")));
}

// Version "1" means extension number 01. Files of 11 and 21 end in the same digit and would be
// lost if the number were matched without its leading zero.
TEST_F(EnrollidRemoveTest, AOneDigitVersionDeletesOnlyItsOwnAcousticFiles) {
  ASSERT_TRUE(AddE1("1"));
  ASSERT_TRUE(tree_.AddUserData("ann", "abc22.a11", "eleven"));
  ASSERT_TRUE(tree_.AddUserData("ann", "abc22.k21", "twenty-one"));
  ASSERT_EQ(e_.Remove("ann", "e1"), 0);
  EXPECT_FALSE(Exists(UserFile("abc22.a01")));
  EXPECT_TRUE(Exists(UserFile("abc22.a11")));
  EXPECT_TRUE(Exists(UserFile("abc22.k21")));
  EXPECT_TRUE(Exists(UserFile("abc22.a03")));
}

// Both failures are found before anything is deleted. A missing enrollment file gives 62, even
// though other files of that id are there. An enrollment file without a language gives 106 and a
// warning with its path and user.
TEST_F(EnrollidRemoveTest, RemoveFailuresLeaveTheFiles) {
  EXPECT_EQ(e_.Remove("ann", "e1"), 62);
  EXPECT_EQ(Messages(cap_, KDZAE0004W).size(), 1u);
  EXPECT_TRUE(Exists(UserFile("e1.mnr")));

  ASSERT_TRUE(tree_.AddEnrollment("ann", "e1", {{"Enroll", "Version", "03"}}));
  EXPECT_EQ(e_.Remove("ann", "e1"), 106);
  auto warnings = Messages(cap_, KDZAE0086W);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("No language specified in enrollid '" +
                             tree_.enrollment_file("ann", "e1") + "' for userid 'ann'."),
            std::string::npos);
  EXPECT_TRUE(Exists(tree_.enrollment_file("ann", "e1")));
  EXPECT_TRUE(Exists(UserFile("abc22.a03")));
}

TEST_F(EnrollidRemoveTest, AFileThatCannotBeDeletedStopsTheRemoval) {
  ASSERT_TRUE(AddE1("03"));
  ASSERT_EQ(unlink(UserFile("e1.nnq").c_str()), 0);
  // A directory under the name of one of the files cannot be deleted as a file, so the removal
  // gets stuck there.
  ASSERT_EQ(mkdir(UserFile("e1.nnq").c_str(), 0755), 0);
  // Nothing is put back: "e1.mnr" had already been deleted when the removal stopped with 65. The
  // enrollment file is still there, so the enrollment can still be found and its removal tried
  // again once the obstacle is gone.
  EXPECT_EQ(e_.Remove("ann", "e1"), 65);
  EXPECT_EQ(Messages(cap_, KDZAE0085W).size(), 1u);
  EXPECT_FALSE(Exists(UserFile("e1.mnr")));
  EXPECT_TRUE(Exists(tree_.enrollment_file("ann", "e1")));
}

// The acoustic files are found by their number, not through the models of
// the language: an enrollment of a language no longer installed goes too.
TEST_F(EnrollidRemoveTest, RemoveWithoutModelsOfTheLanguageStillRemovesIt) {
  // This enrollment has no version and counts as number 01, the same rule that numbering follows.
  // So "abc22.a01" is deleted and "abc22.a03" stays. The language "xx" has no models installed,
  // and no warning may come from that.
  ASSERT_TRUE(tree_.AddEnrollment("ann", "e1", {{"Enroll", "Language", "xx"}}));
  EXPECT_EQ(e_.Remove("ann", "e1"), 0);
  EXPECT_TRUE(Messages(cap_, KDZAE0001W).empty());
  EXPECT_FALSE(Exists(tree_.enrollment_file("ann", "e1")));
  EXPECT_FALSE(Exists(UserFile("abc22.a01")));
  EXPECT_TRUE(Exists(UserFile("abc22.a03")));
}

}  // namespace
