/*
 * Exercises the server's small helpers against real files, file systems and child processes, and
 * the training monitor through which the enrollment code learns about the server's state. The
 * process tests hold a child on a pipe: closing the write end lets it finish, and waiting with
 * WNOWAIT leaves it a zombie, so that the function under test is the one that reaps it. The
 * monitor's answers depend on wsi_parms, wsi_status and the client records. SavedRecords puts back
 * the first two, while the client records are restored separately.
 */
#include "server/server_utils.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "fixtures/temp_dir.h"
#include "fixtures/user_tree.h"
#include "foundation/short_list.h"
#include "foundation/str_list.h"
#include "server/clients.h"
#include "server/connection.h"
#include "server/session.h"
#include "server_test_util.h"
#include "userdata/enrollid.h"
#include "userdata/enrollid_hooks.h"

namespace {

using server_test::CurrentSession;
using server_test::SavedRecords;

// Only files directly in the directory count: 100 + 23 = 123, without the 1000 bytes in "sub".
TEST(DirectorySize, SumsTheFilesOfTheDirectory) {
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::WriteFile(dir.file("a.pcm"), std::string(100, 'a')));
  ASSERT_TRUE(fixtures::WriteFile(dir.file("b"), std::string(23, 'b')));
  std::filesystem::create_directory(dir.file("sub"));
  ASSERT_TRUE(fixtures::WriteFile(dir.file("sub/c"), std::string(1000, 'c')));
  // Starting from 7 shows that the result replaces the old value rather than adding to it, and
  // further down that a failed call leaves it alone.
  uint32_t total = 7;
  ASSERT_EQ(Get_Directory_Size(dir.path().c_str(), &total), 0);
  EXPECT_EQ(total, 123u);

  total = 7;
  EXPECT_EQ(Get_Directory_Size(dir.file("missing").c_str(), &total), -1);
  EXPECT_EQ(total, 7u);
}

TEST(DirectorySize, SaturatesAtTheLargest32BitValue) {
  fixtures::TempDir dir;
  // 5 GiB is 5,368,709,120 bytes, more than 32 bits can hold. Cut to 32 bits it would read as 1
  // GiB; the function has to stop at 0xffffffff instead. The file being sparse also means that its
  // length is counted, not the blocks it occupies.
  int fd = ::open(dir.file("big").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // Sparse: no disk space is used.
  ASSERT_EQ(::ftruncate(fd, off_t{5} << 30), 0);
  ::close(fd);
  uint32_t total = 0;
  ASSERT_EQ(Get_Directory_Size(dir.path().c_str(), &total), 0);
  EXPECT_EQ(total, 0xffffffffu);
}

TEST(KillFile, RemovesAFileAndReportsFailure) {
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::WriteFile(dir.file("x"), "1"));
  EXPECT_EQ(Kill_File(dir.file("x").c_str()), 0);
  // The file is already gone, so the second removal must report failure, as must a null path.
  EXPECT_EQ(Kill_File(dir.file("x").c_str()), -1);
  EXPECT_EQ(Kill_File(nullptr), -1);
}

TEST(TrainingIsRunning, NoChildMeansNotRunning) {
  SavedRecords saved;
  // A pid of 0 is how the records say that no trainer was started.
  wsi_parms.training_pid = 0;
  EXPECT_EQ(Training_Is_Running(nullptr), 0);
}

