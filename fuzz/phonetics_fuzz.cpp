// Phone labeller fuzz target: loads a phone network from arbitrary files,
// then labels arbitrary label rows with it. The input is a "PKG1" package
// (entries: tools/acoustic_fixture/phone_network_files.h): "ctl", "trn",
// "prb" and "map" are the network files, named by the description only when
// present and used in place; "lab" holds the label rows. Whatever the bytes,
// loading either refuses the network or gives a search whose every read
// stays in its data.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/phone_network_files.h"
#include "foundation/morvind.h"
#include "foundation/package.h"
#include "foundation/resolve.h"
#include "foundation/shared_file_image.h"
#include "frontend/phonetics.h"
#include "frontend/rank_probabilities.h"
#include "server/notify_groups.h"
#include "server/server_records.h"

namespace {

Morvind g_log_holder;

class FuzzRanks : public RankProbabilities {
 public:
  int Ranks() const override { return 3; }
  float FloorProbability() const override { return 0.01f; }
  int GetProbList(int* count, const float** probabilities) const override {
    static const float kList[] = {0.5f, 0.3f, 0.1f};
    *count = 3;
    *probabilities = kList;
    return 0;
  }
};

FuzzRanks g_ranks;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  PackageReader package;
  if (package.Open(data, size) != kPackageOk) return 0;

  const int max_delay = 1 + static_cast<int>(size % 40);
  std::string text = "Phonetics:\n\tPhonetics_Max_Delay\t= " + std::to_string(max_delay) + "\n";
  const struct {
    const char* entry;
    const char* tag;
  } files[] = {{"ctl", Phonetics::kControlTag},
               {"trn", Phonetics::kTransitionsTag},
               {"prb", Phonetics::kProbabilitiesTag},
               {"map", Phonetics::kMapTag}};
  for (const auto& f : files)
    if (package.Find(f.entry) > 0) text += std::string("\t") + f.tag + "\t= [" + f.entry + "]\n";

  Resolve model("fuzz", 4, 30);
  auto image = std::make_unique<SharedFileImage>(static_cast<int>(size), data);
  if (model.open("phonetics.aid", std::move(image), static_cast<int>(text.size()), text.c_str()) !=
      0)
    return 0;
  model.SetStanza("Phonetics");

  Phonetics phonetics;
  if (phonetics.Init_Phonetics(model) != Phonetics::kInitOk) return 0;

  // Label rows, decoded from little-endian; at most 4000 of them.
  constexpr int kStride = acoustic_fixture::kPhoneticsFuzzStride;
  std::vector<int16_t> rows;
  PackageEntry lab;
  const int at = package.Find("lab");
  if (at > 0 && package.Entry(at, &lab)) {
    const std::size_t n = std::min<std::size_t>(lab.length / 2, 4000u * kStride);
    for (std::size_t i = 0; i + 1 < 2 * n; i += 2)
      rows.push_back(static_cast<int16_t>(lab.data[i] | lab.data[i + 1] << 8));
  }
  const int total = static_cast<int>(rows.size()) / kStride;

  RankProbabilities* previous = InstallRankProbabilities(&g_ranks);
  int16_t& wanted = wsi_notify.flags[kNotifyPhonetics - kNotifyAudioLevel];
  const int16_t saved = wanted;
  wanted = 1;  // no member: the notifications go nowhere
  int block_start = 0;
  for (int f = 0; f < total; ++f) {
    if (f - block_start == 100) {
      block_start = f;
      phonetics.Reset_Labels();
    }
    const int16_t* block = rows.data() + static_cast<std::size_t>(block_start) * kStride;
    phonetics.Process_Phonetics(block, f - block_start + 1, kStride, 1, f == 0, 0);
    if (f % 97 == 96) wanted = static_cast<int16_t>(1 - wanted);  // switched off and on
  }
  wanted = 1;
  phonetics.Process_Phonetics(rows.data(), 0, kStride, 0, 0, 1);
  wanted = saved;
  InstallRankProbabilities(previous);
  return 0;
}
