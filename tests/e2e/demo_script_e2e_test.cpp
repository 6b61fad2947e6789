#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_base.h"
#include "fixtures/run_program.h"
#include "fixtures/temp_dir.h"
#include "tqcli_run.h"

// The demo's start script, as the demo runs it after its build: a second
// start while the first engine runs is refused and leaves that engine
// serving; the programs the engine loads are installed by rename, never
// written where an engine may have them mapped.
namespace demo_script_e2e_test {

using tqcli_run::CliRun;
using tqcli_run::Has;

constexpr int kStartSeconds = 90;
constexpr int kStopSeconds = 30;
// A refusal comes at once; a script still running then has started an
// engine.
constexpr int kRefusalSeconds = 20;
// The demo's watcher for the engine's answer looks every 0.2 s.
constexpr int kWatcherGoneSeconds = 5;

class DemoScript : public ::testing::Test {
 protected:
  std::string demo() const { return dir_.path() + "/demo"; }
  std::string run() const { return demo() + "/run"; }
  std::string installed() const { return demo() + "/bin/audlinux.so"; }

  // The script in the background, in a process group of its own as a
  // shell's foreground job; what it prints goes to out. build: the build
  // directory whose programs it runs.
  pid_t StartScript(const std::string& out, const std::string& build = BUILD_DIR) {
    const pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) _exit(126);
      dup2(fd, 1);
      dup2(fd, 2);
      setenv("KEL_DEMO_MODEL_CACHE", DEMO_MODEL_CACHE, 1);
      execl("/bin/bash", "bash", DEMO_ENGINE_SCRIPT, build.c_str(), demo().c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid > 0) setpgid(pid, pid);
    return pid;
  }

  // The script run to its end: its status and what it printed. One that
  // goes on (it started an engine) is stopped as Ctrl-C stops it, status -1.
  CliRun RunScript() {
    const std::string out = dir_.file("script.txt");
    CliRun run;
    const pid_t pid = StartScript(out);
    if (pid <= 0) return run;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kRefusalSeconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (run.status == -1) Interrupt(pid);
    run.out = fixtures::ReadFile(out);
    return run;
  }

  bool Answers() { return tqcli_run::RunCli({"--run", run(), "users"}).status == 0; }

