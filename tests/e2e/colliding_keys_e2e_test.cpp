// Two engines whose run directories' segment keys collide, made to collide
// on purpose (a preloaded library gives every ftok one key), both start,
// and a client that names a run directory reaches that directory's engine
// and no other.

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/engine_runner.h"
#include "tqcli_run.h"

namespace colliding_keys_e2e_test {

using tqcli_run::CliRun;
using tqcli_run::Has;

constexpr char kEnv[] = "/usr/bin/env";

// Low key bits of this test process's own, unlikely to be any engine's.
std::string FixedKeyBits() {
  char bits[16];
  // Short of the top, so that the next key does not wrap.
  std::snprintf(bits, sizeof bits, "%06x", static_cast<unsigned>(getpid()) & 0x7FFFFFu);
  return bits;
}

std::vector<std::string> WithFixedKey(const std::string& bits) {
  return {kEnv, std::string("LD_PRELOAD=") + FIXED_KEY_PATH, "KEL_TEST_FTOK=" + bits};
}

TEST(CollidingKeys, BothEnginesStartAndEachIsReachedThroughItsRunDirectory) {
  const std::string bits = FixedKeyBits();
  fixtures::EngineRunner first(KELMOND_PATH);
  fixtures::EngineRunner second(KELMOND_PATH);
  ASSERT_TRUE(second.tree().AddUser("bee", "Second User", "only the second engine's"));
  for (fixtures::EngineRunner* engine : {&first, &second}) {
    fixtures::EngineSetup setup;
    setup.launcher = WithFixedKey(bits);
    std::string why;
    ASSERT_TRUE(engine->Start(setup, &why)) << why << fixtures::ReadFile(engine->stderr_file());
  }

  // The second found the first on the key both were given and took the next.
  const key_t key = 0x21000000 | static_cast<key_t>(std::stoul(bits, nullptr, 16));
  for (const auto& [step, engine] : {std::pair{0, &first}, std::pair{1, &second}}) {
    shmid_ds info{};
    const int id = shmget(key + step, 0, 0);
    ASSERT_GE(id, 0) << "step " << step;
    ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
    EXPECT_EQ(info.shm_cpid, engine->pid()) << "step " << step;
  }

  const struct Case {
    fixtures::EngineRunner* engine;
    bool has_bee;
  } cases[] = {{&first, false}, {&second, true}, {&first, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine->run_dir());
    std::vector<std::string> args = WithFixedKey(bits);
    args.insert(args.end(), {TQCLI_PATH, "--run", c.engine->run_dir(), "users"});
    args.erase(args.begin());
    const CliRun run = tqcli_run::RunProgram(kEnv, args);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(Has(run.out, "demo")) << run.out;
    EXPECT_EQ(Has(run.out, "bee"), c.has_bee) << run.out;
  }
}

}  // namespace colliding_keys_e2e_test
