// A crowd on one running engine (kelmond on the demo tree) for ten minutes,
// every input read at a microphone's pace: one client dictating sentences,
// an enrollment client, eight database clients asking for the user list
// (four with a database session of their own, four without), a database
// client that adds, describes and removes users, a client that attaches
// and detaches over and over, a recognizer that joins the running session
// and loads a second task ("toy2", a copy of the toy task) and one that
// joins and ends before the session it joined, a client that starts an
// enrollment, ends it at once and leaves, and a client that opens a
// database session and leaves, over and over (tests/e2e/crowd.h).
// Recordings and the other
// clients' requests overlap; only the two that record take turns, at the
// one microphone.
// Reports the engine's resident memory at minute 2 and at the end, what
// each client got done and every result, playback or sentence lost, every
// wrong word and every refusal; any of these fails the run.
// Targets: resident memory grows less than 256 kB from minute 2 to minute
// 10; nothing lost, no wrong word.
// Where the first look is: a session builds its speaker adaptation (its
// statistics and frame ring, about 0.5 MB) at its first recording and keeps
// it while it is pooled. The crowd records in two sessions, the
// dictation's and the second task's; an enrollment lands in the second
// only while a recognizer holds that task ahead of the dictation, and left
// to chance that session ended and was built again at any minute. So a
// recognizer loads the second task before the dictation starts and holds it
// to the end, an enrollment reads there, and the clock starts after that
// warm-up: the recording sessions are then a steady set, and what grows
// after minute 2 grows for good.
// KEL_CROWD_SECONDS=n runs n seconds instead (the first look then comes at
// a fifth of the run).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "e2e/crowd.h"
#include "e2e/said_sentences.h"
#include "fixtures/engine_runner.h"
#include "fixtures/run_program.h"
#include "resident_kb.h"

namespace {

constexpr double kCrowdSeconds = 600;
constexpr double kFirstLookSeconds = 120;

double CrowdSeconds() {
  const char* v = std::getenv("KEL_CROWD_SECONDS");
  const double s = v != nullptr ? std::strtod(v, nullptr) : 0;
  return s > 0 ? s : kCrowdSeconds;
}

void BM_CrowdMemory(benchmark::State& state) {
  fixtures::EngineRunner engine(KELMOND_PATH);
  std::string why;
  if (!fixtures::RunToCompletion({MAKE_DEMO_TREE_PATH, engine.base()}) ||
      !crowd::WriteMicrophoneScript(engine.base()) || !crowd::WriteSecondTask(engine.base())) {
    state.SkipWithError("the demo tree was not written");
    return;
  }
  std::vector<said_sentences::Said> said = said_sentences::Write(
      engine.base() + "/run/audio", "crowd", 40, 2094, said_sentences::DemoWords(4));
  if (said.empty()) {
    state.SkipWithError("the sentences were not written");
    return;
  }
  if (!engine.Start({}, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  const double seconds = CrowdSeconds();
  const double first_look = seconds >= kCrowdSeconds ? kFirstLookSeconds : seconds / 5;
  long first_kb = -1;
  long last_kb = -1;
  std::vector<long> samples;
  std::string failures;
  for (auto _ : state) {
    crowd::Options mix;
    mix.second_language = true;
    mix.joined = true;
    mix.enroll_and_leave = true;
    mix.database_visits = true;
    mix.warm_up = true;
    crowd::Crowd clients(engine.port(), said, mix);
    if (!clients.Start(&why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double next_sample = 0;
    while (elapsed() < seconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (first_kb < 0 && elapsed() >= first_look) first_kb = ResidentSetKb(engine.pid());
      if (elapsed() >= next_sample) {
        samples.push_back(ResidentSetKb(engine.pid()));
        next_sample += seconds / 20;
      }
    }
    last_kb = ResidentSetKb(engine.pid());
    clients.Stop();
    const crowd::Tally& t = clients.tally();
    state.counters["results"] = t.results.load();
    state.counters["results_lost"] = t.results_lost.load();
    state.counters["words_wrong"] = t.words_wrong.load();
    state.counters["enroll_sessions"] = t.enroll_sessions.load();
    state.counters["sentences"] = t.sentences.load();
    state.counters["sentences_lost"] = t.sentences_lost.load();
    state.counters["mutations"] = t.mutations.load();
    state.counters["playbacks"] = t.playbacks.load();
    state.counters["attaches"] = t.attaches.load();
    state.counters["languages"] = t.languages.load();
    state.counters["joins"] = t.joins.load();
    state.counters["left_enrollments"] = t.left_enrollments.load();
    state.counters["db_visits"] = t.db_visits.load();
    state.counters["db_answered"] = clients.db_answered();
    state.SetIterationTime(elapsed());
    failures = clients.Failures();
    if (!failures.empty()) std::fprintf(stderr, "crowd:\n%s", clients.Told().c_str());
  }
  state.counters["rss_first_look_kB"] = static_cast<double>(first_kb);
  state.counters["rss_end_kB"] = static_cast<double>(last_kb);
  state.counters["rss_growth_kB"] = static_cast<double>(last_kb - first_kb);
  std::string trail;
  for (long kb : samples) trail += std::to_string(kb) + " ";
  state.SetLabel("rss kB: " + trail);
  if (!failures.empty()) state.SkipWithError(("the crowd failed: " + failures).c_str());
}

BENCHMARK(BM_CrowdMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
