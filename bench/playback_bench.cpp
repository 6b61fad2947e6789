// Playback of a compressed cepstra utterance: the pace steps that follow the
// start of a range, each a quarter second of speech resynthesised from the
// file and put to a fake audio library (22050 Hz front end, 220-sample
// shift, 1000-byte packets: 11 packets a step). A step that decodes a
// 36-frame block does the most work.
// Target: at most 10 ms per step, so that client requests are served
// between steps; "worst_step_ms" is the slowest step seen.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "acoustic_fixture/codebook_file.h"
#include "audio/audio_library.h"
#include "audio/cpr_cep.h"
#include "audio/pap_direct.h"
#include "audio/pap_out.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "foundation/sysvars.h"
#include "frontend/sig_pro.h"
#include "server/session.h"

namespace {

constexpr int kRate = 22050;
constexpr int kDimension = 13;
constexpr int kFrames = 36 * 40;  // about 14 seconds
constexpr int kPacketBytes = 1000;
constexpr int kHeaderBytes = 26;

class PlaybackScratch {
 public:
  PlaybackScratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kel-play-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~PlaybackScratch() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  PlaybackScratch(const PlaybackScratch&) = delete;
  PlaybackScratch& operator=(const PlaybackScratch&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A front end that answers the rate and frame shift of speech at 22050 Hz.
class PlaybackFrontEnd : public SigPro {
 public:
  PlaybackFrontEnd() {
    sample_rate = kRate;
    samples_per_frame = 220;
  }
};

extern "C" int BenchStartPlayback() { return 0; }
extern "C" int BenchPutPCM(const void* buffer, int count) {
  benchmark::DoNotOptimize(buffer);
  return count >= 0 ? 0 : -1;  // drained at once
}
extern "C" int BenchStopPlayback(int) { return 0; }

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
  return static_cast<bool>(f);
}

// Voiced frames whose cepstra move slowly, as speech does.
bool WriteCepstra(const std::string& path) {
  CprCep cc;
  cc.Set(kRate, kDimension, nullptr, -1);
  if (cc.Initialize(kRate) != 0 || cc.Start_CCP(path.c_str()) != 0) return false;
  std::vector<float> frame(kDimension);
  for (int t = 0; t < kFrames; ++t) {
    for (int k = 0; k < kDimension; ++k)
      frame[static_cast<size_t>(k)] =
          static_cast<float>(1500.0 / (1 + k) * std::sin(0.05 * t * (k + 1)));
    float pitch = 70.0f + static_cast<float>(t % 30);
    cc.Buffer_Cepstrum(frame.data(), &pitch, 0, 1);
  }
  cc.Stop_CCP();
  cc.Close_CCP_Out_File();
  return true;
}

void BM_PlaybackCepstraStep(benchmark::State& state) {
  PlaybackScratch dir;
  if (dir.path().empty()) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string codebook = acoustic_fixture::CodebookBytes();
  const std::string ini = dir.path() + "/acoustic.ini";
  const std::string ccp = dir.path() + "/utt.ccp";
  if (!WriteText(dir.path() + "/comp_tbl.vqf", codebook) ||
      !WriteText(ini, "Parameters:\n\tAudio_Compress_VKL_law\t= 1\n")) {
    state.SkipWithError("scratch files not written");
    return;
  }
  const std::string saved_bin = sysvget(SPCH_BIN) != nullptr ? sysvget(SPCH_BIN) : "";
  sysvset(SPCH_BIN, dir.path().c_str());
  Session session;
  Resolve resolve("acoustic", 2, 0);
  PlaybackFrontEnd front_end;
  Session* saved_session = setSessionState(&session);
  session.setLabel_Source(&front_end);
  const bool made = resolve.open(ini.c_str(), kStanzaReadOnly) == 0 &&
                    (session.setResolve(&resolve), WriteCepstra(ccp));

  AudioEntries table;
  table.AudioStartPlayback = &BenchStartPlayback;
  table.AudioPutPCM = &BenchPutPCM;
  table.AudioStopPlayback = &BenchStopPlayback;
  PAP_Out out;
  out.Initialize(&table, kPacketBytes, kHeaderBytes, 2, 2, PAP_Direct::kLawLinear, 0, 0);
  auto start = [&] {
    return out.Play_Range("bench", ccp.c_str(), "", PAP_Out::kUtteranceMode, 1, 0, 0) == 0;
  };
  if (!made) {
    state.SkipWithError("cepstra file not written");
  } else if (!start()) {
    state.SkipWithError("playback did not start");
  } else {
    int64_t steps = 0;
    double worst_ms = 0;
    for (auto _ : state) {
      const auto t0 = std::chrono::steady_clock::now();
      const int rc = out.Play_Range(nullptr, nullptr, nullptr, 0, 0, 0, 0);
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
      worst_ms = std::max(worst_ms, took.count());
      ++steps;
      if (rc < 0) {
        state.SkipWithError("a step failed");
        break;
      }
      if (rc == 1 || out.packets_left == 0) {
        // The range is played out: the next one starts outside the clock.
        state.PauseTiming();
        out.Play_Range(nullptr, nullptr, nullptr, 0, 0, 0, 0);
        const bool again = start();
        state.ResumeTiming();
        if (!again) {
          state.SkipWithError("playback did not restart");
          break;
        }
      }
    }
    state.counters["packets_per_step"] = out.packets_per_step;
    state.counters["worst_step_ms"] = worst_ms;
    state.SetItemsProcessed(steps);
  }
  // Nothing is reported: there is no mailbox here.
  out.CloseFile();
  out.active = out.utterance_mode = 0;
  out.Terminate();
  session.setLabel_Source(nullptr);
  session.setResolve(nullptr);
  setSessionState(saved_session);
  sysvset(SPCH_BIN, saved_bin.c_str());
}

}  // namespace

BENCHMARK(BM_PlaybackCepstraStep)->Unit(benchmark::kMillisecond);
