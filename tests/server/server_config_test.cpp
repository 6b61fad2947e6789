/*
 * Turns small stanza files into server settings and checks what lands in the process-wide records.
 * The fixture writes the lines to a file, opens it as a Stanza and hands it to
 * Process_Config_File; the tests then read wsi_parms, Server_Config(), the logger and the
 * transport options. Since these outlive a test, the log mask and the transport options are saved
 * before each test and put back after it. Log keeping takes a shorter path: Read_Log_Keeping reads
 * the opened Stanza and returns its answer by value.
 */
#include "server/server_config.h"

#include <gtest/gtest.h>

#include <vector>

#include "fixtures/temp_dir.h"
#include "fixtures/user_tree.h"
#include "foundation/logfile.h"
#include "foundation/stanza.h"
#include "protocol/socket.h"
#include "server/server_records.h"
#include "wsi_test_util.h"

namespace {

struct ConfigResult {
  uint32_t services;
  int autokill;
  int discard_session_data;
  int discard_adaptation;
};

class ServerConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default dummy file name is built from this directory, so a test can expect
    // "/run/dir/engine.res" without any key being set.
    wsi_parms.run_directory = "/run/dir";
    saved_mask_ = LoggerP->LevelMask();
    saved_transport_ = spch_transport_options();
  }
  void TearDown() override {
    // Two calls are needed: the first raises the bits that were set, the second turns off the
    // complement, so that a category a test switched on does not stay on.
    LoggerP->Set_Log_Level(saved_mask_, 3);
    LoggerP->Set_Log_Level(~saved_mask_, 0);
    spch_set_transport_options(saved_transport_);
  }

  // Reads a configuration made of lines (none: an empty file).
  void Read(const fixtures::StanzaLines& lines) {
    std::string path = dir_.file("engine.cfg");
    // An empty list still has to leave a file behind, or the open below would fail instead of
    // showing the defaults.
    if (lines.empty())
      ASSERT_TRUE(fixtures::WriteFile(path, ""));
    else
      ASSERT_TRUE(fixtures::WriteStanzaFile(path, lines));
    Stanza config;
    // A failed ASSERT leaves only Read, not the test that called it; the checks after it then see
    // the settings of the previous read.
    ASSERT_EQ(config.open(path.c_str(), kStanzaReadOnly), 0);
    Process_Config_File(config);
  }

  ConfigResult Result() const {
    return {wsi_parms.services_mask, wsi_parms.autokill_seconds, wsi_parms.discard_session_data,
            wsi_parms.discard_adaptation};
  }

  wsi_test::FreshServer server_;
  fixtures::TempDir dir_;
  uint32_t saved_mask_ = 0;
  TransportOptions saved_transport_;
};

TEST_F(ServerConfigTest, ServicesAndDefaultsFollowTheirExactTexts) {
  struct Case {
    const char* name;
    fixtures::StanzaLines lines;
    ConfigResult want;
  };
  // Services start from 0x203. Turning the database off with no other key leaves 0, not 0x001;
  // recognition has to be asked for in the same file to give 0x001, while "recognize" set to
  // "false" changes nothing. The dummy keys add 0x00c, hence 0x20f. For autokill, "true" keeps the
  // default 10, "false" gives -1, and text that is no number gives 0. Flags match the lower-case
  // "true" only, so "TRUE" turns discard_session_data from its default 1 to 0.
  const std::vector<Case> cases = {
      {"empty file", {}, {0x203, 10, 1, 0}},
      {"database false alone", {{"services", "database", "false"}}, {0, 10, 1, 0}},
      {"database false, recognize true",
       {{"services", "database", "false"}, {"services", "recognize", "true"}},
       {0x001, 10, 1, 0}},
      {"recognize false keeps its default", {{"services", "recognize", "false"}}, {0x203, 10, 1, 0}},
      {"dummy keys", {{"services", "dummy_data", "true"}, {"services", "dummy", "true"}},
       {0x20f, 10, 1, 0}},
      {"autokill true", {{"defaults", "autokill_engine", "true"}}, {0x203, 10, 1, 0}},
      {"autokill false", {{"defaults", "autokill_engine", "false"}}, {0x203, -1, 1, 0}},
      {"autokill 0", {{"defaults", "autokill_engine", "0"}}, {0x203, 0, 1, 0}},
      {"autokill not a number", {{"defaults", "autokill_engine", "soon"}}, {0x203, 0, 1, 0}},
      {"autokill 2", {{"defaults", "autokill_engine", "2"}}, {0x203, 2, 1, 0}},
      {"discard TRUE is not true",
       {{"defaults", "discard_session_data", "TRUE"}, {"defaults", "discard_adaptation", "true"}},
       {0x203, 10, 0, 1}},
  };
  // All cases run on the same globals, so the table also shows that a read starts from the
  // defaults: autokill is 10 again in the last row although the row before set 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Read(c.lines);
    ConfigResult r = Result();
    EXPECT_EQ(r.services, c.want.services);
    EXPECT_EQ(r.autokill, c.want.autokill);
    EXPECT_EQ(r.discard_session_data, c.want.discard_session_data);
    EXPECT_EQ(r.discard_adaptation, c.want.discard_adaptation);
  }
}

