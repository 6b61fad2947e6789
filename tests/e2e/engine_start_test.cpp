#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "engine_test_base.h"
#include "protocol/wire.h"

namespace engine_start_test {

key_t SegmentKey(const std::string& run_dir) {
  key_t k = ftok((run_dir + "/.autostart_seg").c_str(), 33);
  return k == -1 ? -1 : ((k & 0x00FFFFFF) | 0x21000000);
}

class EngineStart : public EngineTest {};

TEST_F(EngineStart, AutostartRecordAndSegmentCarryTheDynamicPortAndReplaceAStaleSegment) {
  // A stale segment under the key this run directory will get, as a killed
  // engine of it leaves one: naming the directory, nobody attached.
  ASSERT_TRUE(fixtures::WriteFile(engine_.run_dir() + "/.autostart_seg", ""));
  key_t key = SegmentKey(engine_.run_dir());
  ASSERT_NE(key, -1);
  ASSERT_EQ(key >> 24, 0x21);
  int stale = shmget(key, 4100, IPC_CREAT | IPC_EXCL | 0770);
  if (stale < 0) stale = shmget(key, 0, 0);  // left by an earlier run
  ASSERT_GE(stale, 0);
  {
    auto* left = static_cast<uint8_t*>(shmat(stale, nullptr, 0));
    ASSERT_NE(left, reinterpret_cast<uint8_t*>(-1));
    wire::StoreI32(left, 40999);
    std::strcpy(reinterpret_cast<char*>(left + 4), engine_.run_dir().c_str());
    ASSERT_EQ(shmdt(left), 0);
  }

  StartEngine();
  ASSERT_EQ(engine_.record().size(), 28u);
  EXPECT_GT(engine_.port(), 0);
  EXPECT_LT(engine_.port(), 65536);
  for (std::size_t i = 4; i < 28; ++i) EXPECT_EQ(engine_.record()[i], 0) << "byte " << i;

  int id = shmget(key, 0, 0);
  ASSERT_GE(id, 0);
  EXPECT_NE(id, stale);
  shmid_ds info{};
  ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
  EXPECT_EQ(info.shm_segsz, 4100u);
  EXPECT_EQ(info.shm_perm.mode & 0777, 0770u);
  auto* seg = static_cast<const uint8_t*>(shmat(id, nullptr, SHM_RDONLY));
  ASSERT_NE(seg, reinterpret_cast<const uint8_t*>(-1));
  EXPECT_EQ(wire::LoadI32(seg), engine_.port());
  EXPECT_STREQ(reinterpret_cast<const char*>(seg + 4), engine_.run_dir().c_str());
  shmdt(seg);

  // A client finds it through the segment and attaches.
  LibraryClient client;
  ASSERT_EQ(spch_query_engine(client.record(), engine_.run_dir().c_str()), kTqClientOk);
  EXPECT_EQ(std::string(client.record()->engine_address),
            std::to_string(engine_.port()) + "@localhost");
  EXPECT_EQ(client.Attach(engine_.port(), Fields(0x51)), kTqClientOk);
}

TEST_F(EngineStart, FixedPortArgumentIsUsedWithoutAutostart) {
  // A free port, found by binding and releasing it.
  int port = 0;
  {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port = ntohs(a.sin_port);
    close(s);
  }
  fixtures::EngineSetup setup;
  setup.autostart = false;
  setup.fixed_port = port;
  StartEngine(setup);
  // Without a record there is no signal that the engine listens: retry
  // within a bounded time (an attempt that lands before the engine's own
  // loop-back connection is closed by it, so the attach is retried too).
  LibraryClient client;
  int rc = kTqClientNoAccept;
  for (int i = 0; i < 100 && rc != kTqClientOk; ++i) {
    rc = client.Attach(port, Fields(0x52));
    if (rc != kTqClientOk) {
      int status = 0;
      ASSERT_FALSE(engine_.WaitExit(50, &status)) << "engine ended with " << status;
    }
  }
  EXPECT_EQ(rc, kTqClientOk);
  EXPECT_NE(client.entry(), nullptr);
}

TEST_F(EngineStart, RunDirectoryThatCannotBeMadeEndsStartUpWith255) {
  ASSERT_TRUE(fixtures::WriteFile(engine_.base() + "/blocker", "x"));
  fixtures::EngineSetup setup;
  setup.run_directory = engine_.base() + "/blocker/run";
  std::string why;
  EXPECT_FALSE(engine_.Start(setup, &why));
  EXPECT_EQ(engine_.exit_status(), 255) << why;
  EXPECT_NE(fixtures::ReadFile(engine_.stderr_file())
                .find("Severe Error! Failed to create SPCH_RUN directory"),
            std::string::npos);
}

}  // namespace engine_start_test
