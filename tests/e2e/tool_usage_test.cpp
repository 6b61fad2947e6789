/*
 * Starts command-line programs as child processes and checks their exit status, their two output
 * streams and the files they leave behind. RunTool does the running: it forks, collects both
 * streams through pipes, waits under one deadline and hands back a ToolRun, which the tests
 * compare with expected statuses and pieces of text found by Says. The first test goes through a
 * table of UsageCase rows; the later ones set up a missing configuration, a linked engine, engines
 * that end at once, or output paths. The programs work in temporary directories, so that whatever
 * they make shows up in a listing.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"

// Every program the build makes, run as a new user runs it: --help prints
// the usage on standard output with status 0, an unknown option or a
// missing name prints why and the usage on standard error with status 2,
// and neither makes anything where it ran (make_demo_tree once wrote a
// whole demo tree into "./--help"). Refusals say what is wrong and what to
// pass instead; the engine's starter notices an engine that ends at once.
namespace tool_usage_test {

// One deadline covers both the reading of the output and the wait for the exit, counted from just
// before the fork; it is not granted twice.
constexpr int kToolRunMs = 30000;
// The starter used to wait 30 s for the port of an engine already gone.
constexpr int kPromptEndMs = 1000;

// The defaults are what a caller sees when the program could not be run to its end: status -1 and
// ms 0. A time limit checked against ms therefore means something only together with a check of
// status.
struct ToolRun {
  int status = -1;  // exit status, or -1 when it did not end in time
  std::string out;  // standard output
  std::string err;  // standard error
  int ms = 0;       // from the start to the end
};

// Runs program in cwd with its two output streams kept apart.
ToolRun RunTool(const std::string& program, const std::vector<std::string>& args,
                const std::string& cwd) {
  ToolRun run;
  int out_fds[2];
  int err_fds[2];
  // O_CLOEXEC keeps the pipe's own descriptors out of the program that is run; the copies dup2
  // makes as 1 and 2 do not carry the flag and survive execv. A failure here returns status -1,
  // which none of the tests expects.
  if (pipe2(out_fds, O_CLOEXEC) != 0) return run;
  if (pipe2(err_fds, O_CLOEXEC) != 0) {
    close(out_fds[0]);
    close(out_fds[1]);
    return run;
  }
  // execv wants the program's name first and a null pointer last. The pointers borrow from program
  // and args, which outlive the call, and execv does not change the strings, so the const_cast is
  // harmless.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // The child leads a process group of its own, so that the kill at the deadline also reaches
    // processes it started, such as an engine begun by the starter, and not the test itself.
    setpgid(0, 0);
    dup2(out_fds[1], 1);
    dup2(err_fds[1], 2);
    // The directory changes before execv, so a relative program path would be looked up from cwd
    // and not from where the test runs.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    // _exit leaves without flushing the stdio buffers copied from the test or running its exit
    // handlers. 126 and 127 follow the shell's custom for a command that could not be run, and
    // differ from the statuses expected here (0, 1, 2 and 255).
    _exit(127);
  }
  // The parent must give up its write ends: while it held one, read would never report the end of
  // that stream and the loop below would last until the deadline.
  close(out_fds[1]);
  close(err_fds[1]);
  const auto until = start + std::chrono::milliseconds(kToolRunMs);
  // Both streams are watched at once. Reading one to its end first could block for good, with the
  // program waiting for room in the other's full pipe.
  pollfd fds[2] = {{out_fds[0], POLLIN, 0}, {err_fds[0], POLLIN, 0}};
  std::string* into[2] = {&run.out, &run.err};
  int open_streams = 2;
  while (open_streams > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    // The time left is worked out anew each round, so a program that keeps printing cannot stretch
    // the deadline. The test for zero or less comes first because poll takes a negative time-out
    // as no limit.
    if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      // A closed stream has fd -1, which poll skips. Any event leads to a read, not only POLLIN: a
      // hang-up is reported unasked and has to reach read, which then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        // The end of a stream, or a read error, retires it. The loop ends once both are retired,
        // which can be before the program itself has exited.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  // Only a stream still open when the loop broke off has a descriptor left to close.
  for (const pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  int status = 0;
  // waitpid with WNOHANG returns 0 while the program still runs, so the loop looks every 10 ms
  // until it ends or the deadline passes.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      // The negative pid addresses the whole process group. The waitpid after it reaps the killed
      // program so that no zombie stays; run goes back with the output so far, status -1 and ms 0.
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return run;
    }
    usleep(10 * 1000);
  }
  // Taken after the exit was noticed, so it can include up to about one 10 ms pause on top of the
  // program's own time.
  run.ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count());
  // A program that a signal ended has no exit status and keeps the -1, just as one that ran out of
  // time does.
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

bool Says(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// One command line and what it must answer. args leaves out the program's name, which RunTool
// adds; each piece in said has to appear somewhere in the chosen stream, in no set order.
struct UsageCase {
  const char* program;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> said;  // on standard output for status 0, else on standard error
};

TEST(ToolUsage, HelpPrintsTheUsageAndAWrongCommandLineSaysWhyAndMakesNothing) {
  // A program may have several rows for the same option, each checking another part of its text.
  // Rows with status 2 quote the bad word or name what is missing, so changing a tool's wording
  // means changing its row too.
  const UsageCase cases[] = {
      {KELMOND_PATH, {"--help"}, 0, {"usage: kelmond [RUN_DIRECTORY"}},
      {KELMOND_PATH, {"--bogus"}, 2, {"kelmond: unknown option '--bogus'", "usage: kelmond"}},
      {MAKE_DEMO_TREE_PATH, {"--help"}, 0, {"usage: make_demo_tree DIRECTORY", "engine.cfg"}},
      {MAKE_DEMO_TREE_PATH, {"-h"}, 0, {"usage: make_demo_tree DIRECTORY"}},
      // The tree alone starts no session: the help names what the start adds.
      {MAKE_DEMO_TREE_PATH,
       {"--help"},
       0,
       {"audlinux.so, libyqsnlk.so and train", "scripts/demo_engine.sh BUILD DIRECTORY",
        "keeps what was set on it"}},
      {MAKE_DEMO_TREE_PATH,
       {"--bogus"},
       2,
       {"make_demo_tree: unknown option '--bogus'", "usage: make_demo_tree"}},
      {MAKE_DEMO_TREE_PATH,
       {},
       2,
       {"make_demo_tree: missing the DIRECTORY", "usage: make_demo_tree"}},
      {MAKE_DEMO_TREE_PATH, {"a", "b"}, 2, {"one DIRECTORY only, not also 'b'"}},
      {KELMOND_START_PATH,
       {"--help"},
       0,
       {"usage: kelmond_start [--pid-file FILE] KELMOND RUN_DIRECTORY CONFIGURATION"}},
      {KELMOND_START_PATH,
       {"--bogus", "a", "b", "c"},
       2,
       {"kelmond_start: unknown option '--bogus'", "usage: kelmond_start"}},
      {KELMOND_START_PATH,
       {KELMOND_PATH},
       2,
       {"kelmond_start: missing RUN_DIRECTORY and CONFIGURATION", "usage: kelmond_start"}},
      {KELMOND_START_PATH, {"a", "b", "c", "--pid-file"}, 2, {"--pid-file needs the FILE"}},
      {GRAMMARC_PATH,
       {"--help"},
       0,
       {"usage: grammarc [-o FILE | -d DIR]", "grammarc -translate FILE.fst WORD",
        "grammarc package -task FILE.tid -aid FILE.aid [-lang LANG] -o FILE.pkg FILE.bnf"}},
      // The BNF it reads and what each option of -enumerate does.
      {GRAMMARC_PATH,
       {"-h"},
       0,
       {"The BNF grammarc reads:\n", "<name> = ALTERNATIVE | ALTERNATIVE ... .",
        "<<name>> = ... .   a sentence's rule", "? makes it optional, * repeats it",
        "word:\"text\" (or word:N)\n  gives a word a tag", "-p with each sentence's probability",
        "-a\n         takes every arc", "-visits N: a state entered at most N",
        "-depth N: at most\n         N arcs a sentence"}},
      {GRAMMARC_PATH, {"package", "--help"}, 0, {"grammarc package -task FILE.tid"}},
      {GRAMMARC_PATH, {"--bogus"}, 2, {"grammarc: unknown option '--bogus'", "usage: grammarc"}},
      {GRAMMARC_PATH,
       {"package"},
       2,
       {"grammarc: package: missing -task FILE.tid, -aid FILE.aid, -o FILE.pkg, the grammar "
        "FILE.bnf",
        "usage: grammarc"}},
      {GRAMMARC_PATH,
       {"package", "-task", "t.tid", "-o", "g.pkg", "g.bnf"},
       2,
       {"grammarc: package: missing -aid FILE.aid\n"}},
      {GRAMMARC_PATH, {"package", "-x", "g.bnf"}, 2, {"grammarc: package: unknown option '-x'"}},
      {GRAMMARC_PATH, {"-dump"}, 2, {"grammarc: -dump: missing the grammar FILE.fsg"}},
      {GRAMMARC_PATH, {"-enumerate", "-q", "g.fsg"}, 2, {"-enumerate: unknown option '-q'"}},
      {GRAMMARC_PATH, {"-test"}, 2, {"grammarc: -test: missing the grammar file"}},
      {GRAMMARC_PATH, {"-o"}, 2, {"grammarc: missing argument for -o"}},
      {GRAMMARC_PATH, {}, 2, {"usage: grammarc"}},
      {TRACE_DAY_CODE_PATH,
       {"--help"},
       0,
       {"usage: trace_day_code CONFIGURATION [YYYY-MM-DD]", "SPCH_CO"}},
      {TRACE_DAY_CODE_PATH,
       {"--bogus", "engine.cfg"},
       2,
       {"trace_day_code: unknown option '--bogus'", "usage: trace_day_code"}},
      {TRACE_DAY_CODE_PATH, {}, 2, {"trace_day_code: missing the CONFIGURATION file"}},
      {ACOUSTIC_FIXTURE_PATH, {"--help"}, 0, {"--say <out.wav>", "--labels <models directory>"}},
      {ACOUSTIC_FIXTURE_PATH,
       {"--bogus"},
       2,
       {"acoustic_fixture: unknown option '--bogus'", "usage: "}},
      {ACOUSTIC_FIXTURE_PATH,
       {"--say", "out.wav"},
       2,
       {"--say out.wav needs the WORDs to say after it, in the letters a to d"}},
      {ACOUSTIC_FIXTURE_PATH, {"--say"}, 2, {"--say needs the output file first, then the WORDs"}},
      {ACOUSTIC_FIXTURE_PATH,
       {"--say", "out.wav", "--level", "5", "dab"},
       2,
       {"bad argument '5' for --level: it is the phones' peak in dB below full scale (dBFS), -90 "
        "to 0"}},
      {ACOUSTIC_FIXTURE_PATH,
       {"--say", "out.wav", "--noise", "dab"},
       2,
       {"bad argument 'dab' for --noise: it is the white noise's RMS in dB below full scale"}},
      {ACOUSTIC_FIXTURE_PATH, {"--say", "out.wav", "dab", "--level"}, 2, {"--level needs a value"}},
      {ACOUSTIC_FIXTURE_PATH,
       {"--say", "out.wav", "dog"},
       2,
       {"bad argument 'dog': a WORD is spelled in the letters a to d only"}},
      {ACOUSTIC_FIXTURE_PATH,
       {"--labels", "models"},
       2,
       {"--labels needs the models directory and at least one WAV file"}},
      {ACOUSTIC_FIXTURE_PATH, {"--fuzz-seeds"}, 2, {"--fuzz-seeds needs one directory"}},
      {ACOUSTIC_FIXTURE_PATH, {"--id"}, 2, {"--id needs a value"}},
      {ADDWORD_FIXTURE_PATH, {"--help"}, 0, {"usage: addword_fixture DIRECTORY [SEED]"}},
      {ADDWORD_FIXTURE_PATH,
       {"--bogus"},
       2,
       {"addword_fixture: unknown option '--bogus'", "usage: addword_fixture"}},
      {ADDWORD_FIXTURE_PATH, {"--data-fuzz-seeds"}, 2, {"--data-fuzz-seeds needs one DIRECTORY"}},
      // -h as --help; what LOCK does; the banner's address form.
      {TQCLI_PATH,
       {"-h"},
       0,
       {"usage: tqcli", "--help, -h: this text",
        "LOCK of init-recognizer: the user lock. 0 (the default) takes it and is\n  refused (97)",
        "-1 takes none: that is how a second client joins\n  the running recognizer",
        "written HOST:PORT, as\n  the engine's start prints it (127.0.0.1:40869)"}},
      {TQCLI_PATH, {"--run", "run", "-h", "users"}, 0, {"usage: tqcli"}},
      {TQCLI_PATH, {"-x", "users"}, 2, {"tqcli: unknown request '-x'"}},
      // What each speech-data request's FLAGS select.
      {TQCLI_PATH,
       {"--help"},
       0,
       {"query-, save-speech-data: 0x2 every utterance",
        "save-speech-data 0x10 also keeps the user's adaptation data",
        "restore-speech-data: 0x4 adds the archive's utterances",
        "0x20 takes an archive of any VERSION", "discard-speech-data: 0x40 drops the user's"}},
      {TRAIN_PATH, {"--help"}, 0, {"usage: train user enrollment script corpus"}},
      {TRAIN_PATH, {"--bogus"}, 2, {"train: unknown option '--bogus'", "usage: train"}},
  };
  for (const UsageCase& c : cases) {
    // A new directory for each row, so that a file made by one program cannot be blamed on the
    // next.
    fixtures::TempDir dir;
    std::string line = c.program;
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    const ToolRun run = RunTool(c.program, c.args, dir.path());
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    // The status the row expects picks the stream, not the one the program returned: a refusal
    // printed on standard output fails even if its words are right.
    const std::string& said = c.status == 0 ? run.out : run.err;
    for (const std::string& s : c.said) EXPECT_TRUE(Says(said, s)) << s << "\nin:\n" << said;
    if (c.status == 0) {
      EXPECT_TRUE(Says(run.out, "usage: ")) << run.out;
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.out, "") << "a refusal goes to standard error";
    }
    EXPECT_TRUE(fixtures::Entries(dir.path()).empty()) << "it made nothing where it ran";
  }
}

// A configuration that is not there: the engine says so and makes nothing,
// neither the run directory nor a log directory beside it.
TEST(ToolUsage, TheEngineRefusesAMissingConfigurationAndMakesNothing) {
  fixtures::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  // The second row gives relative names and still expects the full path in the message, as
  // resolved from the directory the engine ran in. The third names a directory, which exists but
  // is no file.
  const Case cases[] = {
      {{dir.file("run"), dir.file("missing.cfg")},
       "kelmond: the configuration " + dir.file("missing.cfg") + " does not exist"},
      {{"run", "missing.cfg"},
       "kelmond: the configuration " + dir.file("missing.cfg") + " does not exist"},
      {{"run", "."}, "kelmond: the configuration " + dir.path() + "/. is not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const ToolRun run = RunTool(KELMOND_PATH, c.args, dir.path());
    // 255 is the engine's refusal to start, as opposed to 2 for a command line it cannot read.
    EXPECT_EQ(run.status, 255) << run.err;
    EXPECT_TRUE(Says(run.err, c.said)) << run.err;
    EXPECT_TRUE(Says(run.err, "nothing was started")) << run.err;
    EXPECT_TRUE(Says(run.err, "the demo's is build/demo-run/engine.cfg")) << run.err;
    EXPECT_TRUE(fixtures::Entries(dir.path()).empty()) << "no run directory, no temp/";
  }
}

// Without arguments the engine looks for engine.cfg beside itself; a fresh
// build has none there, and the usage says what to pass.
TEST(ToolUsage, TheEngineWithoutArgumentsSaysWhatToPass) {
  // Two directories keep "beside the program" and "where it ran" apart: a configuration looked for
  // in the wrong one would show in the path of the message.
  fixtures::TempDir programs;
  fixtures::TempDir cwd;
  const std::string engine = programs.file("kelmond");
  // The link puts the engine in a directory known to hold no engine.cfg. The message must name
  // that directory, so the engine has to go by the path it was started as, not by the link's
  // target.
  ASSERT_EQ(symlink(KELMOND_PATH, engine.c_str()), 0);
  const ToolRun run = RunTool(engine, {}, cwd.path());
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_TRUE(Says(run.err, "kelmond: no configuration was given, and " +
                                programs.file("engine.cfg") + " beside the program does not exist"))
      << run.err;
  EXPECT_TRUE(Says(run.err, "kelmond build/demo-run/run build/demo-run/engine.cfg")) << run.err;
  EXPECT_TRUE(Says(run.err, "usage: kelmond [RUN_DIRECTORY [CONFIGURATION]]")) << run.err;
  EXPECT_TRUE(fixtures::Entries(cwd.path()).empty());
  EXPECT_EQ(fixtures::Entries(programs.path()), std::vector<std::string>{"kelmond"});
}

// An engine that ends before it reports its port ends the starter at once,
// with the engine's status and what it means; the pid file goes with it.
TEST(ToolUsage, TheStarterNoticesAnEngineThatEndsAtOnce) {
  fixtures::TempDir dir;
  const std::string refusing = dir.file("refusing_engine");
  // A script that refuses as the engine does, with a reason on standard error and status 255. The
  // starter must let that reason through and add its own reading of the status.
  ASSERT_TRUE(fixtures::WriteFile(refusing,
                                  "#!/bin/sh\necho 'kelmond: cannot start in this test' >&2\n"
                                  "exit 255\n"));
  ASSERT_EQ(chmod(refusing.c_str(), 0755), 0);
  const std::string crashing = dir.file("crashing_engine");
  // $$ is the shell's own pid, so the script dies of SIGTERM, signal 15; the starter is to report
  // that as 128 + 15 = 143.
  ASSERT_TRUE(fixtures::WriteFile(crashing, "#!/bin/sh\nkill -TERM $$\n"));
  ASSERT_EQ(chmod(crashing.c_str(), 0755), 0);
  struct Case {
    std::string engine;
    std::vector<std::string> said;
  };
  // Four ways to end early: a foreign program's status, a refusal, a signal, and a file that
  // cannot be run. The first row's message is split around the pid, which differs from run to run.
  const Case cases[] = {
      {"/bin/false",
       {"kelmond_start: the engine /bin/false (pid ",
        ") ended with status 1 before it reported "
        "its port.",
        "status 1 comes from another program: is /bin/false the engine (kelmond)?"}},
      {refusing,
       {"kelmond: cannot start in this test\n",
        "ended with status 255 before it reported its port.",
        "The engine refused to start; its reason is printed above."}},
      {crashing, {"ended with status 143", "It was killed by signal 15"}},
      {dir.file("no_such_engine"),
       {"kelmond_start: cannot run the engine " + dir.file("no_such_engine") +
        ": No such file or directory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine);
    const std::string pid_file = dir.file("engine.pid");
    // Neither the run directory nor e.cfg exists; none of these engines gets as far as needing
    // them.
    const ToolRun run =
        RunTool(KELMOND_START_PATH,
                {"--pid-file", pid_file, c.engine, dir.file("run"), dir.file("e.cfg")}, dir.path());
    // The starter's own status is 1 in all rows, whether the engine gave 1, 255, 143 or never ran;
    // the engine's number appears only in the text.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_LT(run.ms, kPromptEndMs) << "the starter waited for a port that never came";
    for (const std::string& s : c.said) EXPECT_TRUE(Says(run.err, s)) << s << "\nin:\n" << run.err;
    EXPECT_FALSE(Says(run.out, "listens on")) << run.out;
    // The rows share this path, so a pid file left by one would also fail those after it.
    EXPECT_EQ(access(pid_file.c_str(), F_OK), -1) << "no pid of a gone engine";
  }
}

// --say writes into a directory that exists and says what it wrote; a path
// whose directory is missing (a shell variable that was not set) is
// refused, and nothing is made.
TEST(ToolUsage, SayWritesIntoAnExistingDirectoryAndSaysWhatItWrote) {
  fixtures::TempDir dir;
  // The -12 begins with a dash but has to be taken as the value of --level, within its range of
  // -90 to 0, and not as an unknown option.
  const ToolRun wrote = RunTool(ACOUSTIC_FIXTURE_PATH,
                                {"--say", "mine.wav", "--level", "-12", "dab", "bad"}, dir.path());
  EXPECT_EQ(wrote.status, 0) << wrote.err;
  EXPECT_TRUE(Says(wrote.out, "acoustic_fixture: wrote mine.wav: \"dab bad\", ")) << wrote.out;
  EXPECT_TRUE(Says(wrote.out, " s of 16-bit mono audio at 22050 Hz\n")) << wrote.out;
  EXPECT_EQ(fixtures::Entries(dir.path()), std::vector<std::string>{"mine.wav"});

  const std::string below_missing = dir.file("audio/mine.wav");
  const ToolRun refused =
      RunTool(ACOUSTIC_FIXTURE_PATH, {"--say", below_missing, "dab"}, dir.path());
  // Status 1, not 2: the command line is well formed and only the writing cannot be done.
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(Says(refused.err, "acoustic_fixture: cannot write " + below_missing +
                                    ": the directory " + dir.file("audio") + " does not exist"))
      << refused.err;
  EXPECT_TRUE(Says(refused.err, "such as $R")) << refused.err;
  EXPECT_EQ(fixtures::Entries(dir.path()), std::vector<std::string>{"mine.wav"})
      << "no directory made";

  // --labels names an input that is not there rather than its format.
  ASSERT_EQ(mkdir(dir.file("models").c_str(), 0755), 0);
  // mine.wav is there from the first run and models was just made, so gone.wav is the one path
  // that is missing. The whole of standard error is compared, so a further complaint, say about
  // the empty models directory, would fail.
  const ToolRun labels = RunTool(
      ACOUSTIC_FIXTURE_PATH, {"--labels", dir.file("models"), "mine.wav", "gone.wav"}, dir.path());
  EXPECT_EQ(labels.status, 1);
  EXPECT_EQ(labels.err, "acoustic_fixture: gone.wav does not exist\n");
  // Here the WAV file exists and the models directory does not, so the message must name the
  // directory.
  const ToolRun no_models =
      RunTool(ACOUSTIC_FIXTURE_PATH, {"--labels", dir.file("none"), "mine.wav"}, dir.path());
  EXPECT_EQ(no_models.status, 1);
  EXPECT_EQ(no_models.err,
            "acoustic_fixture: the models directory " + dir.file("none") + " does not exist\n");
}

}  // namespace tool_usage_test
