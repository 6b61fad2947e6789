/*
 * Checks the steps that take an engine from its command line to a usable configuration: reading
 * arguments, spotting options, resolving and checking the configuration path, making the run
 * directory, and finding required variables. Most tests walk a table of cases, each pairing an
 * input with the exact result or with fragments of the expected message. The tests that touch the
 * disk work inside their own temporary directory, and the last one also clears the environment,
 * since variables may come from there as well as from the file.
 */
#include "server/wsi_startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "fixtures/scoped_env.h"
#include "fixtures/temp_dir.h"
#include "fixtures/user_tree.h"
#include "foundation/stanza.h"

namespace {

TEST(EngineArgs, RunDirectoryConfigurationAndPorts) {
  struct Case {
    // The vector holds no terminating null as a real argv does, so the parser has to stop at the
    // count it is given.
    std::vector<const char*> argv;
    EngineArgs want;
  };
  // Ports follow the two positional arguments, and the last assignment wins. Setting the autostart
  // port also puts an earlier listening port back to -1: SPCH_PORT=5000 followed by
  // SPCH_AUTOSTART_PORT=6000 gives -1 and 6000. An empty second argument keeps the place of the
  // configuration, so the port after it is still read as a port.
  const std::vector<Case> cases = {
      {{"kelmond"}, {"", "", -1, -1}},
      {{"kelmond", "/run", "", "SPCH_PORT=5000"}, {"/run", "", 5000, -1}},
      {{"kelmond", "/run", "/etc/e.cfg"}, {"/run", "/etc/e.cfg", -1, -1}},
      {{"kelmond", "/run", "c.cfg", "SPCH_PORT=5000", "SPCH_PORT=5001"}, {"/run", "c.cfg", 5001, -1}},
      {{"kelmond", "/run", "c.cfg", "SPCH_PORT=5000", "SPCH_AUTOSTART_PORT=6000"},
       {"/run", "c.cfg", -1, 6000}},
      {{"kelmond", "/run", "c.cfg", "SPCH_AUTOSTART_PORT=6000", "SPCH_AUTOSTART_PORT=6001"},
       {"/run", "c.cfg", -1, 6001}},
  };
  for (const Case& c : cases) {
    EngineArgs a = Parse_Engine_Args(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(a.run_directory, c.want.run_directory);
    EXPECT_EQ(a.config_file, c.want.config_file);
    EXPECT_EQ(a.listening_port, c.want.listening_port);
    EXPECT_EQ(a.autostart_port, c.want.autostart_port);
  }
}

// Help wins wherever it stands; otherwise the first argument that reads
// as an option is named; a "./-name" directory is no option.
TEST(EngineArgs, OptionsAreHelpOrUnknown) {
  struct Case {
    std::vector<const char*> argv;
    EngineOptions want;
    // Index in argv of the unknown option; stays 0 when there is none or when help was asked for.
    int at;
  };
  // A lone "-" counts as an option, while "./-run" does not because it starts with a dot. In "/run
  // -x --y" the answer is 2, the place of "-x", and "--y" is not reported.
  const std::vector<Case> cases = {
      {{"kelmond"}, EngineOptions::kNone, 0},
      {{"kelmond", "/run", "c.cfg", "SPCH_AUTOSTART_PORT=6000"}, EngineOptions::kNone, 0},
      {{"kelmond", "./-run"}, EngineOptions::kNone, 0},
      {{"kelmond", "--help"}, EngineOptions::kHelp, 0},
      {{"kelmond", "-h"}, EngineOptions::kHelp, 0},
      {{"kelmond", "--verbose", "/run", "--help"}, EngineOptions::kHelp, 0},
      {{"kelmond", "--version"}, EngineOptions::kUnknown, 1},
      {{"kelmond", "/run", "-x", "--y"}, EngineOptions::kUnknown, 2},
      {{"kelmond", "/run", "-"}, EngineOptions::kUnknown, 2},
  };
  for (const Case& c : cases) {
    int at = 0;
    EXPECT_EQ(Check_Engine_Options(static_cast<int>(c.argv.size()), c.argv.data(), &at), c.want)
        << c.argv.back();
    EXPECT_EQ(at, c.at) << c.argv.back();
  }
}

TEST(EngineArgs, ConfigurationPathIsAbsolute) {
  struct Case {
    const char* program;
    std::string config;
    std::string want;
  };
  // With no configuration given, engine.cfg is looked for in the program's directory;
  // "bin/kelmond" started from /home/u therefore gives /home/u/bin/engine.cfg. A relative
  // configuration is joined to the working directory, not to the program's, and an absolute one is
  // left as it is.
  const std::vector<Case> cases = {
      {"/opt/kel/bin/kelmond", "", "/opt/kel/bin/engine.cfg"},
      {"bin/kelmond", "", "/home/u/bin/engine.cfg"},
      {"kelmond", "", "/home/u/engine.cfg"},
      {"/opt/kel/bin/kelmond", "etc/e.cfg", "/home/u/etc/e.cfg"},
      {"/opt/kel/bin/kelmond", "/etc/e.cfg", "/etc/e.cfg"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Configuration_Path(c.program, c.config, "/home/u"), c.want) << c.program;
}

// The configuration is checked before anything is made; the text says
// what is wrong with it and what to pass.
TEST(EngineArgs, AConfigurationThatCannotBeUsedIsNamedWithWhatToPass) {
  fixtures::TempDir dir;
  // A bare stanza header is enough here: this check passes a file that sets no variables, and
  // Missing_Variable deals with those.
  ASSERT_TRUE(fixtures::WriteFile(dir.file("engine.cfg"), "Variables:\n"));
  struct Case {
    std::string path;
    // True when the path came from the command line, false when it is the default beside the
    // program; the wording for a missing file depends on it.
    bool given;
    std::vector<std::string> said;  // empty: usable
  };
  // "engine.cfg/x" goes through a regular file, so the system reports "Not a directory" rather
  // than a missing file, and the message must carry that reason.
  const std::vector<Case> cases = {
      {dir.file("engine.cfg"), true, {}},
      {dir.file("engine.cfg"), false, {}},
      {dir.file("missing.cfg"),
       true,
       {"kelmond: the configuration " + dir.file("missing.cfg") + " does not exist; nothing was "
        "started.",
        "the demo's is build/demo-run/engine.cfg"}},
      {dir.path(), true, {"kelmond: the configuration " + dir.path() + " is not a file"}},
      {dir.file("engine.cfg/x"), true, {" cannot be read: Not a directory"}},
      {dir.file("bin/engine.cfg"),
       false,
       {"kelmond: no configuration was given, and " + dir.file("bin/engine.cfg") +
            " beside the program does not exist.",
        "  kelmond build/demo-run/run build/demo-run/engine.cfg\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string problem = Configuration_Problem(c.path, c.given);
    // A usable configuration has no fragments, so the loop below would check nothing; the empty
    // text has to be asserted here.
    if (c.said.empty()) {
      EXPECT_EQ(problem, "");
    }
    for (const std::string& s : c.said)
      EXPECT_NE(problem.find(s), std::string::npos) << s << "\nin: " << problem;
  }
}

TEST(RunDirectory, MadeWithItsParentWhenMissing) {
  fixtures::TempDir dir;
  std::string rw = dir.file("rw");
  std::string run = rw + "/run";
  std::string failure;
  // Neither rw nor run exists yet, so success means both levels were made.
  ASSERT_EQ(Make_Run_Directory(run.c_str(), rw.c_str(), &failure), 0) << failure;
  struct stat st;
  ASSERT_EQ(stat(run.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(Make_Run_Directory(run.c_str(), rw.c_str(), &failure), 0) << "exists is fine";

  // A regular file where the parent should be makes creation fail whatever the user's rights are,
  // which a permission bit would not do for root.
  ASSERT_TRUE(fixtures::WriteFile(dir.file("file"), "x"));
  std::string below_file = dir.file("file") + "/run";
  EXPECT_EQ(Make_Run_Directory(below_file.c_str(), dir.file("file").c_str(), &failure), -1);
  EXPECT_NE(failure.find("Severe Error! Failed to create SPCH_RUN directory " + below_file),
            std::string::npos)
      << failure;
}

// A configuration that lacks a path variable would start an engine whose
// paths point next to the program.
TEST(RequiredVariables, TheFirstOneMissingIsNamed) {
  fixtures::ScopedEnv env;
  // A variable set in the caller's environment would count as present and hide the gap a case is
  // about.
  for (const char* name : kRequiredVariables) env.Unset(name);
  const fixtures::StanzaLines all = {
      {"Variables", "SPCH_ROOT", "/k"},  {"Variables", "SPCH_BIN", "/k/bin"},
      {"Variables", "SPCH_RW", "/k"},    {"Variables", "SPCH_USERS", "/k/users"},
      {"Variables", "SPCH_RO", "/k/ro"}, {"Variables", "SPCH_TRN", "/k/trn"},
  };
  // Builds a copy of the full set without the given tag, leaving the shared list intact.
  auto without = [&](const std::string& tag) {
    fixtures::StanzaLines lines;
    for (const fixtures::StanzaLine& l : all)
      if (l.tag != tag) lines.push_back(l);
    return lines;
  };
  // Moves SPCH_ROOT, SPCH_BIN and SPCH_RW to another stanza; the other three stay in Variables, so
  // the first gap is SPCH_BIN.
  fixtures::StanzaLines renamed = all;
  renamed[0].stanza = "Variablez";
  renamed[1].stanza = "Variablez";
  renamed[2].stanza = "Variablez";
  struct Case {
    const char* label;
    fixtures::StanzaLines lines;
    std::string missing;
  };
  // An empty file yields SPCH_BIN, not SPCH_ROOT, so a missing root is not what gets named. A key
  // that is present with an empty value counts as missing.
  const std::vector<Case> cases = {
      {"complete", all, ""},
      {"empty", {}, "SPCH_BIN"},
      {"no SPCH_USERS", without("SPCH_USERS"), "SPCH_USERS"},
      {"no SPCH_TRN", without("SPCH_TRN"), "SPCH_TRN"},
      {"SPCH_ROOT alone does not do", {all[0]}, "SPCH_BIN"},
      {"keys in another stanza", renamed, "SPCH_BIN"},
      {"empty value", {all[0], {"Variables", "SPCH_BIN", ""}}, "SPCH_BIN"},
  };
  fixtures::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = dir.file("engine.cfg");
    ASSERT_TRUE(fixtures::WriteStanzaFile(path, c.lines));
    // The same file name is rewritten for each case, so a new Stanza is opened each time and no
    // earlier contents carry over.
    Stanza config;
    config.open(path.c_str(), kStanzaReadOnly);
    EXPECT_EQ(Missing_Variable(config), c.missing);
  }

  // The environment gives a variable too.
  const std::string path = dir.file("engine.cfg");
  ASSERT_TRUE(fixtures::WriteStanzaFile(path, without("SPCH_USERS")));
  // Set after the table has run, because the "no SPCH_USERS" case needs the variable absent from
  // the environment.
  env.Set("SPCH_USERS", "/elsewhere/users");
  Stanza config;
  config.open(path.c_str(), kStanzaReadOnly);
  EXPECT_EQ(Missing_Variable(config), "");
}

}  // namespace
