// The record of the training program that lets an engine started after a
// killed one find the program still running.
#include "server/trainer_record.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fixtures/temp_dir.h"
#include "server/server_records.h"
#include "server/server_utils.h"
#include "wsi_test_util.h"

namespace {

using trainer_record::Identity;

bool RecordLeft() { return access(trainer_record::kFileName, F_OK) == 0; }

// A child that waits until it is killed; reaped when this goes.
class WaitingChild {
 public:
  WaitingChild() : pid_(fork()) {
    if (pid_ == 0) {
      pause();
      _exit(0);
    }
  }
  ~WaitingChild() {
    Kill();
    Reap();
  }
  WaitingChild(const WaitingChild&) = delete;
  WaitingChild& operator=(const WaitingChild&) = delete;

  void Kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  void Reap() {
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

TEST(TrainerRecord, RecordRoundTripsLittleEndianAndRefusesWhatItCannotBe) {
  Identity id;
  id.pid = 0x01020304;
  id.start = 0x0a0b0c0d0e0f1011ull;
  id.boot = "3f1c0d56-7c1e-4a51-9a4c-0b5a8b0e2d11";
  uint8_t raw[trainer_record::kSize];
  trainer_record::Store(id, raw);
  EXPECT_EQ(raw[0], 1);
  EXPECT_EQ(raw[4], 0x04);
  EXPECT_EQ(raw[7], 0x01);
  EXPECT_EQ(raw[8], 0x11);
  EXPECT_EQ(raw[15], 0x0a);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw + 16)), id.boot);
  Identity back;
  ASSERT_TRUE(trainer_record::Load(raw, &back));
  EXPECT_EQ(back, id);

  const struct Case {
    const char* what;
    std::size_t at;
    uint8_t value;
  } cases[] = {
      {"another format", 0, 2},
      {"process id 1", 4, 1},
      {"no boot id", 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t bad[trainer_record::kSize];
    trainer_record::Store(id, bad);
    if (c.at == 4) {
      bad[4] = 1;
      bad[5] = bad[6] = bad[7] = 0;
    } else {
      bad[c.at] = c.value;
    }
    EXPECT_FALSE(trainer_record::Load(bad, &back));
  }
  uint8_t full[trainer_record::kSize];
  trainer_record::Store(id, full);
  for (std::size_t i = 16; i < trainer_record::kSize; ++i) full[i] = 'x';
  EXPECT_FALSE(trainer_record::Load(full, &back)) << "a boot id without its end";
}

TEST(TrainerRecord, AProcessIsKnownByIdStartAndBootUntilItEnds) {
  Identity me;
  ASSERT_TRUE(trainer_record::Identify(getpid(), &me));
  EXPECT_EQ(me.pid, getpid());
  EXPECT_GT(me.start, 0u);
  EXPECT_FALSE(me.boot.empty());
  Identity again;
  ASSERT_TRUE(trainer_record::Identify(getpid(), &again));
  EXPECT_EQ(again, me);

  WaitingChild child;
  Identity its;
  ASSERT_TRUE(trainer_record::Identify(child.pid(), &its));
  EXPECT_GE(its.start, me.start);
  child.Kill();
  // Ended but not reaped: no longer training.
  for (int i = 0; i < 200 && trainer_record::Identify(child.pid(), &its); ++i) usleep(5000);
  EXPECT_FALSE(trainer_record::Identify(child.pid(), &its));
  EXPECT_FALSE(trainer_record::Identify(1 << 30, &its));
  EXPECT_FALSE(trainer_record::Identify(0, &its));
}

// A program recorded by one engine is adopted by the next while it runs,
// and forgotten, with its record, once it ended.
TEST(TrainerRecord, TheNextEngineAdoptsARunningProgramUntilItEnds) {
  wsi_test::FreshServer server;
  wsi_test::InTempDir here;
  WaitingChild program;
  ASSERT_TRUE(Record_Trainer(program.pid()));
  ASSERT_EQ(fixtures::ReadFile(trainer_record::kFileName).size(), trainer_record::kSize);

  wsi_parms.training_pid = 0;  // the engine that started it is gone
  ASSERT_TRUE(Adopt_Recorded_Trainer());
  EXPECT_EQ(wsi_parms.training_pid, program.pid());
  EXPECT_EQ(Adopted_Trainer(), program.pid());
  EXPECT_GE(Adopted_Trainer_Fd(), 0);
  EXPECT_EQ(Training_Is_Running(nullptr), 1);
  EXPECT_EQ(Training_Is_Running(nullptr), 1);

  program.Kill();
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    ended = Training_Is_Running(nullptr) == 0;
    if (!ended) usleep(5000);
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(wsi_parms.training_pid, 0);
  EXPECT_EQ(Adopted_Trainer(), 0);
  EXPECT_EQ(Adopted_Trainer_Fd(), -1);
  EXPECT_FALSE(RecordLeft());
  // The end stays noted for the server's child check, once.
  EXPECT_TRUE(Adopted_Trainer_End_Pending());
  EXPECT_TRUE(Take_Adopted_Trainer_End());
  EXPECT_FALSE(Adopted_Trainer_End_Pending());
  EXPECT_FALSE(Take_Adopted_Trainer_End());
  program.Reap();

  // A record of a process that is gone is dropped at the start.
  WaitingChild short_lived;
  ASSERT_TRUE(Record_Trainer(short_lived.pid()));
  short_lived.Kill();
  short_lived.Reap();
  EXPECT_FALSE(Adopt_Recorded_Trainer());
  EXPECT_EQ(wsi_parms.training_pid, 0);
  EXPECT_FALSE(RecordLeft());
  EXPECT_FALSE(Adopt_Recorded_Trainer()) << "and none without a record";
  EXPECT_FALSE(Adopted_Trainer_End_Pending()) << "nothing adopted, nothing ended";
}

}  // namespace
