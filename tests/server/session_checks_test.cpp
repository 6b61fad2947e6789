/*
 * Drives the checks made when a client asks for a session: user, enrollment, task and languages
 * first, then the audio string, and only then the session's fields and its directory. A refusal
 * has to leave the session, the audio records and the disk as they were, so many tests look at
 * what did not happen. The fixture builds a small tree of users and languages and works inside its
 * run directory, since session paths are relative. Full set-up fixes the engine's audio, which
 * later clients must match. The last tests cover pooled sessions, the decoder settings and the
 * default user.
 */
#include "server/session_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fake_subsystems.h"
#include "fixtures/log_capture.h"
#include "fixtures/scoped_env.h"
#include "fixtures/session_fixtures.h"
#include "fixtures/temp_dir.h"
#include "fixtures/user_tree.h"
#include "foundation/sysvars.h"
#include "protocol/return_codes.h"
#include "server/clients.h"
#include "server/session.h"
#include "server/session_pool.h"
#include "server_test_util.h"
#include "userdata/defaults.h"
#include "userdata/enrollid_hooks.h"

namespace {

using fixtures::IsDir;
using fixtures::Entries;

using server_test::Messages;
using server_test::Text;

// Languages en_US and de_DE; tasks "dict" (en_US), "odd" (found in en_US,
// says de_DE), "mixed" (en_US, says "EN_us") and "german" (de_DE only);
// user "ann" with enrollments "ann01" (en_US) and "nolang" (no language).
class InitChecks : public ::testing::Test {
 protected:
  // The working directory is moved in the initialiser list, after tree_ has been built, so that a
  // path like "./ann/3" lands in the tree's run directory. SPCH_BIN is set before sysvend is
  // called, the same order as in the test that changes it later.
  InitChecks() : cwd_(tree_.run_dir()) {
    env_.Set("SPCH_BIN", tree_.base() + "/bin");
    sysvend();
    tree_.AddLanguage("en_US", "English");
    tree_.AddLanguage("de_DE", "German");
    tree_.AddTask("en_US", "dict", {{"Info", "Language", "en_US"}, {"Info", "Alphabet", "ph"}});
    tree_.AddTask("en_US", "odd", {{"Info", "Language", "de_DE"}, {"Info", "Alphabet", "ph"}});
    tree_.AddTask("en_US", "mixed", {{"Info", "Language", "EN_us"}, {"Info", "Alphabet", "xa"}});
    tree_.AddTask("de_DE", "german", {{"Info", "Language", "de_DE"}});
    tree_.AddTask("en_US", "nolang", {{"Info", "Alphabet", "ph"}});
    tree_.AddLanguageFile("en_US", "tasks/emptied.tid", "");
    tree_.AddUser("ann", "Ann", "");
    // The threshold 7 differs from the 5 seen for a missing enrollment, so SetRecoParms can be
    // seen to have loaded it.
    fixtures::AddEnrollment(tree_, "ann", "ann01",
                            {{"", "Language", "en_US"}, {"", "Rejection_Threshold", "7"}});
    fixtures::AddEnrollment(tree_, "ann", "nolang", {});
    // Emptied so that tests start with an engine that has no audio yet. Those that need some
    // either run a full set-up or fill these fields themselves.
    wsi_current.audio_type[0] = '\0';
    wsi_current.audio_library[0] = '\0';
  }
  ~InitChecks() override {
    userdata::SetRetryPause(saved_pause_);
    sysvend();
  }

  std::string bin(const std::string& lib) const { return tree_.base() + "/bin/" + lib; }

