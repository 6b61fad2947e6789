// Ten minutes of dictation in one recognizer session of the running engine:
// kelmond on the demo tree, sentences of the demo's words said at varied
// speed and level, the input switched from one to the next. Reports the
// word accuracy, the real-time factor (wall time over audio time) and the
// engine's resident memory after the first minute of audio and after the
// tenth.
// Targets: every word right; rtf <= 0.004; resident memory flat (the tenth
// minute's within 1 MB of the first's).
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "acoustic_fixture/rng.h"
#include "e2e/demo_dictation_client.h"
#include "e2e/said_sentences.h"
#include "fixtures/engine_runner.h"
#include "fixtures/run_program.h"
#include "protocol/connection_msgs.h"
#include "protocol/message.h"
#include "protocol/msg_types.h"
#include "protocol/param_items.h"
#include "protocol/session_msgs.h"
#include "protocol/vocab_msgs.h"
#include "tqapi_client.h"

namespace {

constexpr int kWaitMs = 15000;
constexpr double kSessionSeconds = 600;
constexpr double kFirstMinute = 60;

// The engine's resident set in kB, from its status file.
long ResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

void BM_TenMinutesOfDictation(benchmark::State& state) {
  fixtures::EngineRunner engine(KELMOND_PATH);
  std::string why;
  if (!fixtures::RunToCompletion({MAKE_DEMO_TREE_PATH, engine.base()})) {
    state.SkipWithError("the demo tree was not written");
    return;
  }
  const std::vector<said_sentences::Said> sentences = said_sentences::Write(
      engine.base() + "/run/audio", "long", 1, 2026, said_sentences::DemoWords(5), kSessionSeconds);
  if (sentences.empty()) {
    state.SkipWithError("the sentences were not written");
    return;
  }
  if (!engine.Start({}, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  int said = 0;
  int right = 0;
  double audio = 0;
  double busy = 0;
  long first_minute_kb = -1;
  for (auto _ : state) {
    DemoDictationClient client;
    if (!client.Open(engine.port(), 0x5200, "long_session_bench",
                     "pcm;audlinux.so;;file:" + sentences[0].wav, &why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    const double start = DemoDictationClient::MonotonicSeconds();
    for (std::size_t i = 0; i < sentences.size(); ++i) {
      if (i > 0 && !client.SwitchInput(sentences[i].wav)) {
        state.SkipWithError("input not switched");
        return;
      }
      const std::vector<std::string> heard = client.Words(kWaitMs);
      const std::vector<std::string>& want = sentences[i].words;
      said += static_cast<int>(want.size());
      for (std::size_t w = 0; w < want.size() && w < heard.size(); ++w) right += heard[w] == want[w];
      const bool before = audio < kFirstMinute;
      audio += sentences[i].seconds;
      if (before && audio >= kFirstMinute && first_minute_kb < 0)
        first_minute_kb = ResidentKb(engine.pid());
    }
    const double took = DemoDictationClient::MonotonicSeconds() - start;
    busy += took;
    state.SetIterationTime(took);
  }
  state.counters["word_accuracy"] = said > 0 ? static_cast<double>(right) / said : 0;
  state.counters["rtf"] = audio > 0 ? busy / audio : 0;
  state.counters["audio_s"] = audio;
  state.counters["rss_1min_kB"] = static_cast<double>(first_minute_kb);
  state.counters["rss_10min_kB"] = static_cast<double>(ResidentKb(engine.pid()));
}

BENCHMARK(BM_TenMinutesOfDictation)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
