// Restore of a speech user of about 2,000 files through the running engine,
// with the wait of another client that asks for the user list while the
// restore runs (the engine serves one request at a time, so that client
// waits for the whole restore).
//
// Target: the other client's wait stays near what the restore took before
// it synced each file (about 1 s for 2,000 members, where a sync per member
// made it over 10 s): a restore syncs its staged files once, however many
// there are.
//
// Last measured (8 cores, loaded): restore 0.66 s, other client's wait
// 0.61 s for 2,001 members.
//
// Counters: restore_s (the restore's reply), other_wait_s (the user list's
// reply, asked 50 ms after the restore), members. Loopback only; each run
// is bounded by the clients' reply time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/engine_runner.h"

extern char** environ;

namespace {

constexpr int kEnrollments = 1000;  // two members each, and the user file
constexpr std::size_t kMemberBytes = 2048;
constexpr int kOtherClientDelayMs = 50;

double NowS() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Starts tqcli with args, its output dropped: its pid, or -1.
pid_t StartCli(const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(TQCLI_PATH)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, TQCLI_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits for pid: the seconds from start until it ended, or -1 when it
// failed.
double EndOf(pid_t pid, double start) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  const double took = NowS() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

struct Engine {
  Engine() : runner(KELMOND_PATH) {
    fixtures::UserTree& tree = runner.tree();
    if (!tree.AddUser("many", "Many", "a user of many files")) return;
    const std::string data(kMemberBytes, 'm');
    for (int i = 0; i < kEnrollments; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "m%04d", i);
      if (!tree.AddUserData("many", std::string(id) + ".eid", "Enroll:\n\tVersion\t= 1\n") ||
          !tree.AddUserData("many", std::string(id) + ".mnr", data))
        return;
    }
    fixtures::EngineSetup setup;
    setup.config = {{"services", "database", "true"}};
    std::string why;
    if (!runner.Start(setup, &why)) return;
    const pid_t save = StartCli({"--run", runner.run_dir(), "save-user", "many", "many.arc"});
    ready = EndOf(save, NowS()) >= 0;
  }
  fixtures::EngineRunner runner;
  bool ready = false;
};

void BM_RestoreManyMembersOtherClientWait(benchmark::State& state) {
  Engine engine;
  if (!engine.ready) {
    state.SkipWithError("engine or archive not ready");
    return;
  }
  const std::string run = engine.runner.run_dir();
  double restore_total = 0;
  double wait_total = 0;
  for (auto _ : state) {
    const double start = NowS();
    const pid_t restore = StartCli({"--run", run, "restore-user", "many", "many.arc"});
    std::this_thread::sleep_for(std::chrono::milliseconds(kOtherClientDelayMs));
    const double asked = NowS();
    const pid_t other = StartCli({"--run", run, "users"});
    const double restore_s = EndOf(restore, start);
    const double wait_s = EndOf(other, asked);
    if (restore_s < 0 || wait_s < 0) {
      state.SkipWithError("a request failed");
      break;
    }
    restore_total += restore_s;
    wait_total += wait_s;
    state.SetIterationTime(restore_s);
  }
  const double n = state.iterations() > 0 ? static_cast<double>(state.iterations()) : 1;
  state.counters["restore_s"] = restore_total / n;
  state.counters["other_wait_s"] = wait_total / n;
  state.counters["members"] = 2 * kEnrollments + 1;
}
BENCHMARK(BM_RestoreManyMembersOtherClientWait)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