  server_test::SavedRecords records_;
  // tree_ must stay above cwd_: members are built in the order of declaration, and cwd_ is given
  // the tree's run directory.
  fixtures::UserTree tree_;
  fixtures::ScopedEnv env_;
  fixtures::ScopedCwd cwd_;
  // Tests begin without a current session, and those that need one put their own in place.
  server_test::CurrentSession none_{nullptr};
  // Opens of a missing enrollment file are retried; the tests do not wait.
  userdata::RetryPauseFn saved_pause_ = userdata::SetRetryPause([](unsigned) {});
};

// The checks go in a fixed order with a code for each: user 90, enrollment 91, task 93, language
// 103. A name containing a path is refused even where it leads to something real: from the tasks
// of en_US, "../../de_DE/tasks/german" would reach a task that exists. The enrollment "nolang"
// gets as far as the task check and fails there, with an empty language in its message.
TEST_F(InitChecks, ValidateUserRefusalsCarryTheirCodesAndWarnings) {
  struct Case {
    const char* user;
    const char* enrollid;
    const char* task;
    int code;
    MessageId id;
    const char* text;
    // Null means that the case makes no claim about the trace, not that nothing is traced.
    const char* trace;
  };
  const Case cases[] = {
      {"nobody", "ann01", "dict", 90, KDZAE0087W, "Specified userid 'nobody' does not exist.",
       "User id does not exist"},
      {"../users/ann", "ann01", "dict", 90, KDZAE0087W,
       "Specified userid '../users/ann' does not exist.", "User id does not exist"},
      {"ann", "zz", "dict", 91, KDZAE0254W,
       "Specified enrollid 'zz' does not exist for userid 'ann'.", "Enrollment id does not exist"},
      {"ann", "../ann/ann01", "dict", 91, KDZAE0254W, "does not exist for userid 'ann'.",
       "Enrollment id does not exist"},
      {"ann", "ann01", "german", 93, KDZAE0258W,
       "Specified taskid 'german' does not exist in language 'en_US'.", nullptr},
      {"ann", "ann01", "../../de_DE/tasks/german", 93, KDZAE0258W, "does not exist", nullptr},
      {"ann", "nolang", "dict", 93, KDZAE0258W,
       "Specified taskid 'dict' does not exist in language ''.", nullptr},
      {"ann", "ann01", "odd", 103, KDZAE0259W,
       "Taskid language 'de_DE' does not match enrollid language 'en_US'.", nullptr},
      // A task file that names no language used to give a mismatch with ''
      // that named no file.
      {"ann", "ann01", "emptied", 103, KDZAE0099W,
       "Required tag 'Language' is missing in file '", "Task file names no language"},
      {"ann", "ann01", "nolang", 103, KDZAE0099W, "/langs/en_US/tasks/nolang.tid'.",
       "Task file names no language"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.enrollid + " " + c.task);
    fixtures::LogCapture cap;
    const char *language = nullptr, *alphabet = nullptr, *taskpath = nullptr;
    EXPECT_EQ(ValidateUser(c.user, c.enrollid, c.task, &language, &alphabet, &taskpath), c.code);
    // The results are not written on a refusal, so callers must look at the return code first.
    EXPECT_EQ(language, nullptr);
    auto msgs = Messages(cap, c.id);
    ASSERT_EQ(msgs.size(), 1u);
    // One message for each refusal: a failed check must end the sequence and not set off warnings
    // from those after it.
    EXPECT_EQ(server_test::Identified(cap), 1u);
    EXPECT_NE(msgs[0].find(" CheckInitRequest: "), std::string::npos) << msgs[0];
    EXPECT_NE(msgs[0].find(c.text), std::string::npos) << msgs[0];
    if (c.trace) {
      EXPECT_TRUE(server_test::Traced(cap, "Rejected!"));
      EXPECT_TRUE(server_test::Traced(cap, c.trace));
    }
  }
}

TEST_F(InitChecks, ValidateUserGivesTheTasksLanguageAlphabetAndDirectory) {
  fixtures::LogCapture cap;
  const char *language = nullptr, *alphabet = nullptr, *taskpath = nullptr;
  ASSERT_EQ(ValidateUser("ann", "ann01", "dict", &language, &alphabet, &taskpath), 0);
  EXPECT_STREQ(language, "en_US");
  EXPECT_STREQ(alphabet, "ph");
  // The path returned is the directory that holds the language's tasks, not the task's own file.
  EXPECT_EQ(Text(taskpath), tree_.task_dir("en_US"));

  // Languages compare without regard to case; the task's spelling is kept.
  ASSERT_EQ(ValidateUser("ann", "ann01", "mixed", &language, &alphabet, &taskpath), 0);
  // The enrollment says "en_US" and the task "EN_us". They match, and what comes back is the
  // task's spelling, not the enrollment's.
  EXPECT_STREQ(language, "EN_us");
  EXPECT_STREQ(alphabet, "xa");
  EXPECT_EQ(server_test::Identified(cap), 0u);
}

TEST_F(InitChecks, ParseAudioStringSplitsFieldsAndTakesTheLibraryFromBin) {
  struct Case {
    const char* audio;
    const char* type;
    std::string library;
    const char* opt1;
    const char* opt2;
  };
  // The fields are type, library and two options, split at semicolons, and anything after the
  // fourth is dropped. An empty field keeps its place: ";;o1" gives the default "pcm", the default
  // library and "o1" as the first option. A null string counts as an empty one.
  const Case cases[] = {
      {"fes", "fes", bin("audlinux.so"), "", ""},
      {"", "pcm", bin("audlinux.so"), "", ""},
      {nullptr, "pcm", bin("audlinux.so"), "", ""},
      {";", "pcm", bin("audlinux.so"), "", ""},
      {"wav;libaud-2_x.so", "wav", bin("libaud-2_x.so"), "", ""},
      {"pcm;a.so;rate=22;mono;ignored;more", "pcm", bin("a.so"), "rate=22", "mono"},
      {";;o1", "pcm", bin("audlinux.so"), "o1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Text(c.audio));
    const char *type = nullptr, *library = nullptr, *o1 = nullptr, *o2 = nullptr;
    ASSERT_EQ(ParseAudioString(c.audio, &type, &library, &o1, &o2), 0);
    EXPECT_STREQ(type, c.type);
    EXPECT_EQ(Text(library), c.library);
    EXPECT_STREQ(o1, c.opt1);
    EXPECT_STREQ(o2, c.opt2);
  }
}

TEST_F(InitChecks, ParseAudioStringJoinsABinDirectoryEndingInASlash) {
  // The joined path must have a single slash whether or not the directory already ends in one.
  env_.Set("SPCH_BIN", tree_.base() + "/bin/");
  sysvend();
  const char *type = nullptr, *library = nullptr;
  // The option results may be null when the caller does not need them.
  ASSERT_EQ(ParseAudioString("pcm", &type, &library, nullptr, nullptr), 0);
  EXPECT_EQ(Text(library), bin("audlinux.so"));
}

TEST_F(InitChecks, ParseAudioStringRefusesAnyLibraryButABareName) {
  const std::string too_long(300, 'a');
  // The library name must stay within the bin directory, so separators and the names "." and ".."
  // are refused. So are a blank, a "$", two dots in a row as in "a..so", and a name of 300
  // characters.
  for (const char* audio : {"pcm;/usr/lib/evil.so", "pcm;../lib/evil.so", "pcm;sub/evil.so",
                            "pcm;..", "pcm;.", "pcm;evil so", "pcm;ev$il.so", "pcm;a..so",
                            too_long.c_str()}) {
    SCOPED_TRACE(audio);
    fixtures::LogCapture cap;
    // The starting text shows that a refused string leaves the library result alone.
    const char *type = "untouched", *library = "untouched";
    EXPECT_EQ(ParseAudioString(audio, &type, &library, nullptr, nullptr), 14);
    EXPECT_STREQ(library, "untouched");
    EXPECT_EQ(Messages(cap, KDZAE0264W).size(), 1u);
  }
}

TEST_F(InitChecks, ParseAudioStringRefusesATypeThatDoesNotFit) {
  fixtures::LogCapture cap;
  const char *type = nullptr, *library = nullptr;
  // Eight characters are refused and seven are accepted, which puts the limit for the type at
  // seven.
  EXPECT_EQ(ParseAudioString("pcmpcmpc;a.so", &type, &library, nullptr, nullptr), 14);
  EXPECT_EQ(Messages(cap, KDZAE0263W).size(), 1u);
  EXPECT_EQ(ParseAudioString("pcmpcmp;a.so", &type, &library, nullptr, nullptr), 0);
}

TEST_F(InitChecks, FullSetUpDefinesTheSessionAndMakesItsDirectory) {
  Session s;
  server_test::CurrentSession cur(&s);
  // The number 3 names the session's directory, the 1 after it marks an enrollment, and the last 1
  // asks for full set-up.
  ASSERT_EQ(CheckInitRequest("ann", "ann01", "dict", "med", "fes", 3, 1, 1), 0);
  EXPECT_EQ(s.getSessionDir(), 3);
  EXPECT_EQ(s.isEnrollment(), 1);
  EXPECT_STREQ(s.getUserId(), "ann");
  EXPECT_STREQ(s.getEnrollId(), "ann01");
  EXPECT_STREQ(s.getTaskId(), "dict");
  EXPECT_STREQ(s.getTopics(), "med");
  EXPECT_STREQ(s.getLanguage(), "en_US");
  EXPECT_STREQ(s.getAlphabet(), "ph");
  // Language and alphabet are joined without a separator: "en_US" and "ph" give "en_USph".
  EXPECT_STREQ(s.getLangAlpha(), "en_USph");
  EXPECT_EQ(Text(s.getUserPath()), tree_.user_dir("ann"));
  EXPECT_EQ(Text(s.getTaskPath()), tree_.task_dir("en_US"));
  EXPECT_STREQ(s.getSessionPath(), "./ann/3");
  EXPECT_STREQ(s.getAudioSource(), "fes");
  EXPECT_TRUE(IsDir(tree_.run_dir() + "/ann/3"));
  // Full set-up also records the type and the library's full path for the engine. Later clients
  // are compared with these values.
  EXPECT_STREQ(wsi_current.audio_type, "fes");
  EXPECT_EQ(std::string(wsi_current.audio_library), bin("audlinux.so"));
}

TEST_F(InitChecks, FullSetUpWithoutAudioKeepsTheEnginesAudio) {
  Session s;
  server_test::CurrentSession cur(&s);
  std::snprintf(wsi_current.audio_type, sizeof wsi_current.audio_type, "%s", "wav");
  ASSERT_EQ(CheckInitRequest("ann", "ann01", "dict", nullptr, nullptr, 4, 0, 1), 0);
  // Here a null audio string means "leave the audio alone". It does not turn into the "pcm" that
  // ParseAudioString gives for null, so "wav" stays.
  EXPECT_STREQ(wsi_current.audio_type, "wav");
  EXPECT_EQ(s.getAudioSource(), nullptr);
}

TEST_F(InitChecks, FailedChecksDefineNothingAndMakeNoDirectory) {
  Session s;
  server_test::CurrentSession cur(&s);
  // The audio "pcm" is fine, but the task is refused. The empty audio type checked at the end
  // shows that valid audio is not recorded when another check fails.
  EXPECT_EQ(CheckInitRequest("ann", "ann01", "german", nullptr, "pcm", 3, 0, 1), 93);
  EXPECT_EQ(CheckInitRequest("ann", "ann01", "dict", nullptr, "pcm;/tmp/x.so", 3, 0, 1), 14);
  EXPECT_EQ(CheckInitRequest("../evil", "ann01", "dict", nullptr, "pcm", 3, 0, 1), 90);
  // The user id is checked in the same way without full set-up, because it would become part of
  // the directory's path there too.
  EXPECT_EQ(CheckInitRequest("../evil", "ann01", "dict", nullptr, "pcm", 3, 0, 0), 90);
  EXPECT_EQ(CheckInitRequest("/abs", "ann01", "dict", nullptr, "pcm", 3, 0, 0), 90);
  EXPECT_EQ(s.getUserId(), nullptr);
  // No directory may be made, not even the user's own level above the session's.
  EXPECT_TRUE(Entries(tree_.run_dir()).empty());
  EXPECT_FALSE(IsDir(tree_.base() + "/evil"));
  EXPECT_STREQ(wsi_current.audio_type, "");
}

TEST_F(InitChecks, LaterClientMustUseTheEnginesAudio) {
  Session s;
  server_test::CurrentSession cur(&s);
  // This full set-up fixes the engine's audio as "pcm" with the default library; the calls below
  // leave the last argument 0 and are measured against it.
  ASSERT_EQ(CheckInitRequest("ann", "ann01", "dict", nullptr, "pcm", 3, 0, 1), 0);

  fixtures::LogCapture cap;
  EXPECT_EQ(CheckInitRequest("ann", "ann01", "dict", nullptr, "wav", 5, 0, 0), 14);
  auto type = Messages(cap, KDZAE0263W);
  ASSERT_EQ(type.size(), 1u);
  EXPECT_NE(type[0].find("Specified audio type 'wav' does not match currently initialized audio "
                         "type 'pcm'."),
            std::string::npos)
      << type[0];
  // The type matches this time, so it is the library alone that causes the refusal, with its own
  // message.
  EXPECT_EQ(CheckInitRequest("ann", "ann01", "dict", nullptr, "pcm;other.so", 5, 0, 0), 14);
  EXPECT_EQ(Messages(cap, KDZAE0264W).size(), 1u);
  EXPECT_FALSE(IsDir(tree_.run_dir() + "/ann/5"));

  // The same audio (an absent string gives the defaults) is accepted; the
  // later client writes into the defined session's directory, none of its
  // own.
  EXPECT_EQ(CheckInitRequest("ann", "ann01", "dict", nullptr, nullptr, 5, 0, 0), 0);
  EXPECT_FALSE(IsDir(tree_.run_dir() + "/ann/5"));
  EXPECT_TRUE(IsDir(tree_.run_dir() + "/ann/3"));
}

TEST_F(InitChecks, WithoutFullSetUpADefinedSessionIsNotDefinedAgain) {
  Session s;
  server_test::CurrentSession cur(&s);
  ASSERT_EQ(CheckInitRequest("ann", "ann01", "dict", nullptr, "pcm", 3, 0, 1), 0);
  // Enrollment "zz" and task "odd" would be refused with 91 and 103 if they were checked. The call
  // succeeds because the session is already defined: only its directory number changes to 6, while
  // the ids, the path and the directory on disk stay those of the first call.
  ASSERT_EQ(CheckInitRequest("ann", "zz", "odd", "other", "pcm", 6, 0, 0), 0);
  EXPECT_EQ(s.getSessionDir(), 6);
  EXPECT_STREQ(s.getEnrollId(), "ann01");
  EXPECT_STREQ(s.getSessionPath(), "./ann/3");
  EXPECT_FALSE(IsDir(tree_.run_dir() + "/ann/6"));
}

TEST_F(InitChecks, WithoutFullSetUpAnUndefinedSessionIsValidatedAndDefined) {
  // Without full set-up the audio must match the engine's, so the fields are filled with what a
  // null audio string stands for: "pcm" and the default library.
  std::snprintf(wsi_current.audio_type, sizeof wsi_current.audio_type, "%s", "pcm");
  std::snprintf(wsi_current.audio_library, sizeof wsi_current.audio_library, "%s",
                bin("audlinux.so").c_str());
  Session s;
  server_test::CurrentSession cur(&s);
  EXPECT_EQ(CheckInitRequest("ann", "zz", "dict", nullptr, nullptr, 2, 0, 0), 91);
  EXPECT_EQ(s.getUserId(), nullptr);
  EXPECT_FALSE(IsDir(tree_.run_dir() + "/ann/2"));
  // The refusal just before left the session undefined, so the same session can still be validated
  // and defined by a correct request.
  ASSERT_EQ(CheckInitRequest("ann", "ann01", "dict", nullptr, nullptr, 2, 0, 0), 0);
  EXPECT_STREQ(s.getUserId(), "ann");
  EXPECT_STREQ(s.getSessionPath(), "./ann/2");
}

TEST_F(InitChecks, NoCurrentSessionIsRefused) {
  // All ids and the audio are valid here, so the code can only come from the missing session.
  EXPECT_EQ(CheckInitRequest("ann", "ann01", "dict", nullptr, "pcm", 3, 0, 1), kInitNoSession);
  EXPECT_TRUE(Entries(tree_.run_dir()).empty());
}

TEST_F(InitChecks, NewSessionIsPooledMadeCurrentAndDefinedForTheClient) {
  Session engine_session;
  // The directory takes the client's own number, not the current session's.
  engine_session.setSessionDir(9);
  // The new session's directory must come from this record: 4 for client 2, not the 9 of the
  // engine's session.
  wsi_clients.records[2].session_number = 4;
  server_test::CurrentSession cur(&engine_session);
  BsfCloud* pools = reinterpret_cast<BsfCloud*>(&engine_session);  // identity only
  // An ordinary session gets a directory named by the client's number. An enrollment session gets
  // "enroll" whatever the number is.
  struct Case {
    int kind;
    const char* dir;
  } cases[] = {{0, "./ann/4"}, {1, "./ann/enroll"}};
  for (const auto& c : cases) {
    ASSERT_EQ(Create_New_Session("ann", "ann01", "dict", "med", "", 2, c.kind, "acu1", pools), 0);
    Session* s = sessionState();
    ASSERT_NE(s, &engine_session);
    // The new session is found in the pool under its task, user and enrollment, and it is also the
    // current one when the call returns.
    EXPECT_EQ(s, sessionPile.getSession("dict", "ann", "ann01"));
    EXPECT_STREQ(wsi_clients.records[2].session_path, c.dir);
    EXPECT_STREQ(s->getSessionPath(), c.dir);
    // Adding 2 skips the leading "./", so "./ann/4" is looked up as "ann/4" below the run
    // directory.
    EXPECT_TRUE(IsDir(tree_.run_dir() + "/" + (c.dir + 2)));
    EXPECT_EQ(s->isEnrollment(), c.kind);
    EXPECT_STREQ(s->getLanguage(), "en_US");
    EXPECT_STREQ(s->getAlphabet(), "ph");
    EXPECT_EQ(Text(s->getTaskPath()), tree_.task_dir("en_US"));
    EXPECT_EQ(s->getAudioSource(), nullptr);
    EXPECT_EQ(s->getBaseformCloud(), pools);
    EXPECT_STREQ(s->getAcousticId(), "acu1");
    // The next case must start with the engine's session current again, otherwise it would begin
    // from the one just made.
    setSessionState(&engine_session);
  }
  // The client table is not covered by SavedRecords, so the number is taken back here.
  wsi_clients.records[2].session_number = 0;
}

// A client's topics text goes into the session's string pool, which holds
// at most 65,535 bytes per text.
TEST_F(InitChecks, TopicsLongerThanTheSessionHoldsAreABadValue) {
  // One byte over the limit: 65,536 characters where 65,535 still fit.
  const std::string topics(SessionStringPool::kMaxText + 1, 'm');
  {
    Session s;
    server_test::CurrentSession cur(&s);
    EXPECT_EQ(CheckInitRequest("ann", "ann01", "dict", topics.c_str(), "pcm", 3, 0, 1),
              kInitTextTooLong);
    // The length must be checked before the first field is set, or the session would be left half
    // defined.
    EXPECT_EQ(s.getUserId(), nullptr);
  }
  Session engine_session;
  server_test::CurrentSession cur(&engine_session);
  EXPECT_EQ(Create_New_Session("ann", "ann01", "dict", topics.c_str(), "", 0, 0, nullptr, nullptr),
            kInitTextTooLong);
  // The acoustic id goes through the same limit. The topics are empty here, so the refusal can
  // only be due to the id.
  EXPECT_EQ(Create_New_Session("ann", "ann01", "dict", "", "", 0, 0, topics.c_str(), nullptr),
            kInitTextTooLong)
      << "acoustic id";
  EXPECT_EQ(sessionState(), &engine_session) << "no pooled session was taken for the refusal";
  EXPECT_EQ(kInitTextTooLong, TQ_RC_BAD_VALUE);
}

TEST_F(InitChecks, NewSessionRefusesIdsThatAreNotNamesBeforeMakingAnything) {
  Session engine_session;
  server_test::CurrentSession cur(&engine_session);
  // The ids are refused in the same order and with the same codes as in ValidateUser: 90, 91 and
  // 93. The last call has good ids, but the client slot kMaxClients is out of range and gives -1.
  EXPECT_EQ(Create_New_Session("../x", "ann01", "dict", "", "", 0, 0, nullptr, nullptr), 90);
  EXPECT_EQ(Create_New_Session("ann", "a/b", "dict", "", "", 0, 0, nullptr, nullptr), 91);
  EXPECT_EQ(Create_New_Session("ann", "ann01", "..", "", "", 0, 0, nullptr, nullptr), 93);
  EXPECT_EQ(Create_New_Session("ann", "ann01", "dict", "", "", kMaxClients, 0, nullptr, nullptr),
            -1);
  // Three of the four calls name the real user "ann", so this also shows that her directory is not
  // made ahead of the other checks.
  EXPECT_FALSE(IsDir(tree_.run_dir() + "/ann"));
  EXPECT_EQ(sessionState(), &engine_session);
}

// Without an Optimize entry the knob becomes dynamic and its mode is left as it was. With an
// entry, dynamic goes off and the number becomes the mode. The trace appears only when something
// changes: "1" with mode 1 is silent if dynamic was already off, but is traced as "Balanced" if it
// was on. A negative value is kept as it is and traced one lower in size, so -21 reads "Variable
// 20".
TEST_F(InitChecks, SetRecoParmsLoadsThresholdAndOptimisation) {
  struct Case {
    const char* enrollment;
    const char* optimize;  // null: none
    bool dynamic_before;
    int mode_before;
    int threshold;
    bool dynamic_after;
    int mode_after;
    const char* trace;  // null: no change traced
  };
  const Case cases[] = {
      {"e_dyn", nullptr, true, 1, 7, true, 1, nullptr},
      {"e_dyn", nullptr, false, 1, 7, true, 1, "Dynamic"},
      {"e_bal", "1", true, 1, 7, false, 1, "Balanced"},
      {"e_bal", "1", false, 1, 7, false, 1, nullptr},
      {"e_acc", "2", false, 1, 7, false, 2, "Accurate"},
      {"e_fast", "0", false, 1, 7, false, 0, "Speed"},
      {"e_var", "-21", false, 1, 7, false, -21, "Variable 20 (out of 100)"},
      {"missing", nullptr, false, 2, 5, true, 2, "Dynamic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.enrollment) + " " + Text(c.optimize));
    fixtures::StanzaLines lines = {{"", "Rejection_Threshold", "7"}};
    if (c.optimize) lines.push_back({"", "Optimize", c.optimize});
    // The enrollment "missing" is never written. The call must then fall back to threshold 5 and
    // dynamic optimisation.
    if (std::string(c.enrollment) != "missing") {
      ASSERT_TRUE(fixtures::AddEnrollment(tree_, "ann", c.enrollment, lines));
    }
    Session s;
    server_test::FakeRecoParms parms;
    server_test::FakeKnob knob(c.dynamic_before, c.mode_before);
    // The session reaches the decoder through these two pointers. The fakes only record what
    // SetRecoParms sets, so no decoder is needed.
    s.getProtData().RecoParms = &parms;
    s.setKnob(&knob);
    server_test::CurrentSession cur(&s);
    fixtures::LogCapture cap;
    SetRecoParms("ann", c.enrollment);
    EXPECT_EQ(parms.threshold, c.threshold);
    EXPECT_EQ(knob.dynamic, c.dynamic_after);
    EXPECT_EQ(knob.mode, c.mode_after);
    EXPECT_EQ(server_test::Traced(cap, "Optimization changed to:"), c.trace != nullptr);
    if (c.trace) {
      EXPECT_TRUE(server_test::Traced(cap, c.trace));
    }
  }
}

TEST_F(InitChecks, SetRecoParmsWithoutDecoderObjectsDoesNothingHarmful) {
  Session s;
  server_test::CurrentSession cur(&s);
  // First a current session with neither parameters nor knob attached, then no session at all. The
  // test passes if both calls return.
  SetRecoParms("ann", "ann01");
  server_test::CurrentSession none(nullptr);
  SetRecoParms("ann", "ann01");
}

TEST_F(InitChecks, DefaultUserIsTheFirstListedWithADefaultEnrollment) {
  std::string user = "untouched";
  tree_.AddUser("bob", "Bob", "");
  tree_.AddUser("cid", "Cid", "");
  // Three users exist but none has a default enrollment, which gives the same code as having no
  // users, and the result is not written.
  EXPECT_EQ(Find_Default_Userid(&user), 90);
  EXPECT_EQ(user, "untouched");

  Defaults defaults;
  // Only the default entry is set; no enrollment "cid01" is created. The search passes over ann
  // and bob and accepts cid on that entry alone.
  ASSERT_EQ(defaults.Set_Enrollid("cid", "cid01"), 0);
  ASSERT_EQ(Find_Default_Userid(&user), 0);
  EXPECT_EQ(user, "cid");
}

// Uses a bare tree without the fixture, because the fixture would add "ann".
TEST(DefaultUser, NoUsersGives90) {
  fixtures::UserTree tree;
  std::string user;
  EXPECT_EQ(Find_Default_Userid(&user), 90);
}

}  // namespace
