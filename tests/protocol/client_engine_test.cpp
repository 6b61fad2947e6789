#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "fixtures/temp_dir.h"
#include "protocol/wire.h"
#include "tqapi_client.h"

namespace {

constexpr char kUnset[] = "unset";

// A segment laid out as the engine publishes it, under the key of dir.
// step: how many keys on from the directory's own, as an engine whose key
// was another's takes it.
class PublishedSegment {
 public:
  PublishedSegment(const std::string& dir, size_t size, int step = 0) {
    fixtures::WriteFile(dir + "/.autostart_seg", "");
    key_t k = ftok((dir + "/.autostart_seg").c_str(), '!');
    if (k == -1) return;
    id_ = shmget(((k + step) & 0x00FFFFFF) | 0x21000000, size, IPC_CREAT | IPC_EXCL | 0600);
    if (id_ < 0) return;
    void* at = shmat(id_, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) return;
    bytes_ = static_cast<uint8_t*>(at);
    size_ = size;
  }
  ~PublishedSegment() {
    if (bytes_ != nullptr) shmdt(bytes_);
    if (id_ >= 0) shmctl(id_, IPC_RMID, nullptr);
  }
  PublishedSegment(const PublishedSegment&) = delete;
  PublishedSegment& operator=(const PublishedSegment&) = delete;

  bool ok() const { return bytes_ != nullptr; }
  // Nobody attached any more, as a killed engine leaves it.
  void Detach() {
    shmdt(bytes_);
    bytes_ = nullptr;
  }
  void Publish(int port, const std::string& run_directory) {
    wire::StoreI32(bytes_, port);
    std::memset(bytes_ + 4, 0, size_ - 4);
    std::memcpy(bytes_ + 4, run_directory.data(), std::min(run_directory.size(), size_ - 4));
  }

 private:
  int id_ = -1;
  uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
};

std::string Query(const std::string& run_directory) {
  tq_connection c{};
  std::strcpy(c.engine_address, kUnset);
  int rc = spch_query_engine(&c, run_directory.c_str());
  return rc == kTqClientOk ? c.engine_address : std::to_string(rc) + " " + c.engine_address;
}

TEST(ClientQueryEngine, FindsThePortOfTheEngineInThatRunDirectoryOnly) {
  fixtures::TempDir dir;
  PublishedSegment segment(dir.path(), 4100);
  if (!segment.ok()) GTEST_SKIP() << "the segment's key is taken: " << std::strerror(errno);
  struct Case {
    const char* name;
    int port;
    std::string published;
    std::string asked;
    std::string expected;
  } cases[] = {
      {"same directory", 4711, dir.path(), dir.path(), "4711@localhost"},
      {"another directory", 4711, "/elsewhere", dir.path(), "-3 unset"},
      {"a prefix of it", 4711, dir.path() + "/sub", dir.path(), "-3 unset"},
      {"not published yet", 0, dir.path(), dir.path(), "-3 unset"},
      {"no such port", 70000, dir.path(), dir.path(), "-3 unset"},
  };
  for (const Case& k : cases) {
    segment.Publish(k.port, k.published);
    EXPECT_EQ(Query(k.asked), k.expected) << k.name;
  }
  // A directory text that fills the whole area has no NUL; it is cut there.
  segment.Publish(4711, std::string(5000, 'x'));
  EXPECT_EQ(Query(dir.path()), "-3 unset");
}

// The engine publishes the absolute path it runs in; a client may name the
// same directory relatively or through a link.
TEST(ClientQueryEngine, ARelativeOrLinkedNameOfTheSameDirectoryFindsIt) {
  fixtures::TempDir dir;
  std::string run = dir.path() + "/run";
  ASSERT_EQ(mkdir(run.c_str(), 0755), 0);
  ASSERT_EQ(symlink(run.c_str(), (dir.path() + "/link").c_str()), 0);
  PublishedSegment segment(run, 4100);
  if (!segment.ok()) GTEST_SKIP() << "the segment's key is taken: " << std::strerror(errno);
  segment.Publish(4711, run);
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  std::string relative = Query("run");
  std::string dotted = Query("./run/../run");
  std::string linked = Query("link");
  ASSERT_EQ(chdir(here), 0);
  EXPECT_EQ(relative, "4711@localhost");
  EXPECT_EQ(dotted, "4711@localhost");
  EXPECT_EQ(linked, "4711@localhost");
  EXPECT_EQ(Query(dir.path() + "/link"), "4711@localhost");
}

// Another directory's engine holds the directory's own key: the engine
// took a key further on, and the client looks through them in order to the
// one that names its directory. One a running engine keeps attached comes
// before any a killed engine left, which is taken only when there is no
// other (its address then tells which engine is gone).
TEST(ClientQueryEngine, FindsItsDirectorysEngineOnAKeyFurtherOn) {
  fixtures::TempDir dir;
  PublishedSegment other(dir.path(), 4100);
  PublishedSegment ours(dir.path(), 4100, 2);
  if (!other.ok() || !ours.ok()) GTEST_SKIP() << "a segment's key is taken";
  other.Publish(4711, "/their/run");
  ours.Publish(4712, dir.path());
  EXPECT_EQ(Query(dir.path()), "4712@localhost");
  {
    PublishedSegment killed(dir.path(), 4100, 1);
    ASSERT_TRUE(killed.ok());
    killed.Publish(4713, dir.path());
    EXPECT_EQ(Query(dir.path()), "4713@localhost") << "the first that names it";
    killed.Detach();
    EXPECT_EQ(Query(dir.path()), "4712@localhost") << "the running engine's, further on";
    ours.Detach();
    EXPECT_EQ(Query(dir.path()), "4713@localhost") << "none runs: the first left";
  }
}

TEST(ClientQueryEngine, NoKeyFileNoSegmentOrAShortSegmentGiveMinus3) {
  fixtures::TempDir dir;
  EXPECT_EQ(Query(dir.path()), "-3 unset") << "no key file";
  ASSERT_TRUE(fixtures::WriteFile(dir.path() + "/.autostart_seg", ""));
  EXPECT_EQ(Query(dir.path()), "-3 unset") << "no segment";
  {
    PublishedSegment small(dir.path(), 64);
    if (!small.ok()) GTEST_SKIP() << "the segment's key is taken";
    EXPECT_EQ(Query(dir.path()), "-3 unset") << "a segment too small to read";
  }
  tq_connection c{};
  EXPECT_EQ(spch_query_engine(&c, nullptr), kTqClientNoEngine);
  EXPECT_EQ(spch_query_engine(nullptr, dir.path().c_str()), kTqClientNoEngine);
}

}  // namespace
