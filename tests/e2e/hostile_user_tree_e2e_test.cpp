// What a user tree may hold in a stored file's place, through the running
// engine: a FIFO is refused without the engine waiting on it (its one
// thread serves everyone), a link out of the tree is never written through,
// and a second engine on the same users root is refused at start.

#include <gmock/gmock.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_test_base.h"
#include "fixtures/temp_dir.h"
#include "fixtures/user_tree.h"
#include "tqcli_run.h"

namespace hostile_user_tree_e2e_test {

using tqcli_run::CliRun;
using tqcli_run::Has;
using Clock = std::chrono::steady_clock;

// A client the engine serves at all is served within this.
constexpr auto kServed = std::chrono::milliseconds(1000);

int ReplyRc(const std::string& out, const std::string& reply_name) {
  const std::string head = "reply: " + reply_name + " rc: ";
  const std::size_t at = out.find(head);
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + head.size());
}

class HostileUserTreeE2E : public DemoEngineTest {
 protected:
  CliRun Cli(const std::vector<std::string>& requests) {
    std::vector<std::string> args = {"--run", engine_.run_dir(), "--services", "0x203"};
    args.insert(args.end(), requests.begin(), requests.end());
    return tqcli_run::RunCli(args);
  }
  std::string DemoFile(const std::string& name) {
    return engine_.tree().user_dir("demo") + "/" + name;
  }
};

// A FIFO in place of the user file, an enrollment file or the personal pool:
// the request that reads it ends, the trace names the file and why, and the
// next client is served at once.
TEST_F(HostileUserTreeE2E, AFifoInAStoredFilesPlaceIsRefusedAndTheNextClientIsServed) {
  const struct {
    const char* file;
    std::vector<std::string> request;
  } rows[] = {
      {"demo.uid", {"users"}},
      {"demo01.eid", {"enrollids", "demo"}},
      {"en_US.adp", {"init-recognizer", "demo", "demo01", "toy", "pcm;audlinux.so;;null"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file);
    const std::string path = DemoFile(r.file);
    // The personal pool is made at the first start on a language.
    const std::string kept = fixtures::ReadFile(path);
    ::unlink(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);

    const CliRun run = Cli(r.request);
    EXPECT_NE(run.status, -1) << "the request never ended";
    const auto start = Clock::now();
    const CliRun next = Cli({"users"});
    EXPECT_LT(Clock::now() - start, kServed);
    EXPECT_EQ(ReplyRc(next.out, "TQ_QUERY_USERS_REPLY"), 0) << next.out;
    EXPECT_TRUE(engine_.WaitForLog("Stored file refused      " + path + ": a FIFO"))
        << engine_.LogText();

    ASSERT_EQ(::unlink(path.c_str()), 0);
    if (!kept.empty()) ASSERT_TRUE(fixtures::WriteFile(path, kept));
  }
  // The user is whole again and served.
  EXPECT_TRUE(Has(Cli({"users"}).out, "demo"));
}

// A link from a user file to a file outside the tree: a request that would
// write it is refused, the link stays, and what it leads to is unchanged.
TEST_F(HostileUserTreeE2E, ALinkOutOfTheTreeIsNeverWrittenThrough) {
  fixtures::TempDir outside_dir;
  const struct {
    const char* file;
    std::vector<std::string> request;
    const char* reply;
  } rows[] = {
      {"demo.uid", {"set-user-info", "demo", "(null)", "team", "green"}, "TQ_SET_USER_INFO_REPLY"},
      {"demo.uid", {"set-default", "demo", "task", "toy"}, "TQ_SET_USER_DEFAULT_REPLY"},
      {"demo01.eid",
       {"set-user-info", "demo", "demo01", "team", "green"},
       "TQ_SET_USER_INFO_REPLY"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.file) + " " + r.request[0]);
    const std::string path = DemoFile(r.file);
    const std::string outside = outside_dir.file(r.request[0] + "-" + r.file);
    ASSERT_TRUE(fixtures::WriteFile(outside, fixtures::ReadFile(path)));
    const std::string before = fixtures::ReadFile(outside);
    const std::string kept = path + ".kept";
    ASSERT_EQ(::rename(path.c_str(), kept.c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0);

    const CliRun run = Cli(r.request);
    EXPECT_NE(ReplyRc(run.out, r.reply), 0) << run.out;
    EXPECT_EQ(fixtures::ReadFile(outside), before);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(
        engine_.WaitForLog("Stored file not written  " + path + ": a symbolic link to " + outside))
        << engine_.LogText();

    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::rename(kept.c_str(), path.c_str()), 0);
  }
  // Only the files planted there: nothing else was made outside.
  EXPECT_EQ(fixtures::Entries(outside_dir.path()),
            (std::vector<std::string>{"set-default-demo.uid", "set-user-info-demo.uid",
                                      "set-user-info-demo01.eid"}));
}

// A second engine with the same configuration (so the same users root) on
// another run directory is refused at start and names the first; once the
// first is killed, the next one starts.
TEST_F(HostileUserTreeE2E, ASecondEngineOnTheUsersRootIsRefusedAndAKilledOnesLockGoes) {
  fixtures::EngineSetup same;
  same.config_text = fixtures::ReadFile(engine_.config_file());
  fixtures::EngineRunner second(KELMOND_PATH);
  std::string why;
  EXPECT_FALSE(second.Start(same, &why));
  EXPECT_EQ(second.exit_status(), 255) << why;
  const std::string said = fixtures::ReadFile(second.stderr_file());
  EXPECT_TRUE(Has(said, "an engine already uses the users root " + engine_.tree().users_root()))
      << said;
  EXPECT_TRUE(Has(said, "pid " + std::to_string(engine_.pid()))) << said;
  EXPECT_TRUE(Has(said, "run directory " + engine_.run_dir())) << said;

  // A kill -9 leaves no lock behind: the kernel drops it.
  ASSERT_TRUE(engine_.Signal(SIGKILL));
  int status = 0;
  ASSERT_TRUE(engine_.WaitExit(5000, &status));
  fixtures::EngineRunner third(KELMOND_PATH);
  EXPECT_TRUE(third.Start(same, &why)) << why << fixtures::ReadFile(third.stderr_file());
}

}  // namespace hostile_user_tree_e2e_test
