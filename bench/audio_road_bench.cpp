// The audio road without the loop: a WAV of tones with gaps at the front
// end's rate, read by the device library's file backend, recorded and
// labelled by the driver's passes (Start_Processing, Process_Audio until the input ends,
// Stop_Processing) into the session's label buffer, over the generator's
// model set trained from the front end's own features. No files are kept.
// Target: at most 12 us per 10 ms frame on one core; "per_frame" is the
// time of one frame.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "acoustic_fixture/audio_training.h"
#include "acoustic_fixture/host_session.h"
#include "acoustic_fixture/model_set.h"
#include "acoustic_fixture/signal_synth.h"
#include "acoustic_fixture/wav_writer.h"
#include "audio/pap_direct.h"
#include "foundation/stanza.h"
#include "foundation/sysvars.h"
#include "frontend/label_buffer.h"
#include "frontend/sig_pro.h"
#include "frontend/sig_pro_host.h"
#include "server/server_records.h"
#include "server/session.h"

namespace {

constexpr uint64_t kAudioSeed = 7;  // not the training audio
// Passes before an iteration gives up on the end of the input.
constexpr int kMaxPasses = 100000;

// A temporary directory, removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kel-road-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void BM_AudioRoadWavToLabels(benchmark::State& state) {
  acoustic_fixture::ModelSetOptions options;
  options.id = "tones";
  acoustic_fixture::HostSession session;
  ScratchDir run;
  if (run.path().empty()) {
    state.SkipWithError("no temporary directory");
    return;
  }
  if (!session.OpenTrained(options)) {
    state.SkipWithError(("front end not ready: " + session.Error()).c_str());
    return;
  }
  int rate = 0;
  session.Host().Query_sample_rate(&rate);
  if (rate <= 0) {
    state.SkipWithError("no sample rate");
    return;
  }
  std::vector<int32_t> classes;
  const acoustic_fixture::Signal signal =
      acoustic_fixture::Synthesize(acoustic_fixture::TonePlan(rate, 4, 3, kAudioSeed, &classes));

  // A run tree with the device library in its SPCH_BIN and the WAV in its
  // audio directory.
  const std::string bin = run.path() + "/bin";
  const std::string audio = run.path() + "/audio";
  std::error_code ec;
  std::filesystem::create_directory(bin, ec);
  std::filesystem::create_directory(audio, ec);
  std::filesystem::copy_file(AUDLINUX_PATH, bin + "/audlinux.so", ec);
  if (ec || !acoustic_fixture::WriteWav(audio + "/road.wav", signal.samples, rate)) {
    state.SkipWithError("run tree not made");
    return;
  }
  const WsiParms saved_parms = wsi_parms;
  const std::string saved_bin = sysvget(SPCH_BIN) != nullptr ? sysvget(SPCH_BIN) : "";
  sysvset(SPCH_BIN, bin.c_str());
  wsi_parms.binary_directory = sysvget(SPCH_BIN);
  wsi_parms.run_directory = run.path().c_str();

  Session* current = sessionState();
  Stanza no_config;
  PAP_Dir.Initialize(no_config);
  current->Define_Session(2, "fixture", acoustic_fixture::HostSession::kUser,
                          acoustic_fixture::HostSession::kEnrollment, "dict", nullptr, nullptr,
                          nullptr, nullptr, nullptr, "pcm;;;file:road.wav");
  current->setAcousticId(options.id.c_str());
  labelBuffer labels;
  labels.setSession(current);
  current->setlabelBuf(&labels);
  double ms = 0;
  if (PAP_Dir.Open_Session("bench", &ms) != 0 ||
      labels.initBuffer(16, 400, PAP_Dir.front_end_width) != 0) {
    state.SkipWithError("audio session not opened");
  } else {
    int64_t frames = 0;
    int utterance = 0;
    int samples_per_frame = 1;
    PAP_Dir.FrontEnd()->Query_samples_per_frame(&samples_per_frame);
    const int64_t expected_frames =
        static_cast<int64_t>(signal.samples.size()) / std::max(samples_per_frame, 1);
    for (auto _ : state) {
      unsigned start = 0;
      if (PAP_Dir.Start_Processing("bench", nullptr, nullptr, nullptr, 0, ++utterance, &start) !=
          0) {
        state.SkipWithError("recording not started");
        break;
      }
      for (int pass = 0; pass < kMaxPasses && PAP_Dir.mic_off_state == 0; ++pass)
        if (PAP_Dir.Process_Audio() != 0) break;
      unsigned end = 0;
      PAP_Dir.Stop_Processing(&end);
      if (labels.numFrames() < expected_frames / 2) {
        state.SkipWithError("the utterance did not reach the label buffer");
        break;
      }
      frames += labels.numFrames();
      // The next Start_Processing empties the buffer again.
      labels.freeLabels(labels.numFrames());
    }
    state.SetItemsProcessed(frames);
    state.counters["per_frame"] = benchmark::Counter(
        static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  }
  PAP_Dir.Close_Session();
  PAP_Dir.Terminate();
  current->setlabelBuf(nullptr);
  wsi_parms = saved_parms;
  sysvset(SPCH_BIN, saved_bin.c_str());
}

}  // namespace

BENCHMARK(BM_AudioRoadWavToLabels)->Unit(benchmark::kMillisecond);
