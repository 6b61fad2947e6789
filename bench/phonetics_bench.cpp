// Phone labeller cost per frame.
// Target: Phonetics::Process_Phonetics per speech frame with a 32-state
// network (one state per label, self-loop 0.9) and 20 ranks per frame
// <= 5 us, notifications off the wire (no client registered receives them;
// the registration flag is set so the search runs).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/phone_network_files.h"
#include "foundation/morvind.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "frontend/phonetics.h"
#include "frontend/rank_probabilities.h"
#include "server/notify_groups.h"
#include "server/server_records.h"

namespace {

class BenchRanks : public RankProbabilities {
 public:
  BenchRanks() {
    for (int r = 0; r < 20; ++r) list_.push_back(0.5f / static_cast<float>(r + 1));
  }
  int Ranks() const override { return 20; }
  float FloorProbability() const override { return 0.001f; }
  int GetProbList(int* count, const float** probabilities) const override {
    *count = static_cast<int>(list_.size());
    *probabilities = list_.data();
    return 0;
  }

 private:
  std::vector<float> list_;
};

void BM_PhoneticsFrame32States(benchmark::State& state) {
  Morvind holder;
  const std::string dir = std::filesystem::temp_directory_path() / "phonetics_bench";
  acoustic_fixture::PhoneNetworkFiles files;
  if (!acoustic_fixture::WritePhoneNetwork(dir, "net", acoustic_fixture::LabelNetwork(32), &files) ||
      !acoustic_fixture::WriteFileAtomic(
          dir + "/model.aid",
          acoustic_fixture::StanzaText(acoustic_fixture::PhoneNetworkStanza(files)))) {
    state.SkipWithError("cannot write the network");
    return;
  }
  Resolve resolve("bench", 4, 0);
  resolve.open((dir + "/model.aid").c_str(), kStanzaReadOnly);
  resolve.SetStanza("Phonetics");
  Phonetics phonetics;
  if (phonetics.Init_Phonetics(resolve) != Phonetics::kInitOk) {
    state.SkipWithError("network refused");
    return;
  }
  BenchRanks ranks;
  RankProbabilities* previous = InstallRankProbabilities(&ranks);
  // The search runs for a registered client; with the group empty nothing
  // is written to a socket, so the cost measured is the labeller's own.
  wsi_notify.flags[kNotifyPhonetics - kNotifyAudioLevel] = 1;

  constexpr int kStride = 21;
  constexpr int kBlock = 500;
  std::vector<int16_t> rows(static_cast<std::size_t>(kBlock) * kStride);
  uint32_t x = 12345;
  for (int f = 0; f < kBlock; ++f) {
    const int phone = (f / 8) % 32;  // phones of eight frames
    for (int r = 1; r < kStride; ++r) {
      x = x * 1664525u + 1013904223u;
      rows[static_cast<std::size_t>(f) * kStride + r] =
          static_cast<int16_t>(r <= 3 ? phone : (x >> 16) % 32);
    }
  }
  int frames = 0;
  bool start = true;
  for (auto _ : state) {
    ++frames;
    phonetics.Process_Phonetics(rows.data(), frames, kStride, 1, start ? 1 : 0, 0);
    start = false;
    if (frames == kBlock) {
      frames = 0;
      phonetics.Reset_Labels();
    }
  }
  state.SetItemsProcessed(state.iterations());
  wsi_notify.flags[kNotifyPhonetics - kNotifyAudioLevel] = 0;
  InstallRankProbabilities(previous);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_PhoneticsFrame32States);

}  // namespace
