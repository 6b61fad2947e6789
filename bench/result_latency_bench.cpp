// Result latency of a dictation session while other clients keep the engine
// busy: kelmond on the demo tree, one recognizer client dictating sentences
// of the demo's words read at real time, first with no other client, then
// with 8 database clients (each with its own database session) asking for
// the user list in a loop. Latency is from the end of a sentence's audio
// (the microphone-on reply plus the sentence's length) to its utterance
// completion.
// Targets: the loaded p99 within 2x the idle p99; no result lost (every
// sentence completed, every word right) in either phase.
// Last measured (8 cores, shared): idle p50 74 ms, p99 94 ms; busy p50 4 ms,
// p99 8 ms (the busy loop wakes more often than the idle audio poll), 372k
// database requests answered meanwhile; lost 0, wrong 0. Before request ids
// and the audio pass named their own session, every busy-phase recording
// died at once: 20 of 20 sentences came back without their words.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "e2e/busy_clients.h"
#include "e2e/demo_dictation_client.h"
#include "e2e/said_sentences.h"
#include "fixtures/engine_runner.h"
#include "fixtures/run_program.h"
#include "protocol/msg_types.h"

namespace {

constexpr int kSentences = 20;
constexpr int kBusyClients = 8;
constexpr int kFirstBusyAppid = 0x5310;
constexpr int kWaitMs = 15000;

struct Phase {
  std::vector<double> latency_ms;
  int lost = 0;   // sentences without a completion
  int wrong = 0;  // sentences not heard word for word
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

// Dictates every sentence once; false (with why) when the session broke.
bool Dictate(DemoDictationClient& c, const std::vector<said_sentences::Said>& said, Phase* out,
             std::string* why) {
  for (const said_sentences::Said& s : said) {
    if (!c.SwitchInput(s.wav)) {
      *why = "input not switched";
      return false;
    }
    const double on = DemoDictationClient::MonotonicSeconds();
    double completed = -1;
    const std::vector<std::string> heard = c.Words(kWaitMs, &completed);
    if (heard != s.words) ++out->wrong;
    if (completed < 0) {
      ++out->lost;
      continue;
    }
    out->latency_ms.push_back(std::max(0.0, (completed - on - s.seconds) * 1000.0));
  }
  return true;
}

void BM_ResultLatencyIdleAndBusy(benchmark::State& state) {
  fixtures::EngineRunner engine(KELMOND_PATH);
  std::string why;
  if (!fixtures::RunToCompletion({MAKE_DEMO_TREE_PATH, engine.base()})) {
    state.SkipWithError("the demo tree was not written");
    return;
  }
  const std::vector<said_sentences::Said> said = said_sentences::Write(
      engine.base() + "/run/audio", "latency", kSentences, 4242, said_sentences::DemoWords(4));
  if (said.size() != static_cast<std::size_t>(kSentences)) {
    state.SkipWithError("the sentences were not written");
    return;
  }
  if (!engine.Start({}, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  Phase idle;
  Phase busy;
  int busy_requests = 0;
  for (auto _ : state) {
    DemoDictationClient client;
    if (!client.Open(engine.port(), 0x5300, "result_latency_bench",
                     "pcm;audlinux.so;;file:" + said[0].wav + ",realtime", &why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    const double start = DemoDictationClient::MonotonicSeconds();
    if (!Dictate(client, said, &idle, &why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    busy_clients::BusyClients others;
    if (!others.Start(engine.port(), kBusyClients, kFirstBusyAppid, true, &why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    const bool ok = Dictate(client, said, &busy, &why);
    others.Stop();
    busy_requests += others.answered();
    if (!ok) {
      state.SkipWithError(why.c_str());
      return;
    }
    state.SetIterationTime(DemoDictationClient::MonotonicSeconds() - start);
  }
  state.counters["idle_p50_ms"] = Percentile(idle.latency_ms, 0.50);
  state.counters["idle_p99_ms"] = Percentile(idle.latency_ms, 0.99);
  state.counters["busy_p50_ms"] = Percentile(busy.latency_ms, 0.50);
  state.counters["busy_p99_ms"] = Percentile(busy.latency_ms, 0.99);
  const double idle_p99 = Percentile(idle.latency_ms, 0.99);
  state.counters["busy_over_idle_p99"] =
      idle_p99 > 0 ? Percentile(busy.latency_ms, 0.99) / idle_p99 : -1;
  state.counters["lost"] = idle.lost + busy.lost;
  state.counters["wrong"] = idle.wrong + busy.wrong;
  state.counters["busy_requests"] = busy_requests;
  // A lost or wrong result fails the run whatever the latency.
  if (idle.lost + busy.lost + idle.wrong + busy.wrong != 0) {
    const std::string failed = "results lost: idle " + std::to_string(idle.lost) + ", busy " +
                               std::to_string(busy.lost) + "; wrong: idle " +
                               std::to_string(idle.wrong) + ", busy " + std::to_string(busy.wrong);
    state.SkipWithError(failed.c_str());
  }
}

BENCHMARK(BM_ResultLatencyIdleAndBusy)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
