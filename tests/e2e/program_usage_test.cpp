#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "tqcli_run.h"

// The programs a new user runs first: --help prints the usage and ends
// with status 0, an option the program does not know ends with status 2,
// and neither does anything else (the engine once made a run directory
// named "--help" and started in it).
namespace program_usage_test {

using tqcli_run::CliRun;
using tqcli_run::Has;

struct Case {
  const char* program;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> said;
};

TEST(ProgramUsage, HelpAndUnknownOptionsStartNothing) {
  const Case cases[] = {
      {KELMOND_PATH, {"--help"}, 0, {"usage: kelmond [RUN_DIRECTORY", "SPCH_AUTOSTART_PORT=PORT"}},
      {KELMOND_PATH, {"run", "engine.cfg", "-h"}, 0, {"usage: kelmond"}},
      {KELMOND_PATH, {"--verbose"}, 2, {"kelmond: unknown option '--verbose'", "usage: kelmond"}},
      {KELMOND_PATH, {"run", "-x"}, 2, {"kelmond: unknown option '-x'", "usage: kelmond"}},
      {TQCLI_PATH, {"--help"}, 0, {"usage: tqcli", "--help, -h: this text"}},
      {TQCLI_PATH, {"--run", "run", "--help", "users"}, 0, {"usage: tqcli"}},
      {TQCLI_PATH, {"--verbose", "users"}, 2, {"tqcli: unknown option '--verbose'"}},
      {ACOUSTIC_FIXTURE_PATH,
       {"--help"},
       0,
       {"--say <out.wav> [--phone-ms N] [--pause-ms N] [--level DBFS] [--noise DBFS]",
        "--labels <models directory>", "[--audio] [--id <acoustic id>]"}},
      {ACOUSTIC_FIXTURE_PATH, {"--verbose", "models"}, 2, {"--say <out.wav>"}},
      {ACOUSTIC_FIXTURE_PATH, {"--say", "x.wav", "zz"}, 2, {"bad argument 'zz'", "--say <out.wav>"}},
  };
  for (const Case& c : cases) {
    fixtures::TempDir dir;
    std::string line = c.program;
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    const CliRun run = tqcli_run::RunProgram(c.program, c.args, dir.path());
    EXPECT_EQ(run.status, c.status) << run.out;
    for (const std::string& s : c.said) EXPECT_TRUE(Has(run.out, s)) << run.out;
    EXPECT_TRUE(fixtures::Entries(dir.path()).empty()) << "it made nothing where it ran";
  }
}

// The request list says what each request does: a request's line holds
// its words, then, after two blanks at the least, its description; a long
// request has the description on a line of its own below.
TEST(ProgramUsage, EveryRequestOfTheClientSaysWhatItDoes) {
  const CliRun run = tqcli_run::RunCli({"--help"});
  ASSERT_EQ(run.status, 0) << run.out;
  const std::size_t from = run.out.find("  REQUEST:\n");
  const std::size_t to = run.out.find("\n  All requests go on one connection");
  ASSERT_NE(from, std::string::npos) << run.out;
  ASSERT_NE(to, std::string::npos) << run.out;
  std::istringstream lines(run.out.substr(from + 11, to - from - 11));
  std::vector<std::string> list;
  for (std::string l; std::getline(lines, l);) list.push_back(l);
  int requests = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string& l = list[i];
    if (l.size() < 5 || l.compare(0, 4, "    ") != 0 || l[4] == ' ') continue;
    ++requests;
    const bool described_beside = l.find("  ", 4) != std::string::npos;
    const bool described_below =
        i + 1 < list.size() && list[i + 1].find_first_not_of(' ') > 20;
    EXPECT_TRUE(described_beside || described_below) << "no description: " << l;
  }
  EXPECT_GT(requests, 50);
  for (const char* said : {"users", "lists the users", "mic-on", "starts recording an utterance",
                           "wait [SECONDS [MESSAGE]]", "prints what the engine sends on its own"})
    EXPECT_TRUE(Has(run.out, said)) << said;
}

// The scripts a newcomer runs first, copied into a tree of their own so
// that anything they would do (a build, a demo tree, a package install)
// shows up there: --help and -h print the usage and end with status 0;
// the demo's start on a build not made says so (it once took the missing
// client's status for an engine answering).
TEST(ProgramUsage, ScriptsAnswerHelpAndDoNothingElse) {
  namespace fs = std::filesystem;
  const fs::path scripts = fs::path(DEMO_ENGINE_SCRIPT).parent_path();
  fixtures::TempDir root;
  const fs::path copy = fs::path(root.path()) / "scripts";
  std::error_code ec;
  fs::copy(scripts, copy, fs::copy_options::recursive, ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::string asan = root.path() + "/build/asan";
  const std::string demo = root.path() + "/demo";
  const Case cases[] = {
      {"demo.sh", {"--help"}, 0, {"usage: ", "demo.sh", "Ctrl-C stops it"}},
      {"demo.sh", {"-h"}, 0, {"usage: ", "demo.sh"}},
      {"demo.sh", {"--verbose"}, 2, {"unknown argument '--verbose'", "usage: "}},
      {"test.sh", {"--help"}, 0, {"usage: ", "test.sh", "-L foundation"}},
      {"test.sh", {"-h"}, 0, {"usage: ", "test.sh"}},
      {"build.sh", {"--help"}, 0, {"usage: ", "build.sh [release|asan] [TARGET...]"}},
      {"build.sh", {"-h"}, 0, {"usage: ", "build.sh"}},
      {"setup.sh", {"--help"}, 0, {"usage: ", "setup.sh [demo|test|PACKAGE...]"}},
      {"setup.sh", {"-h"}, 0, {"usage: ", "setup.sh"}},
      {"demo_engine.sh", {"--help"}, 0, {"usage: ", "demo_engine.sh BUILD DEMO"}},
      {"demo_engine.sh", {"-h"}, 0, {"usage: ", "demo_engine.sh"}},
      {"demo_engine.sh",
       {asan, demo},
       1,
       {"The build " + asan + " is missing what the demo runs",
        "scripts/build.sh asan kelmond tqcli"}},
  };
  for (const Case& c : cases) {
    const std::string program = (copy / c.program).string();
    std::string line = c.program;
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    const CliRun run = tqcli_run::RunProgram(program.c_str(), c.args, root.path());
    EXPECT_EQ(run.status, c.status) << run.out;
    for (const std::string& s : c.said) EXPECT_TRUE(Has(run.out, s)) << run.out;
    EXPECT_FALSE(Has(run.out, "already answers")) << run.out;
    EXPECT_EQ(fixtures::Entries(root.path()), std::vector<std::string>{"scripts"})
        << "it made nothing";
  }
}

}  // namespace program_usage_test
