// Real-time factor of recognition through the running engine: kelmond on
// the demo tree, a client of the client library that dictates each toy
// word to the toy "text" vocabulary and times the microphone-on request to
// the word's arrival. The time is divided by the utterance's audio time.
// Target: rtf <= 0.004 over the demo's WAVE files of the toy words.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/demo_dictation_client.h"
#include "e2e/planted_speech.h"
#include "fixtures/engine_runner.h"
#include "fixtures/run_program.h"
#include "protocol/message.h"
#include "protocol/msg_types.h"
#include "protocol/session_msgs.h"
#include "protocol/vocab_msgs.h"
#include "tqapi_client.h"

namespace {

constexpr int kWordWaitMs = 15000;
constexpr int kFramesPerSecond = 100;

double NowSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}


// One utterance to dictate: the audio source of the recognizer and the
// seconds of audio it holds.
struct Input {
  std::string word;
  std::string source;
  double seconds = 0;
};

// Planted labels of each toy word in the demo's audio directory; the
// stored frames give the audio time.
bool LabelInputs(const std::string& tree, std::vector<Input>* out) {
  for (const char* word : {"a", "bad", "cab", "dab"}) {
    const std::string file = std::string(word) + ".fes";
    const std::string path = tree + "/run/audio/" + file;
    if (!planted_speech::WritePlantedWords(tree, {word}, 0, path)) return false;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return false;
    // A width, then per frame its mode and its ranked labels, 16-bit each.
    const long frames = (static_cast<long>(st.st_size) - 2) / ((planted_speech::kRanks + 1) * 2);
    out->push_back({word, "fes;audlinux.so;;" + file,
                    static_cast<double>(frames) / kFramesPerSecond});
  }
  return true;
}

uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Seconds of audio in a WAVE file: its data bytes over its byte rate; 0
// when the chunks do not say.
double WaveSeconds(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return 0;
  uint32_t rate = 0;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = Le32(p + at + 4);
    if (bytes.compare(at, 4, "fmt ") == 0 && size >= 12 && at + 20 <= bytes.size())
      rate = Le32(p + at + 16);
    if (bytes.compare(at, 4, "data") == 0)
      return rate > 0 ? static_cast<double>(size) / rate : 0;
    if (size > bytes.size() - at - 8) break;
    at += 8 + size + (size & 1);
  }
  return 0;
}

// The demo's WAVE file of each toy word.
bool WaveInputs(const std::string& tree, std::vector<Input>* out) {
  for (const char* word : {"a", "bad", "cab", "dab"}) {
    const std::string file = std::string(word) + ".wav";
    const double seconds = WaveSeconds(tree + "/run/audio/" + file);
    if (seconds <= 0) return false;
    out->push_back({word, "pcm;audlinux.so;;file:" + file, seconds});
  }
  return true;
}

// Times one utterance of a demo dictation client.
// Seconds from the microphone-on request to the first recognized word,
// its spelling in *word; the utterance is ended before it returns.
// Negative when no word came.
double Utterance(DemoDictationClient& c, std::string* word) {
  word->clear();
  const double start = NowSeconds();
  if (c.Rc(TQ_MIC_ON, nullptr, 0) != 0 || c.Rc(TQ_RECOGNIZE_NEXT_WORD, nullptr, 0) != 0) return -1;
  double took = -1;
  for (;;) {
    SpchMsgPtr msg = c.Next(kWordWaitMs);
    if (msg == nullptr) break;
    if (took < 0 && msg->type() == static_cast<uint32_t>(TQ_RECOGNIZED_TEXT)) {
      took = NowSeconds() - start;
      int count = 0;
      const _TQ_WORD* words = nullptr;
      if (TqGetFirmWords(msg.get(), &count, &words) == 0 && count > 0 && words &&
          words[0].spelling)
        *word = words[0].spelling;
    }
    if (msg->type() == static_cast<uint32_t>(TQ_UTTERANCE_COMPLETED)) break;
  }
  c.Rc(TQ_MIC_OFF, nullptr, 0);
  return took;
}

void BM_EngineRealTimeFactor(benchmark::State& state) {
  fixtures::EngineRunner engine(KELMOND_PATH);
  std::vector<Input> inputs;
  std::string why;
  const bool waves = state.range(0) != 0;
  if (!fixtures::RunToCompletion({MAKE_DEMO_TREE_PATH, engine.base()}) ||
      !(waves ? WaveInputs(engine.base(), &inputs) : LabelInputs(engine.base(), &inputs))) {
    state.SkipWithError("the demo tree was not written");
    return;
  }
  // Planted labels are replayed at the demo model's width.
  if (!waves) setenv("NRANKS", std::to_string(planted_speech::kRanks).c_str(), 1);
  const bool started = engine.Start({}, &why);
  unsetenv("NRANKS");
  if (!started) {
    state.SkipWithError(why.c_str());
    return;
  }
  double busy = 0;
  double audio = 0;
  int wrong = 0;
  int appid = 0x5100;
  for (auto _ : state) {
    double took_all = 0;
    for (const Input& input : inputs) {
      // One recognizer at a time: a session has one audio source.
      DemoDictationClient client;
      if (!client.Open(engine.port(), appid++, "engine_rtf_bench", input.source, &why)) {
        state.SkipWithError(why.c_str());
        return;
      }
      std::string word;
      const double took = Utterance(client, &word);
      if (took < 0) {
        state.SkipWithError(("no word over " + input.source).c_str());
        return;
      }
      if (word != input.word) ++wrong;
      took_all += took;
      audio += input.seconds;
    }
    busy += took_all;
    state.SetIterationTime(took_all);
  }
  state.counters["rtf"] = audio > 0 ? busy / audio : 0;
  state.counters["audio_s"] = audio;
  state.counters["wrong_words"] = wrong;
  state.SetLabel(waves ? "WAVE files" : "planted labels");
}

// waves 1: the demo's WAVE files through the front end (the target above);
// waves 0: planted labels of the same words, replayed by the stored-label
// front end.
BENCHMARK(BM_EngineRealTimeFactor)
    ->ArgName("waves")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