  bool AnswersWithin(int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (Answers()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  // Ctrl-C to the job's process group; its exit status, or -1 when it did
  // not end in time (it is then killed).
  static int Interrupt(pid_t pid) {
    kill(-pid, SIGINT);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kStopSeconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
      if (waitpid(pid, &status, WNOHANG) == pid)
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }

  // A recognizer session opens (it loads the installed device library) and
  // ends.
  void ExpectRecognizerSession() {
    const CliRun session = tqcli_run::RunCli({"--run", run(), "--services", "0x203",
                                              "init-recognizer", "demo", "demo01", "toy",
                                              "pcm;audlinux.so;;null", ";", "terminate"});
    EXPECT_EQ(session.status, 0) << session.out;
    EXPECT_TRUE(Has(session.out, "reply: TQ_TERMINATE_RECOGNIZER_REPLY rc: 0 ")) << session.out;
  }

  // The engine's pid as the starter printed it in a script's output, or 0.
  static pid_t EnginePid(const std::string& out) {
    static constexpr char kSaid[] = "kelmond (pid ";
    const std::size_t at = out.find(kSaid);
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + sizeof kSaid - 1);
  }

  // True when process pid ends within seconds; one that does not is
  // stopped, so that no engine outlives the test.
  static bool EndsWithin(pid_t pid, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (kill(pid, 0) != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    return false;
  }

  // The command lines of the running processes in group pgid, one a line
  // (an ended one that nobody reaped yet runs nothing).
  static std::string GroupMembers(pid_t pgid) {
    std::string members;
    for (const std::string& entry : fixtures::Entries("/proc")) {
      if (entry.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = fixtures::ReadFile("/proc/" + entry + "/stat");
      const std::size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      // After the name: state, parent, group.
      int parent = 0;
      int group = 0;
      char state = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &group) != 3 ||
          group != pgid || state == 'Z')
        continue;
      std::string line = fixtures::ReadFile("/proc/" + entry + "/cmdline");
      for (char& c : line)
        if (c == '\0') c = ' ';
      members += entry + ": " + line + "\n";
    }
    return members;
  }

  static ino_t Inode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  fixtures::TempDir dir_;
};

TEST_F(DemoScript, ASecondStartIsRefusedAndTheFirstEngineServesOn) {
  const pid_t first = StartScript(dir_.file("first.txt"));
  ASSERT_GT(first, 0);
  ASSERT_TRUE(AnswersWithin(kStartSeconds)) << fixtures::ReadFile(dir_.file("first.txt"));
  ExpectRecognizerSession();
  const ino_t mapped = Inode(installed());

  const pid_t engine = EnginePid(fixtures::ReadFile(dir_.file("first.txt")));
  ASSERT_GT(engine, 0);
  const CliRun second = RunScript();
  EXPECT_EQ(second.status, 1) << second.out;
  // It names the engine: the shell that started it may be gone.
  EXPECT_TRUE(Has(second.out, "runs as pid " + std::to_string(engine) + ":")) << second.out;
  EXPECT_TRUE(Has(second.out, "or with kill " + std::to_string(engine) + ".")) << second.out;
  EXPECT_EQ(Inode(installed()), mapped) << "the refused start installed nothing";

  // demo.sh, run again in a project whose demo tree this is, says so at
  // once, before it installs or builds anything.
  namespace fs = std::filesystem;
  const fs::path project = dir_.file("project");
  std::error_code ec;
  fs::create_directories(project / "build", ec);
  fs::copy(fs::path(DEMO_ENGINE_SCRIPT).parent_path(), project / "scripts",
           fs::copy_options::recursive, ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::create_directory_symlink(demo(), project / "build" / "demo-run", ec);
  ASSERT_FALSE(ec) << ec.message();
  const auto started = std::chrono::steady_clock::now();
  const CliRun again = tqcli_run::RunProgram(
      "/bin/bash", {(project / "scripts" / "demo.sh").string()}, project.string());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(kRefusalSeconds));
  EXPECT_EQ(again.status, 1) << again.out;
  EXPECT_TRUE(Has(again.out, "runs as pid " + std::to_string(engine) + ":")) << again.out;
  EXPECT_FALSE(Has(again.out, "Building")) << again.out;
  EXPECT_EQ(fixtures::Entries((project / "build").string()), std::vector<std::string>{"demo-run"})
      << "it built nothing";
  // The first engine still opens sessions, and its run directory is its own.
  ExpectRecognizerSession();
  EXPECT_TRUE(Answers());

  EXPECT_EQ(Interrupt(first), 0);
  const std::string said = fixtures::ReadFile(dir_.file("first.txt"));
  EXPECT_TRUE(Has(said, "That is the engine's normal stop on an interrupt.")) << said;
  EXPECT_FALSE(Answers());
}

// Closing the terminal hangs up the script's job: the engine stops with it
// instead of running on with nothing attached, and the tree is free for the
// next start.
TEST_F(DemoScript, AHangUpStopsTheEngine) {
  const pid_t first = StartScript(dir_.file("first.txt"));
  ASSERT_GT(first, 0);
  ASSERT_TRUE(AnswersWithin(kStartSeconds)) << fixtures::ReadFile(dir_.file("first.txt"));
  const pid_t engine = EnginePid(fixtures::ReadFile(dir_.file("first.txt")));
  ASSERT_GT(engine, 0);
  kill(-first, SIGHUP);
  EXPECT_TRUE(EndsWithin(engine, kStopSeconds)) << "the engine outlived its terminal";
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kStopSeconds);
  while (waitpid(first, &status, WNOHANG) != first) {
    if (std::chrono::steady_clock::now() > until) {
      kill(-first, SIGKILL);
      waitpid(first, &status, 0);
      ADD_FAILURE() << "the script outlived its terminal";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(Answers());
  EXPECT_EQ(access((demo() + "/engine.pid").c_str(), F_OK), -1) << "no pid of a gone engine";

  const pid_t again = StartScript(dir_.file("again.txt"));
  ASSERT_GT(again, 0);
  EXPECT_TRUE(AnswersWithin(kStartSeconds)) << fixtures::ReadFile(dir_.file("again.txt"));
  EXPECT_EQ(Interrupt(again), 0);
}

TEST_F(DemoScript, AnEngineStartedOtherwiseOnTheTreeIsNotJoined) {
  // A tree the script made, its engine started by hand.
  const pid_t made = StartScript(dir_.file("made.txt"));
  ASSERT_GT(made, 0);
  ASSERT_TRUE(AnswersWithin(kStartSeconds)) << fixtures::ReadFile(dir_.file("made.txt"));
  ASSERT_EQ(Interrupt(made), 0);

  const pid_t by_hand = fork();
  if (by_hand == 0) {
    setpgid(0, 0);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(KELMOND_START_PATH, "kelmond_start", KELMOND_PATH, run().c_str(),
          (demo() + "/engine.cfg").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(by_hand, 0);
  setpgid(by_hand, by_hand);
  ASSERT_TRUE(AnswersWithin(kStartSeconds));
  const CliRun refused = RunScript();
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_TRUE(Has(refused.out, "An engine already answers on " + run())) << refused.out;
  ExpectRecognizerSession();
  EXPECT_EQ(Interrupt(by_hand), 255) << "the engine's stop on an interrupt";
}

// A restart installs the programs afresh under new inodes: whatever still
// maps the old files (an engine that has not finished stopping, a debugger)
// keeps what it mapped. It keeps what was set on the demo's user, and the
// trace of the run before: a refusal's reason stays readable in
// engine.log.1 beside the new run's engine.log, which starts without it.
// (One restart for both: each start costs seconds in the sanitizer build.)
TEST_F(DemoScript, ARestartReplacesTheInstalledProgramsAndKeepsTheUsersItemsAndLastTrace) {
  const pid_t first = StartScript(dir_.file("first.txt"));
  ASSERT_GT(first, 0);
  ASSERT_TRUE(AnswersWithin(kStartSeconds)) << fixtures::ReadFile(dir_.file("first.txt"));
  const CliRun set =
      tqcli_run::RunCli({"--run", run(), "set-user-info", "demo", "(null)", "team", "red", ";",
                         "set-user-info", "demo", "demo01", "note", "mine"});
  EXPECT_EQ(set.status, 0) << set.out;
  const CliRun refused = tqcli_run::RunCli({"--run", run(), "restore-user", "bob", "nothere.arc"});
  EXPECT_EQ(refused.status, 1) << refused.out;
  constexpr char kReason[] = "ExtractArchive: refused archive";
  ASSERT_TRUE(Has(fixtures::ReadFile(run() + "/engine.log"), kReason));
  ASSERT_EQ(Interrupt(first), 0);

  const int held = open(installed().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct stat before {};
  ASSERT_EQ(fstat(held, &before), 0);

  const pid_t again = StartScript(dir_.file("again.txt"));
  ASSERT_GT(again, 0);
  ASSERT_TRUE(AnswersWithin(kStartSeconds)) << fixtures::ReadFile(dir_.file("again.txt"));
  struct stat after {};
  ASSERT_EQ(fstat(held, &after), 0);
  EXPECT_NE(Inode(installed()), before.st_ino) << "installed under a new inode";
  EXPECT_EQ(after.st_size, before.st_size) << "the old file was not written";
  EXPECT_TRUE(after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
              after.st_mtim.tv_nsec == before.st_mtim.tv_nsec)
      << "the old file was not written";
  close(held);
  ExpectRecognizerSession();
  const CliRun read = tqcli_run::RunCli({"--run", run(), "user-info", "demo", "(null)", "team", ";",
                                         "user-info", "demo", "demo01", "note"});
  EXPECT_EQ(read.status, 0) << read.out;
  EXPECT_TRUE(Has(read.out, "value: red\n")) << read.out;
  EXPECT_TRUE(Has(read.out, "value: mine\n")) << read.out;
  EXPECT_FALSE(Has(fixtures::ReadFile(run() + "/engine.log"), kReason));
  EXPECT_TRUE(Has(fixtures::ReadFile(run() + "/engine.log.1"), kReason))
      << "the last run's trace is kept beside engine.log";
  EXPECT_EQ(Interrupt(again), 0);
  for (const char* name : {"audlinux.so", "libyqsnlk.so", "train"}) {
    EXPECT_FALSE(fixtures::ReadFile(demo() + "/bin/" + name).empty()) << name;
    EXPECT_EQ(access((demo() + "/bin/." + name + ".new").c_str(), F_OK), -1)
        << "no half-installed " << name << " left behind";
  }
}

// An engine that cannot start ends the demo at once, with the starter's
// reason and status 1 (not taken for the normal stop on an interrupt), and
// leaves nothing of the demo running: the watcher for the engine's answer
// goes too. The build's programs, but an engine that refuses to start.
TEST_F(DemoScript, AnEngineThatCannotStartEndsTheDemoAtOnce) {
  const std::string build = dir_.file("build");
  for (const char* sub : {"", "/tools", "/bin"})
    ASSERT_EQ(mkdir((build + sub).c_str(), 0755), 0) << sub;
  for (const char* program : {"tools/tqcli", "tools/make_demo_tree", "tools/kelmond_start",
                              "bin/audlinux.so", "bin/libyqsnlk.so", "bin/train"}) {
    const std::string real = std::string(BUILD_DIR) + "/" + program;
    ASSERT_EQ(symlink(real.c_str(), (build + "/" + program).c_str()), 0) << program;
  }
  const std::string engine = build + "/bin/kelmond";
  ASSERT_TRUE(fixtures::WriteFile(
      engine, "#!/bin/sh\necho 'kelmond: refused in this test' >&2\nexit 255\n"));
  ASSERT_EQ(chmod(engine.c_str(), 0755), 0);

  // The trained model in the cache first: the script's own tree is then
  // written in moments.
  ASSERT_TRUE(fixtures::RunToCompletion({MAKE_DEMO_TREE_PATH, demo()},
                                        {std::string("KEL_DEMO_MODEL_CACHE=") + DEMO_MODEL_CACHE}));

  const std::string out = dir_.file("refused.txt");
  const pid_t script = StartScript(out, build);
  ASSERT_GT(script, 0);
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kRefusalSeconds);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < until) {
    ended = waitpid(script, &status, WNOHANG) == script;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ended) Interrupt(script);
  ASSERT_TRUE(ended) << "the demo waited on: " << fixtures::ReadFile(out);
  const std::string said = fixtures::ReadFile(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << said;
  EXPECT_TRUE(Has(said, "kelmond: refused in this test")) << said;
  EXPECT_TRUE(Has(said, "ended with status 255 before it reported its port.")) << said;
  EXPECT_TRUE(Has(said, "The demo engine did not start")) << said;
  EXPECT_FALSE(Has(said, "normal stop")) << said;
  // Nothing of the job is left: the watcher is stopped with the script, and
  // the one look it was taking ends within moments (it went on for 30 s).
  std::string left = GroupMembers(script);
  const auto leave_by =
      std::chrono::steady_clock::now() + std::chrono::seconds(kWatcherGoneSeconds);
  while (!left.empty() && std::chrono::steady_clock::now() < leave_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = GroupMembers(script);
  }
  const bool gone = left.empty();
  if (!gone) kill(-script, SIGKILL);
  EXPECT_TRUE(gone) << "processes of the demo outlived it:\n" << left;
  EXPECT_EQ(access((demo() + "/engine.pid").c_str(), F_OK), -1);
}

}  // namespace demo_script_e2e_test
