// The log's set-up and tear-down as a whole process sees them. This program
// has no static Morvind object, so each test starts with the log torn down
// and can watch the last object take it down again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "fixtures/temp_dir.h"
#include "foundation/logfile.h"
#include "foundation/morvind.h"

namespace {

class LogLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Morvind::logger_initialized, 0) << "something in this program holds the log";
    ASSERT_EQ(Morvind::trace_initialized, 0);
    ASSERT_TRUE(fixtures::WriteFile(dir_.file("kelmond_log.properties"), "output = rmlog.out\n"));
    setenv("SPCH_RUN", dir_.path().c_str(), 1);
  }
  void TearDown() override { unsetenv("SPCH_RUN"); }
  int Open(const std::string& path) {
    return LoggerP->Open(path.c_str(), "w", nullptr, dir_.path().c_str(), "kelmond", "ASR");
  }
  fixtures::TempDir dir_;
};

TEST_F(LogLifecycle, LastObjectTearsDownTheLogAndTracer) {
  {
    Morvind only;
    ASSERT_EQ(Open(dir_.file("engine.log")), 0);
    Morvind::Trace.Set_Log_Level(5);
    LoggerP->Set_Log_Level(Logfile::StaticLogTypes[Logfile::AUD].mask, 3);
    EXPECT_EQ(Logfile::state(), 0);
    EXPECT_NE(*Logfile::getRMLogObj(), nullptr);
    EXPECT_NE(Logfile::name(), nullptr);
  }
  EXPECT_EQ(Morvind::logger_initialized, 0);
  EXPECT_EQ(Morvind::trace_initialized, 0);
  EXPECT_EQ(Logfile::state(), 3);
  EXPECT_EQ(Logfile::stream(), nullptr);
  EXPECT_EQ(*Logfile::getRMLogObj(), nullptr);
  EXPECT_EQ(Logfile::name(), nullptr);

  // The next object sets both up afresh.
  Morvind next;
  EXPECT_EQ(Morvind::Trace.Level(), 0);
  EXPECT_EQ(LoggerP->LevelMask(), Logfile::kInitialMask);
}

TEST_F(LogLifecycle, InnerObjectLeavesTheLogUp) {
  Morvind outer;
  ASSERT_EQ(Open(dir_.file("engine.log")), 0);
  { Morvind inner; }
  EXPECT_EQ(Logfile::state(), 0);
  EXPECT_NE(*Logfile::getRMLogObj(), nullptr);
}

// The base name is the path up to its first "." (anywhere in the path), set
// by the first successful open only.
TEST_F(LogLifecycle, BaseNameIsPathUpToFirstDotAndSetOnce) {
  Morvind holder;
  ASSERT_EQ(Logfile::name(), nullptr);
  std::string sub = dir_.file("run.d");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  const std::string path = sub + "/engine.log";
  const std::string base = path.substr(0, path.find('.'));  // dir_ may hold a "." too
  ASSERT_EQ(Open(path), 0);
  ASSERT_NE(Logfile::name(), nullptr);
  EXPECT_EQ(std::string(Logfile::name()), base);
  ASSERT_EQ(Open(dir_.file("other.log")), 0);
  EXPECT_EQ(std::string(Logfile::name()), base);
}

}  // namespace