TEST_F(ServerConfigTest, DummyFileExitProgramAndTimeouts) {
  // A file whose only line is about something else must give the defaults for all the settings
  // checked below.
  Read({{"Variables", "SPCH_BIN", "/bin"}});
  EXPECT_STREQ(wsi_parms.dummy_file, "/run/dir/engine.res");
  EXPECT_TRUE(Server_Config().connect_command.empty());
  EXPECT_EQ(Server_Config().attach_timeout_seconds, 10);
  EXPECT_EQ(spch_transport_options().write_timeout_ms, 10000);

  Read({{"services", "dummy_file", "/data/canned.res"},
        {"services", "attach_timeout", "0"},
        {"services", "write_timeout", "3"},
        {"exits", "connect", "notify-clients"}});
  EXPECT_STREQ(wsi_parms.dummy_file, "/data/canned.res");
  EXPECT_EQ(Server_Config().connect_command, "notify-clients");
  // Zero is raised to the lowest timeout allowed, and does not mean waiting without limit.
  EXPECT_EQ(Server_Config().attach_timeout_seconds, ServerConfig::kTimeoutLow);
  EXPECT_EQ(Server_Config().write_timeout_seconds, 3);
  // The file gives seconds, the transport takes milliseconds: 3 becomes 3000.
  EXPECT_EQ(spch_transport_options().write_timeout_ms, 3000);

  Read({{"services", "attach_timeout", "100000"}, {"services", "write_timeout", "x"}});
  // Out-of-range numbers are pulled to the nearest bound, but text that is no number gives the
  // default instead.
  EXPECT_EQ(Server_Config().attach_timeout_seconds, ServerConfig::kTimeoutHigh);
  EXPECT_EQ(Server_Config().write_timeout_seconds, ServerConfig::kTimeoutDefault);
}

TEST_F(ServerConfigTest, ApiLogLevelSetsTheApiCategoryOnly) {
  uint32_t api = Logfile::StaticLogTypes[Logfile::API].mask;
  Read({{"defaults", "api_log_level", "2"}});
  EXPECT_TRUE(LoggerP->Enabled(Logfile::API, 2));
  EXPECT_FALSE(LoggerP->Enabled(Logfile::API, 3));
  // The bits of the other categories are kept here, so that the second read can be shown to leave
  // them as they were.
  uint32_t others = LoggerP->LevelMask() & ~api;
  // A negative level counts as off: no bit of the API category may remain.
  Read({{"defaults", "api_log_level", "-3"}});
  EXPECT_EQ(LoggerP->LevelMask() & api, 0u);
  EXPECT_EQ(LoggerP->LevelMask() & ~api, others);
}

TEST_F(ServerConfigTest, LogKeepingReadsMainsTwoKeys) {
  struct Case {
    fixtures::StanzaLines lines;
    int days;
    bool append;
  };
  // Without its key, backup_days is -1, which keeps "not given" apart from an explicit 0.
  // Appending needs the exact text "true"; "True" leaves it off.
  const std::vector<Case> cases = {
      {{{"defaults", "autokill_engine", "1"}}, -1, false},
      {{{"defaults", "backup_engine_logs", "7"}, {"defaults", "append_engine_log", "true"}}, 7,
       true},
      {{{"defaults", "backup_engine_logs", "0"}, {"defaults", "append_engine_log", "True"}}, 0,
       false},
  };
  for (const Case& c : cases) {
    std::string path = dir_.file("keep.cfg");
    ASSERT_TRUE(fixtures::WriteStanzaFile(path, c.lines));
    Stanza config;
    ASSERT_EQ(config.open(path.c_str(), kStanzaReadOnly), 0);
    LogKeeping k = Read_Log_Keeping(config);
    EXPECT_EQ(k.backup_days, c.days);
    EXPECT_EQ(k.append, c.append);
  }
}

}  // namespace

namespace {

TEST_F(ServerConfigTest, ArchiveDirectoryIsReadFromServicesAndEmptyByDefault) {
  Read({{"services", "archive_directory", "/srv/archives"}});
  EXPECT_STREQ(wsi_parms.archive_directory, "/srv/archives");
  // The second file has no archive key, so the directory of the first read must be cleared, not
  // carried over.
  Read({{"services", "recognize", "true"}});
  EXPECT_STREQ(wsi_parms.archive_directory, "");
}

}  // namespace
