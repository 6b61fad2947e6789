/*
 * Checks the upkeep of log files on disk: the banners around the API log, the renaming of live
 * logs into backups, and the removal of old backups. Each test works in its own temporary
 * directory and judges the result by the file names and contents left there. Where age matters,
 * files are given older time stamps with Age before the removal runs. The API log and the run
 * directory are reached through the shared wsi_parms, which the tests that change it guard with
 * SavedRecords.
 */
#include "server/log_upkeep.h"

#include <sys/time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/session_fixtures.h"
#include "fixtures/temp_dir.h"
#include "server_test_util.h"

namespace {

using fixtures::Entries;

using server_test::Messages;
using server_test::SavedRecords;

// The extra 60 seconds put the file clearly past the day limit: 5 days become 432060 seconds, so a
// comparison in whole days cannot fall on the edge.
void Age(const std::string& path, int days) {
  struct timeval tv[2];
  tv[0].tv_sec = tv[1].tv_sec = std::time(nullptr) - days * 86400 - 60;
  tv[0].tv_usec = tv[1].tv_usec = 0;
  ASSERT_EQ(::utimes(path.c_str(), tv), 0);
}

TEST(ApiLog, OpenWritesABannerAndCloseAnother) {
  SavedRecords saved;
  fixtures::TempDir dir;
  const std::string path = dir.file("api.log");
  ASSERT_TRUE(fixtures::WriteFile(path, "old\n"));
  ASSERT_EQ(Open_API_Log(path.c_str(), 1), 0);
  ASSERT_NE(wsi_parms.api_log, nullptr);
  EXPECT_EQ(Close_API_Log(), 0);
  EXPECT_EQ(wsi_parms.api_log, nullptr);
  const std::string text = fixtures::ReadFile(path);
  // The time has the form of ctime without its newline, with the day padded by a space. That makes
  // 24 characters, the length the closing banner is checked for.
  std::regex form(
      "old\n---- API Logging Enabled: \\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4} ----\n"
      "---- API Logging Disabled: .{24} ----\n");
  EXPECT_TRUE(std::regex_match(text, form)) << text;

  ASSERT_EQ(Open_API_Log(path.c_str(), 0), 0);
  EXPECT_EQ(Close_API_Log(), 0);
  // rfind from position 0 can match only at the very start, so the earlier contents are gone: a
  // second argument of 0 starts the file over, while 1 appended after "old".
  EXPECT_EQ(fixtures::ReadFile(path).rfind("---- API Logging Enabled: ", 0), 0u);
  // Closing with no log open is no error.
  EXPECT_EQ(Close_API_Log(), 0);
}

TEST(ApiLog, UnopenablePathIsWarned) {
  SavedRecords saved;
  fixtures::TempDir dir;
  fixtures::LogCapture cap;
  const std::string path = dir.file("missing/api.log");
  EXPECT_EQ(Open_API_Log(path.c_str(), 0), -1);
  auto msgs = Messages(cap, KDZAE0004W);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_NE(msgs[0].find("Open_API_Log: Failed to open file '" + path + "'."), std::string::npos)
      << msgs[0];
  EXPECT_EQ(wsi_parms.api_log, nullptr);
}

TEST(BackupLogs, RenamesWithATimeStamp) {
  fixtures::TempDir dir;
  // Backup_Log_Files takes no path and finds the logs in the current directory.
  fixtures::ScopedCwd cwd(dir.path());
  ASSERT_TRUE(cwd.ok());
  ASSERT_TRUE(fixtures::WriteFile(dir.file("engine.log"), "e"));
  ASSERT_TRUE(fixtures::WriteFile(dir.file("error.log"), "r"));
  EXPECT_EQ(Backup_Log_Files(), 0);
  auto names = Entries(dir.path());
  ASSERT_EQ(names.size(), 2u);
  std::regex stamp("(engine|error)\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\.log");
  for (const auto& n : names) EXPECT_TRUE(std::regex_match(n, stamp)) << n;
  // Cutting off "engine" (6 letters) and "error" (5) leaves the stamps, which must be equal: both
  // files of one backup carry the same time.
  EXPECT_EQ(names[0].substr(6), names[1].substr(5));
}

class DeleteBackups : public ::testing::Test {
 protected:
  DeleteBackups() {
    wsi_parms.run_directory = dir_.path().c_str();
    // Four of these nine count as backups: a log's name with something added before ".log". The
    // live logs, the other endings and other.log must survive, although they are just as old.
    for (const char* f : {"engine.log", "error.log", "engine12:00:00.001.log",
                          "error12:00:00.001.log", "router1.log", "engine_old.log", "other.log",
                          "engine.txt", "errors"}) {
      fixtures::WriteFile(dir_.file(f), "x");
      Age(dir_.file(f), 5);
    }
    fixtures::WriteFile(dir_.file("engine-recent.log"), "x");
  }
  SavedRecords saved_;
  fixtures::TempDir dir_;
};

TEST_F(DeleteBackups, ZeroDaysRemovesEveryBackupButTheLiveLogs) {
  // With 0 even engine-recent.log goes, though it was written a moment ago.
  EXPECT_EQ(Delete_Backup_Logs(0), 0);
  EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{"engine.log", "engine.txt",
                                                            "error.log", "errors", "other.log"}));
}

TEST_F(DeleteBackups, MinusOneRemovesEveryBackupToo) {
  EXPECT_EQ(Delete_Backup_Logs(-1), 0);
  EXPECT_EQ(Entries(dir_.path()).size(), 5u);
}

TEST_F(DeleteBackups, DaysKeepRecentBackups) {
  // With a limit of 2 days, this file at 1 day and the recent one stay while the three backups of
  // 5 days go: 5 files that are no backups and 2 young ones make 7.
  Age(dir_.file("router1.log"), 1);
  EXPECT_EQ(Delete_Backup_Logs(2), 0);
  EXPECT_EQ(Entries(dir_.path()),
            (std::vector<std::string>{"engine-recent.log", "engine.log", "engine.txt", "error.log",
                                      "errors", "other.log", "router1.log"}));
  EXPECT_EQ(Delete_Backup_Logs(10), 0);
  EXPECT_EQ(Entries(dir_.path()).size(), 7u);
}

TEST_F(DeleteBackups, MissingRunDirectoryIsNoError) {
  const std::string missing = dir_.file("missing");
  wsi_parms.run_directory = missing.c_str();
  EXPECT_EQ(Delete_Backup_Logs(0), 0);
}

}  // namespace
