/*
 * Runs the training program as a child process on a small recorded tree and judges it by its exit
 * status, its output and its status file. The fixture builds the tree, Spawn starts the program
 * with a fixed environment, Wait limits how long it may take, and Value reads the status file
 * back. Each test has its own directory, but cases looped inside one test share it, so loops that
 * expect a fresh status file unlink the old one first.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/temp_dir.h"
#include "foundation/stanza.h"

// The training program as the engine starts it: its arguments, the status
// file it keeps, cancellation, and its clean-up form.
namespace train_program_test {

// The longest a single run may take before Wait kills it.
constexpr int kRunSeconds = 20;

// A file that cannot be opened reads as an empty string, so this can be used in failure messages
// without a check.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

// A value of a stanza file; "<none>" when the file cannot be read.
std::string Value(const std::string& path, const char* stanza, const char* tag) {
  Stanza file("test");
  if (file.open(path.c_str(), kStanzaReadOnly) != 0) return "<none>";
  const char* v = file.Get(stanza, tag);
  // A missing tag gives an empty string, which tells a stanza that was not written from a file
  // that cannot be read. The copy is made before close, so the result does not depend on the
  // Stanza's memory.
  std::string value = v ? v : "";
  file.close();
  return value;
}

// A tree of user u1 with sentences 1 to 3 of corpus c recorded for script
// S1 (its status stanza "script.s1"): <base>/users/u1, <base>/trn/u1/S1/cep/c.00N.
class TrainProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() + "/users/u1");
    std::filesystem::create_directories(Cep());
    for (int n = 1; n <= 3; ++n) ASSERT_TRUE(WriteFile(Sentence(n), std::string(100 * n, 'c')));
  }

  std::string Cep() const { return dir_.path() + "/trn/u1/S1/cep"; }
  // The fixed "c.00" gives a three-digit name only for n from 1 to 9.
  std::string Sentence(int n) const { return Cep() + "/c.00" + std::to_string(n); }
  std::string Status() const { return dir_.path() + "/users/u1/e1.sta"; }
  std::string Output() const { return dir_.path() + "/out.txt"; }

  // Starts the program with args and the tree's variables only.
  pid_t Spawn(const std::vector<std::string>& args) {
    // This is the child's whole environment; nothing is inherited from the test's own process, so
    // the caller's settings cannot change a result.
    std::vector<std::string> env = {"SPCH_USERS=" + dir_.path() + "/users",
                                    "SPCH_TRN=" + dir_.path() + "/trn", "SPCH_CFG=/nonexistent"};
    std::vector<char*> argv{const_cast<char*>(KEL_TRAIN_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string out = Output();
    // The argument arrays and the output path are built before the fork, so the child allocates
    // nothing and makes only plain system calls until execve.
    const pid_t pid = fork();
    if (pid == 0) {
      // O_CLOEXEC closes this descriptor at execve, while the copies made by dup2 do not carry the
      // flag and stay open as the program's output.
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      // 126 here and 127 below differ from the 0, 1 and 2 the tests expect, so a failed start is
      // not taken for a result of the program.
      if (fd < 0) _exit(126);
      dup2(fd, 1);
      dup2(fd, 2);
      execve(KEL_TRAIN_PATH, argv.data(), envp.data());
      // Reached only if execve fails. _exit skips the exit handlers and buffered output that the
      // child copied from the test process.
      _exit(127);
    }
    return pid;
  }
  // Its exit status; -1 when it did not end in time (it is then killed).
  static int Wait(pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kRunSeconds);
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running, so the loop polls about
    // every 10 ms.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Death by a signal also gives -1, so a crash cannot match an expected exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int Run(const std::vector<std::string>& args) { return Wait(Spawn(args)); }

  fixtures::TempDir dir_;
};

TEST_F(TrainProgram, CountsTheRecordedSentencesAndCompletes) {
  struct Case {
    const char* first;
    const char* last;
    const char* processed;
  };
  // "0 0" stands for every recorded sentence, here 3. Otherwise both ends count: 2 to 3 is two
  // sentences and 1 to 1 is one.
  for (const Case& c : {Case{"0", "0", "3"}, Case{"2", "3", "2"}, Case{"1", "1", "1"}}) {
    SCOPED_TRACE(std::string(c.first) + " " + c.last);
    ::unlink(Status().c_str());
    ASSERT_EQ(Run({"u1", "e1", "S1", "c", c.first, c.last, "En_US"}), 0) << ReadAll(Output());
    // rfind with position 0 can match only at the start, so this checks that the output begins
    // with the echoed arguments and allows more after them.
    EXPECT_EQ(ReadAll(Output()).rfind(std::string("u1 e1 S1 c ") + c.first + " " + c.last +
                                          " En_US\n",
                                      0),
              0u)
        << ReadAll(Output());
    EXPECT_EQ(Value(Status(), "Status", "Enrollment"), "Complete");
    EXPECT_EQ(Value(Status(), "Status", "Percent"), "100");
    // The script's stanza goes by the lower-cased name the store reads.
    EXPECT_EQ(Value(Status(), "script.s1", "Enrollment"), "Complete");
    EXPECT_EQ(Value(Status(), "script.s1", "Percent"), "100");
    EXPECT_EQ(Value(Status(), "script.s1", "Processed"), c.processed);
    EXPECT_EQ(Value(Status(), "ChangeEID", "Script"), "script.s1");
  }
}

TEST_F(TrainProgram, AMissingSentenceOrBadArgumentsFail) {
  struct Case {
    std::vector<std::string> args;
    int rc;
    const char* script_status;  // "" when the script's stanza is not written
  };
  // Exit code 1 is for well-formed arguments whose sentences are missing, such as 2 to 5 when only
  // 1 to 3 exist; 2 is for bad arguments. A bad range still marks the script's stanza, but with
  // too few arguments or the script "S1/.." only the "Status" stanza says Failed.
  const Case cases[] = {
      {{"u1", "e1", "S1", "c", "2", "5", "En_US"}, 1, "Failed"},
      // Every sentence there is, and there is none.
      {{"u1", "e1", "S1", "nobody", "0", "0", "En_US"}, 1, "Failed"},
      {{"u1", "e1", "S1", "c", "x", "3", "En_US"}, 2, "Failed"},
      {{"u1", "e1", "S1", "c", "3", "2", "En_US"}, 2, "Failed"},
      {{"u1", "e1", "S1", "c", "0", "2", "En_US"}, 2, "Failed"},
      {{"u1", "e1", "S1", "c", "-1", "2", "En_US"}, 2, "Failed"},
      {{"u1", "e1", "S1", "c", "1", "2"}, 2, ""},
      {{"u1", "e1"}, 2, ""},
      {{"u1", "e1", "S1/..", "c", "0", "0", "En_US"}, 2, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    ::unlink(Status().c_str());
    EXPECT_EQ(Run(c.args), c.rc) << ReadAll(Output());
    EXPECT_EQ(Value(Status(), "Status", "Enrollment"), "Failed");
    EXPECT_EQ(Value(Status(), "script.s1", "Enrollment"), c.script_status);
  }
}

TEST_F(TrainProgram, IdsThatAreNoPathComponentsWriteNothing) {
  // "u1/../u1" resolves to the existing directory of u1, so it is refused only if the id itself is
  // checked, not the path it leads to.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"..", "e1", "S1", "c", "0", "0", "En_US"},
        std::vector<std::string>{"u1/../u1", "e1", "S1", "c", "0", "0", "En_US"},
        std::vector<std::string>{"u1", "../e1", "S1", "c", "0", "0", "En_US"}}) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
    EXPECT_EQ(Run(args), 2);
    EXPECT_FALSE(std::filesystem::exists(Status()));
    // Where the user ".." would lead: <base>/users/../e1.sta.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/e1.sta"));
  }
}

TEST_F(TrainProgram, AnEarlierCancellationDoesNotStopANewRun) {
  {
    // The block closes the file before the program starts, so the program finds the old state on
    // disk.
    Stanza file("test");
    ASSERT_EQ(file.open(Status().c_str(), kStanzaReadWrite | kStanzaCreate), 0);
    ASSERT_EQ(file.Set("Status", "Train Pgm State", "Cancelled"), 0);
    ASSERT_EQ(file.close(), 0);
  }
  EXPECT_EQ(Run({"u1", "e1", "S1", "c", "0", "0", "En_US"}), 0) << ReadAll(Output());
  EXPECT_EQ(Value(Status(), "Status", "Enrollment"), "Complete");
}

// The second sentence is a FIFO: the program waits in it while the engine's
// cancellation arrives.
TEST_F(TrainProgram, TheEnginesCancellationStopsTheRun) {
  ::unlink(Sentence(2).c_str());
  // Opening a FIFO for reading blocks until a writer opens it, which holds the program at sentence
  // 2 for as long as the test needs.
  ASSERT_EQ(::mkfifo(Sentence(2).c_str(), 0644), 0);
  const pid_t pid = Spawn({"u1", "e1", "S1", "c", "0", "0", "En_US"});
  ASSERT_GT(pid, 0);
  bool counted = false;
  for (int i = 0; i < 400 && !counted; ++i) {
    counted = Value(Status(), "script.s1", "Processed") == "1";
    if (!counted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(counted);
  {
    Stanza file("test");
    ASSERT_EQ(file.open(Status().c_str(), kStanzaReadWrite), 0);
    ASSERT_EQ(file.Set("Status", "Train Pgm State", "Cancelled"), 0);
    ASSERT_EQ(file.close(), 0);
  }
  // Let the program through the FIFO.
  int fd = -1;
  // A non-blocking open for writing fails while the FIFO has no reader, so it is retried until the
  // program has opened its end; a blocking open could hang the test if the program had died.
  for (int i = 0; i < 400 && fd < 0; ++i) {
    fd = ::open(Sentence(2).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Closing without writing gives the program an end of file, so its read returns and it can go on
  // to see the cancellation.
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(Wait(pid), 1) << ReadAll(Output());
  EXPECT_EQ(Value(Status(), "Status", "Enrollment"), "Failed");
  EXPECT_EQ(Value(Status(), "script.s1", "Enrollment"), "Failed");
  // The count stays at 1: the sentence that was being read when the cancellation came is not
  // added.
  EXPECT_EQ(Value(Status(), "script.s1", "Processed"), "1");
}

// An eighth argument, the script's path, selects this form. A readable file gives 0, a missing one
// or a directory gives 1, and no status file is written in either case.
TEST_F(TrainProgram, TheCleanUpFormChecksItsScriptOnly) {
  const std::string script = dir_.path() + "/cleantrn.scr";
  ASSERT_TRUE(WriteFile(script, "# nothing\n"));
  EXPECT_EQ(Run({"u1", "e1", "S1", "c", "0", "0", "En_US", script}), 0) << ReadAll(Output());
  EXPECT_FALSE(std::filesystem::exists(Status()));
  EXPECT_EQ(Run({"u1", "e1", "S1", "c", "0", "0", "En_US", script + ".missing"}), 1);
  EXPECT_EQ(Run({"u1", "e1", "S1", "c", "0", "0", "En_US", dir_.path()}), 1) << "a directory";
  EXPECT_FALSE(std::filesystem::exists(Status()));
}

}  // namespace train_program_test
