// An hour and more of dictation in one recognizer session of the running
// engine: kelmond on the demo tree, 2,000 sentences of two to four of the
// demo's words said by one voice, its phones within 10 % of the demo's
// length, pauses of 180 to 260 ms, three levels; the input switched from one
// to the next as fast as the engine takes it. The same audio goes to a
// session of a second engine with dynamic adaptation off, side by side.
// Four runs: the demo's voice quiet, the same with steady noise at -45 dBFS
// under half of the sentences, a voice with its formants 8 % lower and one
// 8 % higher. Per block of 100 utterances it prints the words right (the
// words said less the edits from what was heard to them) and the sentences
// right of both sessions, and the adapting engine's resident memory.
// Targets: the adapted session is never below the unadapted one in any
// block of 100; on the demo's quiet voice it has every word right in all
// 2,000; on the shifted voices its last block is above the unadapted one's
// (or both have every word); resident memory flat after the first block
// (within 1 MB of it); rtf <= 0.004.
// KEL_LONG_SESSION_MISSES set (to anything) in the environment also prints
// every sentence either session heard otherwise: its number, its file, what
// was said and what each session heard; so do the runs of leading pauses,
// backgrounds and the hour, each described with it below.
// A probe: KEL_BENCH_TRN=<level word> (e.g. 0x4000c010) sets the adapting
// engine's trace levels and copies that engine's log to
// long_session_<voice>.log.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "e2e/demo_dictation_client.h"
#include "e2e/said_sentences.h"
#include "fixtures/engine_runner.h"
#include "fixtures/run_program.h"
#include "process_cpu.h"
#include "protocol/connection_msgs.h"
#include "protocol/msg_types.h"
#include "resident_kb.h"
#include "tqapi_client.h"

