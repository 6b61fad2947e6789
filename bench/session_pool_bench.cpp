// Clients that come one after another and leave, on one running engine
// (kelmond on the demo tree): 2,000 lone enrollments (start and end, no
// other client), 2,000 database clients (a database session each) and
// 2,000 recognizer starts, in that order. Reports the engine's pooled
// sessions (its trace) and resident memory after every 500 clients.
// Targets: the pool is back to its live count (0: no client left) at every
// look; resident memory grows less than 256 kB from the first 500 to the
// last.
// KEL_POOL_CLIENTS=n runs n clients of each kind instead (looks every n/4).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/crowd.h"
#include "fixtures/engine_runner.h"
#include "fixtures/run_program.h"
#include "protocol/db_msgs.h"
#include "protocol/enroll_msgs.h"
#include "protocol/message.h"
#include "protocol/msg_types.h"
#include "protocol/session_msgs.h"
#include "resident_kb.h"
#include "tqapi_client.h"

namespace {

constexpr int kClientsOfEachKind = 2000;
constexpr int kLooks = 4;
constexpr int kReplySeconds = 30;
constexpr char kNullAudio[] = "pcm;audlinux.so;;null";

int ClientsOfEachKind() {
  const char* v = std::getenv("KEL_POOL_CLIENTS");
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n >= kLooks ? n : kClientsOfEachKind;
}

// The last pool count the engine traced, read on from where the last look
// stopped; -1 when none came yet.
class PoolTrace {
 public:
  explicit PoolTrace(std::string log) : log_(std::move(log)) {}
  int Count() {
    std::ifstream in(log_, std::ios::binary);
    in.seekg(offset_);
    std::string line;
    constexpr char kLabel[] = "Pooled sessions:";
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line still being written
      offset_ += static_cast<std::streamoff>(line.size() + 1);
      const std::size_t at = line.find(kLabel);
      if (at != std::string::npos) last_ = std::atoi(line.c_str() + at + sizeof kLabel - 1);
    }
    return last_;
  }

 private:
  std::string log_;
  std::streamoff offset_ = 0;
  int last_ = -1;
};

// One client: attached, its requests answered, detached at its end.
class OneClient {
 public:
  OneClient(int port, int appid) {
    c_.index = -1;
    std::snprintf(c_.engine_address, sizeof c_.engine_address, "%d@localhost", port);
    c_.application_id = appid;
    attached_ = spch_find_server(&c_, 1, "session_pool_bench", "") == kTqClientOk;
  }
  ~OneClient() {
    if (c_.index >= 0) spch_close_server(&c_);
  }
  OneClient(const OneClient&) = delete;
  OneClient& operator=(const OneClient&) = delete;

  bool attached() const { return attached_; }
  int Rc(int32_t type, const std::vector<tq_request_field>& fields) {
    _SPCH_MSG* reply = nullptr;
    if (spch_request(&c_, type, fields.data(), static_cast<int>(fields.size()), kReplySeconds,
                     &reply) != 0 ||
        reply == nullptr)
      return -1;
    return TqReturnRc(reply);
  }

 private:
  tq_connection c_{};
  bool attached_ = false;
};

tq_request_field Text(uint32_t at, const char* text) { return {at, kTqFieldText, 0, text}; }

bool LoneEnrollment(OneClient& c) {
  namespace init = tq_init_enrollment_msg;
  if (c.Rc(TQ_INIT_ENROLLMENT, {Text(init::kUserId, "demo"), Text(init::kDefaultUserid, ""),
                                Text(init::kEnrollId, "demo01"), Text(init::kScriptName, "demom"),
                                Text(init::kDescription, ""), Text(init::kDirectory, ""),
                                Text(init::kAudioSource, kNullAudio), Text(init::kPassword, ""),
                                Text(init::kLanguage, "")}) != 0)
    return false;
  return c.Rc(TQ_TERMINATE_ENROLLMENT, {{tq_terminate_msg::kOptions, kTqFieldI32, 1, nullptr}}) ==
         0;
}

bool DatabaseClient(OneClient& c) {
  return c.Rc(TQ_INIT_DATABASE, {Text(tq_init_database_msg::kUserId, "demo")}) == 0;
}

bool RecognizerStart(OneClient& c) {
  namespace init = tq_init_recognizer_msg;
  return c.Rc(TQ_INIT_RECOGNIZER,
              {Text(init::kUserId, "demo"), Text(init::kEnrollId, "demo01"),
               Text(init::kTask, "toy"), Text(init::kAudioSource, kNullAudio)}) == 0;
}

void BM_SessionPoolOverClients(benchmark::State& state) {
  fixtures::EngineRunner engine(KELMOND_PATH);
  std::string why;
  if (!fixtures::RunToCompletion({MAKE_DEMO_TREE_PATH, engine.base()}) ||
      !crowd::WriteMicrophoneScript(engine.base())) {
    state.SkipWithError("the demo tree was not written");
    return;
  }
  if (!engine.Start({}, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  const int each = ClientsOfEachKind();
  const int look_every = each / kLooks;
  bool (*const kinds[])(OneClient&) = {LoneEnrollment, DatabaseClient, RecognizerStart};
  PoolTrace pool(engine.log_file());
  std::vector<long> rss;
  int worst_pool = 0;
  int failed = 0;
  for (auto _ : state) {
    int served = 0;
    for (auto kind : kinds) {
      for (int i = 0; i < each; ++i) {
        {
          OneClient c(engine.port(), 0x6100 + (served % 0x100));
          if (!c.attached() || !kind(c)) ++failed;
        }
        if (++served % look_every != 0) continue;
        // The client's leaving is served before the next one attaches:
        // a fresh attach and detach lets the engine's turn run.
        { OneClient settle(engine.port(), 0x6000); }
        rss.push_back(ResidentSetKb(engine.pid()));
        const int pooled = pool.Count();
        if (pooled > worst_pool) worst_pool = pooled;
        std::fprintf(stderr, "after %5d clients: pooled sessions %d, RSS %ld kB\n", served, pooled,
                     rss.back());
      }
    }
  }
  state.counters["failed_clients"] = failed;
  state.counters["most_pooled_at_a_look"] = worst_pool;
  state.counters["rss_first_kB"] = rss.empty() ? -1 : static_cast<double>(rss.front());
  state.counters["rss_last_kB"] = rss.empty() ? -1 : static_cast<double>(rss.back());
  state.counters["rss_growth_kB"] =
      rss.empty() ? -1 : static_cast<double>(rss.back() - rss.front());
}

BENCHMARK(BM_SessionPoolOverClients)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
