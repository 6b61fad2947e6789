#include "server/wsi_startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "fixtures/temp_dir.h"

namespace {

TEST(EngineArgs, RunDirectoryConfigurationAndPorts) {
  struct Case {
    std::vector<const char*> argv;
    EngineArgs want;
  };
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
    int at;
  };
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

TEST(RunDirectory, MadeWithItsParentWhenMissing) {
  fixtures::TempDir dir;
  std::string rw = dir.file("rw");
  std::string run = rw + "/run";
  std::string failure;
  ASSERT_EQ(Make_Run_Directory(run.c_str(), rw.c_str(), &failure), 0) << failure;
  struct stat st;
  ASSERT_EQ(stat(run.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(Make_Run_Directory(run.c_str(), rw.c_str(), &failure), 0) << "exists is fine";

  ASSERT_TRUE(fixtures::WriteFile(dir.file("file"), "x"));
  std::string below_file = dir.file("file") + "/run";
  EXPECT_EQ(Make_Run_Directory(below_file.c_str(), dir.file("file").c_str(), &failure), -1);
  EXPECT_NE(failure.find("Severe Error! Failed to create SPCH_RUN directory " + below_file),
            std::string::npos)
      << failure;
}

}  // namespace
