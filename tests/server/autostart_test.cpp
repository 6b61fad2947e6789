#include "server/autostart.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "fixtures/engine_runner.h"
#include "fixtures/held_lock.h"
#include "protocol/wire.h"
#include "server/server_records.h"
#include "wsi_test_util.h"

namespace {

class Autostart : public ::testing::Test {
 protected:
  void SetUp() override { wsi_parms.run_directory = here_.path().c_str(); }
  void TearDown() override { Remove_Autostart_Seg(); }

  wsi_test::FreshServer server_;
  wsi_test::InTempDir here_;
};

// A loopback listener standing in for the starter.
using fixtures::LoopbackListener;

TEST_F(Autostart, SegmentIsMadeKeyedReplacedAndRemoved) {
  ASSERT_TRUE(fixtures::WriteFile(".autostart_seg", ""));
  key_t key = Autostart_Key(".");
  ASSERT_NE(key, -1);
  EXPECT_EQ(key & 0x7F000000, 0x21000000);
  EXPECT_EQ(Autostart_Key(here_.path().c_str()), key);
  int stale = shmget(key, 64, IPC_CREAT | IPC_EXCL | 0770);
  if (stale < 0) stale = shmget(key, 0, 0);
  ASSERT_GE(stale, 0);

  ASSERT_EQ(Create_Autostart_Seg(), 0);
  int id = wsi_parms.autostart_segment_id;
  EXPECT_GE(id, 0);
  EXPECT_NE(id, stale);
  EXPECT_EQ(shmget(key, 0, 0), id);
  shmid_ds info{};
  ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
  EXPECT_EQ(info.shm_segsz, kAutostartSegmentSize);
  EXPECT_EQ(info.shm_perm.mode & 0777, 0770u);
  EXPECT_GE(wsi_parms.autostart_key_fd, 0);

  Remove_Autostart_Seg();
  EXPECT_LT(shmget(key, 0, 0), 0);
  EXPECT_EQ(wsi_parms.autostart_segment_id, -1);
  EXPECT_EQ(wsi_parms.autostart_segment, nullptr);
  EXPECT_NE(access(".autostart_seg", F_OK), 0);
  Remove_Autostart_Seg();  // a second removal is harmless
}

// A segment its living maker keeps attached that names this directory is a
// running engine's: a second start leaves it and its key file alone and
// names that engine. Once nobody holds it, it is stale and taken over.
TEST_F(Autostart, ARunningEnginesSegmentIsLeftAloneAndAStaleOneTakenOver) {
  ASSERT_TRUE(fixtures::WriteFile(".autostart_seg", ""));
  key_t key = Autostart_Key(".");
  ASSERT_NE(key, -1);
  int theirs = shmget(key, kAutostartSegmentSize, IPC_CREAT | IPC_EXCL | 0770);
  if (theirs < 0) {  // left by an earlier run
    shmctl(shmget(key, 0, 0), IPC_RMID, nullptr);
    theirs = shmget(key, kAutostartSegmentSize, IPC_CREAT | IPC_EXCL | 0770);
  }
  ASSERT_GE(theirs, 0);
  auto* seg = static_cast<uint8_t*>(shmat(theirs, nullptr, 0));
  ASSERT_NE(seg, reinterpret_cast<uint8_t*>(-1));
  wire::StoreI32(seg + autostart_seg::kPort, 40123);
  std::strcpy(reinterpret_cast<char*>(seg + autostart_seg::kRunDirectory),
              here_.path().c_str());

  AutostartOwner owner;
  EXPECT_EQ(Create_Autostart_Seg(&owner), kAutostartInUse);
  EXPECT_EQ(owner.pid, getpid());
  EXPECT_EQ(owner.port, 40123);
  EXPECT_EQ(owner.run_directory, here_.path());
  EXPECT_EQ(shmget(key, 0, 0), theirs) << "the running engine's segment stays";
  EXPECT_EQ(wire::LoadI32(seg + autostart_seg::kPort), 40123);
  EXPECT_EQ(wsi_parms.autostart_segment_id, -1);
  EXPECT_EQ(wsi_parms.autostart_segment, nullptr);
  EXPECT_EQ(wsi_parms.autostart_key_fd, -1) << "nothing of the refused start is kept open";
  Remove_Autostart_Seg();
  EXPECT_EQ(access(".autostart_seg", F_OK), 0) << "the key file is the running engine's too";
  EXPECT_EQ(Autostart_Key("."), key);

  // Its engine gone, the segment is stale.
  ASSERT_EQ(shmdt(seg), 0);
  EXPECT_EQ(Create_Autostart_Seg(&owner), 0);
  EXPECT_NE(wsi_parms.autostart_segment_id, theirs);
  EXPECT_EQ(shmget(key, 0, 0), wsi_parms.autostart_segment_id);
  shmctl(theirs, IPC_RMID, nullptr);  // gone already; harmless
}

// Another directory's engine on our key (the keys collide) is passed by:
// the start takes the next key, names its directory there at once, and
// leaves the other's segment as it was. A stale one of another directory is
// taken over; one being made (naming nothing yet, its maker alive) passed.
TEST_F(Autostart, AKeyAnotherDirectorysEngineHoldsIsPassedForTheNext) {
  const struct Case {
    const char* what;
    const char* published;  // null: naming nothing yet
    bool attached;
    bool passed;
  } cases[] = {
      {"another directory's running engine", "/their/run", true, true},
      {"one being made", nullptr, false, true},
      {"another directory's, nobody attached", "/their/run", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An engine's end removes its key file: each case's key is that of the
    // key file it makes, cleared of what an earlier run left there.
    ASSERT_TRUE(fixtures::WriteFile(".autostart_seg", ""));
    const key_t key = Autostart_Key(".");
    ASSERT_NE(key, -1);
    for (int step = 0; step < 3; ++step)
      shmctl(shmget(Autostart_Probe_Key(key, step), 0, 0), IPC_RMID, nullptr);
    const int theirs = shmget(key, kAutostartSegmentSize, IPC_CREAT | IPC_EXCL | 0770);
    ASSERT_GE(theirs, 0);
    auto* seg = static_cast<uint8_t*>(shmat(theirs, nullptr, 0));
    ASSERT_NE(seg, reinterpret_cast<uint8_t*>(-1));
    wire::StoreI32(seg + autostart_seg::kPort, 40123);
    if (c.published) std::strcpy(reinterpret_cast<char*>(seg + autostart_seg::kRunDirectory),
                                 c.published);
    if (!c.attached) {
      ASSERT_EQ(shmdt(seg), 0);
    }

    ASSERT_EQ(Create_Autostart_Seg(), 0);
    const int ours = wsi_parms.autostart_segment_id;
    const key_t taken = c.passed ? Autostart_Probe_Key(key, 1) : key;
    EXPECT_EQ(shmget(taken, 0, 0), ours);
    EXPECT_STREQ(static_cast<const char*>(wsi_parms.autostart_segment) +
                     autostart_seg::kRunDirectory,
                 here_.path().c_str());
    if (c.passed) {
      EXPECT_EQ(shmget(key, 0, 0), theirs) << "the other's segment stays";
      if (c.attached) {
        EXPECT_EQ(wire::LoadI32(seg + autostart_seg::kPort), 40123);
      }
    }
    Remove_Autostart_Seg();
    if (c.attached) shmdt(seg);
    shmctl(theirs, IPC_RMID, nullptr);
  }
  // The probe wraps within the low bits and keeps the top byte.
  EXPECT_EQ(Autostart_Probe_Key(0x21FFFFFF, 1), 0x21000000);
}

// The key file's lock decides between engines started together, before any
// segment exists: one whose lock is held is another engine's directory, and
// its key file is neither truncated nor removed.
TEST_F(Autostart, AKeyFileAnotherEngineHoldsRefusesTheStart) {
  ASSERT_TRUE(fixtures::WriteFile(".autostart_seg", "theirs"));
  const key_t key = Autostart_Key(".");
  ASSERT_NE(key, -1);
  shmctl(shmget(key, 0, 0), IPC_RMID, nullptr);  // none left by an earlier run
  {
    fixtures::HeldLockFile starting(".autostart_seg");
    ASSERT_TRUE(starting.held());
    AutostartOwner owner;
    owner.pid = 77;
    EXPECT_EQ(Create_Autostart_Seg(&owner), kAutostartInUse);
    EXPECT_EQ(owner.pid, 0) << "it has published nothing yet";
    EXPECT_EQ(owner.port, 0);
    EXPECT_LT(shmget(key, 0, 0), 0) << "no segment was made";
    EXPECT_EQ(wsi_parms.autostart_key_fd, -1);
    EXPECT_EQ(wsi_parms.autostart_segment, nullptr);
    Remove_Autostart_Seg();
    EXPECT_EQ(fixtures::ReadFile(".autostart_seg"), "theirs");
  }
  // Its engine gone, the directory is free; the running engine holds the
  // lock in turn.
  ASSERT_EQ(Create_Autostart_Seg(), 0);
  EXPECT_EQ(fixtures::ReadFile(".autostart_seg"), "theirs") << "never truncated";
  fixtures::HeldLockFile late(".autostart_seg");
  EXPECT_FALSE(late.held()) << "the running engine holds its key file";
}

TEST_F(Autostart, CompletionPublishesPortAndRunDirectoryAndSendsTheRecord) {
  ASSERT_EQ(Create_Autostart_Seg(), 0);
  int starter_port = 0;
  int starter = LoopbackListener(&starter_port);
  wsi_parms.listening_port = 43210;
  wsi_parms.autostart_port = starter_port;
  Engine_Autostart_Complete();

  const auto* seg = static_cast<const uint8_t*>(wsi_parms.autostart_segment);
  EXPECT_EQ(wire::LoadI32(seg + autostart_seg::kPort), 43210);
  EXPECT_STREQ(reinterpret_cast<const char*>(seg + autostart_seg::kRunDirectory),
               here_.path().c_str());

  pollfd p{starter, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  int conn = accept(starter, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  uint8_t record[64] = {};
  std::size_t got = 0;
  for (int i = 0; i < 100 && got < kAutostartRecordSize; ++i) {
    pollfd q{conn, POLLIN, 0};
    if (poll(&q, 1, 100) <= 0) continue;
    ssize_t n = recv(conn, record + got, sizeof record - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(got, kAutostartRecordSize);
  EXPECT_EQ(wire::LoadI32(record), 43210);
  for (std::size_t i = 4; i < kAutostartRecordSize; ++i) EXPECT_EQ(record[i], 0);
  close(conn);
  close(starter);
}

TEST_F(Autostart, CompletionWithoutAListeningStarterIsSilent) {
  ASSERT_EQ(Create_Autostart_Seg(), 0);
  int port = 0;
  close(LoopbackListener(&port));  // nobody listens there any more
  wsi_parms.listening_port = 1234;
  wsi_parms.autostart_port = port;
  Engine_Autostart_Complete();
  EXPECT_EQ(wire::LoadI32(static_cast<const uint8_t*>(wsi_parms.autostart_segment)), 1234);
}

}  // namespace