namespace {

constexpr int kWaitMs = 15000;
constexpr int kUtterances = 2000;
constexpr int kBlock = 100;

// Words said less the edits (substitutions, insertions, deletions) that
// turn what was heard into them; an inserted word costs as a lost one.
int WordsRight(const std::vector<std::string>& said, const std::vector<std::string>& heard) {
  std::vector<int> row(heard.size() + 1);
  for (std::size_t j = 0; j <= heard.size(); ++j) row[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= said.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= heard.size(); ++j) {
      const int up = row[j];
      row[j] =
          std::min({row[j] + 1, row[j - 1] + 1, diagonal + (said[i - 1] == heard[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return std::max(0, static_cast<int>(said.size()) - row[heard.size()]);
}

std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return "\"" + out + "\"";
}

// Sentence `index` heard by both sessions, the input switched to it first
// unless it is the session's own (index 0): what each heard and its words
// right. The engines take turns at hearing first, so that neither alone is
// charged for waking the bench. False, with the run stopped, when a switch
// fails.
struct HeardBoth {
  std::vector<std::string> adapted, unadapted;
  int a = 0;
  int u = 0;
};

bool HearBoth(benchmark::State& state, std::size_t index, const said_sentences::Said& s,
              DemoDictationClient& adapted, DemoDictationClient& unadapted, HeardBoth* out) {
  if (index > 0 && (!adapted.SwitchInput(s.wav) || !unadapted.SwitchInput(s.wav))) {
    state.SkipWithError("input not switched");
    return false;
  }
  if (index % 2 == 0) {
    out->adapted = adapted.Words(kWaitMs);
    out->unadapted = unadapted.Words(kWaitMs);
  } else {
    out->unadapted = unadapted.Words(kWaitMs);
    out->adapted = adapted.Words(kWaitMs);
  }
  out->a = WordsRight(s.words, out->adapted);
  out->u = WordsRight(s.words, out->unadapted);
  return true;
}

struct Tally {
  int words = 0;
  int right = 0;
  int sentences = 0;
  double Share() const { return words > 0 ? static_cast<double>(right) / words : 0; }
  // One sentence of `said` words, `heard` of them right.
  void Add(int said, int heard) {
    words += said;
    right += heard;
    sentences += heard == said;
  }
};

// Sentence `index` when either session heard it wrong; `where` follows the
// file's name inside the brackets.
void PrintMiss(std::size_t index, const said_sentences::Said& s, const HeardBoth& h,
               const std::string& where = "") {
  if (h.adapted == s.words && h.unadapted == s.words) return;
  std::fprintf(stderr, "sentence %zu (%s%s) said %s heard adapted %s unadapted %s\n", index + 1,
               s.wav.c_str(), where.c_str(), Joined(s.words).c_str(), Joined(h.adapted).c_str(),
               Joined(h.unadapted).c_str());
}

// The sentences the first engine's tree holds, copied into the others'
// audio directories and every engine started: the side-by-side runs hear
// the same files. False, with the benchmark's error set, when not.
bool CopyAndStart(benchmark::State& state, const std::vector<said_sentences::Said>& sentences,
                  fixtures::EngineRunner& from,
                  std::initializer_list<fixtures::EngineRunner*> others) {
  for (const said_sentences::Said& s : sentences)
    for (const fixtures::EngineRunner* e : others) {
      std::error_code ec;
      std::filesystem::copy_file(from.base() + "/run/audio/" + s.wav,
                                 e->base() + "/run/audio/" + s.wav,
                                 std::filesystem::copy_options::overwrite_existing, ec);
      if (ec) {
        state.SkipWithError("the sentences were not copied");
        return false;
      }
    }
  std::string why;
  bool started = from.Start({}, &why);
  for (fixtures::EngineRunner* e : others) started = started && e->Start({}, &why);
  if (!started) state.SkipWithError(why.c_str());
  return started;
}

// The unadapted side: dynamic adaptation off in the client's session.
bool TurnAdaptationOff(benchmark::State& state, DemoDictationClient& client) {
  const tq_request_field off[] = {
      {tq_item_msg::kItem, kTqFieldI16, TQ_DYNAMIC_ADAPTATION, nullptr},
      {tq_item_msg::kValue, kTqFieldI32, 0, nullptr},
  };
  if (client.Rc(TQ_SET, off, 2) == 0) return true;
  state.SkipWithError("dynamic adaptation not turned off");
  return false;
}

// Both sides' sessions on the first sentence, the unadapted one with
// dynamic adaptation off. False, with the benchmark's error set, when not.
bool OpenSideBySide(benchmark::State& state, const fixtures::EngineRunner& engine,
                    const fixtures::EngineRunner& plain, int appid, const std::string& first,
                    DemoDictationClient* adapted, DemoDictationClient* unadapted) {
  std::string why;
  if (!adapted->Open(engine.port(), appid, "long_session_bench", first, &why) ||
      !unadapted->Open(plain.port(), appid + 1, "long_session_bench", first, &why)) {
    state.SkipWithError(why.c_str());
    return false;
  }
  return TurnAdaptationOff(state, *unadapted);
}

void BM_LongSession(benchmark::State& state) {
  // The demo's voice, the same under noise, formants 8 % down and 8 % up.
  static const double kFormants[] = {1.0, 1.0, 0.92, 1.08};
  static const double kNoiseShare[] = {0.0, 0.5, 0.0, 0.0};
  const int voice_index = static_cast<int>(state.range(0));
  // Two engines, one recognizer session of the demo user each.
  fixtures::EngineRunner engine(KELMOND_PATH);
  fixtures::EngineRunner plain(KELMOND_PATH);
  if (!fixtures::RunToCompletion({MAKE_DEMO_TREE_PATH, engine.base()}) ||
      !fixtures::RunToCompletion({MAKE_DEMO_TREE_PATH, plain.base()})) {
    state.SkipWithError("the demo tree was not written");
    return;
  }
  said_sentences::Voice voice = said_sentences::DictatingVoice();
  voice.noise_rms = 32768.0 * std::pow(10.0, -45.0 / 20.0);
  voice.noise_share = kNoiseShare[voice_index];
  voice.formant_scale = kFormants[voice_index];
  const std::vector<said_sentences::Said> sentences =
      said_sentences::Write(engine.base() + "/run/audio", "long", kUtterances, 2026 + voice_index,
                            said_sentences::DemoWords(4, 2), 0, voice);
  if (sentences.size() != static_cast<std::size_t>(kUtterances)) {
    state.SkipWithError("the sentences were not written");
    return;
  }
  if (!CopyAndStart(state, sentences, engine, {&plain})) return;
  const std::string first = "pcm;audlinux.so;;file:" + sentences[0].wav;
  const bool print_misses = std::getenv("KEL_LONG_SESSION_MISSES") != nullptr;
  for (auto _ : state) {
    DemoDictationClient adapted;
    DemoDictationClient unadapted;
    if (!OpenSideBySide(state, engine, plain, 0x5200, first, &adapted, &unadapted)) return;
    const char* trace = std::getenv("KEL_BENCH_TRN");
    if (trace != nullptr) {
      const tq_request_field level[] = {
          {tq_item_msg::kItem, kTqFieldI16, TQ_ENGINE_LOG_TYPE, nullptr},
          {tq_item_msg::kValue, kTqFieldI32, static_cast<int32_t>(std::strtoul(trace, nullptr, 0)),
           nullptr},
      };
      if (adapted.Rc(TQ_SET, level, 2) != 0) {
        state.SkipWithError("trace levels not set");
        return;
      }
    }
    std::fprintf(stderr, "voice with formants x%.2f, noise under %.0f %%\n", kFormants[voice_index],
                 100 * kNoiseShare[voice_index]);
    std::fprintf(stderr, "%-11s %-17s %-17s %s\n", "utterances", "adapted words", "unadapted words",
                 "rss kB");
    Tally a_block, u_block, a_all, u_all;
    double audio = 0, busy = 0, lowest_margin = 1, last_margin = 0;
    long first_block_kb = -1, highest_kb = -1;
    int first_wrong = -1;
    for (int i = 0; i < kUtterances; ++i) {
      const said_sentences::Said& s = sentences[static_cast<std::size_t>(i)];
      const double start = DemoDictationClient::MonotonicSeconds();
      HeardBoth h;
      if (!HearBoth(state, static_cast<std::size_t>(i), s, adapted, unadapted, &h)) return;
      const int a = h.a;
      const int u = h.u;
      busy += DemoDictationClient::MonotonicSeconds() - start;
      audio += 2 * s.seconds;
      const int n = static_cast<int>(s.words.size());
      if (print_misses) PrintMiss(static_cast<std::size_t>(i), s, h);
      if (a < n && first_wrong < 0) first_wrong = i + 1;
      for (Tally* t : {&a_block, &a_all}) t->Add(n, a);
      for (Tally* t : {&u_block, &u_all}) t->Add(n, u);
      if ((i + 1) % kBlock != 0) continue;
      const long kb = ResidentSetKb(engine.pid());
      if (first_block_kb < 0)
        first_block_kb = kb;
      else
        highest_kb = std::max(highest_kb, kb);
      std::fprintf(stderr, "%4d-%-6d %5d/%-5d %3d st %5d/%-5d %3d st %ld\n", i + 2 - kBlock, i + 1,
                   a_block.right, a_block.words, a_block.sentences, u_block.right, u_block.words,
                   u_block.sentences, kb);
      last_margin = a_block.Share() - u_block.Share();
      lowest_margin = std::min(lowest_margin, last_margin);
      a_block = u_block = {};
    }
    state.SetIterationTime(busy);
    if (trace != nullptr) {
      std::error_code ec;
      std::filesystem::copy_file(engine.log_file(),
                                 "long_session_" + std::to_string(voice_index) + ".log",
                                 std::filesystem::copy_options::overwrite_existing, ec);
    }
    state.counters["adapted_words"] = a_all.Share();
    state.counters["unadapted_words"] = u_all.Share();
    state.counters["first_wrong_adapted"] = first_wrong;
    state.counters["lowest_block_margin"] = lowest_margin;
    state.counters["last_block_margin"] = last_margin;
    state.counters["rtf"] = audio > 0 ? busy / audio : 0;
    state.counters["rss_first_block_kB"] = static_cast<double>(first_block_kb);
    state.counters["rss_growth_after_kB"] = static_cast<double>(highest_kb - first_block_kb);
  }
}

BENCHMARK(BM_LongSession)
    ->ArgName("voice")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A speaker who waits before the first word, as after switching the
// microphone on: the same dictating voice with a leading pause of 200, 500
// or 1,000 ms before every sentence, into an adapted and an unadapted
// engine side by side. Per block of 100 it prints both sessions' words
// right and the adapted session's transform updates, and at the end the
// CPU each engine spent per second of audio.
// Targets: updates in every block; the adapted session at or above the
// unadapted one in every block; adapted CPU at most 1.5 times unadapted
// (cpu_ratio). KEL_LEAD_SENTENCES sets the sentences per run (default
// 1,000; 2,000 for the long session's length). KEL_LONG_SESSION_MISSES
// prints the sentences either session heard otherwise.
void BM_LeadingPause(benchmark::State& state) {
  const int lead_ms = static_cast<int>(state.range(0));
  int count = 1000;
  if (const char* n = std::getenv("KEL_LEAD_SENTENCES")) count = std::max(kBlock, std::atoi(n));
  fixtures::EngineRunner engine(KELMOND_PATH);
  fixtures::EngineRunner plain(KELMOND_PATH);
  if (!fixtures::RunToCompletion({MAKE_DEMO_TREE_PATH, engine.base()}) ||
      !fixtures::RunToCompletion({MAKE_DEMO_TREE_PATH, plain.base()})) {
    state.SkipWithError("the demo tree was not written");
    return;
  }
  said_sentences::Voice voice = said_sentences::DictatingVoice();
  voice.lead_ms = lead_ms;
  const std::vector<said_sentences::Said> sentences =
      said_sentences::Write(engine.base() + "/run/audio", "lead", count, 3030 + lead_ms,
                            said_sentences::DemoWords(4, 2), 0, voice);
  if (sentences.size() != static_cast<std::size_t>(count)) {
    state.SkipWithError("the sentences were not written");
    return;
  }
  if (!CopyAndStart(state, sentences, engine, {&plain})) return;
  const std::string first = "pcm;audlinux.so;;file:" + sentences[0].wav;
  const bool print_misses = std::getenv("KEL_LONG_SESSION_MISSES") != nullptr;
  for (auto _ : state) {
    DemoDictationClient adapted;
    DemoDictationClient unadapted;
    if (!OpenSideBySide(state, engine, plain, 0x5210, first, &adapted, &unadapted)) return;
    std::fprintf(stderr, "leading pause %d ms\n", lead_ms);
    std::fprintf(stderr, "%-11s %-17s %-17s %s\n", "utterances", "adapted words", "unadapted words",
                 "updates");
    Tally a_block, u_block, a_all, u_all;
    double audio = 0, busy = 0, lowest_margin = 1;
    int fewest_updates = -1, updates_before = engine.CountInLog("Transform updated");
    const double cpu_a0 = ProcessCpuSeconds(engine.pid());
    const double cpu_u0 = ProcessCpuSeconds(plain.pid());
    for (int i = 0; i < count; ++i) {
      const said_sentences::Said& s = sentences[static_cast<std::size_t>(i)];
      const double start = DemoDictationClient::MonotonicSeconds();
      HeardBoth h;
      if (!HearBoth(state, static_cast<std::size_t>(i), s, adapted, unadapted, &h)) return;
      const int a = h.a;
      const int u = h.u;
      busy += DemoDictationClient::MonotonicSeconds() - start;
      audio += s.seconds;
      const int n = static_cast<int>(s.words.size());
      if (print_misses) PrintMiss(static_cast<std::size_t>(i), s, h);
      for (Tally* t : {&a_block, &a_all}) t->Add(n, a);
      for (Tally* t : {&u_block, &u_all}) t->Add(n, u);
      if ((i + 1) % kBlock != 0) continue;
      const int updates = engine.CountInLog("Transform updated");
      const int block_updates = updates - updates_before;
      updates_before = updates;
      fewest_updates = fewest_updates < 0 ? block_updates : std::min(fewest_updates, block_updates);
      std::fprintf(stderr, "%4d-%-6d %5d/%-5d %3d st %5d/%-5d %3d st %d\n", i + 2 - kBlock, i + 1,
                   a_block.right, a_block.words, a_block.sentences, u_block.right, u_block.words,
                   u_block.sentences, block_updates);
      lowest_margin = std::min(lowest_margin, a_block.Share() - u_block.Share());
      a_block = u_block = {};
    }
    const double cpu_a = ProcessCpuSeconds(engine.pid()) - cpu_a0;
    const double cpu_u = ProcessCpuSeconds(plain.pid()) - cpu_u0;
    state.SetIterationTime(busy);
    state.counters["adapted_words"] = a_all.Share();
    state.counters["unadapted_words"] = u_all.Share();
    state.counters["lowest_block_margin"] = lowest_margin;
    state.counters["fewest_block_updates"] = fewest_updates;
    state.counters["adapted_cpu_ms_per_s"] = audio > 0 ? 1000 * cpu_a / audio : 0;
    state.counters["unadapted_cpu_ms_per_s"] = audio > 0 ? 1000 * cpu_u / audio : 0;
    state.counters["cpu_ratio"] = cpu_u > 0 ? cpu_a / cpu_u : 0;
  }
}

// KEL_SWITCH_SEED=k (default 0) draws the runs with a change of conditions
// from another seed: the same voices and levels, other sentences and noise.
uint64_t SwitchSeed(uint64_t base) {
  const char* k = std::getenv("KEL_SWITCH_SEED");
  const long v = k != nullptr ? std::strtol(k, nullptr, 10) : 0;
  // Far apart: each sentence's noise is seeded with the run's seed plus its
  // number, so nearby seeds would share most of it.
  return base + static_cast<uint64_t>(std::max(0L, v)) * 100003;
}

// A change of conditions: 300 sentences of the dictating voice in a quiet
// room, then 500 under steady white noise at -50 dBFS, into an adapted
// session that heard them all, an adapted session of a third engine that
// starts at the change and an unadapted one. Per block of 50 after the
// change it prints the words right of the three.
// Target: within 100 sentences of the change the adapted session is at the
// fresh one's words right in every block.
void BM_ConditionsChange(benchmark::State& state) {
  constexpr int kBefore = 300, kAfter = 500, kStep = 50;
  fixtures::EngineRunner engine(KELMOND_PATH), fresh_engine(KELMOND_PATH), plain(KELMOND_PATH);
  std::string why;
  for (const fixtures::EngineRunner* e : {&engine, &fresh_engine, &plain})
    if (!fixtures::RunToCompletion({MAKE_DEMO_TREE_PATH, e->base()})) {
      state.SkipWithError("the demo tree was not written");
      return;
    }
  said_sentences::Voice quiet = said_sentences::DictatingVoice();
  said_sentences::Voice noisy = quiet;
  noisy.noise_rms = 32768.0 * std::pow(10.0, -50.0 / 20.0);
  std::vector<said_sentences::Said> sentences =
      said_sentences::Write(engine.base() + "/run/audio", "quiet", kBefore, SwitchSeed(4040),
                            said_sentences::DemoWords(4, 2), 0, quiet);
  const std::vector<said_sentences::Said> after =
      said_sentences::Write(engine.base() + "/run/audio", "noisy", kAfter, SwitchSeed(5050),
                            said_sentences::DemoWords(4, 2), 0, noisy);
  sentences.insert(sentences.end(), after.begin(), after.end());
  if (sentences.size() != static_cast<std::size_t>(kBefore + kAfter)) {
    state.SkipWithError("the sentences were not written");
    return;
  }
  if (!CopyAndStart(state, sentences, engine, {&fresh_engine, &plain})) return;
  for (auto _ : state) {
    DemoDictationClient adapted, fresh, unadapted;
    if (!adapted.Open(engine.port(), 0x5220, "long_session_bench",
                      "pcm;audlinux.so;;file:" + sentences[0].wav, &why) ||
        !unadapted.Open(plain.port(), 0x5221, "long_session_bench",
                        "pcm;audlinux.so;;file:" + sentences[0].wav, &why) ||
        !fresh.Open(fresh_engine.port(), 0x5222, "long_session_bench",
                    "pcm;audlinux.so;;file:" + sentences[kBefore].wav, &why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    if (!TurnAdaptationOff(state, unadapted)) return;
    std::fprintf(stderr,
                 "quiet for %d sentences, then white noise at -50 dBFS (seeds %llu, %llu)\n",
                 kBefore, static_cast<unsigned long long>(SwitchSeed(4040)),
                 static_cast<unsigned long long>(SwitchSeed(5050)));
    std::fprintf(stderr, "%-11s %-9s %-9s %s\n", "utterances", "adapted", "fresh", "unadapted");
    Tally a, f, u;
    double worst_gap = 0, late_gap = 0;
    for (int i = 0; i < kBefore + kAfter; ++i) {
      const said_sentences::Said& s = sentences[static_cast<std::size_t>(i)];
      if (i > 0 && (!adapted.SwitchInput(s.wav) || !unadapted.SwitchInput(s.wav) ||
                    (i > kBefore && !fresh.SwitchInput(s.wav)))) {
        state.SkipWithError("input not switched");
        return;
      }
      const int n = static_cast<int>(s.words.size());
      a = {a.words + n, a.right + WordsRight(s.words, adapted.Words(kWaitMs)), a.sentences};
      u = {u.words + n, u.right + WordsRight(s.words, unadapted.Words(kWaitMs)), u.sentences};
      if (i >= kBefore) f = {f.words + n, f.right + WordsRight(s.words, fresh.Words(kWaitMs)), 0};
      if ((i + 1) % kStep != 0) continue;
      const double gap = i >= kBefore ? f.Share() - a.Share() : 0;
      if (i >= kBefore) worst_gap = std::max(worst_gap, gap);
      if (i >= kBefore + 100) late_gap = std::max(late_gap, gap);
      std::fprintf(stderr, "%4d-%-6d %4d/%-4d %4d/%-4d %4d/%-4d\n", i + 2 - kStep, i + 1, a.right,
                   a.words, f.right, f.words, u.right, u.words);
      a = f = u = {};
    }
    state.counters["worst_block_gap_to_fresh"] = worst_gap;
    state.counters["gap_to_fresh_after_100"] = late_gap;
  }
}

BENCHMARK(BM_ConditionsChange)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_LeadingPause)
    ->ArgName("lead_ms")
    ->Arg(200)
    ->Arg(500)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// ---- Backgrounds ----
// Dictation under a steady white-noise background in one session: the
// README's range, every 2 dB from -60 to -40 dBFS, and a session whose
// first 300 sentences are quiet and whose rest are over -50 dBFS (other
// rooms with KEL_SWITCH_ROOMS, e.g. -50,-40; seeds with KEL_SWITCH_SEED).
// The voice says two to four words with phones of 90 to 110 ms, pauses of
// 180 to 260 ms and peaks at -15, -12 and -9.5 dBFS. Both engines hear the same
// audio, one adapting and one with dynamic adaptation off; per block of 100
// it prints the words right of both. Targets: the unadapted session has at
// least 99 % of its words right in every block, and the adapted one at least
// as many as the unadapted one in every block. KEL_BACKGROUND_SENTENCES
// (default 300; 2,000 for the long session's length) sets the sentences
// per steady level and after the switch.

int BackgroundSentences() {
  const char* n = std::getenv("KEL_BACKGROUND_SENTENCES");
  const int v = n != nullptr ? std::atoi(n) : 0;
  return v > 0 ? v : 300;
}

said_sentences::Voice BackgroundVoice(double dbfs) {
  said_sentences::Voice v = said_sentences::DictatingVoice();
  // The demo's phones peak at 8000, -12.25 dBFS: -15 to -9.5 dBFS.
  v.low_db = -2.75;
  v.high_db = 2.75;
  v.noise_rms = dbfs < 0 ? 32768.0 * std::pow(10.0, dbfs / 20.0) : 0.0;
  v.noise_share = 1.0;
  return v;
}

// The sentences through an adapting engine and one with dynamic adaptation
// off, side by side; per block of 100 both sessions' words right. Sets the
// counters and reports a miss of the targets as an error.
void BackgroundSession(benchmark::State& state, const char* title,
                       const std::vector<said_sentences::Said>& sentences,
                       fixtures::EngineRunner& engine, fixtures::EngineRunner& plain) {
  if (!CopyAndStart(state, sentences, engine, {&plain})) return;
  const std::string first = "pcm;audlinux.so;;file:" + sentences[0].wav;
  const bool print_misses = std::getenv("KEL_LONG_SESSION_MISSES") != nullptr;
  for (auto _ : state) {
    DemoDictationClient adapted;
    DemoDictationClient unadapted;
    if (!OpenSideBySide(state, engine, plain, 0x5210, first, &adapted, &unadapted)) return;
    std::fprintf(stderr, "%s\n%-11s %-17s %-17s\n", title, "utterances", "adapted words",
                 "unadapted words");
    Tally a_block, u_block, a_all, u_all;
    double audio = 0, busy = 0, lowest_unadapted = 1, lowest_margin = 1;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
      const said_sentences::Said& s = sentences[i];
      const double start = DemoDictationClient::MonotonicSeconds();
      HeardBoth h;
      if (!HearBoth(state, static_cast<std::size_t>(i), s, adapted, unadapted, &h)) return;
      const int a = h.a;
      const int u = h.u;
      busy += DemoDictationClient::MonotonicSeconds() - start;
      audio += 2 * s.seconds;
      const int n = static_cast<int>(s.words.size());
      if (print_misses) PrintMiss(static_cast<std::size_t>(i), s, h);
      for (Tally* t : {&a_block, &a_all}) t->Add(n, a);
      for (Tally* t : {&u_block, &u_all}) t->Add(n, u);
      if ((i + 1) % kBlock != 0 && i + 1 != sentences.size()) continue;
      std::fprintf(stderr, "%4zu-%-6zu %5d/%-5d %3d st %5d/%-5d %3d st\n", i + 1 - (i % kBlock),
                   i + 1, a_block.right, a_block.words, a_block.sentences, u_block.right,
                   u_block.words, u_block.sentences);
      lowest_unadapted = std::min(lowest_unadapted, u_block.Share());
      lowest_margin = std::min(lowest_margin, a_block.Share() - u_block.Share());
      a_block = u_block = {};
    }
    state.SetIterationTime(busy);
    state.counters["adapted_words"] = a_all.Share();
    state.counters["unadapted_words"] = u_all.Share();
    state.counters["lowest_unadapted_block"] = lowest_unadapted;
    state.counters["lowest_block_margin"] = lowest_margin;
    state.counters["rtf"] = audio > 0 ? busy / audio : 0;
    if (lowest_unadapted < 0.99 || lowest_margin < 0)
      std::fprintf(stderr, "%s: target missed: lowest unadapted block %.4f, lowest margin %.4f\n",
                   title, lowest_unadapted, lowest_margin);
  }
}

bool TwoDemoTrees(benchmark::State& state, fixtures::EngineRunner& engine,
                  fixtures::EngineRunner& plain) {
  if (!fixtures::RunToCompletion({MAKE_DEMO_TREE_PATH, engine.base()}) ||
      !fixtures::RunToCompletion({MAKE_DEMO_TREE_PATH, plain.base()})) {
    state.SkipWithError("the demo tree was not written");
    return false;
  }
  return true;
}

void BM_SteadyBackground(benchmark::State& state) {
  const int dbfs = static_cast<int>(state.range(0));
  fixtures::EngineRunner engine(KELMOND_PATH);
  fixtures::EngineRunner plain(KELMOND_PATH);
  if (!TwoDemoTrees(state, engine, plain)) return;
  const std::vector<said_sentences::Said> sentences =
      said_sentences::Write(engine.base() + "/run/audio", "steady", BackgroundSentences(),
                            3000 + static_cast<uint64_t>(-dbfs), said_sentences::DemoWords(4, 2), 0,
                            BackgroundVoice(dbfs));
  if (sentences.size() != static_cast<std::size_t>(BackgroundSentences())) {
    state.SkipWithError("the sentences were not written");
    return;
  }
  const std::string title = "steady white noise at " + std::to_string(dbfs) + " dBFS";
  BackgroundSession(state, title.c_str(), sentences, engine, plain);
}

void BM_BackgroundSwitch(benchmark::State& state) {
  constexpr int kBefore = 300;
  // The rooms before and after the switch: quiet (0), then -50 dBFS, unless
  // KEL_SWITCH_ROOMS=<before>,<after> names others (dBFS, 0 quiet).
  int before_dbfs = 0, after_dbfs = -50;
  if (const char* rooms = std::getenv("KEL_SWITCH_ROOMS")) {
    if (std::sscanf(rooms, "%d,%d", &before_dbfs, &after_dbfs) != 2 || before_dbfs > 0 ||
        after_dbfs > 0) {
      state.SkipWithError("KEL_SWITCH_ROOMS is not <before>,<after> in dBFS (0 quiet)");
      return;
    }
  }
  const auto room = [](int dbfs) {
    return dbfs < 0 ? "white noise at " + std::to_string(dbfs) + " dBFS" : std::string("quiet");
  };
  fixtures::EngineRunner engine(KELMOND_PATH);
  fixtures::EngineRunner plain(KELMOND_PATH);
  if (!TwoDemoTrees(state, engine, plain)) return;
  const std::string audio = engine.base() + "/run/audio";
  std::vector<said_sentences::Said> sentences =
      said_sentences::Write(audio, "quiet", kBefore, SwitchSeed(3100),
                            said_sentences::DemoWords(4, 2), 0, BackgroundVoice(before_dbfs));
  const std::vector<said_sentences::Said> noisy =
      said_sentences::Write(audio, "switched", BackgroundSentences(), SwitchSeed(3200),
                            said_sentences::DemoWords(4, 2), 0, BackgroundVoice(after_dbfs));
  sentences.insert(sentences.end(), noisy.begin(), noisy.end());
  if (sentences.size() != static_cast<std::size_t>(kBefore + BackgroundSentences())) {
    state.SkipWithError("the sentences were not written");
    return;
  }
  const std::string title = "300 sentences " + room(before_dbfs) + ", then " + room(after_dbfs) +
                            " (seeds " + std::to_string(SwitchSeed(3100)) + ", " +
                            std::to_string(SwitchSeed(3200)) + ")";
  BackgroundSession(state, title.c_str(), sentences, engine, plain);
}

BENCHMARK(BM_SteadyBackground)
    ->ArgName("dBFS")
    ->DenseRange(-60, -40, 2)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_BackgroundSwitch)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- An hour of dictation ----
// One session of each engine (adapting, and dynamic adaptation off) hears
// an hour of the dictating voice as a user gives it: phones within 10 % of
// the demo's, three levels from -15 to -9.5 dBFS, a pause of 200 to
// 1,000 ms before the first word drawn anew for every sentence, and a room
// that changes every 50 sentences: quiet, or steady white noise at one of
// -60, -58, ..., -40 dBFS, each twelve rooms a shuffle of all twelve so
// every level comes round. Sentences are drawn until an hour of audio is
// reached and the last block of 100 is whole.
// Per block of 100: its two rooms, both sessions' words and sentences right,
// the adapted session's transform updates, each engine's CPU per second of
// audio and their ratio, and the adapting engine's resident memory. At the
// end both sessions' words right per room and per leading pause.
// Targets (each miss printed and counted in targets_missed): the unadapted
// session at 99 % of its words or more in every block; the adapted session
// at or above it in every block; updates in every block; adapted CPU at most
// 1.5 times unadapted over the hour; resident memory after the first block
// within 1 MB of it. KEL_LONG_SESSION_MISSES prints every sentence heard
// otherwise with its room and leading pause.
void BM_DictationHour(benchmark::State& state) {
  constexpr double kHourSeconds = 3600;
  constexpr int kRoomSentences = 50;
  constexpr int kRooms = 12;  // quiet, then -60 to -40 dBFS by 2 dB
  constexpr int kLeadBands = 4;
  const auto room_dbfs = [](int room) { return room == 0 ? 0 : -62 + 2 * room; };
  const auto room_name = [&](int room) {
    return room == 0 ? std::string("quiet") : std::to_string(room_dbfs(room));
  };
  fixtures::EngineRunner engine(KELMOND_PATH);
  fixtures::EngineRunner plain(KELMOND_PATH);
  if (!TwoDemoTrees(state, engine, plain)) return;
  const std::string audio_dir = engine.base() + "/run/audio";
  // Words, phones, pauses and levels drawn as in every run of the voice;
  // rooms and leading pauses from a stream of their own.
  constexpr uint64_t kSeed = 6060;
  acoustic_fixture::Rng words_rng(kSeed), room_rng(kSeed + 1);
  auto pick = said_sentences::DemoWords(4, 2);
  std::vector<said_sentences::Said> sentences;
  std::vector<int> rooms, leads;
  std::vector<int> deck;
  double seconds = 0;
  for (int i = 0; seconds < kHourSeconds || i % kBlock != 0; ++i) {
    if (i % kRoomSentences == 0) {
      if (deck.empty()) {
        for (int r = 0; r < kRooms; ++r) deck.push_back(r);
        for (int r = kRooms - 1; r > 0; --r) std::swap(deck[r], deck[room_rng.Below(r + 1)]);
      }
      rooms.push_back(deck.back());
      deck.pop_back();
    }
    said_sentences::Voice voice = BackgroundVoice(room_dbfs(rooms.back()));
    voice.lead_ms = 200 + room_rng.Below(801);
    said_sentences::Said s;
    if (!said_sentences::Draw(words_rng, pick, voice, kSeed, i, audio_dir, "hour", true, &s)) {
      state.SkipWithError("the sentences were not written");
      return;
    }
    seconds += s.seconds;
    leads.push_back(voice.lead_ms);
    sentences.push_back(std::move(s));
  }
  if (!CopyAndStart(state, sentences, engine, {&plain})) return;
  const std::string first = "pcm;audlinux.so;;file:" + sentences[0].wav;
  const bool print_misses = std::getenv("KEL_LONG_SESSION_MISSES") != nullptr;
  for (auto _ : state) {
    DemoDictationClient adapted;
    DemoDictationClient unadapted;
    if (!OpenSideBySide(state, engine, plain, 0x5230, first, &adapted, &unadapted)) return;
    std::fprintf(stderr, "an hour of dictation: %zu sentences, %.0f s of audio\n", sentences.size(),
                 seconds);
    std::fprintf(stderr, "%-11s %-11s %-17s %-17s %-7s %-21s %s\n", "utterances", "rooms",
                 "adapted words", "unadapted words", "updates", "cpu ms/s a / u (ratio)", "rss kB");
    Tally a_block, u_block, a_all, u_all;
    Tally a_room[kRooms], u_room[kRooms], a_lead[kLeadBands], u_lead[kLeadBands];
    double busy = 0, block_audio = 0, lowest_unadapted = 1, lowest_margin = 1;
    int fewest_updates = -1, updates_before = engine.CountInLog("Transform updated");
    long first_block_kb = -1, highest_kb = -1;
    const double cpu_a0 = ProcessCpuSeconds(engine.pid());
    const double cpu_u0 = ProcessCpuSeconds(plain.pid());
    double cpu_a_before = cpu_a0, cpu_u_before = cpu_u0;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
      const said_sentences::Said& s = sentences[i];
      const int room = rooms[i / kRoomSentences];
      const int band = std::min(kLeadBands - 1, (leads[i] - 200) / 200);
      const double start = DemoDictationClient::MonotonicSeconds();
      HeardBoth h;
      if (!HearBoth(state, static_cast<std::size_t>(i), s, adapted, unadapted, &h)) return;
      const int a = h.a;
      const int u = h.u;
      busy += DemoDictationClient::MonotonicSeconds() - start;
      block_audio += s.seconds;
      const int n = static_cast<int>(s.words.size());
      if (print_misses)
        PrintMiss(i, s, h, ", " + room_name(room) + ", lead " + std::to_string(leads[i]) + " ms");
      for (Tally* t : {&a_block, &a_all, &a_room[room], &a_lead[band]}) t->Add(n, a);
      for (Tally* t : {&u_block, &u_all, &u_room[room], &u_lead[band]}) t->Add(n, u);
      if ((i + 1) % kBlock != 0) continue;
      const int updates = engine.CountInLog("Transform updated");
      const int block_updates = updates - updates_before;
      updates_before = updates;
      fewest_updates = fewest_updates < 0 ? block_updates : std::min(fewest_updates, block_updates);
      const double cpu_a = ProcessCpuSeconds(engine.pid());
      const double cpu_u = ProcessCpuSeconds(plain.pid());
      const double ms_a = 1000 * (cpu_a - cpu_a_before) / block_audio;
      const double ms_u = 1000 * (cpu_u - cpu_u_before) / block_audio;
      cpu_a_before = cpu_a;
      cpu_u_before = cpu_u;
      block_audio = 0;
      const long kb = ResidentSetKb(engine.pid());
      if (first_block_kb < 0)
        first_block_kb = kb;
      else
        highest_kb = std::max(highest_kb, kb);
      const std::string block_rooms = room_name(rooms[(i + 1 - kBlock) / kRoomSentences]) + "/" +
                                      room_name(rooms[i / kRoomSentences]);
      std::fprintf(
          stderr,
          "%4zu-%-6zu %-11s %5d/%-5d %3d st %5d/%-5d %3d st %-7d %4.2f / %4.2f (%4.2f) %ld\n",
          i + 2 - kBlock, i + 1, block_rooms.c_str(), a_block.right, a_block.words,
          a_block.sentences, u_block.right, u_block.words, u_block.sentences, block_updates, ms_a,
          ms_u, ms_u > 0 ? ms_a / ms_u : 0, kb);
      lowest_unadapted = std::min(lowest_unadapted, u_block.Share());
      lowest_margin = std::min(lowest_margin, a_block.Share() - u_block.Share());
      a_block = u_block = {};
    }
    const double cpu_a = ProcessCpuSeconds(engine.pid()) - cpu_a0;
    const double cpu_u = ProcessCpuSeconds(plain.pid()) - cpu_u0;
    const double ratio = cpu_u > 0 ? cpu_a / cpu_u : 0;
    const long rss_growth = highest_kb < 0 ? 0 : highest_kb - first_block_kb;
    std::fprintf(stderr, "%-11s %-17s %s\n", "room", "adapted words", "unadapted words");
    for (int r = 0; r < kRooms; ++r)
      std::fprintf(stderr, "%-11s %5d/%-5d %3d st %5d/%-5d %3d st\n", room_name(r).c_str(),
                   a_room[r].right, a_room[r].words, a_room[r].sentences, u_room[r].right,
                   u_room[r].words, u_room[r].sentences);
    std::fprintf(stderr, "%-11s %-17s %s\n", "lead ms", "adapted words", "unadapted words");
    for (int b = 0; b < kLeadBands; ++b) {
      const std::string lead = std::to_string(200 + 200 * b) + "-" +
                               std::to_string(b + 1 < kLeadBands ? 399 + 200 * b : 1000);
      std::fprintf(stderr, "%-11s %5d/%-5d %3d st %5d/%-5d %3d st\n", lead.c_str(), a_lead[b].right,
                   a_lead[b].words, a_lead[b].sentences, u_lead[b].right, u_lead[b].words,
                   u_lead[b].sentences);
    }
    int missed = 0;
    const auto target = [&](bool met, const char* what, double value) {
      if (met) return;
      ++missed;
      std::fprintf(stderr, "target missed: %s (%.4f)\n", what, value);
    };
    target(lowest_unadapted >= 0.99, "unadapted at 99 % in every block", lowest_unadapted);
    target(lowest_margin >= 0, "adapted at or above unadapted in every block", lowest_margin);
    target(fewest_updates > 0, "updates in every block", fewest_updates);
    target(ratio <= 1.5, "adapted CPU at most 1.5 times unadapted", ratio);
    target(rss_growth <= 1024, "resident memory within 1 MB of the first block's (kB)",
           static_cast<double>(rss_growth));
    state.SetIterationTime(busy);
    state.counters["sentences"] = static_cast<double>(sentences.size());
    state.counters["audio_s"] = seconds;
    state.counters["adapted_words"] = a_all.Share();
    state.counters["unadapted_words"] = u_all.Share();
    state.counters["lowest_unadapted_block"] = lowest_unadapted;
    state.counters["lowest_block_margin"] = lowest_margin;
    state.counters["fewest_block_updates"] = fewest_updates;
    state.counters["adapted_cpu_ms_per_s"] = 1000 * cpu_a / seconds;
    state.counters["unadapted_cpu_ms_per_s"] = 1000 * cpu_u / seconds;
    state.counters["cpu_ratio"] = ratio;
    state.counters["rss_first_block_kB"] = static_cast<double>(first_block_kb);
    state.counters["rss_growth_after_kB"] = static_cast<double>(rss_growth);
    state.counters["targets_missed"] = missed;
  }
}

BENCHMARK(BM_DictationHour)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