TEST(TrainingIsRunning, ARunningChildIsSeenAndAnEndedOneIsReaped) {
  SavedRecords saved;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child closes its own copy of the write end first. If it kept it, read would never see end
  // of file and the child would never finish. It leaves through _exit, so none of the test
  // program's exit handlers run twice.
  if (pid == 0) {
    ::close(pipe_fds[1]);
    char c;
    while (::read(pipe_fds[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(pipe_fds[0]);
  wsi_parms.training_pid = pid;
  EXPECT_EQ(Training_Is_Running("train"), 1);
  // Asking about a running child must not clear the pid, or the next question would get the wrong
  // answer.
  EXPECT_EQ(wsi_parms.training_pid, pid);

  // Let the child end and wait until it is a zombie, without reaping it.
  ::close(pipe_fds[1]);
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  // WEXITED waits for the end and WNOWAIT leaves the exit status in place. Without this wait the
  // next check would race with the child's exit.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  // Signal 0 still succeeds for a zombie, so probing with kill alone could not tell an ended
  // trainer from a running one.
  EXPECT_EQ(::kill(pid, 0), 0) << "a zombie still answers signal 0";

  // The call that finds the child ended also collects it and sets the pid to 0. The waitpid below
  // then fails, because there is no such child left.
  EXPECT_EQ(Training_Is_Running("train"), 0);
  EXPECT_EQ(wsi_parms.training_pid, 0);
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "the child was reaped";
}

TEST(TrainingIsRunning, AProcessThatIsNotOurChildDoesNotCount) {
  SavedRecords saved;
  // The parent process is certainly alive, yet it is no child of this one, so being alive is not
  // enough to count as the trainer.
  wsi_parms.training_pid = ::getppid();
  EXPECT_EQ(Training_Is_Running(nullptr), 0);
}

// A child that runs until Stop.
class Child {
 public:
  // If the pipe cannot be made, pid_ stays -1, as it does when fork fails. A constructor cannot
  // report this, so tests assert that pid() is above 0 before they use it.
  Child() {
    if (::pipe(fds_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds_[1]);
      char c;
      while (::read(fds_[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(fds_[0]);
  }
  // Stop has already waited for the end, so WNOHANG is enough to collect the child. When the code
  // under test has reaped it before, this waitpid just fails and does no harm.
  ~Child() {
    Stop();
    if (pid_ > 0) ::waitpid(pid_, nullptr, WNOHANG);
  }
  // A copy would close the same descriptor and wait for the same child a second time.
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  // Ends the child and waits until it has ended, leaving it to be reaped.
  void Stop() {
    // A negative descriptor means either that the pipe was never made or that Stop has already
    // run, so a test may call Stop and the destructor can repeat it.
    if (fds_[1] < 0) return;
    ::close(fds_[1]);
    fds_[1] = -1;
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    if (pid_ > 0) ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  }

 private:
  int fds_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// A live recognition client bound to session, in record 5, for as long as
// it lives.
class LiveSpeechClient {
 public:
  // The record is copied before anything is changed in it, because before_ is the first member and
  // is initialised first.
  explicit LiveSpeechClient(Session* session) : before_(wsi_clients.records[5]) {
    connection_.setSessionState(session);
    WsiClientRecord& r = wsi_clients.records[5];
    r.in_use = 1;
    Set_Open_Session(&r, kOpenRecognition);
    r.connection = &connection_;
  }
  // The destructor body runs before connection_ is destroyed, so the record no longer points to
  // the connection by the time that goes.
  ~LiveSpeechClient() { wsi_clients.records[5] = before_; }
  LiveSpeechClient(const LiveSpeechClient&) = delete;
  LiveSpeechClient& operator=(const LiveSpeechClient&) = delete;

 private:
  const WsiClientRecord before_;
  Connection connection_;
};

TEST(TrainingMonitor, AnswersFromTheServerRecordsAndTheRunningSession) {
  SavedRecords saved;
  userdata::TrainingMonitor* m = Server_Training_Monitor();
  ASSERT_NE(m, nullptr);
  wsi_parms.training = 0;
  EXPECT_FALSE(m->TrainingInProgress());
  wsi_parms.training = 1;
  EXPECT_TRUE(m->TrainingInProgress());

  wsi_parms.training_pid = 0;
  EXPECT_FALSE(m->TrainingIsRunning("ann"));
  Child child;
  ASSERT_GT(child.pid(), 0);
  wsi_parms.training_pid = child.pid();
  EXPECT_TRUE(m->TrainingIsRunning("ann"));
  child.Stop();
  // The answer must change as soon as the child has ended, even though it is still a zombie at
  // this point.
  EXPECT_FALSE(m->TrainingIsRunning("ann"));

  Session s;
  s.setTaskId("command");
  {
    LiveSpeechClient live(&s);
    struct Case {
      int mode;
      const char* task;  // null: none
    };
    // The task is given only in the recognition and enrollment states. In the other two it is
    // null, although the same live client is bound to a session with a task.
    for (Case c : {Case{kInitNoClient, nullptr}, Case{kInitClients, nullptr},
                   Case{kInitRecognition, "command"}, Case{kInitEnrollment, "command"}}) {
      wsi_status.init_state = c.mode;
      EXPECT_STREQ(m->SessionTask(), c.task) << c.mode;
    }
    s.setTaskId("");
    // An empty task id is reported as null, so callers have one value to test for "no task".
    EXPECT_EQ(m->SessionTask(), nullptr);
  }
  // No live client takes part in a session: none, whatever is current.
  s.setTaskId("command");
  CurrentSession cur(&s);
  EXPECT_EQ(m->SessionTask(), nullptr);
}

// A database client served last leaves its session current; the task is
// still the recognizer's (or enrollment's) own.
TEST(TrainingMonitor, SessionTaskIsTheSpeechClientsWhateverSessionIsCurrent) {
  SavedRecords saved;
  userdata::TrainingMonitor* m = Server_Training_Monitor();
  Session speech;
  speech.setTaskId("command");
  Connection connection;
  connection.setSessionState(&speech);
  Session database;
  // The current session has no task of its own. An answer taken from it, and not from the client's
  // connection, would fail here.
  CurrentSession cur(&database);
  wsi_status.init_state = kInitRecognition;
  WsiClientRecord& r = wsi_clients.records[5];
  const WsiClientRecord before = r;
  r.in_use = 1;
  r.connection = &connection;
  for (int32_t open : {kOpenRecognition, kOpenEnrollment}) {
    Set_Open_Session(&r, open);
    EXPECT_STREQ(m->SessionTask(), "command") << open;
  }
  // SavedRecords does not cover the client table, so the record is put back by hand before the
  // local connection goes out of scope.
  r = before;
}

// The store with the server's monitor installed, as main installs it.
class InstalledMonitor : public ::testing::Test {
 protected:
  // The previous monitor is kept so that TearDown can put it back; the installed one is global and
  // would otherwise answer in later tests. Ann's default task is "dictation", which differs on
  // purpose from the session's "command".
  void SetUp() override {
    previous_ = userdata::CurrentTrainingMonitor();
    Install_Training_Monitor();
    ASSERT_EQ(userdata::CurrentTrainingMonitor(), Server_Training_Monitor());
    ASSERT_TRUE(tree_.AddUser("ann", "Ann", "", {{"Defaults", "Default_Taskid", "dictation"}}));
    ASSERT_TRUE(tree_.AddLanguage("en", "English"));
  }
  void TearDown() override { userdata::SetTrainingMonitor(previous_); }

  Morvind holder_;
  SavedRecords saved_;
  fixtures::UserTree tree_;
  userdata::TrainingMonitor* previous_ = nullptr;
};

TEST_F(InstalledMonitor, TrainedInfoUsesTheSessionsTaskInRecognizerAndEnrollmentSessions) {
  ASSERT_TRUE(tree_.AddTask("en", "dictation",
                            {{"Info", "Language", "en"}, {"Files", "Acoustic-ID", "abc"}}));
  ASSERT_TRUE(tree_.AddTask("en", "command",
                            {{"Info", "Language", "en"}, {"Files", "Acoustic-ID", "xyz"}}));
  // Which stanza is read depends on the task's Acoustic-ID and the sample rate. For "command"
  // these are "xyz" and "22", giving "xyz22" with 3 processed, so TRUE. For the default
  // "dictation" they give "abc22" with 0 processed, so FALSE.
  ASSERT_TRUE(tree_.AddEnrollment("ann", "e1",
                                  {{"Enroll", "Language", "en"},
                                   {"Enroll", "Sample_Rate", "22"},
                                   {"abc22", "Processed", "0"},
                                   {"xyz22", "Processed", "3"}}));
  Session s;
  s.setTaskId("command");
  LiveSpeechClient live(&s);
  struct Case {
    int mode;
    const char* trained;
  };
  // With clients only, the monitor has no session task to offer and the user's default decides,
  // hence the change to FALSE.
  for (Case c : {Case{kInitRecognition, "TRUE"}, Case{kInitEnrollment, "TRUE"},
                 Case{kInitClients, "FALSE"}}) {
    wsi_status.init_state = c.mode;
    Enrollid e;
    const char* text = nullptr;
    ASSERT_EQ(e.Query_Info("ann", "e1", Enrollid::kTrainedInfo, &text), 0);
    EXPECT_STREQ(text, c.trained) << c.mode;
  }
}

// The enrollment file says "Training" while the status file already says "Failed". As long as the
// trainer runs, List must neither report the failure nor write it into the enrollment file.
TEST_F(InstalledMonitor, AFailureReportedWhileTheTrainerRunsIsNotRecorded) {
  ASSERT_TRUE(tree_.AddEnrollment(
      "ann", "e1", {{"Enroll", "Language", "en"}, {"Status", "Enrollment", "Training"}}));
  ASSERT_TRUE(tree_.AddStatusFile(
      "ann", "e1", {{"Status", "Enrollment", "Failed"}, {"Status", "Percent", "40"}}));
  const std::string eid = tree_.enrollment_file("ann", "e1");
  const std::string before = fixtures::ReadFile(eid);
  Child trainer;
  ASSERT_GT(trainer.pid(), 0);
  wsi_parms.training = 1;
  wsi_parms.training_pid = trainer.pid();

  StrLst ids, langs, descs, scripts, alphas;
  ShortLst status, percent, rates;
  for (StrLst* l : {&ids, &langs, &descs, &scripts, &alphas}) ASSERT_EQ(l->Initialize(4, 16), 0);
  for (ShortLst* l : {&status, &percent, &rates}) ASSERT_EQ(l->Initialize(4), 0);
  // A new Enrollid for each listing makes the second one read the files again instead of relying
  // on anything the first object held.
  auto list = [&] {
    Enrollid e;
    return e.List("ann", "", "", &ids, &langs, &descs, &scripts, &alphas, &status, &percent,
                  &rates);
  };
  ASSERT_EQ(list(), 0);
  ASSERT_EQ(status.Size(), 1);
  // The status is unknown rather than failed while the child lives, and the file's text must be
  // unchanged byte for byte.
  EXPECT_EQ(status.Member(0), Enrollid::kListUnknown);
  EXPECT_EQ(fixtures::ReadFile(eid), before);

  // Once the trainer has ended, its failure stands.
  trainer.Stop();
  ASSERT_EQ(list(), 0);
  EXPECT_EQ(status.Member(0), Enrollid::kListFailed);
  // Listing is not purely a read: with the trainer gone, it records the failure in the enrollment
  // file.
  EXPECT_NE(fixtures::ReadFile(eid), before);
}

// The text is changed in place and the caller's pointer is moved past leading blanks, which is why
// the function takes the address of the pointer. Blanks inside the text stay, and text made only
// of blanks becomes empty.
TEST(StripLower, TrimsBlanksAndTabsAndLowerCases) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (Case c : {Case{"  Hello World\t ", "hello world"}, Case{"\tABC", "abc"},
                 Case{"x", "x"}, Case{"", ""}, Case{"   ", ""}, Case{"A  ", "a"},
                 Case{"MiXeD\t\t", "mixed"}}) {
    // A writable copy is needed because string literals must not be modified.
    std::string buf = c.in;
    char* text = buf.data();
    StripLower(&text);
    EXPECT_STREQ(text, c.out) << "'" << c.in << "'";
  }
  StripLower(nullptr);
}

// Works out the expected figure separately: fragment size times free blocks in 64 bits, then
// capped at 0xffffffff. A large disk therefore gives the cap on both sides of the comparison.
uint32_t Expected(const char* path) {
  struct statvfs st;
  if (::statvfs(path, &st) != 0) return 0;
  uint64_t v = static_cast<uint64_t>(st.f_frsize) * st.f_bfree;
  return v > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(v);
}

TEST(FreeDiskSpace, ReportsTheFileSystemOfThePathOrTheWorkingDirectory) {
  // Free space moves while tests run; compare within a margin.
  auto near = [](uint32_t a, uint32_t b) {
    // The smaller is taken from the larger because the values are unsigned and a negative
    // difference would wrap. The margin is 64 MiB.
    uint32_t d = a > b ? a - b : b - a;
    return d <= (64u << 20);
  };
  fixtures::TempDir dir;
  EXPECT_TRUE(near(GetFreeDiskSpace(nullptr), Expected(".")));
  EXPECT_TRUE(near(GetFreeDiskSpace(dir.path().c_str()), Expected(dir.path().c_str())));
  // A path that does not exist falls back to the working directory instead of giving 0.
  EXPECT_TRUE(near(GetFreeDiskSpace(dir.file("missing/x").c_str()), Expected(".")));
  EXPECT_GT(GetFreeDiskSpace(nullptr), 0u);
}

TEST(VerifyAudioSaving, DropsBitsTheAudioTypeCannotSupply) {
  SavedRecords saved;
  struct Case {
    const char* type;
    int before, after;
  };
  // "fes" loses the bits 0x0a (0xff becomes 0xf5), while "cep" and "ceps" lose only 0x02 (0xfd).
  // Bits are only ever removed: 0x05 has none of those that "fes" drops and stays 0x05. With "pcm"
  // or no type nothing changes.
  for (Case c : {Case{"fes", 0xff, 0xf5}, Case{"cep", 0xff, 0xfd}, Case{"ceps", 0xff, 0xfd},
                 Case{"pcm", 0xff, 0xff}, Case{"", 0x0a, 0x0a}, Case{"fes", 0x05, 0x05}}) {
    Session s;
    s.setsave_audio(c.before);
    CurrentSession cur(&s);
    std::snprintf(wsi_current.audio_type, sizeof wsi_current.audio_type, "%s", c.type);
    VerifyAudioSaving();
    EXPECT_EQ(s.getsave_audio(), c.after) << c.type;
  }
  // Without a current session there is nothing to adjust, and the call must simply return.
  CurrentSession none(nullptr);
  VerifyAudioSaving();
}

}  // namespace
