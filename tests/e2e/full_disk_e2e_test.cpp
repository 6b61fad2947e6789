// A full disk under the users root, made real: the engine runs in a private
// mount namespace whose users root is a small tmpfs the test fills through
// the engine's /proc/<pid>/root. Where the machine allows no such namespace
// the test says so and skips; the write error path itself is tested without
// one by EnrollmentAdmin.AFullDiskAnswers130AndLeavesNothing.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "engine_test_base.h"
#include "fixtures/user_tree.h"
#include "protocol/return_codes.h"
#include "tqcli_run.h"

namespace full_disk_e2e_test {

using tqcli_run::CliRun;
using tqcli_run::Has;

constexpr char kUnshare[] = "/usr/bin/unshare";
constexpr char kShell[] = "/bin/sh";
// Mounts a tmpfs of this size over the directory $0, then runs "$@".
constexpr char kMountThenRun[] =
    "mount -t tmpfs -o size=256k,mode=0755 none \"$0\" && exec \"$@\"";

int ReplyRc(const std::string& out, const std::string& reply_name) {
  const std::string head = "reply: " + reply_name + " rc: ";
  const std::size_t at = out.find(head);
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + head.size());
}

// Writes zeros to path until the file system is full: true when a write
// ended with ENOSPC.
bool FillUp(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string zeros(4096, '\0');
  bool full = false;
  for (int i = 0; i < 1024 && !full; ++i)
    if (::write(fd, zeros.data(), zeros.size()) < 0) full = errno == ENOSPC;
  ::close(fd);
  return full;
}

class FullDiskE2E : public EngineTest {
 protected:
  CliRun Cli(const std::vector<std::string>& requests) {
    std::vector<std::string> args = {"--run", engine_.run_dir()};
    args.insert(args.end(), requests.begin(), requests.end());
    return tqcli_run::RunCli(args);
  }
  // The users root as the engine sees it.
  std::string EngineUsers() {
    return "/proc/" + std::to_string(engine_.pid()) + "/root" + engine_.tree().users_root();
  }
};

TEST_F(FullDiskE2E, AddUserAndSetUserInfoAnswer130AndLeaveNothing) {
  const std::string users = engine_.tree().users_root();
  const CliRun probe = tqcli_run::RunProgram(kUnshare, {"-rm", kShell, "-c", kMountThenRun, users, "/bin/true"});
  if (probe.status != 0)
    GTEST_SKIP() << "no private mount namespace on this machine (" << probe.out
                 << "); the write error path is tested by "
                    "EnrollmentAdmin.AFullDiskAnswers130AndLeavesNothing";

  fixtures::EngineSetup setup;
  setup.config = {{"services", "database", "true"}};
  setup.launcher = {kUnshare, "-rm", kShell, "-c", kMountThenRun, users};
  StartEngine(setup);
  CliRun run = Cli({"add-user", "eve", "Eve"});
  ASSERT_EQ(ReplyRc(run.out, "TQ_ADD_USER_REPLY"), 0) << run.out;
  const std::string eve_file = EngineUsers() + "/eve/eve.uid";
  const std::string eve_before = fixtures::ReadFile(eve_file);
  ASSERT_FALSE(eve_before.empty()) << "the engine's users root is not readable here";

  ASSERT_TRUE(FillUp(EngineUsers() + "/filler"));
  run = Cli({"add-user", "fred", "Fred", "second speaker", ";", "set-user-info", "eve", "(null)",
             "room", "none", ";", "users"});
  EXPECT_EQ(ReplyRc(run.out, "TQ_ADD_USER_REPLY"), TQ_RC_NO_SPACE) << run.out;
  EXPECT_EQ(ReplyRc(run.out, "TQ_SET_USER_INFO_REPLY"), TQ_RC_NO_SPACE) << run.out;
  EXPECT_FALSE(Has(run.out, "fred")) << run.out;
  // No directory, no empty user file, no hidden leftover; eve as she was.
  EXPECT_EQ(fixtures::Entries(EngineUsers()), (std::vector<std::string>{"eve", "filler"}));
  EXPECT_EQ(fixtures::Entries(EngineUsers() + "/eve"), std::vector<std::string>{"eve.uid"});
  EXPECT_EQ(fixtures::ReadFile(eve_file), eve_before);

  // With room again both are done, and fred is new, not "already there".
  ASSERT_EQ(::unlink((EngineUsers() + "/filler").c_str()), 0);
  run = Cli({"add-user", "fred", "Fred", "second speaker", ";", "set-user-info", "eve", "(null)",
             "room", "some", ";", "user-info", "eve", "(null)", "room"});
  EXPECT_EQ(ReplyRc(run.out, "TQ_ADD_USER_REPLY"), TQ_RC_OK) << run.out;
  EXPECT_EQ(ReplyRc(run.out, "TQ_SET_USER_INFO_REPLY"), TQ_RC_OK) << run.out;
  EXPECT_TRUE(Has(run.out, "some")) << run.out;
}

}  // namespace full_disk_e2e_test
